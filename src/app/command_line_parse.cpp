/*
 * Turns the raw arguments into one CommandLine: an action with its checked inputs, or Invalid with
 * the first problem found. parseCommandLine settles whether the window, the help or the version is
 * wanted, then walks the arguments once, sorting them into a multi-hash of values and a set of
 * flags. The journal's options are looked for in those two in a fixed order, and what remains goes
 * to checkRename, which fills the RenameRequest. The small readers above it give back an empty
 * result when a number, folder or clock shift is malformed. Nothing is renamed here.
 */
#include "app/command_line.h"

#include "catalogue/file_table.h"
#include "folders/photo_types.h"
#include "platform/file_system.h"
#include "platform/native_names.h"
#include "rename/name_helpers.h"
#include "rename/naming.h"

#include <QDir>
#include <QHash>
#include <QSet>

#include <optional>

namespace {

// For actions that need no further input; the rest of the line keeps its defaults.
CommandLine action(CommandLine::Action action) {
    CommandLine line;
    line.action = action;
    return line;
}

// Builds a fresh line, so a caller that fails halfway hands back the reason alone and none of the
// request it had begun to fill.
CommandLine invalid(const QString &why) {
    CommandLine line;
    line.action = CommandLine::Action::Invalid;
    line.error = why;
    return line;
}

// Arguments are bytes and need not be valid text, so an error message shows them decoded, between
// guillemets.
QString quoted(QByteArrayView bytes) {
    return QStringLiteral("«%1»").arg(platform::decodeName(bytes));
}

// The options that take a value, and those that do not.
const QList<QByteArray> kValued = {"--rename",    "--type", "--name",    "--start",  "--order",
                                   "--separator", "--case", "--recover", "--forget", "--shift"};
// An option found neither here, nor in kValued, nor equal to kUndo is refused as unknown. The
// plain --help and --version are answered before this list is consulted; they are listed so that
// "--help=x" is told it takes no value.
const QList<QByteArray> kFlags = {"--descending", "--dry-run",    "--help",      "--version",
                                  "--runs",       "--finish",     "--rollback",  "--no-companions",
                                  "--cameras",    "--subfolders", "--per-folder"};
// Its folder may be left out.
const QByteArray kUndo = "--undo";

// Digits only, from 0 to kMaxStart: a sign, a decimal point or a blank inside gives nullopt, while
// leading zeros are accepted, so "007" reads as 7.
std::optional<std::int64_t> wholeNumber(QByteArrayView text) {
    text = text.trimmed();
    // The length is measured after trimming and includes leading zeros: 41 zeros are refused
    // although their value would be 0.
    if (text.isEmpty() || text.size() > 40)
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // Checked after each digit, not at the end, so value is at most kMaxStart before the next
        // multiplication. With the limit the help gives, 10^15, the largest step reaches about
        // 10^16, well within 64 bits.
        if (value > kMaxStart)
            return std::nullopt;
    }
    return value;
}

// The folder as the window would hold it: absolute, no "." or "..", no
// trailing "/". Empty when its bytes do not survive the trip through text.
QString folderFrom(const QByteArray &native) {
    const QString text = platform::decodeName(native);
    // Decoding and encoding again must give the very same bytes; otherwise the text would name
    // some other path than the one typed. Callers read the empty result as "not valid UTF-8".
    if (platform::encodePath(text) != native)
        return {};
    // A relative path starts from the current directory: run in /srv, "fotos/../viaje/" becomes
    // "/srv/viaje". The cleaning works on the text alone, so the folder need not exist, which
    // --recover and --forget rely on for a folder that is gone.
    return QDir::cleanPath(QDir::current().absoluteFilePath(text));
}

