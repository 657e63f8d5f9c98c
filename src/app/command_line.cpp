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
const QList<QByteArray> kValued = {"--rename", "--type",      "--name", "--start",
                                   "--order",  "--separator", "--case"};
const QList<QByteArray> kFlags = {"--descending", "--dry-run", "--undo", "--help", "--version"};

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

// A run cut short is recovered by the window, which asks how; here it is
// only pointed out, and the work goes on.
void warnUnfinished(const JournalStore &store) {
    for (const QString &path : store.unfinished()) {
        int error = 0;
        const auto journal = RunJournal::open(path, error);
        const QString where = journal ? journal->plan().folder : path;
        say(stderr, QStringLiteral("tovimar: aviso: un renombrado en la carpeta\n  %1\nno "
                                   "terminó. Al abrir la ventana de Tovimar se ofrece terminarlo "
                                   "o devolver los nombres anteriores.")
                        .arg(where));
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
    // in the chosen order.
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
    // Every step records its file's identity, whatever the order.
    table.setFacts(readFileFacts(list));
    if (needsDates(r.order)) {
        table.setDates(readFileDates(list));
        if (const QString undated = undatedSummary(table); !undated.isEmpty())
            say(stderr, QStringLiteral("tovimar: ") + undated + QLatin1Char('.'));
    }
    table.sort(r.order); // from name order, as the window's list is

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
    const QString refusal =
        refusalText(report.refusal, report.refusalError, plan.folder, store.folder());
    if (!refusal.isEmpty()) {
        say(stderr, refusal + QStringLiteral("\nNo se renombró ningún archivo."));
        return 1;
    }
    const ReportText text = renameReportText(plan, report);
    say(stdout, text.text);
    if (report.renamed() > 0 || !report.leftUnder.empty())
        say(stdout, QStringLiteral("«tovimar --undo» o Ctrl+Z en la ventana lo deshacen."));
    return report.notRenamed() == 0 ? 0 : 1;
}

int runUndo() {
    const JournalStore store(JournalStore::defaultFolder());
    warnUnfinished(store);
    platform::Work work;
    RunOptions options;
    options.work = &work;
    UndoResult undo;
    {
        const StopOnSignals stopOnSignals(work);
        undo = undoLastRun(store, options);
    }
    if (!undo.found) {
        say(stdout, QStringLiteral("No hay ningún renombrado que deshacer."));
        return 0;
    }
    const QString refusal =
        refusalText(undo.report.refusal, undo.report.refusalError, undo.folder, store.folder());
    if (!refusal.isEmpty()) {
        say(stderr, refusal + QStringLiteral("\nNo se deshizo el renombrado."));
        return 1;
    }
    const ReportText text = restoreReportText(undo.report, true, RestoreTarget::OldNames);
    say(stdout, text.text); // it names the folder
    return text.clean ? 0 : 1;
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
            return {CommandLine::Action::Help, {}, {}};
    }
    for (const QByteArray &a : arguments) {
        if (a == "--")
            break;
        if (a == "--version")
            return {CommandLine::Action::Version, {}, {}};
    }

    QHash<QByteArray, QByteArray> values;
    QSet<QByteArray> flags;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QByteArray &a = arguments[i];
        if (!a.startsWith("--") || a == "--")
            return invalid(QStringLiteral("argumento inesperado: %1").arg(quoted(a)));
        const qsizetype equals = a.indexOf('=');
        const QByteArray option = equals < 0 ? a : a.left(equals);
        if (kFlags.contains(option)) {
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

    if (flags.contains("--undo")) {
        if (flags.size() > 1 || !values.isEmpty())
            return invalid(QStringLiteral("«--undo» no se combina con otras opciones"));
        return {CommandLine::Action::Undo, {}, {}};
    }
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
        "  tovimar --undo\n"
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
        "  --undo               deshace el último renombrado, como Ctrl+Z en la\n"
        "                       ventana\n"
        "  --help               muestra esta ayuda\n"
        "  --version            muestra la versión\n"
        "\n"
        "Cada renombrado se anota antes de empezar en $XDG_STATE_HOME/tovimar/\n"
        "(si no está definida, ~/.local/state/tovimar/): el último se puede\n"
        "deshacer, y uno interrumpido se termina o se deshace al abrir la ventana.\n"
        "\n"
        "Estado de salida:\n"
        "  0  todos los archivos se renombraron\n"
        "  1  alguno no se renombró, o con --dry-run alguno no se renombraría\n"
        "     (el resumen dice cuál y por qué), o no hay ningún archivo del tipo\n"
        "     (se dice qué tipos hay); sin pantalla gráfica, la ventana no se abre\n"
        "  2  entrada incorrecta; el motivo se escribe en la salida de errores\n"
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
    case CommandLine::Action::Rename:
    case CommandLine::Action::Undo:
        break;
    }
    const QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tovimar"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TOVIMAR_VERSION));
    return line.action == CommandLine::Action::Rename ? runRename(line.rename) : runUndo();
}
