#include "app/command_line.h"

#include "app/error_text.h"
#include "app/run_messages.h"
#include "catalogue/file_table.h"
#include "platform/file_list.h"
#include "platform/file_system.h"
#include "platform/native_names.h"
#include "rename/journaled_run.h"
#include "rename/name_helpers.h"
#include "rename/rename_plan.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QSet>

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

CommandLine action(CommandLine::Action action) {
    CommandLine line;
    line.action = action;
    return line;
}

CommandLine invalid(const QString &why) {
    CommandLine line;
    line.action = CommandLine::Action::Invalid;
    line.error = why;
    return line;
}

QString quoted(QByteArrayView bytes) {
    return QStringLiteral("«%1»").arg(platform::decodeName(bytes));
}

// The options that take a value, and those that do not.
const QList<QByteArray> kValued = {"--rename",    "--type", "--name",    "--start", "--order",
                                   "--separator", "--case", "--recover", "--forget"};
const QList<QByteArray> kFlags = {"--descending", "--dry-run", "--help",    "--version",
                                  "--runs",       "--finish",  "--rollback"};
// Its folder may be left out.
const QByteArray kUndo = "--undo";

std::optional<std::int64_t> wholeNumber(QByteArrayView text) {
    text = text.trimmed();
    if (text.isEmpty() || text.size() > 40)
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > kMaxStart)
            return std::nullopt;
    }
    return value;
}

// The folder as the window would hold it: absolute, no "." or "..", no
// trailing "/". Empty when its bytes do not survive the trip through text.
QString folderFrom(const QByteArray &native) {
    const QString text = platform::decodeName(native);
    if (platform::encodePath(text) != native)
        return {};
    return QDir::cleanPath(QDir::current().absoluteFilePath(text));
}

CommandLine checkRename(const QHash<QByteArray, QByteArray> &values,
                        const QSet<QByteArray> &flags) {
    CommandLine line;
    line.action = CommandLine::Action::Rename;
    RenameRequest &r = line.rename;

    const QByteArray folder = values.value("--rename");
    if (folder.isEmpty())
        return invalid(QStringLiteral("falta la carpeta tras «--rename»"));
    r.folder = folderFrom(folder);
    if (r.folder.isEmpty())
        return invalid(QStringLiteral("la ruta %1 no es texto UTF-8 válido").arg(quoted(folder)));

    if (!values.contains("--type"))
        return invalid(
            QStringLiteral("falta «--type»: el tipo de archivo, por ejemplo --type jpg"));
    QByteArray type = values.value("--type");
    if (type.startsWith('.'))
        type.remove(0, 1);
    // "*" would make the listing's pattern "*.*", every file of the folder.
    if (type.isEmpty() || type == "*" || type.contains('.') || type.contains('/'))
        return invalid(QStringLiteral("tipo no válido: %1 (la extensión sin el punto, por "
                                      "ejemplo jpg)")
                           .arg(quoted(values.value("--type"))));
    r.type = platform::extensionKey(type);

    if (!values.contains("--name"))
        return invalid(QStringLiteral("falta «--name»: el nombre base, por ejemplo --name viaje"));
    const QString given = platform::decodeName(values.value("--name"));
    r.baseName = soloValidos(given.trimmed());
    r.baseNameCleaned = r.baseName != given.trimmed();
    if (r.baseName.isEmpty())
        return invalid(QStringLiteral("el nombre «%1» no tiene ningún carácter válido (las "
                                      "letras a-z y ñ, las cifras, «-» y «_»)")
                           .arg(given));

    if (values.contains("--start")) {
        const auto start = wholeNumber(values.value("--start"));
        if (!start)
            return invalid(QStringLiteral("el primer número debe ser un número entero de 0 a "
                                          "%1: %2")
                               .arg(kMaxStart)
                               .arg(quoted(values.value("--start"))));
        r.start = *start;
    }

    const QByteArray order = values.value("--order", "name");
    SortKey key = SortKey::Name;
    if (order == "name")
        key = SortKey::Name;
    else if (order == "date")
        key = SortKey::Created;
    else if (order == "size")
        key = SortKey::Size;
    else if (order == "taken")
        key = SortKey::Taken;
    else
        return invalid(
            QStringLiteral("orden desconocido: %1 (name, date, size o taken)").arg(quoted(order)));
    r.order = fileOrder(key, flags.contains("--descending"));

    const QByteArray separator = values.value("--separator", "_");
    if (separator == "_" || separator == "-")
        r.separator = QLatin1Char(separator.front());
    else if (separator == "none")
        r.separatorOn = false;
    else
        return invalid(
            QStringLiteral("separador desconocido: %1 (_, - o none)").arg(quoted(separator)));

    const QByteArray letterCase = values.value("--case", "lower");
    if (letterCase == "lower")
        r.letterCase = LetterCase::Lower;
    else if (letterCase == "upper")
        r.letterCase = LetterCase::Upper;
    else if (letterCase == "proper")
        r.letterCase = LetterCase::Proper;
    else
        return invalid(QStringLiteral("letras desconocidas: %1 (lower, upper o proper)")
                           .arg(quoted(letterCase)));

    r.dryRun = flags.contains("--dry-run");
    return line;
}