// A clock's shift: a sign, then days, hours, minutes and seconds in any
// order ("+6h", "-1d2h30min", "45s"); none when malformed or beyond 60 years.
std::optional<std::int32_t> shiftSeconds(QByteArrayView text) {
    // Sums amounts of the form digits plus unit and applies the one leading sign to the whole:
    // "-1d2h30min" is -(86400 + 7200 + 1800) = -95400. Without a sign the clock moves forward.
    text = text.trimmed();
    int sign = 1;
    // front() needs a non-empty view, hence the emptiness test before it.
    if (!text.isEmpty() && (text.front() == '+' || text.front() == '-')) {
        sign = text.front() == '-' ? -1 : 1;
        text = text.sliced(1).trimmed();
    }
    // Catches both an empty shift and a lone sign, which would otherwise skip the loop and pass as
    // a shift of 0.
    if (text.isEmpty())
        return std::nullopt;
    std::int64_t total = 0;
    while (!text.isEmpty()) {
        qsizetype digits = 0;
        std::int64_t value = 0;
        // At most 12 digits are taken, so value stays below 10^12 and, times 86400, below 10^17,
        // which fits in 64 bits. A 13th digit is left in the text, matches no unit and gets the
        // shift refused.
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 12)
            value = value * 10 + (text[digits++] - '0');
        // Each unit needs its number: "h" or "6hmin" is malformed.
        if (digits == 0)
            return std::nullopt;
        text = text.sliced(digits);
        std::int64_t unit = 0;
        // Units are matched exactly, in lower case: "30m" and "6H" are refused. The unit must
        // follow its digits directly, so "6 h" fails too.
        for (const auto &[name, secs] : {std::pair<QByteArrayView, std::int64_t>{"min", 60},
                                         {"d", 86400},
                                         {"h", 3600},
                                         {"s", 1}})
            if (text.startsWith(name)) {
                unit = secs;
                // Blanks after a unit are dropped, so "1d 2h" reads like "1d2h".
                text = text.sliced(name.size()).trimmed();
                break;
            }
        // Zero marks that no unit matched; a bare number such as "45" ends here.
        if (unit == 0)
            return std::nullopt;
        total += value * unit;
        // The limit is 60 × 366 × 86400 = 1,897,344,000 seconds, below the 32-bit maximum of
        // 2,147,483,647. Testing inside the loop also keeps the 64-bit sum from growing over a
        // long list of amounts.
        if (total > std::int64_t(60) * 366 * 86400)
            return std::nullopt;
    }
    // The cast loses nothing in either direction because of the limit above. "0s" gives a present
    // value of 0, not nullopt, so callers must test the optional and not the number.
    return static_cast<std::int32_t>(sign * total);
}

