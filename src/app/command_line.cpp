/*
 * Carries out one command-line action and turns its outcome into text and an exit status.
 * runCommandLine() answers help, version and bad input at once; for the rest it opens the journal
 * store and hands over to one function per action. Renaming goes from a folder listing through a
 * table and a name pattern to a plan, which is either printed or run under a journal, while undo,
 * recover and forget work from journals already stored. Renaming, undoing and recovering run
 * inside a StopOnSignals, which ties the stop signals to that run's platform::Work.
 */
#include "app/command_line.h"

#include "app/date_messages.h"
#include "app/error_text.h"
#include "app/journal_messages.h"
#include "app/recovery_messages.h"
#include "app/run_messages.h"
#include "catalogue/file_table.h"
#include "journal/journal_format.h"
#include "journal/journaled_run.h"
#include "platform/file_list.h"
#include "platform/file_system.h"
#include "rename/name_helpers.h"
#include "rename/rename_plan.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>

namespace {

// Lines naming the files a dry run knows will keep their names.
constexpr qsizetype kListedBlocked = 10;

void write(std::FILE *to, QByteArrayView bytes) {
    std::fwrite(bytes.data(), 1, static_cast<size_t>(bytes.size()), to);
}

// Text goes out as UTF-8 whatever the terminal's locale, with the line end added here, so callers
// pass their text without one.
void say(std::FILE *to, const QString &text) {
    write(to, text.toUtf8());
    write(to, "\n");
}

// The work a stop signal should reach, or null while no run is on. It is atomic because the
// handler can break in at any point of the program.
std::atomic<platform::Work *> g_stoppable{nullptr};

// Ctrl+C during a run stops it where it can stop cleanly; a second one
// kills, and the journal then offers recovery in the window.
void onStopSignal(int signal) {
    if (platform::Work *work = g_stoppable.load())
        work->requestStop();
    // Only the signal that came goes back to its default. After a Ctrl+C, a second Ctrl+C kills,
    // but a first SIGTERM still comes through this handler and merely repeats the request.
    std::signal(signal, SIG_DFL);
}

// Holds the handlers for as long as one run lasts. The pointer is stored before the handlers go in
// and cleared after they come out, so an installed handler finds its work. The object must be
// destroyed before the Work it points to, which is why callers declare the Work first and put this
// in an inner block.
struct StopOnSignals {
    explicit StopOnSignals(platform::Work &work) {
        g_stoppable.store(&work);
        for (const int s : {SIGINT, SIGTERM, SIGHUP})
            std::signal(s, onStopSignal);
    }
    ~StopOnSignals() {
        for (const int s : {SIGINT, SIGTERM, SIGHUP})
            std::signal(s, SIG_DFL);
        g_stoppable.store(nullptr);
    }
};

// Exit statuses.
constexpr int kPartly = 1;
// runRecover() and runForget() go through several journals and keep the highest status with
// std::max, so the order of these numbers matters: one journal giving 1 and another giving 3 make
// the command end with 3.
constexpr int kBadInput = 2;
constexpr int kBusy = 3;    // busy with another run, or waiting for one cut short
constexpr int kRefused = 4; // nothing done: the state folder or its disk refused

// Returns the status as well as printing, so that a caller can say what is wrong and leave in one
// statement.
int badInput(const QString &why) {
    say(stderr, QStringLiteral("tovimar: ") + why);
    say(stderr, QStringLiteral("Pruebe «tovimar --help» para ver las opciones."));
    return kBadInput;
}

// Meant for a refusal that has been told to the user. Those not listed, such as a folder replaced
// or unavailable, fall to the default and give 1, and so would None.
int refusalStatus(RunReport::Refusal refusal) {
    switch (refusal) {
    case RunReport::Refusal::Busy:
    case RunReport::Refusal::Stale:
    case RunReport::Refusal::Unfinished:
    case RunReport::Refusal::DamagedJournal:
    case RunReport::Refusal::NewerJournal:
        return kBusy;
    case RunReport::Refusal::JournalFailed:
        return kRefused;
    default:
        return kPartly;
    }
}

// The state folder could not be read (entries' error): nothing was done.
int stateFolderRefused(const JournalStore &store, int error, const QString &notDone) {
    say(stderr, stateFolderText(error, store.folder()) + QLatin1Char('\n') + notDone);
    return kRefused;
}

// A folder named to --undo, --recover or --forget must be one, or have been
// one: a folder that is gone (a card not inserted) still has its journals,
// found by the path they record. Exit 2 for a file, or for a path with
// neither a folder nor a journal.
std::optional<int> checkNamedFolder(const QString &folder, const JournalStore &store) {
    // An empty result means go on; a number is the exit status to leave with, its message already
    // printed.
    const platform::FolderHandle dir(folder);
    if (dir.isOpen() || (dir.openError() != ENOENT && dir.openError() != ENOTDIR))
        return std::nullopt; // a folder, or one that cannot be opened: said later
    if (dir.openError() == ENOTDIR)
        return badInput(QStringLiteral("«%1» no es una carpeta").arg(folder));
    // The folder is gone, so its journals decide. An error in reading them also lets the command
    // go on: the caller reads the same entries again and reports that error as the state folder's,
    // not as a bad path.
    int error = 0;
    if (!store.entriesOf(folder, error).empty() || error != 0)
        return std::nullopt;
    return badInput(QStringLiteral("la carpeta «%1» no existe").arg(folder));
}

// Runs cut short, and journals that keep a folder from being renamed, are
// pointed out with the command that deals with each; the work goes on.
void warnUnfinished(const JournalStore &store) {
    for (const JournalEntry &e : store.unfinishedEntries()) {
        // A live entry belongs to a run still going on, which needs no recovery.
        if (e.finished || e.live)
            continue;
        // The texts below take all their values in one arg() call, which fills the markers in a
        // single pass. A folder with «%2» in its name is therefore printed as it is, where chained
        // calls would fill that in too.
        const QString folder = journalFolderText(e);
        if (e.state == JournalEntry::State::Unfinished)
            say(stderr, QStringLiteral("tovimar: aviso: un renombrado en la carpeta\n  %1\nno "
                                       "terminó. %2")
                            .arg(folder, recoveryWays(Reader::Terminal, e.folder)));
        else if (e.state == JournalEntry::State::Remounted)
            say(stderr, QStringLiteral("tovimar: aviso: un renombrado en la carpeta\n  %1\nno "
                                       "terminó, y la carpeta se montó de nuevo (una tarjeta o una "
                                       "memoria que se sacó y se volvió a poner); sus archivos "
                                       "están todos. %2")
                            .arg(folder, recoveryWays(Reader::Terminal, e.folder)));
        else if (e.state == JournalEntry::State::FolderGone)
            say(stderr, QStringLiteral("tovimar: aviso: un renombrado en la carpeta\n  %1\nno "
                                       "terminó, y la carpeta ya no está. «%2» aparta su "
                                       "registro.")
                            .arg(folder, forgetCommand(e.path)));
        else if (e.state == JournalEntry::State::FolderChanged)
            say(stderr, QStringLiteral("tovimar: aviso: un renombrado en la carpeta\n  %1\nno "
                                       "terminó, y la carpeta que hay ahora en ese lugar no tiene "
                                       "sus archivos. «%2» aparta su registro.")
                            .arg(folder, forgetCommand(e.path)));
        else if (e.path.endsWith(QLatin1String(".journal")))
            say(stderr, QStringLiteral("tovimar: aviso: el registro de un renombrado en la "
                                       "carpeta\n  %1\nestá %2 (%3): no se puede terminar ni "
                                       "deshacer. «%4» lo aparta.")
                            .arg(folder, journalStateText(e),
                                 e.state == JournalEntry::State::Damaged
                                     ? journalDamageText(e)
                                     : QStringLiteral("de una versión más nueva"),
                                 forgetCommand(e.path)));
    }
}

int noFilesOfType(const RenameRequest &r) {
    // A second list with neither pattern nor types set, unlike the one in runRename() that came
    // out empty. Its types are what the message offers in place of those asked for.
    platform::FileList all;
    all.setFolder(r.folder);
    (void)all.refresh(); // it was just read; at worst no types are named
    QStringList types;
    // An empty type stands for files without an extension, and would otherwise leave a gap in the
    // printed list.
    for (const QByteArray &type : all.typesInOrder())
        types << (type.isEmpty() ? QStringLiteral("(sin extensión)") : platform::decodeName(type));
    types.sort();
    QStringList asked;
    for (const QByteArray &type : r.types)
        asked << platform::decodeName(type);
    if (r.photosAndVideos)
        say(stderr, QStringLiteral("tovimar: no hay ninguna foto ni ningún vídeo en la carpeta "
                                   "«%1»; no se renombró nada.")
                        .arg(r.folder));
    else
        say(stderr, (asked.size() == 1
                         ? QStringLiteral("tovimar: no hay ningún archivo del tipo «%1» en la "
                                          "carpeta «%2»; no se renombró nada.")
                         : QStringLiteral("tovimar: no hay ningún archivo de los tipos «%1» en la "
                                          "carpeta «%2»; no se renombró nada."))
                        .arg(asked.join(QStringLiteral(", ")), r.folder));
    say(stderr, types.isEmpty()
                    ? QStringLiteral("La carpeta no tiene ningún archivo.")
                    : QStringLiteral("Tipos que hay en la carpeta: %1.").arg(types.join(", ")));
    return kPartly;
}

// Lists the folder, fills and sorts a table, makes the plan from it, and then prints the plan or
// runs it. Bad input gives 2; a dry run or a run that leaves some file with its old name gives 1.
// Asking for the cameras ends the function before there is any plan.
int runRename(const RenameRequest &r, const JournalStore &store) {
    warnUnfinished(store);
    // The window shows the cleaned name in its box; here it is told.
    if (r.baseNameCleaned)
        say(stderr, QStringLiteral("tovimar: el nombre base queda en «%1»: solo se conservan las "
                                   "letras de la «a» a la «z» y la «ñ», las cifras, «-» y «_», "
                                   "y los campos de fecha {fecha}, {hora}, {año}, {mes} y {día}.")
                        .arg(r.baseName));

    // The window's steps: the files of the chosen type, in name order, then
    // in the chosen order; the folder's generation read before the listing.
    const auto generation = store.generationAt(r.folder);
    platform::FileList list;
    list.setFolder(r.folder);
    // Several types are one listing, each file keeping its extension.
    if (r.types.size() == 1)
        list.setPattern("*." + r.types.front());
    else
        list.setTypes(r.types);
    // The companions and subfolders settings go in before refresh(), which is what reads the
    // folder.
    if (r.companions)
        keepCompanions(list);
    list.setSubfolders(r.subfolders);
    if (!list.refresh(nullptr, platform::FileList::Order::CharacterCode))
        return badInput(QStringLiteral("no se puede leer la carpeta «%1»: %2")
                            .arg(r.folder, whyUnreadable(list.lastError())));
    // A subfolder that could not be read is only warned about: the files that were listed go on,
    // and the exit status does not count it.
    for (const platform::FileList::Skipped &skipped : list.skipped())
        say(stderr, QStringLiteral("tovimar: aviso: ") +
                        skippedFolderText(r.folder, skipped.folder, skipped.error));
    if (list.count() == 0) // a type mistyped, most likely: say which there are
        return noFilesOfType(r);
    FileTable table;
    table.fill(list);
    table.setGeneration(generation.forListingOf(table.folderId()));
    // Every step records its file's identity, whatever the order.
    table.setFacts(readFileFacts(list));
    // Whether the new names themselves show a date, which is a separate question from whether the
    // order needs one. Either is enough to have the dates read below; a plain name in name order,
    // with no shifts and no camera list, skips that work.
    const bool dated = hasDateFields(r.baseName);
    if (needsDates(r.order) || dated || r.listCameras || !r.shifts.isEmpty()) {
        const SharedDates read = readFileDates(list);
        if (!read)
            return badInput(QStringLiteral("no se pueden leer las fechas de las fotos"));
        const std::vector<CameraSummary> cameras = camerasOf(table, *read);
        if (r.listCameras) {
            for (const CameraSummary &c : cameras)
                say(stdout, cameraLine(c));
            return 0;
        }
        // Each camera as --cameras names it; one named that no photo has is a mistake.
        CameraShifts shifts;
        // Names are compared with the text shown for each camera, ignoring case. If one camera is
        // given twice, the later shift takes the place of the earlier one. A single unknown name
        // stops the command before anything is renamed.
        for (const auto &shift : r.shifts) {
            const QString &name = shift.first;
            const auto it = std::find_if(cameras.begin(), cameras.end(), [&](const auto &c) {
                return cameraText(c.camera).compare(name, Qt::CaseInsensitive) == 0;
            });
            if (it == cameras.end())
                return badInput(unknownCameraText(name, cameras));
            shifts[it->camera] = shift.second;
        }
        // The shifts are worked in before the sort and before the pattern is made, so the order
        // and the dates in the names both come from the corrected times.
        table.setDates(table.groupDates(shiftedDates(read, shifts)));
        // Files without a date are mentioned only when the order depends on dates.
        if (const QString undated = undatedSummary(table);
            !undated.isEmpty() && needsDates(r.order))
            say(stderr, QStringLiteral("tovimar: ") + undated + QLatin1Char('.'));
    }
    if (r.order != FileOrder::NameAscending) // listed in that order already
        table.sort(r.order);                 // from name order, as the window's list is

    NamingOptions options;
    options.baseName = r.baseName;
    options.counterText = QString::number(r.start);
    options.separatorOn = r.separatorOn;
    options.separator = r.separator;
    options.letterCase = r.letterCase;
    options.perFolder = r.perFolder;
    // The same split as for the listing above: one type is passed as the extension, several as a
    // set. The two places must agree, or the names would be made for other types than those
    // listed.
    if (r.types.size() == 1)
        options.extension = r.types.front();
    else
        options.types = r.types;
    // The pattern and the plan are both made from the table as it now stands, so sorting and dates
    // have to be settled by this point.
    const NamePattern pattern = namePatternFor(options, r.start, table);
    const RenamePlan plan = planRun(table, pattern, *table.facts());

    if (r.dryRun) {
        // Each row's line, its companions' indented under it.
        const auto line = [&](qsizetype step, bool companion) {
            // The lambda is given a step of the plan, not a row. Steps below table.size() are the
            // rows themselves, and those from there on are companions.
            if (companion)
                write(stdout, "    ");
            write(stdout, plan.from(step));
            write(stdout, " \u2192 ");
            write(stdout, plan.to(step));
            // The date a row's name was given, where the name shows one.
            if (dated && table.dates() && step < table.size())
                write(stdout,
                      "    (" +
                          photoDateText((*table.dates())[table.row(step).file], false).toUtf8() +
                          ")");
            write(stdout, "\n");
        };
        // Companion steps follow all the rows, in row order, so next runs on across rows. With
        // three rows, two companions on the first and one on the last, the rows are steps 0, 1, 2
        // and the companions 3, 4, 5; the lines come out as 0, 3, 4, 1, 2, 5.
        for (qsizetype k = 0, next = table.size(); k < table.size(); ++k) {
            line(k, false);
            for (qsizetype c = 0; c < qsizetype(table.companions(k).size()); ++c)
                line(next++, true);
        }
        const PlanPreview preview(table, pattern);
        if (preview.blocked() == 0 && plan.leftGroups().empty())
            return 0;
        // stdout may be buffered and stderr is not, so without this the summary could appear
        // before or among the plan's lines when both go to the same place.
        std::fflush(stdout);
        if (preview.blocked() > 0)
            say(stderr, blockedSummary(preview));
        if (!plan.leftGroups().empty())
            say(stderr, leftGroupsSummary(qsizetype(plan.leftGroups().size())));
        // Both kinds of row left alone share one count. With 12 of them, ten are named and the
        // eleventh prints «…» and ends the loop. A row in a left group is told as such and skips
        // the block check, so it is not listed twice.
        for (qsizetype k = 0, listed = 0; k < table.size(); ++k) {
            if (const RenamePlan::LeftGroup *left = plan.leftGroupOf(k)) {
                if (++listed > kListedBlocked) {
                    say(stderr, QStringLiteral("…"));
                    break;
                }
                say(stderr, table.name(k) + QStringLiteral(": ") + leftGroupText(plan, *left));
                continue;
            }
            if (preview.block(k, pattern.nameAt(k, table.nativeName(k))) ==
                PlanPreview::Block::None)
                continue;
            if (++listed > kListedBlocked) {
                say(stderr, QStringLiteral("…"));
                break;
            }
            say(stderr,
                table.name(k) + QStringLiteral(": ") + rowPreview(pattern, preview, table, k));
        }
        // A script can tell from this that the real run would leave files behind; a dry run with
        // nothing in the way has returned 0 above.
        return kPartly;
    }

    // Nothing to rename: no journal, and the last run here stays undoable.
    if (plan.isEmpty()) {
        say(stdout, renameReportText(Reader::Terminal, plan, RunReport()).text);
        return 0;
    }
    platform::Work work;
    RunOptions runOptions;
    runOptions.work = &work;
    RunReport report;
    {
        // The inner block ends with the run, so the signals have their default effect again while
        // the report is printed.
        const StopOnSignals stopOnSignals(work);
        report = runJournaled(plan, store, runOptions);
    }
    const QString refusal = refusalText(Reader::Terminal, report.refusal, report.refusalError,
                                        plan.folder, store.folder(), report.journal);
    // An empty text means the run was not refused, and only then does the report below have
    // something to tell.
    if (!refusal.isEmpty()) {
        // The listing is stale: the same command lists the folder again.
        const bool listAgain = report.refusal == RunReport::Refusal::Stale ||
                               report.refusal == RunReport::Refusal::FolderReplaced;
        say(stderr, refusal +
                        (listAgain ? QStringLiteral("\nVuelva a ejecutar «tovimar --rename»: "
                                                    "leerá la carpeta de nuevo.")
                                   : QString()) +
                        QStringLiteral("\nNo se renombró ningún archivo."));
        return refusalStatus(report.refusal);
    }
    const ReportText text = renameReportText(Reader::Terminal, plan, report);
    say(stdout, text.text);
    // A run the folder's going away cut short is not undone but finished or put back.
    if (report.finishError == 0 && report.unavailable == 0 &&
        (report.renamed() > 0 || !report.leftUnder.empty()))
        say(stdout, QStringLiteral("«tovimar --undo» o Ctrl+Z en la ventana lo deshacen."));
    if (report.unavailable != 0)
        say(stderr, QStringLiteral("tovimar: la carpeta «%1» dejó de estar disponible a mitad del "
                                   "renombrado (%2).")
                        .arg(plan.folder, describeError(report.unavailable)));
    // Files that kept their names and an error in finishing the run both count as partly done,
    // even though the report has been printed as usual.
    return report.notRenamed() == 0 && report.finishError == 0 ? 0 : kPartly;
}

// What a journal kept after a restore says, and the status it makes.
int restoreStatus(const ReportText &text, const RestoreReport &report) {
    return text.clean && report.journalError == 0 &&
                   report.journal != RestoreReport::Journal::KeptUnfinished
               ? 0
               : kPartly;
}

// An empty folder means the last run wherever it was; a named one limits the search to that
// folder. Finding nothing to undo is not a failure and gives 0.
int runUndo(const QString &folder, const JournalStore &store) {
    if (!folder.isEmpty())
        if (const auto bad = checkNamedFolder(folder, store))
            return *bad;
    warnUnfinished(store);
    platform::Work work;
    RunOptions options;
    options.work = &work;
    UndoResult undo;
    {
        const StopOnSignals stopOnSignals(work);
        // A folder named is the user's word to undo there, numbered anew or moved.
        undo = folder.isEmpty() ? undoLastRun(store, options)
                                : undoLastRunIn(store, folder, options, true);
    }
    // This comes before the plain «not found» case: when the state folder could not be read, found
    // is false as well, and the user would be told that there is nothing to undo.
    if (!undo.found && undo.report.refusal == RunReport::Refusal::JournalFailed)
        return stateFolderRefused(store, undo.report.refusalError,
                                  QStringLiteral("No se deshizo ningún renombrado."));
    if (!undo.found) {
        say(stdout, folder.isEmpty()
                        ? QStringLiteral("No hay ningún renombrado que deshacer.")
                        : QStringLiteral("No hay ningún renombrado que deshacer en la carpeta\n%1")
                              .arg(folder));
        return 0;
    }
    // Which run: never another one's report under its name, nor a date or
    // a count that could not be read.
    const QString which = undo.createdMsecs > 0
                              ? QStringLiteral("el renombrado del %1 (%2)")
                                    .arg(runDateText(undo.createdMsecs), filesText(undo.files))
                              : QStringLiteral("el renombrado");
    // The run's own folder is preferred to the one typed, which is only the fallback when the
    // result carries none.
    const QString where = undo.folder.isEmpty() ? folder : undo.folder;
    const QString refusal = refusalText(
        Reader::Terminal, undo.report.refusal, undo.report.refusalError, where, store.folder(),
        undo.report.refusalJournal.isEmpty() ? undo.journal : undo.report.refusalJournal);
    if (!refusal.isEmpty()) {
        say(stderr,
            refusal +
                (undo.report.refusal == RunReport::Refusal::Stale
                     ? QStringLiteral("\nHay un renombrado más reciente en la carpeta.")
                 : undo.report.refusal == RunReport::Refusal::FolderUnavailable ||
                         undo.report.refusal == RunReport::Refusal::NotTheRunsFolder
                     ? QStringLiteral("\n«%1» aparta su registro.").arg(forgetCommand(undo.journal))
                     : QString()) +
                QStringLiteral("\nNo se deshizo %1.").arg(which));
        return refusalStatus(undo.report.refusal);
    }
    say(stdout, QStringLiteral("Se deshizo %1.").arg(which));
    const ReportText text = restoreReportText(undo.report, true, RestoreTarget::OldNames);
    say(stdout, text.text); // it names the folder
    if (const QString kept = journalKeptText(Reader::Terminal, undo.report, undo.folder, true);
        !kept.isEmpty())
        say(stdout, kept);
    // The undo went through, but the status can still be 1: when the report's text is not clean,
    // the journal met an error, or it was kept as unfinished.
    return restoreStatus(text, undo.report);
}

// Every journal, one line each: state, date, files, folder, and why when
// damaged; tabs between, for scripts. Then every other file of the state
// folder, never passed over in silence.
int runRuns(const JournalStore &store) {
    store.tidy();
    int error = 0;
    const std::vector<JournalEntry> entries = store.entries(error);
    // The other files are asked for only if the entries could be read. Both calls share one error,
    // so a single check covers them and nothing is printed from half a reading.
    std::vector<JournalStore::OtherFile> others;
    if (error == 0)
        others = store.otherFiles(error);
    if (error != 0)
        return stateFolderRefused(store, error, QStringLiteral("No se pueden leer los registros."));
    QByteArray out;
    for (const JournalEntry &e : entries) {
        QString state = journalStateText(e);
        if (e.live)
            state += QStringLiteral(" (en curso)");
        else if (e.undoing)
            state += QStringLiteral(" (deshaciendo)");
        // A damaged journal's reason is added as a fifth field, so a line has four fields or five.
        // An unknown number of files is negative and prints as «? archivos», which keeps the field
        // in its place.
        QString line = state + QLatin1Char('\t') + runDateText(e.createdMsecs) + QLatin1Char('\t') +
                       (e.files >= 0 ? filesText(e.files) : QStringLiteral("? archivos")) +
                       QLatin1Char('\t') + journalFolderText(e);
        if (const QString why = journalDamageText(e); !why.isEmpty())
            line += QLatin1Char('\t') + why;
        out += line.toUtf8() + '\n';
    }
    // Three tabs leave the date and file count empty, so the path lands in the fourth field, where
    // a journal's line has its folder.
    for (const JournalStore::OtherFile &other : others)
        out += ((other.beingWritten ? QStringLiteral("en curso")
                                    : QStringLiteral("archivo desconocido")) +
                QStringLiteral("\t\t\t") + other.path)
                   .toUtf8() +
               '\n';
    if (out.isEmpty())
        say(stdout, QStringLiteral("No hay ningún renombrado anotado."));
    write(stdout, out);
    // The listing is out before the warnings that follow on stderr. Those do not change the
    // status, since the reading itself succeeded.
    std::fflush(stdout);
    // Read all the same; what keeps it from being written is said.
    int tightenError = 0;
    const int unwritable = store.writeCheck(tightenError);
    if (tightenError != 0)
        say(stderr, QStringLiteral("tovimar: aviso: otros usuarios pueden leer la carpeta de "
                                   "registros\n%1\ny no se pudo restringir a usted solo (%2).")
                        .arg(store.folder(), describeError(tightenError)));
    if (unwritable != 0) {
        QString why = stateFolderText(unwritable, store.folder());
        // The sentence follows «aviso: » on the same line, so its first letter is made small.
        why[0] = why[0].toLower();
        say(stderr, QStringLiteral("tovimar: aviso: ") + why +
                        QStringLiteral("\nSe puede leer, pero no renombrar, deshacer, recuperar "
                                       "ni apartar nada."));
    }
    return 0;
}

// Goes through the folder's journals one by one, finishing each run or putting its files back as
// finish says. A journal that cannot be recovered does not hold up the next, except when the state
// folder itself refuses.
int runRecover(const QString &folder, bool finish, const JournalStore &store) {
    if (const auto bad = checkNamedFolder(folder, store))
        return *bad;
    int error = 0;
    std::vector<JournalEntry> here = store.entriesOf(folder, error);
    if (error != 0)
        return stateFolderRefused(store, error, QStringLiteral("No se recuperó nada."));
    // Finished runs need nothing, and an unreadable file is kept only under the .journal ending.
    // What remains is either a run to recover or a journal whose damage has to be told.
    std::erase_if(here, [](const JournalEntry &e) {
        return e.finished || (!e.readable() && !e.path.endsWith(QLatin1String(".journal")));
    });
    if (here.empty()) {
        say(stdout,
            QStringLiteral("No hay ningún renombrado sin terminar en la carpeta\n%1").arg(folder));
        return 0;
    }
    int status = 0;
    bool acted = false;
    // Said with what frees the folder; the state folder's refusal holds for
    // every journal, so it is said once and ends the command.
    const auto refused = [&](RunReport::Refusal refusal, int refusalError, const QString &where,
                             const QString &journal) {
        QString text =
            refusalText(Reader::Terminal, refusal, refusalError, where, store.folder(), journal);
        // These four are left without the hint about setting the journal aside; for the others,
        // forgetting it is the way out that is offered.
        if (refusal != RunReport::Refusal::JournalFailed && refusal != RunReport::Refusal::Busy &&
            refusal != RunReport::Refusal::DamagedJournal &&
            refusal != RunReport::Refusal::NewerJournal)
            text += QStringLiteral("\nNo se recuperó el renombrado; «%1» aparta su registro.")
                        .arg(forgetCommand(journal));
        say(stderr, text);
        status = std::max(status, refusalStatus(refusal));
        // Status 4 says that nothing was done. If the first journal was recovered and the second
        // is refused by the state folder, std::max gives 4, which this brings back to 1.
        if (refusal == RunReport::Refusal::JournalFailed && acted)
            status = kPartly; // done for some journals, not for all
        // True tells the loop to stop, false to go on with the next journal.
        return refusal == RunReport::Refusal::JournalFailed;
    };
    for (const JournalEntry &e : here) {
        if (!e.readable()) {
            say(stderr, QStringLiteral("El registro de un renombrado en la carpeta\n%1\nestá %2 "
                                       "(%3): no se puede terminar ni deshacer. «%4» lo aparta (no "
                                       "lo borra).")
                            .arg(journalFolderText(e), journalStateText(e),
                                 e.state == JournalEntry::State::Damaged
                                     ? journalDamageText(e)
                                     : QStringLiteral("de una versión más nueva"),
                                 forgetCommand(e.path)));
            status = std::max(status, kPartly);
            continue;
        }
        const auto journal = RunJournal::open(store, e.path, error);
        if (!journal) {
            if (error == ENOENT) // finished meanwhile, or never started
                continue;
            if (refused(openRefusal(error), error, folder, e.path))
                break;
            continue;
        }
        // The run is looked for in the folder named: where it was, or found
        // there numbered anew (a card put back) or moved, which the command
        // itself is the user's word for.
        RunPlace place = findRun(*journal, folder);
        // Copied before place is handed to followRun() and recoverRun(), and put in the report
        // afterwards for the texts made from it.
        const RunFolder::Kind foundAs = place.folder.kind;
        if (const auto followed = followRun(*journal, store, place, error);
            followed != RunReport::Refusal::None) {
            if (refused(followed, error, journal->plan().folder, e.path))
                break;
            continue;
        }
        const RestoreTarget target = finish ? finishTarget(*journal) : putBackTarget(*journal);
        // Each journal has a Work of its own, so a stop asked for during one recovery belongs to
        // that one alone.
        platform::Work work;
        RunOptions options;
        options.work = &work;
        RestoreReport report;
        {
            const StopOnSignals stopOnSignals(work);
            report = recoverRun(*journal, target, options, &place);
        }
        report.foundAs = foundAs;
        if (report.refusal != RunReport::Refusal::None) {
            if (refused(report.refusal, report.refusalError, journal->plan().folder, e.path))
                break;
            continue;
        }
        // Set only after the refusal check, because refused() uses it to tell «nothing done» from
        // «done in part».
        acted = true;
        const ReportText text = restoreReportText(report, false, target);
        say(stdout, text.text);
        if (const QString kept =
                journalKeptText(Reader::Terminal, report, journal->plan().folder, false);
            !kept.isEmpty())
            say(stdout, kept);
        status = std::max(status, restoreStatus(text, report));
    }
    return status;
}

// Which journal of the state folder `named` is, when it is one: by its path
// there, or by its file name alone; empty when it names none.
QString namedJournal(const QString &path, const QString &named, const JournalStore &store) {
    const QFileInfo info(path);
    // The name alone decides first: anything not named like a journal is left to be treated as a
    // folder by the caller.
    if (!journal::isJournalName(platform::encodePath(info.fileName())))
        return {};
    // Cleaning both paths lets «x/../» or a doubled slash still match. isSymLink() is asked too
    // because exists() follows a link, and is false for one whose target is gone.
    if (QDir::cleanPath(info.path()) == QDir::cleanPath(store.folder()) &&
        (info.exists() || info.isSymLink()))
        return path;
    const QFileInfo inState(platform::joinPath(store.folder(), info.fileName()));
    // A bare file name is looked for in the state folder only if nothing exists at the path it
    // gives by itself, so a real file or folder of that name comes first.
    if (!named.contains(QLatin1Char('/')) && !info.exists() &&
        (inState.exists() || inState.isSymLink()))
        return inState.filePath();
    return {};
}

// Takes one journal if the argument names one, otherwise all those of the folder, finished ones
// included. folder is the path to look at, while named is checked for a slash to tell a bare name
// from a path.
int runForget(const QString &folder, const QString &named, const JournalStore &store) {
    int error = 0;
    std::vector<JournalEntry> here;
    if (const QString journal = namedJournal(folder, named, store); !journal.isEmpty()) {
        here.push_back(store.inspect(journal)); // the journal itself, whatever it says
    } else {
        if (const auto bad = checkNamedFolder(folder, store))
            return *bad;
        here = store.entriesOf(folder, error);
        if (error != 0)
            return stateFolderRefused(store, error,
                                      QStringLiteral("No se apartó ningún registro."));
        if (here.empty()) {
            say(stdout, QStringLiteral("No hay ningún registro de la carpeta\n%1").arg(folder));
            return 0;
        }
    }
    int status = 0;
    bool acted = false;
    for (const JournalEntry &e : here) {
        const QString what =
            QStringLiteral("%1, %2, %3")
                .arg(journalStateText(e), runDateText(e.createdMsecs),
                     e.files >= 0 ? filesText(e.files) : QStringLiteral("? archivos"));
        // The result is 0 or an error number, and the branches below divide by how far the trouble
        // reaches: a busy folder or a single journal lets the loop go on, while an error of the
        // state folder ends it.
        const int forgot = store.forget(e.path);
        if (forgot == 0) {
            acted = true;
            say(stdout, QStringLiteral("Se apartó el registro (%1) a\n%2/olvidados/")
                            .arg(what, store.folder()));
        } else if (forgot == EWOULDBLOCK) {
            say(stderr, QStringLiteral("La carpeta está ocupada por otro renombrado:\n%1\n"
                                       "No se apartó su registro (%2).")
                            .arg(journalFolderText(e), what));
            status = std::max(status, kBusy);
        } else if (forgot != ENOENT && forgot != EINVAL) { // the state folder's or its disk's
            // It refuses them all alike.
            const int refused =
                stateFolderRefused(store, forgot,
                                   acted ? QStringLiteral("No se apartaron los demás registros.")
                                         : QStringLiteral("No se apartó ningún registro."));
            // With two journals, the first set aside and the second refused, the command gives 1;
            // if the first is refused already, it gives 4.
            return acted ? kPartly : refused;
        } else {
            // Reached for ENOENT and EINVAL, which concern this journal alone, so the rest are
            // still tried.
            say(stderr, QStringLiteral("No se pudo apartar el registro %1 (%2): %3")
                            .arg(e.path, what, describeError(forgot)));
            status = std::max(status, kPartly);
        }
    }
    return status;
}

} // namespace

int runCommandLine(const CommandLine &line, int &argc, char **argv) {
    // These actions need neither the application object nor the journal store, so they are
    // answered before either exists. Opening the window is not done here and gives the bad input
    // status.
    switch (line.action) {
    case CommandLine::Action::Window:
        return kBadInput;
    case CommandLine::Action::Help:
        write(stdout, helpText().toUtf8());
        return 0;
    case CommandLine::Action::Version:
        say(stdout, versionText());
        return 0;
    case CommandLine::Action::Invalid:
        return badInput(line.error);
    default:
        break;
    }
    // QCoreApplication keeps a reference to argc, which is why this function takes it by
    // reference: the caller's variable outlives the object.
    const QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tovimar"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TOVIMAR_VERSION));
    const JournalStore store(JournalStore::defaultFolder());
    switch (line.action) {
    case CommandLine::Action::Rename:
        return runRename(line.rename, store);
    case CommandLine::Action::Undo:
        return runUndo(line.folder, store);
    case CommandLine::Action::Runs:
        return runRuns(store);
    case CommandLine::Action::Recover:
        return runRecover(line.folder, line.finish, store);
    case CommandLine::Action::Forget:
        return runForget(line.folder, line.named, store);
    default:
        return kBadInput;
    }
}