// --- Running ---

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
    if (report.finishError == 0 && (report.renamed() > 0 || !report.leftUnder.empty()))
        say(stdout, QStringLiteral("«tovimar --undo» o Ctrl+Z en la ventana lo deshacen."));
    return report.notRenamed() == 0 && report.finishError == 0 ? 0 : 1;
}

QString filesText(qsizetype n) {
    return n == 1 ? QStringLiteral("1 archivo") : spanishCount(n) + QStringLiteral(" archivos");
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

CommandLine parseCommandLine(const QList<QByteArray> &arguments) {
    bool commandLine = false;
    for (const QByteArray &a : arguments) {
        if (a == "--")
            break;
        commandLine = commandLine || a.startsWith("--");
    }
    if (!commandLine)
        return {}; // the window

    // --help and --version answer whatever else was given.
    for (const QByteArray &a : arguments) {
        if (a == "--")
            break;
        if (a == "--help")
            return action(CommandLine::Action::Help);
    }
    for (const QByteArray &a : arguments) {
        if (a == "--")
            break;
        if (a == "--version")
            return action(CommandLine::Action::Version);
    }

    QHash<QByteArray, QByteArray> values;
    QSet<QByteArray> flags;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QByteArray &a = arguments[i];
        if (!a.startsWith("--") || a == "--")
            return invalid(QStringLiteral("argumento inesperado: %1").arg(quoted(a)));
        const qsizetype equals = a.indexOf('=');
        const QByteArray option = equals < 0 ? a : a.left(equals);
        if (option == kUndo) {
            flags.insert(option);
            if (equals >= 0)
                values.insert(option, a.mid(equals + 1));
            else if (i + 1 < arguments.size() && !arguments[i + 1].startsWith("--"))
                values.insert(option, arguments[++i]);
        } else if (kFlags.contains(option)) {
            if (equals >= 0)
                return invalid(
                    QStringLiteral("«%1» no lleva valor").arg(QString::fromUtf8(option)));
            flags.insert(option);
        } else if (kValued.contains(option)) {
            if (equals >= 0) {
                values.insert(option, a.mid(equals + 1));
            } else if (i + 1 < arguments.size() && !arguments[i + 1].startsWith("--")) {
                values.insert(option, arguments[++i]);
            } else {
                return invalid(
                    QStringLiteral("falta el valor de «%1»").arg(QString::fromUtf8(option)));
            }
        } else {
            return invalid(QStringLiteral("opción desconocida: %1").arg(quoted(option)));
        }
    }

    // The journal's options, each on its own.
    const auto folderOf = [&](const QByteArray &option, QString &folder) -> std::optional<QString> {
        const QByteArray native = values.value(option);
        if (native.isEmpty())
            return QStringLiteral("falta la carpeta tras «%1»").arg(QString::fromUtf8(option));
        folder = folderFrom(native);
        if (folder.isEmpty())
            return QStringLiteral("la ruta %1 no es texto UTF-8 válido").arg(quoted(native));
        return std::nullopt;
    };
    const auto alone = [&](const QByteArray &option, const QSet<QByteArray> &with) {
        for (const QByteArray &f : flags)
            if (f != option && !with.contains(f))
                return false;
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            if (it.key() != option)
                return false;
        return true;
    };
    if (flags.contains(kUndo)) {
        if (!alone(kUndo, {}))
            return invalid(QStringLiteral("«--undo» no se combina con otras opciones"));
        CommandLine line;
        line.action = CommandLine::Action::Undo;
        if (values.contains(kUndo))
            if (const auto why = folderOf(kUndo, line.folder))
                return invalid(*why);
        return line;
    }
    if (flags.contains("--runs")) {
        if (!alone("--runs", {}))
            return invalid(QStringLiteral("«--runs» no se combina con otras opciones"));
        CommandLine line;
        line.action = CommandLine::Action::Runs;
        return line;
    }
    if (values.contains("--forget")) {
        if (!alone("--forget", {}))
            return invalid(QStringLiteral("«--forget» no se combina con otras opciones"));
        CommandLine line;
        line.action = CommandLine::Action::Forget;
        if (const auto why = folderOf("--forget", line.folder))
            return invalid(*why);
        return line;
    }
    if (values.contains("--recover")) {
        if (!alone("--recover", {"--finish", "--rollback"}))
            return invalid(QStringLiteral("«--recover» solo se combina con «--finish» o "
                                          "«--rollback»"));
        if (flags.contains("--finish") == flags.contains("--rollback"))
            return invalid(QStringLiteral("«--recover» pide «--finish» (terminar el renombrado) "
                                          "o «--rollback» (devolver los nombres anteriores), "
                                          "uno de los dos"));
        CommandLine line;
        line.action = CommandLine::Action::Recover;
        line.finish = flags.contains("--finish");
        if (const auto why = folderOf("--recover", line.folder))
            return invalid(*why);
        return line;
    }
    for (const char *option : {"--finish", "--rollback"})
        if (flags.contains(option))
            return invalid(
                QStringLiteral("«%1» solo vale con «--recover»").arg(QLatin1String(option)));
    if (!values.contains("--rename")) {
        for (const QByteArray &o : kValued)
            if (values.contains(o))
                return invalid(
                    QStringLiteral("«%1» solo vale con «--rename»").arg(QString::fromUtf8(o)));
        if (!flags.isEmpty())
            return invalid(QStringLiteral("«%1» solo vale con «--rename»")
                               .arg(QString::fromUtf8(*flags.begin())));
    }
    return checkRename(values, flags);
}