// Checks the options in a fixed order and stops at the first fault, so a user with several
// mistakes sees one at a time. It expects the journal's options to be gone already:
// parseCommandLine has returned or refused before calling it if one was present.
CommandLine checkRename(const QMultiHash<QByteArray, QByteArray> &values,
                        const QSet<QByteArray> &flags) {
    CommandLine line;
    line.action = CommandLine::Action::Rename;
    RenameRequest &r = line.rename;

    // An empty value, as from "--rename=", is treated like a missing folder; without this test it
    // would resolve to the current directory.
    const QByteArray folder = values.value("--rename");
    if (folder.isEmpty())
        return invalid(QStringLiteral("falta la carpeta tras «--rename»"));
    r.folder = folderFrom(folder);
    if (r.folder.isEmpty())
        return invalid(QStringLiteral("la ruta %1 no es texto UTF-8 válido").arg(quoted(folder)));

    // Only absence is tested here. "--type=" passes, splits into one empty item and is refused in
    // the loop as an invalid type.
    if (!values.contains("--type"))
        return invalid(
            QStringLiteral("falta «--type»: el tipo de archivo, por ejemplo --type jpg"));
    // One type, a list of them, or "fotos": every photo and video type.
    const QList<QByteArray> items = values.value("--type").split(',');
    // Types gather in the order first seen, without repeats: "jpg,fotos" keeps jpg first and then
    // adds the other photo and video types. One bad item refuses the whole list, so "jpg,,cr2"
    // fails on its empty middle.
    for (const QByteArray &item : items) {
        // "jpg, cr2" as a person types a list; one type is taken as given.
        QByteArray type = items.size() > 1 ? item.trimmed() : item;
        // "fotos" is expanded before the extension checks and may stand among others, as in
        // "fotos,psd".
        if (platform::extensionKey(type) == "fotos") {
            for (const QByteArray &photo : photoAndVideoTypes())
                if (!r.types.contains(photo))
                    r.types.append(photo);
            continue;
        }
        // One leading dot is forgiven, so ".jpg" works like "jpg"; "..jpg" and "tar.gz" still hold
        // a dot afterwards and are refused.
        if (type.startsWith('.'))
            type.remove(0, 1);
        // "*" would make the listing's pattern "*.*", every file of the folder.
        if (type.isEmpty() || type == "*" || type.contains('.') || type.contains('/'))
            return invalid(QStringLiteral("tipo no válido: %1 (la extensión sin el punto, por "
                                          "ejemplo jpg; varias, separadas por comas: jpg,cr2; "
                                          "o fotos)")
                               .arg(quoted(item)));
        // Repeats are compared by key and not by spelling, so two spellings that share a key count
        // once.
        const QByteArray key = platform::extensionKey(type);
        if (!r.types.contains(key))
            r.types.append(key);
    }
    // Requires a single item: "fotos,jpg" may select the same types but leaves this false.
    r.photosAndVideos = items.size() == 1 && platform::extensionKey(items.front()) == "fotos";

    // Listing the cameras names nothing: no base name needed.
    const bool namesNothing = flags.contains("--cameras") && !values.contains("--name");
    // A name given together with --cameras is still checked below; only a missing one is excused.
    if (!values.contains("--name") && !namesNothing)
        return invalid(QStringLiteral("falta «--name»: el nombre base, por ejemplo --name viaje"));
    // Without a name to check, "x" passes the cleaning below, so listing the cameras is not
    // refused for an empty base name.
    const QString given =
        namesNothing ? QStringLiteral("x") : platform::decodeName(values.value("--name"));
    r.baseName = soloValidos(given.trimmed());
    // Compared with the trimmed text, so blanks typed around the name do not count as a change,
    // while any other difference does.
    r.baseNameCleaned = r.baseName != given.trimmed();
    if (r.baseName.isEmpty())
        return invalid(QStringLiteral("el nombre «%1» no tiene ningún carácter válido (las "
                                      "letras a-z y ñ, las cifras, «-» y «_», o un campo de "
                                      "fecha como {fecha})")
                           .arg(given));

    // Left out, the start stays at the request's default of 1. Given but empty, it is an error.
    if (values.contains("--start")) {
        const auto start = wholeNumber(values.value("--start"));
        // The user's text is put in by the last arg(): placed earlier, a "%1" or "%2" typed in it
        // could be taken for a marker by the next call.
        if (!start)
            return invalid(QStringLiteral("el primer número debe ser un número entero de 0 a "
                                          "%1: %2")
                               .arg(kMaxStart)
                               .arg(quoted(values.value("--start"))));
        r.start = *start;
    }

    // The default applies only when the option is absent: "--order=" yields an empty value and is
    // refused as unknown. --separator and --case behave the same way.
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
    // The key and the direction come from separate options and are joined into one FileOrder here,
    // so --descending alone gives names in descending order.
    r.order = fileOrder(key, flags.contains("--descending"));

    // "none" only switches separatorOn off; the separator character keeps its default "_", so
    // readers must look at separatorOn first.
    const QByteArray separator = values.value("--separator", "_");
    if (separator == "_" || separator == "-")
        r.separator = QLatin1Char(separator.front());
    else if (separator == "none")
        r.separatorOn = false;
    else
        return invalid(
            QStringLiteral("separador desconocido: %1 (_, - o none)").arg(quoted(separator)));

    // Matched exactly, so "Lower" is refused.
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
    r.listCameras = flags.contains("--cameras");
    // Given in order, the last for a camera counts (values() gives them newest first).
    const QList<QByteArray> shifts = values.values("--shift");
    // Walking the newest-first list backwards restores the typed order. A camera given twice stays
    // in the list twice: "A=+1h" then "A=+2h" yields 3600 and then 7200, so whoever applies the
    // list must let the later entry win.
    for (auto it = shifts.crbegin(); it != shifts.crend(); ++it) {
        // The last "=" divides the two, because a camera's name may contain one and a shift
        // cannot: "X=1=+6h" is camera "X=1" moved by 21600 seconds.
        const qsizetype equals = it->lastIndexOf('=');
        // Zero means nothing stands before the "=", and -1 that there is none; both leave secs
        // empty and are refused below.
        const auto secs = equals > 0 ? shiftSeconds(it->sliced(equals + 1)) : std::nullopt;
        const QString camera =
            equals > 0 ? platform::decodeName(it->first(equals)).trimmed() : QString();
        // The name is tested apart from the position of "=", since a name of blanks only becomes
        // empty once trimmed.
        if (!secs || camera.isEmpty())
            return invalid(QStringLiteral("«--shift %1» no se entiende: se escribe CÁMARA=DESFASE, "
                                          "con la cámara como la nombra «--cameras» y el desfase "
                                          "en d, h, min y s, por ejemplo --shift \"Canon EOS "
                                          "6D=+6h\" o --shift \"sin cámara=-1d2h\"")
                               .arg(platform::decodeName(*it)));
        r.shifts.append({camera, *secs});
    }
    r.companions = !flags.contains("--no-companions");
    r.subfolders = flags.contains("--subfolders");
    r.perFolder = flags.contains("--per-folder");
    // Numbering folders apart means nothing within a single folder, so this is reported instead of
    // being ignored.
    if (r.perFolder && !r.subfolders)
        return invalid(QStringLiteral("«--per-folder» solo vale con «--subfolders»"));
    return line;
}

} // namespace

