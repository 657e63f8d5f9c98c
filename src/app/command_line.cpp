#include "app/command_line.h"

#include "app/error_text.h"
#include "app/run_messages.h"
#include "catalogue/file_table.h"
#include "platform/file_list.h"
#include "platform/file_system.h"
#include "rename/journaled_run.h"
#include "rename/rename_plan.h"

#include <QCoreApplication>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

namespace {

// Lines naming the files a dry run knows will keep their names.
constexpr qsizetype kListedBlocked = 10;

void write(std::FILE *to, QByteArrayView bytes) {
    std::fwrite(bytes.data(), 1, static_cast<size_t>(bytes.size()), to);
}

void say(std::FILE *to, const QString &text) {
    write(to, text.toUtf8());
    write(to, "\n");
}

std::atomic<platform::Work *> g_stoppable{nullptr};

// Ctrl+C during a run stops it where it can stop cleanly; a second one
// kills, and the journal then offers recovery in the window.
void onStopSignal(int signal) {
    if (platform::Work *work = g_stoppable.load())
        work->requestStop();
    std::signal(signal, SIG_DFL);
}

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

int badInput(const QString &why) {
    say(stderr, QStringLiteral("tovimar: ") + why);
    say(stderr, QStringLiteral("Pruebe «tovimar --help» para ver las opciones."));
    return 2;
}

// Exit statuses beyond 0 (done), 1 (partly) and 2 (bad input).
constexpr int kBusy = 3; // busy with another run, or waiting for one cut short

int refusalStatus(RunReport::Refusal refusal) {
    switch (refusal) {
    case RunReport::Refusal::Busy:
    case RunReport::Refusal::Stale:
    case RunReport::Refusal::Unfinished:
    case RunReport::Refusal::DamagedJournal:
    case RunReport::Refusal::NewerJournal:
        return kBusy;
    default:
        return 1;
    }
}

// Runs cut short, and journals that keep a folder from being renamed, are
// pointed out with the command that deals with each; the work goes on.
void warnUnfinished(const JournalStore &store) {
    for (const JournalEntry &e : store.unfinishedEntries()) {
        if (e.finished || e.live)
            continue;
        const QString folder = journalFolderText(e);
        if (e.state == JournalEntry::State::Unfinished)
            say(stderr, QStringLiteral("tovimar: aviso: un renombrado en la carpeta\n  %1\nno "
                                       "terminó. Al abrir la ventana de Tovimar se ofrece "
                                       "terminarlo o devolver los nombres anteriores; desde una "
                                       "terminal:\n%2")
                            .arg(folder, recoverCommands(e.folder)));
        else if (e.state == JournalEntry::State::FolderGone)
            say(stderr, QStringLiteral("tovimar: aviso: un renombrado en la carpeta\n  %1\nno "
                                       "terminó, y la carpeta ya no está. «tovimar --forget %2» "
                                       "aparta su registro.")
                            .arg(folder, shellQuoted(e.folder)));
        else if (e.path.endsWith(QLatin1String(".journal")))
            say(stderr, QStringLiteral("tovimar: aviso: el registro de un renombrado en la "
                                       "carpeta\n  %1\nestá %2 (%3): no se puede terminar ni "
                                       "deshacer. «tovimar --forget %4» lo aparta.")
                            .arg(folder, journalStateText(e),
                                 e.state == JournalEntry::State::Damaged
                                     ? journalDamageText(e)
                                     : QStringLiteral("de una versión más nueva"),
                                 shellQuoted(e.folder.isEmpty() ? folder : e.folder)));
    }
}

int noFilesOfType(const RenameRequest &r) {
    platform::FileList all;
    all.setFolder(r.folder);
    (void)all.refresh(); // it was just read; at worst no types are named
    QStringList types;
    for (const QByteArray &type : all.typesInOrder())
        types << (type.isEmpty() ? QStringLiteral("(sin extensión)") : platform::decodeName(type));
    types.sort();
    say(stderr, QStringLiteral("tovimar: no hay ningún archivo del tipo «%1» en la carpeta «%2»; "
                               "no se renombró nada.")
                    .arg(platform::decodeName(r.type), r.folder));
    say(stderr, types.isEmpty()
                    ? QStringLiteral("La carpeta no tiene ningún archivo.")
                    : QStringLiteral("Tipos que hay en la carpeta: %1.").arg(types.join(", ")));
    return 1;
}

int runRename(const RenameRequest &r) {
    const JournalStore store(JournalStore::defaultFolder());
    warnUnfinished(store);
    // The window shows the cleaned name in its box; here it is told.
    if (r.baseNameCleaned)
        say(stderr, QStringLiteral("tovimar: el nombre base queda en «%1»: solo se conservan las "
                                   "letras de la «a» a la «z» y la «ñ», las cifras, «-» y «_».")
                        .arg(r.baseName));

    // The window's steps: the files of the chosen type, in name order, then
    // in the chosen order; the folder's generation read before the listing.
    const auto generation = store.generationAt(r.folder);
    platform::FileList list;
    list.setFolder(r.folder);
    list.setPattern("*." + r.type);
    if (!list.refresh(nullptr, platform::FileList::Order::CharacterCode))
        return badInput(QStringLiteral("no se puede leer la carpeta «%1»: %2")
                            .arg(r.folder, whyUnreadable(list.lastError())));
    if (list.count() == 0) // a type mistyped, most likely: say which there are
        return noFilesOfType(r);
    FileTable table;
    table.fill(list);
    table.setGeneration(generation.forListingOf(table.folderId()));
    // Every step records its file's identity, whatever the order.
    table.setFacts(readFileFacts(list));
    if (needsDates(r.order)) {
        table.setDates(readFileDates(list));
        if (const QString undated = undatedSummary(table); !undated.isEmpty())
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
    options.extension = r.type;
    const NamePattern pattern(options, numbering(r.start, table.size()));
    const RenamePlan plan = planRun(table, pattern, *table.facts());

    if (r.dryRun) {
        for (qsizetype k = 0; k < plan.size(); ++k) {
            write(stdout, plan.from(k));
            write(stdout, " \u2192 ");
            write(stdout, plan.to(k));
            write(stdout, "\n");
        }
        const PlanPreview preview(table, pattern);
        if (preview.blocked() == 0)
            return 0;
        std::fflush(stdout);
        say(stderr, blockedSummary(preview));
        for (qsizetype k = 0, listed = 0; k < table.size(); ++k) {
            if (preview.block(k) == PlanPreview::Block::None)
                continue;
            if (++listed > kListedBlocked) {
                say(stderr, QStringLiteral("…"));
                break;
            }
            say(stderr, table.name(k) + QStringLiteral(": ") + rowPreview(pattern, preview, k));
        }
        return 1;
    }

    // Nothing to rename: no journal, and the last run here stays undoable.
    if (plan.isEmpty()) {
        say(stdout, renameReportText(plan, RunReport()).text);
        return 0;
    }
    platform::Work work;
    RunOptions runOptions;
    runOptions.work = &work;
    RunReport report;
    {
        const StopOnSignals stopOnSignals(work);
        report = runJournaled(plan, store, runOptions);
    }
    const QString refusal = refusalText(report.refusal, report.refusalError, plan.folder,
                                        store.folder(), report.journal);
    if (!refusal.isEmpty()) {
        say(stderr, refusal + QStringLiteral("\nNo se renombró ningún archivo."));
        return refusalStatus(report.refusal);
    }
    const ReportText text = renameReportText(plan, report);
    say(stdout, text.text);
    // A run the folder's going away cut short is not undone but finished or put back.
    if (report.finishError == 0 && report.unavailable == 0 &&
        (report.renamed() > 0 || !report.leftUnder.empty()))
        say(stdout, QStringLiteral("«tovimar --undo» o Ctrl+Z en la ventana lo deshacen."));
    if (report.unavailable != 0)
        say(stderr, QStringLiteral("tovimar: la carpeta «%1» dejó de estar disponible a mitad del "
                                   "renombrado (%2).")
                        .arg(plan.folder, describeError(report.unavailable)));
    return report.notRenamed() == 0 && report.finishError == 0 ? 0 : 1;
}

// What a journal kept after a restore says, and the status it makes.
int restoreStatus(const ReportText &text, const RestoreReport &report) {
    return text.clean && report.journalError == 0 &&
                   report.journal != RestoreReport::Journal::KeptUnfinished
               ? 0
               : 1;
}

int runUndo(const QString &folder) {
    const JournalStore store(JournalStore::defaultFolder());
    warnUnfinished(store);
    platform::Work work;
    RunOptions options;
    options.work = &work;
    UndoResult undo;
    {
        const StopOnSignals stopOnSignals(work);
        undo =
            folder.isEmpty() ? undoLastRun(store, options) : undoLastRunIn(store, folder, options);
    }
    if (!undo.found) {
        say(stdout, folder.isEmpty()
                        ? QStringLiteral("No hay ningún renombrado que deshacer.")
                        : QStringLiteral("No hay ningún renombrado que deshacer en la carpeta\n%1")
                              .arg(folder));
        return 0;
    }
    // Which run: never another one's report under its name.
    const QString which = QStringLiteral("el renombrado del %1 (%2)")
                              .arg(runDateText(undo.createdMsecs), filesText(undo.files));
    const QString refusal = refusalText(
        undo.report.refusal, undo.report.refusalError, undo.folder.isEmpty() ? folder : undo.folder,
        store.folder(),
        undo.report.refusalJournal.isEmpty() ? undo.journal : undo.report.refusalJournal);
    if (!refusal.isEmpty()) {
        say(stderr, refusal +
                        (undo.report.refusal == RunReport::Refusal::Stale
                             ? QStringLiteral("\nHay un renombrado más reciente en la carpeta.")
                         : undo.report.refusal == RunReport::Refusal::FolderUnavailable ||
                                 undo.report.refusal == RunReport::Refusal::FolderReplaced
                             ? QStringLiteral("\n«tovimar --forget %1» aparta su registro.")
                                   .arg(shellQuoted(undo.folder))
                             : QString()) +
                        QStringLiteral("\nNo se deshizo %1.").arg(which));
        return refusalStatus(undo.report.refusal);
    }
    say(stdout, QStringLiteral("Se deshizo %1.").arg(which));
    const ReportText text = restoreReportText(undo.report, true, RestoreTarget::OldNames);
    say(stdout, text.text); // it names the folder
    if (const QString kept = journalKeptText(undo.report, undo.folder, true); !kept.isEmpty())
        say(stdout, kept);
    return restoreStatus(text, undo.report);
}

// Every journal, one line each: state, date, files, folder, and why when
// damaged; tabs between, for scripts.
int runRuns() {
    const JournalStore store(JournalStore::defaultFolder());
    int error = 0;
    const std::vector<JournalEntry> entries = store.entries(error);
    if (error != 0) {
        say(stderr, QStringLiteral("tovimar: no se pueden leer los registros en %1: %2")
                        .arg(store.folder(), error == kStateFolderNotOwned
                                                 ? QStringLiteral("pertenece a otro usuario")
                                                 : describeError(error)));
        return 1;
    }
    if (entries.empty()) {
        say(stdout, QStringLiteral("No hay ningún renombrado anotado."));
        return 0;
    }
    QByteArray out;
    for (const JournalEntry &e : entries) {
        QString state = journalStateText(e);
        if (e.live)
            state += QStringLiteral(" (en curso)");
        else if (e.undoing)
            state += QStringLiteral(" (deshaciendo)");
        QString line = state + QLatin1Char('\t') + runDateText(e.createdMsecs) + QLatin1Char('\t') +
                       (e.files >= 0 ? filesText(e.files) : QStringLiteral("? archivos")) +
                       QLatin1Char('\t') + journalFolderText(e);
        if (const QString why = journalDamageText(e); !why.isEmpty())
            line += QLatin1Char('\t') + why;
        out += line.toUtf8() + '\n';
    }
    write(stdout, out);
    return 0;
}

int runRecover(const QString &folder, bool finish) {
    const JournalStore store(JournalStore::defaultFolder());
    int error = 0;
    std::vector<JournalEntry> here = store.entriesOf(folder, error);
    std::erase_if(here, [](const JournalEntry &e) {
        return e.finished || (!e.readable() && !e.path.endsWith(QLatin1String(".journal")));
    });
    if (here.empty()) {
        say(stdout,
            QStringLiteral("No hay ningún renombrado sin terminar en la carpeta\n%1").arg(folder));
        return 0;
    }
    int status = 0;
    for (const JournalEntry &e : here) {
        if (!e.readable()) {
            say(stderr, QStringLiteral("El registro de un renombrado en la carpeta\n%1\nestá %2 "
                                       "(%3): no se puede terminar ni deshacer. «tovimar --forget "
                                       "%4» lo aparta (no lo borra).")
                            .arg(journalFolderText(e), journalStateText(e),
                                 e.state == JournalEntry::State::Damaged
                                     ? journalDamageText(e)
                                     : QStringLiteral("de una versión más nueva"),
                                 shellQuoted(folder)));
            status = std::max(status, 1);
            continue;
        }
        const auto journal = RunJournal::open(store, e.path, error);
        if (!journal) {
            const RunReport::Refusal refusal = error == EWOULDBLOCK ? RunReport::Refusal::Busy
                                               : error == ENOENT
                                                   ? RunReport::Refusal::None // finished meanwhile
                                                   : RunReport::Refusal::DamagedJournal;
            if (refusal == RunReport::Refusal::None)
                continue;
            say(stderr, refusalText(refusal, error, journalFolderText(e), store.folder(), e.path));
            status = std::max(status, refusal == RunReport::Refusal::Busy ? kBusy : 1);
            continue;
        }
        const RestoreTarget target = finish ? finishTarget(*journal) : putBackTarget(*journal);
        platform::Work work;
        RunOptions options;
        options.work = &work;
        RestoreReport report;
        {
            const StopOnSignals stopOnSignals(work);
            report = recoverRun(*journal, target, options);
        }
        const QString refusal = refusalText(report.refusal, report.refusalError,
                                            journal->plan().folder, store.folder());
        if (!refusal.isEmpty()) {
            say(stderr, refusal + QStringLiteral("\nNo se recuperó el renombrado; «tovimar "
                                                 "--forget %1» aparta su registro.")
                                      .arg(shellQuoted(folder)));
            status = std::max(status, 1);
            continue;
        }
        const ReportText text = restoreReportText(report, false, target);
        say(stdout, text.text);
        if (const QString kept = journalKeptText(report, journal->plan().folder, false);
            !kept.isEmpty())
            say(stdout, kept);
        status = std::max(status, restoreStatus(text, report));
    }
    return status;
}

int runForget(const QString &folder) {
    const JournalStore store(JournalStore::defaultFolder());
    int error = 0;
    const std::vector<JournalEntry> here = store.entriesOf(folder, error);
    if (here.empty()) {
        say(stdout, QStringLiteral("No hay ningún registro de la carpeta\n%1").arg(folder));
        return 0;
    }
    int status = 0;
    for (const JournalEntry &e : here) {
        const QString what =
            QStringLiteral("%1, %2, %3")
                .arg(journalStateText(e), runDateText(e.createdMsecs),
                     e.files >= 0 ? filesText(e.files) : QStringLiteral("? archivos"));
        if (const int forgot = store.forget(e.path); forgot != 0) {
            say(stderr, forgot == EWOULDBLOCK
                            ? QStringLiteral("La carpeta está ocupada por otro renombrado:\n%1\n"
                                             "No se apartó su registro (%2).")
                                  .arg(journalFolderText(e), what)
                            : QStringLiteral("No se pudo apartar el registro %1 (%2): %3")
                                  .arg(e.path, what, describeError(forgot)));
            status = std::max(status, forgot == EWOULDBLOCK ? kBusy : 1);
            continue;
        }
        say(stdout, QStringLiteral("Se apartó el registro (%1) a\n%2/olvidados/")
                        .arg(what, store.folder()));
    }
    return status;
}

} // namespace

int runCommandLine(const CommandLine &line, int &argc, char **argv) {
    switch (line.action) {
    case CommandLine::Action::Window:
        return 2;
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
    const QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tovimar"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TOVIMAR_VERSION));
    switch (line.action) {
    case CommandLine::Action::Rename:
        return runRename(line.rename);
    case CommandLine::Action::Undo:
        return runUndo(line.folder);
    case CommandLine::Action::Runs:
        return runRuns();
    case CommandLine::Action::Recover:
        return runRecover(line.folder, line.finish);
    case CommandLine::Action::Forget:
        return runForget(line.folder);
    default:
        return 2;
    }
}