CommandLine parseCommandLine(int argc, char **argv) {
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    return parseCommandLine(arguments);
}

QString versionText() {
    return QStringLiteral("Tovimar " TOVIMAR_VERSION);
}

QString helpText() {
    return QStringLiteral(
        "Uso:\n"
        "  tovimar [CARPETA]\n"
        "  tovimar --rename CARPETA --type EXT --name NOMBRE [opciones]\n"
        "  tovimar --undo [CARPETA]\n"
        "  tovimar --runs\n"
        "  tovimar --recover CARPETA --finish | --rollback\n"
        "  tovimar --forget CARPETA\n"
        "  tovimar --help | --version\n"
        "\n"
        "Sin argumentos abre la ventana; con una CARPETA, la abre con esa carpeta\n"
        "ya elegida, como si se hubiera escogido en el selector de carpetas.\n"
        "\n"
        "Con --rename renombra sin abrir la ventana, con los mismos nombres que\n"
        "daría la ventana: el nombre base, el separador, el número rellenado con\n"
        "ceros hasta el ancho del último (1, 2 o 3 cifras hasta 999, después 5) y\n"
        "la extensión. Nunca sobrescribe un archivo.\n"
        "\n"
        "  --rename CARPETA     la carpeta cuyos archivos se renombran\n"
        "  --type EXT           el tipo: la extensión sin el punto; jpg elige\n"
        "                       también FOTO.JPG\n"
        "  --name NOMBRE        el nombre base; solo se conservan las letras de la\n"
        "                       «a» a la «z» y la «ñ», las cifras, «-» y «_»\n"
        "  --start N            el primer número, entero de 0 a 1000000000000000\n"
        "                       (si no se da, 1)\n"
        "  --order name|date|size|taken\n"
        "                       el orden en que se numeran: nombre, fecha de\n"
        "                       creación, tamaño o fecha en que se tomó la foto\n"
        "                       (la de sus datos Exif o XMP, o la de creación de\n"
        "                       un vídeo; a falta de ella, la de modificación;\n"
        "                       a igual fecha, por nombre) (si no se da, name)\n"
        "  --descending         orden descendente (si no se da, ascendente)\n"
        "  --separator _|-|none lo que va entre el nombre y el número (si no se\n"
        "                       da, _)\n"
        "  --case lower|upper|proper\n"
        "                       minúsculas, mayúsculas o mayúscula inicial; con\n"
        "                       lower y upper también la extensión (si no se da,\n"
        "                       lower)\n"
        "  --dry-run            no cambia nada: escribe una línea «viejo → nuevo»\n"
        "                       por archivo, en el orden en que se numeran\n"
        "\n"
        "Cada renombrado se anota antes de empezar en $XDG_STATE_HOME/tovimar/\n"
        "(si no está definida, ~/.local/state/tovimar/). Con esos registros:\n"
        "\n"
        "  --undo [CARPETA]     deshace el último renombrado, de esa carpeta si se\n"
        "                       da, como Ctrl+Z en la ventana, y dice cuál: la\n"
        "                       carpeta, la fecha y cuántos archivos\n"
        "  --runs               una línea por registro: su estado (sin terminar,\n"
        "                       terminado, dañado, versión desconocida, carpeta no\n"
        "                       disponible), la fecha, los archivos y la carpeta\n"
        "  --recover CARPETA --finish | --rollback\n"
        "                       termina un renombrado interrumpido en la carpeta\n"
        "                       (--finish), o devuelve a cada archivo su nombre\n"
        "                       anterior (--rollback), lo que ofrece la ventana\n"
        "  --forget CARPETA     aparta los registros de la carpeta en\n"
        "                       $XDG_STATE_HOME/tovimar/olvidados/ (no los borra):\n"
        "                       para uno dañado, o de una carpeta que ya no está\n"
        "  --help               muestra esta ayuda\n"
        "  --version            muestra la versión\n"
        "\n"
        "Un renombrado, una recuperación o un deshacer ocupan la carpeta: otro en\n"
        "la misma carpeta espera un momento y, si sigue ocupada, no se hace.\n"
        "\n"
        "Estado de salida:\n"
        "  0  hecho: todos los archivos se renombraron (también si no había\n"
        "     ninguno), o no había nada que hacer\n"
        "  1  hecho en parte: alguno no se renombró, o con --dry-run alguno no se\n"
        "     renombraría (el resumen dice cuál y por qué), o no hay ningún\n"
        "     archivo del tipo (se dice qué tipos hay); sin pantalla gráfica, la\n"
        "     ventana no se abre\n"
        "  2  entrada incorrecta; el motivo se escribe en la salida de errores\n"
        "  3  la carpeta está ocupada por otro renombrado, o espera a que se\n"
        "     termine o se aparte uno interrumpido\n"
        "\n"
        "Ejemplo:\n"
        "  tovimar --rename ~/Fotos/Viaje --type jpg --name viaje --dry-run\n");
}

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