// The order of the stages matters: window, help, version, collecting, the journal's options, then
// renaming. Each later stage relies on the earlier ones having returned.
CommandLine parseCommandLine(const QList<QByteArray> &arguments) {
    bool commandLine = false;
    for (const QByteArray &a : arguments) {
        if (a == "--")
            break;
        // Only a double dash counts, so single-dash options, such as Qt's own "-platform", still
        // lead to the window.
        commandLine = commandLine || a.startsWith("--");
    }
    if (!commandLine)
        return {}; // the window

    // --help and --version answer whatever else was given.
    for (const QByteArray &a : arguments) {
        // Help is searched through the whole list before version, so "--version --help" shows the
        // help. The scan ignores positions: in "--name --help" it is found too, before --name can
        // complain of its missing value.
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

    // Values are in a multi-hash for the sake of --shift; the other options use replace() and so
    // hold one value at most.
    QMultiHash<QByteArray, QByteArray> values;
    QSet<QByteArray> flags;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QByteArray &a = arguments[i];
        // Once in command-line mode, loose words are errors, and so is a lone "--": "fotos
        // --dry-run" fails on "fotos".
        if (!a.startsWith("--") || a == "--")
            return invalid(QStringLiteral("argumento inesperado: %1").arg(quoted(a)));
        // Cut at the first "=", so "--shift=Canon EOS 6D=+6h" keeps its second one inside the
        // value.
        const qsizetype equals = a.indexOf('=');
        const QByteArray option = equals < 0 ? a : a.left(equals);
        if (option == kUndo) {
            // The flag records that undo was asked for; a value is stored only when a folder came
            // with it. That is how a plain "--undo" is told from "--undo=", whose empty folder is
            // refused later.
            flags.insert(option);
            if (equals >= 0)
                values.replace(option, a.mid(equals + 1));
            else if (i + 1 < arguments.size() && !arguments[i + 1].startsWith("--"))
                values.replace(option, arguments[++i]);
        } else if (kFlags.contains(option)) {
            if (equals >= 0)
                return invalid(
                    QStringLiteral("«%1» no lleva valor").arg(QString::fromUtf8(option)));
            flags.insert(option);
        } else if (kValued.contains(option)) {
            // Only --shift is repeated; of any other, the last counts.
            const QByteArray value =
                equals >= 0                                                      ? a.mid(equals + 1)
                : i + 1 < arguments.size() && !arguments[i + 1].startsWith("--") ? arguments[++i]
                                                                                 : QByteArray();
            // Null means that no value was found, whereas an argument typed as "" is empty but not
            // null and counts as given. The next argument is taken unless it starts with "--", so
            // "--separator -" works, but a name such as "--x" has to be written "--name=--x".
            if (equals >= 0 || !value.isNull()) {
                if (option == "--shift")
                    values.insert(option, value);
                else
                    values.replace(option, value);
            } else {
                return invalid(
                    QStringLiteral("falta el valor de «%1»").arg(QString::fromUtf8(option)));
            }
        } else {
            // Unlike the messages above, which name an option from the lists, this one may hold
            // arbitrary bytes, hence quoted().
            return invalid(QStringLiteral("opción desconocida: %1").arg(quoted(option)));
        }
    }

    // The journal's options, each on its own.
    const auto folderOf = [&](const QByteArray &option, QString &folder) -> std::optional<QString> {
        // Returns the error text, or nullopt on success with the folder written through the
        // reference. A result that tests true is therefore a failure.
        const QByteArray native = values.value(option);
        if (native.isEmpty())
            return QStringLiteral("falta la carpeta tras «%1»").arg(QString::fromUtf8(option));
        folder = folderFrom(native);
        if (folder.isEmpty())
            return QStringLiteral("la ruta %1 no es texto UTF-8 válido").arg(quoted(native));
        return std::nullopt;
    };
    // True when nothing but the option itself was given, apart from the flags in "with". Options
    // that carry a value are not excused by "with".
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
        // Without a folder, line.folder stays empty, which stands for the newest run of any
        // folder.
        if (values.contains(kUndo))
            if (const auto why = folderOf(kUndo, line.folder))
                return invalid(*why);
        return line;
    }
    // --undo was tested first, so with both given the message speaks of --undo.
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
        // The typed text is kept beside the folder, because folderFrom has already made it
        // absolute: run in /srv, "run-1.journal" gives the folder "/srv/run-1.journal", from which
        // a bare journal name could no longer be told.
        line.named = platform::decodeName(values.value("--forget"));
        return line;
    }
    if (values.contains("--recover")) {
        if (!alone("--recover", {"--finish", "--rollback"}))
            return invalid(QStringLiteral("«--recover» solo se combina con «--finish» o "
                                          "«--rollback»"));
        // Equal means both or neither; exactly one must be present, since the two do opposite
        // things to the files.
        if (flags.contains("--finish") == flags.contains("--rollback"))
            return invalid(QStringLiteral("«--recover» pide «--finish» (terminar el renombrado) "
                                          "o «--rollback» (devolver los nombres anteriores), "
                                          "uno de los dos"));
        CommandLine line;
        line.action = CommandLine::Action::Recover;
        // False here can only mean --rollback, thanks to the test above.
        line.finish = flags.contains("--finish");
        if (const auto why = folderOf("--recover", line.folder))
            return invalid(*why);
        return line;
    }
    // With --recover these two were dealt with above, so finding one now means that --recover is
    // missing.
    for (const char *option : {"--finish", "--rollback"})
        if (flags.contains(option))
            return invalid(
                QStringLiteral("«%1» solo vale con «--recover»").arg(QLatin1String(option)));
    // Names an option that needs --rename. Those with a value are tried first, in the order of
    // kValued and not as typed; among several flags, the set's own order decides which is named.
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

// Starts at 1 to skip the program's name. Each QByteArray copies its argument, so argv itself is
// left untouched for Qt to read later.
CommandLine parseCommandLine(int argc, char **argv) {
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    return parseCommandLine(arguments);
}

// The two literals are joined by the compiler, so TOVIMAR_VERSION must be a macro that expands to
// a string literal.
QString versionText() {
    return QStringLiteral("Tovimar " TOVIMAR_VERSION);
}

// Written by hand and checked by nothing: a new option, a changed default in RenameRequest,
// another kMaxStart, another set of photo types or a new exit status has to be repeated here.
// Adjacent literals join into one text, so each line needs its own "\n".
QString helpText() {
    return QStringLiteral(
        "Uso:\n"
        "  tovimar [CARPETA]\n"
        "  tovimar --rename CARPETA --type EXT --name NOMBRE [opciones]\n"
        "  tovimar --undo [CARPETA]\n"
        "  tovimar --runs\n"
        "  tovimar --recover CARPETA --finish | --rollback\n"
        "  tovimar --forget CARPETA | REGISTRO\n"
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
        "  --type EXT[,EXT...]  el tipo: la extensión sin el punto; jpg elige\n"
        "                       también FOTO.JPG. Varios tipos separados por comas\n"
        "                       (jpg,cr2,heic), o fotos (todas las fotos y vídeos:\n"
        "                       jpg, jpeg, heic, heif, avif, png, webp, tif, tiff,\n"
        "                       dng, cr2, cr3, crw, nef, nrw, arw, sr2, orf, rw2,\n"
        "                       raf, pef, srw, x3f, mp4, mov, m4v, 3gp, mts, m2ts),\n"
        "                       se numeran en una sola serie y cada archivo\n"
        "                       conserva su extensión\n"
        "  --name NOMBRE        el nombre base; solo se conservan las letras de la\n"
        "                       «a» a la «z» y la «ñ», las cifras, «-» y «_», y\n"
        "                       los campos de fecha: {fecha} (2024-08-03), {hora}\n"
        "                       (14-05-33), {año}, {mes} y {día}, con la fecha en\n"
        "                       que se tomó cada foto (la de su grupo para sus\n"
        "                       compañeros) o, a falta de ella, la de\n"
        "                       modificación; con un campo, la numeración empieza\n"
        "                       de nuevo en cada nombre distinto (cada día con\n"
        "                       {fecha}), y --dry-run dice la fecha de cada uno\n"
        "  --start N            el primer número, entero de 0 a 1000000000000000\n"
        "                       (si no se da, 1)\n"
        "  --order name|date|size|taken\n"
        "                       el orden en que se numeran: nombre, fecha de\n"
        "                       creación, tamaño o fecha en que se tomó la foto\n"
        "                       (la de sus datos Exif, XMP o IPTC, o la de\n"
        "                       creación de un vídeo; a falta de ella, la de\n"
        "                       modificación; a igual fecha, por nombre) (si no\n"
        "                       se da, name)\n"
        "  --descending         orden descendente (si no se da, ascendente)\n"
        "  --separator _|-|none lo que va entre el nombre y el número (si no se\n"
        "                       da, _)\n"
        "  --case lower|upper|proper\n"
        "                       minúsculas, mayúsculas o mayúscula inicial; con\n"
        "                       lower y upper también la extensión (si no se da,\n"
        "                       lower)\n"
        "  --no-companions      renombra solo los archivos del tipo. Si no se da,\n"
        "                       cada foto lleva consigo, con su mismo número, los\n"
        "                       archivos de la carpeta con su mismo nombre (letra\n"
        "                       a letra) que la acompañan: la otra mitad de un par\n"
        "                       (el RAW junto a su JPEG o HEIC, el vídeo de una\n"
        "                       Live Photo junto a su foto) y los archivos que los\n"
        "                       editores y las cámaras dejan a su lado (FOTO.xmp,\n"
        "                       FOTO.EXT.xmp, FOTO.aae, FOTO.thm); cada uno\n"
        "                       conserva su extensión. IMG_0001.CR2, IMG_0001.JPG\n"
        "                       e IMG_0001.CR2.xmp pasan a viaje_001.cr2,\n"
        "                       viaje_001.jpg y viaje_001.cr2.xmp. Un grupo se\n"
        "                       renombra entero o no se renombra: si el nombre\n"
        "                       nuevo de uno ya existe, el grupo queda como estaba\n"
        "  --subfolders         también los archivos del tipo de todas las\n"
        "                       subcarpetas, en una sola numeración; cada uno se\n"
        "                       renombra en su carpeta y se nombra por su ruta\n"
        "                       desde CARPETA (DCIM/100CANON/IMG_0001.JPG). Se\n"
        "                       saltan las carpetas ocultas; no se siguen los\n"
        "                       enlaces ni se entra en otra unidad montada dentro;\n"
        "                       una carpeta que no se puede leer, o a más de 32\n"
        "                       niveles, se avisa y sus archivos quedan fuera\n"
        "  --per-folder         con --subfolders: los archivos de cada carpeta\n"
        "                       empiezan en el primer número\n"
        "  --dry-run            no cambia nada: escribe una línea «viejo → nuevo»\n"
        "                       por archivo, en el orden en que se numeran; los\n"
        "                       archivos que acompañan a una foto, sangrados bajo\n"
        "                       ella\n"
        "  --cameras            no cambia nada: escribe las cámaras de las fotos\n"
        "                       del tipo (su modelo Exif, o «sin cámara»), cuántas\n"
        "                       fotos fechó cada una y su primera y última fecha;\n"
        "                       no pide --name\n"
        "  --shift CÁMARA=DESFASE\n"
        "                       adelanta (+) o atrasa (-) el reloj de una cámara,\n"
        "                       nombrada como la escribe --cameras, para el orden\n"
        "                       por fecha de la foto y los campos de fecha del\n"
        "                       nombre; el desfase en d, h, min y s (+6h,\n"
        "                       -1d2h30min). Se repite para cada cámara. No se\n"
        "                       escribe en ninguna foto\n"
        "\n"
        "Cada renombrado se anota antes de empezar en $XDG_STATE_HOME/tovimar/\n"
        "(si no está definida, ~/.local/state/tovimar/). Con esos registros:\n"
        "\n"
        "  --undo [CARPETA]     deshace el último renombrado, de esa carpeta si se\n"
        "                       da, como Ctrl+Z en la ventana, y dice cuál: la\n"
        "                       carpeta, la fecha y cuántos archivos\n"
        "  --runs               una línea por registro: su estado (sin terminar,\n"
        "                       terminado, dañado, versión desconocida, carpeta no\n"
        "                       disponible, sin terminar en una carpeta montada\n"
        "                       de nuevo), la fecha, los archivos y la carpeta;\n"
        "                       después, cualquier otro archivo de la carpeta de\n"
        "                       registros (en curso, o archivo desconocido)\n"
        "  --recover CARPETA --finish | --rollback\n"
        "                       termina un renombrado interrumpido en la carpeta\n"
        "                       (--finish), o devuelve a cada archivo su nombre\n"
        "                       anterior (--rollback), lo que ofrece la ventana\n"
        "  --forget CARPETA     aparta los registros de la carpeta en\n"
        "                       $XDG_STATE_HOME/tovimar/olvidados/ (no los borra):\n"
        "                       para uno dañado, o de una carpeta que ya no está\n"
        "  --forget REGISTRO    aparta solo ese registro: su ruta, o su nombre de\n"
        "                       archivo en $XDG_STATE_HOME/tovimar/ (run-….journal\n"
        "                       o run-….done, como los nombra --runs)\n"
        "  --help               muestra esta ayuda\n"
        "  --version            muestra la versión\n"
        "\n"
        "Un renombrado, una recuperación o un deshacer ocupan la carpeta: otro en\n"
        "la misma carpeta espera un momento y, si sigue ocupada, no se hace; el de\n"
        "otro usuario no se hace. Una carpeta que ya no está (una tarjeta sin poner)\n"
        "se encuentra por la ruta que anotaron sus registros. Una tarjeta que se\n"
        "sacó y se volvió a poner, o una carpeta movida (dé su ruta nueva), se\n"
        "reconoce si están todos sus archivos con los nombres que les dio el\n"
        "renombrado y el tamaño anotado.\n"
        "\n"
        "Estado de salida:\n"
        "  0  hecho: todos los archivos se renombraron (también si no había\n"
        "     ninguno), o no había nada que hacer\n"
        "  1  hecho en parte: alguno no se renombró, o con --dry-run alguno no se\n"
        "     renombraría (el resumen dice cuál y por qué), o no hay ningún\n"
        "     archivo del tipo (se dice qué tipos hay); sin pantalla gráfica, la\n"
        "     ventana no se abre\n"
        "  2  entrada incorrecta, también una carpeta que no existe (y de la que\n"
        "     no hay ningún registro) o que no es una carpeta; el motivo se\n"
        "     escribe en la salida de errores\n"
        "  3  la carpeta está ocupada por otro renombrado, o espera a que se\n"
        "     termine o se aparte uno interrumpido\n"
        "  4  no se hizo nada: la carpeta de registros o su disco no lo dejan (es\n"
        "     de otro usuario, es de solo lectura, no queda espacio)\n"
        "\n"
        "Ejemplos:\n"
        "  tovimar --rename ~/Fotos/Viaje --type jpg --name viaje --dry-run\n"
        "  tovimar --rename ~/Fotos/Viaje --type fotos --name viaje --order taken\n"
        "  tovimar --rename ~/Fotos/Viaje --type fotos --name '{fecha}_viaje' \\\n"
        "          --order taken --shift 'Canon EOS 6D=+6h'\n");
}
