/*
 * Builds the Spanish texts that tell why nothing was done, how a journal stands and which commands
 * deal with it. The functions only put strings together: the caller has already found the refusal,
 * error or entry and passes it in. Longer texts take in shorter ones, such as the forget command
 * inside a refusal or the damage inside a question. Paths in commands all go through one quoting
 * helper, so a folder with blanks stays one argument.
 */
#include "app/journal_messages.h"

#include "app/error_text.h"
#include "platform/file_system.h"

#include <QDateTime>
#include <QDir>

#include <cerrno>

// Inside single quotes a POSIX shell takes every character as it is, except the quote itself, so
// blanks and $ need no care of their own.
QString shellQuoted(const QString &path) {
    QString quoted = path;
    // Closes the quoted part, adds an escaped quote and opens a new part: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString recoverCommands(const QString &folder) {
    const QString q = shellQuoted(folder);
    return QStringLiteral("  tovimar --recover %1 --finish      (terminarlo)\n"
                          "  tovimar --recover %1 --rollback    (devolver los nombres "
                          "anteriores)")
        .arg(q);
}

QString recoveryWays(Reader reader, const QString &folder) {
    return (reader == Reader::Window
                ? QStringLiteral("Se ofrece al iniciar Tovimar, o desde una terminal:\n%1")
                : QStringLiteral("Se ofrece al abrir la ventana de Tovimar, o con:\n%1"))
        .arg(recoverCommands(folder));
}

QString forgetCommand(const QString &journal) {
    return QStringLiteral("tovimar --forget ") + shellQuoted(journal);
}

// The reason is chosen first and then set into one shared sentence, so each reason must read on
// from the folder's line and carry no full stop.
QString stateFolderText(int error, const QString &journalFolder) {
    QString why;
    switch (error) {
    // Shares one int with the errno values, so it must differ from those named below, or the
    // switch would not compile.
    case kStateFolderNotOwned:
        why = QStringLiteral("pertenece a otro usuario: Tovimar no la usa");
        break;
    case EROFS:
        why = QStringLiteral("está en una unidad de solo lectura");
        break;
    case ENOSPC:
        why = QStringLiteral("está en un disco sin espacio libre");
        break;
    case EDQUOT:
        why = QStringLiteral("no admite más datos: se acabó la cuota de disco");
        break;
    default: // EACCES, EPERM, EIO...
        why = QStringLiteral("no se puede escribir (%1)").arg(describeError(error));
        break;
    }
    // One arg call for both texts: a folder with %2 in its own name is shown as it is, where a
    // second call would replace it.
    return QStringLiteral("La carpeta de registros\n%1\n%2.").arg(journalFolder, why);
}

// Of the arguments, error serves only FolderUnavailable and JournalFailed, and journal only the
// two cases of a journal that cannot be read. RecoveryFlow::recover takes an empty result to mean
// the run was not refused, so a new refusal needs a text here or it would be reported as
// recovered.
QString refusalText(Reader reader, RunReport::Refusal refusal, int error, const QString &folder,
                    const QString &journalFolder, const QString &journal) {
    const bool window = reader == Reader::Window;
    // For the sentences only: the recovery commands get folder itself, so these words are never
    // quoted as a path.
    const QString shown = folder.isEmpty() ? QStringLiteral("(carpeta desconocida)") : folder;
    switch (refusal) {
    case RunReport::Refusal::None:
        return {};
    case RunReport::Refusal::FolderUnavailable:
        return QStringLiteral("No se puede abrir la carpeta\n%1\n(%2).")
            .arg(shown, describeError(error));
    case RunReport::Refusal::FolderReplaced:
        // The window's text ends with what to do next, choosing the folder again; the terminal's
        // only says what happened. Stale splits the same way.
        return window ? QStringLiteral("La carpeta\n%1\nya no es la que se listó: se movió o se "
                                       "reemplazó por otra. Vuelva a elegirla.")
                            .arg(shown)
                      : QStringLiteral("La carpeta\n%1\nya no es la misma: se movió o se "
                                       "reemplazó por otra.")
                            .arg(shown);
    case RunReport::Refusal::Unfinished:
        return QStringLiteral("Un renombrado anterior en la carpeta\n%1\nno terminó: hay que "
                              "terminarlo o deshacerlo antes. %2")
            .arg(shown, recoveryWays(reader, folder));
    case RunReport::Refusal::Busy:
        // Named where it is known; never an empty line.
        return folder.isEmpty() ? QStringLiteral("La carpeta está ocupada por otro renombrado. "
                                                 "Vuelva a intentarlo cuando termine.")
                                : QStringLiteral("La carpeta está ocupada por otro renombrado:\n%1"
                                                 "\nVuelva a intentarlo cuando termine.")
                                      .arg(folder);
    case RunReport::Refusal::Stale:
        return window ? QStringLiteral("Otro renombrado cambió la carpeta\n%1\ndesde que se "
                                       "listó. Vuelva a elegirla.")
                            .arg(shown)
                      : QStringLiteral("Otro renombrado cambió la carpeta\n%1\ndesde que se "
                                       "leyó.")
                            .arg(shown);
    case RunReport::Refusal::DamagedJournal:
        // The path is set in only when known: /r/a adds a colon, a line break and /r/a, as
        // chopped(1) takes off the template's last line break. Without a path the sentence runs
        // straight on to its full stop.
        return QStringLiteral("El registro de un renombrado en la carpeta\n%1\nestá dañado y no "
                              "se puede leer%2. Mientras esté, no se cambia nada en esa carpeta; "
                              "«%3» lo aparta (no lo borra).")
            .arg(shown,
                 journal.isEmpty() ? QString() : QStringLiteral(":\n%1\n").arg(journal).chopped(1),
                 forgetCommand(journal));
    case RunReport::Refusal::NewerJournal:
        return QStringLiteral("El registro de un renombrado en la carpeta\n%1\nlo escribió una "
                              "versión más nueva de Tovimar%2: esta no sabe leerlo. Mientras esté, "
                              "no se cambia nada en esa carpeta; «%3» lo aparta (no lo borra).")
            .arg(shown, journal.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(journal),
                 forgetCommand(journal));
    case RunReport::Refusal::FolderRemounted:
        return QStringLiteral(
                   "La carpeta\n%1\nse montó de nuevo (una tarjeta o una memoria que se "
                   "sacó y se volvió a poner): el sistema numera ahora sus archivos de "
                   "otra manera. Todos los archivos del renombrado están en ella, con los "
                   "nombres que les dio y su tamaño.")
            .arg(shown);
    case RunReport::Refusal::NotTheRunsFolder:
        return QStringLiteral("En la carpeta\n%1\nno están los archivos del renombrado, ni con "
                              "sus nombres anteriores ni con los nuevos: es otra carpeta, o sus "
                              "archivos se cambiaron después.")
            .arg(shown);
    case RunReport::Refusal::FolderMoved:
        return QStringLiteral("Los archivos de un renombrado de la carpeta\n%1\nestán todos en "
                              "otra carpeta: la carpeta se movió o se cambió de nombre.")
            .arg(shown);
    case RunReport::Refusal::JournalFailed:
        return stateFolderText(error, journalFolder) +
               QStringLiteral(" Sin registro, Tovimar no cambia ningún nombre.");
    }
    // The switch has no default, which lets a compiler warn about an enumerator without a case; a
    // value that matches none gives an empty text.
    return {};
}

QString journalStateText(const JournalEntry &entry) {
    switch (entry.state) {
    case JournalEntry::State::Unfinished:
        return QStringLiteral("sin terminar");
    case JournalEntry::State::Finished:
        return QStringLiteral("terminado");
    case JournalEntry::State::Damaged:
        return QStringLiteral("dañado");
    case JournalEntry::State::UnknownVersion:
        return QStringLiteral("versión desconocida");
    case JournalEntry::State::FolderGone:
        return QStringLiteral("carpeta no disponible");
    case JournalEntry::State::FolderChanged:
        return QStringLiteral("carpeta sin sus archivos");
    case JournalEntry::State::Remounted:
        // This state tells about the folder, so whether the run ended has to come from
        // entry.finished, as it does for Moved.
        return entry.finished ? QStringLiteral("terminado, en una carpeta montada de nuevo")
                              : QStringLiteral("sin terminar, en una carpeta montada de nuevo");
    case JournalEntry::State::Moved:
        return entry.finished ? QStringLiteral("terminado, en una carpeta movida")
                              : QStringLiteral("sin terminar, en una carpeta movida");
    }
    return {};
}

// Each reason is worded to follow a colon in journalQuestion, with no capital and no full stop.
// Only Unreadable looks at entry.error.
QString journalDamageText(const JournalEntry &entry) {
    using Damage = JournalEntry::Damage;
    switch (entry.damage) {
    case Damage::None:
        return {};
    case Damage::Unreadable:
        return QStringLiteral("no se puede leer (%1)").arg(describeError(entry.error));
    case Damage::NotOwnFile:
        return QStringLiteral("no es un archivo normal del usuario");
    case Damage::Bounds:
        return QStringLiteral("está cortado o una longitud pasa del final");
    case Damage::Checksum:
        return QStringLiteral("la suma de comprobación no coincide");
    case Damage::Name:
        return QStringLiteral("tiene un nombre que no es un nombre de archivo simple");
    case Damage::Identity:
        return QStringLiteral("la carpeta que dice no es la de su nombre");
    }
    return {};
}

// Falls back from the path to the folder's numbers, then to plain unknown: device 2049 and inode
// 131 give "(carpeta desconocida: dispositivo 2049, nodo 131)". The result may be no path at all,
// so it is for showing and not for opening.
QString journalFolderText(const JournalEntry &entry) {
    if (!entry.folder.isEmpty())
        return entry.folder;
    if (entry.folderIdKnown)
        return QStringLiteral("(carpeta desconocida: dispositivo %1, nodo %2)")
            .arg(static_cast<qulonglong>(entry.folderId.device))
            .arg(static_cast<qulonglong>(entry.folderId.inode));
    return QStringLiteral("(carpeta desconocida)");
}

// Zero and negative times count as unknown. Others are written in local time: 86400000 gives
// 1970-01-02 00:00:00 where the clock runs on UTC.
QString runDateText(std::int64_t msecs) {
    if (msecs <= 0)
        return QStringLiteral("fecha desconocida");
    return QDateTime::fromMSecsSinceEpoch(msecs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString notMarkedFinished(int error) {
    return QStringLiteral("No se pudo anotar en el registro que el renombrado terminó (%1): se "
                          "conserva como sin terminar.")
        .arg(describeError(error));
}

// Chooses title and text by state, then adds the same closing to each. The closing names the
// buttons «Olvidar» and «Ahora no», so it must keep to the captions that RecoveryFlow::askForget
// gives them.
JournalQuestion journalQuestion(const JournalEntry &entry, const QString &journalFolder) {
    JournalQuestion q;
    const QString folder = journalFolderText(entry);
    const QString aside =
        QStringLiteral("\n\n«Olvidar» lo aparta en\n%1\n(no lo borra); «Ahora no» lo deja para la "
                       "próxima vez que se inicie Tovimar.")
            .arg(journalFolder + QStringLiteral("/olvidados"));
    switch (entry.state) {
    case JournalEntry::State::UnknownVersion:
        q.title = QStringLiteral("   Registro de otra versión");
        q.text = QStringLiteral("El registro de un renombrado en la carpeta\n%1\nlo escribió una "
                                "versión más nueva de Tovimar, y esta no sabe leerlo: no puede "
                                "terminar ni deshacer ese renombrado, y mientras el registro esté "
                                "no cambia nada en esa carpeta.")
                     .arg(folder);
        break;
    case JournalEntry::State::FolderGone:
        q.title = QStringLiteral("   Carpeta no disponible");
        q.text = QStringLiteral("Un renombrado en la carpeta\n%1\nno terminó, y la carpeta ya no "
                                "está: se borró, se movió o es de una unidad que no está "
                                "conectada. Si vuelve, se podrá terminar el renombrado o "
                                "devolver los nombres anteriores.")
                     .arg(folder);
        break;
    case JournalEntry::State::FolderChanged:
        q.title = QStringLiteral("   Carpeta cambiada");
        q.text = QStringLiteral("Un renombrado en la carpeta\n%1\nno terminó, y la carpeta que "
                                "hay ahora en ese lugar no tiene sus archivos, ni con sus nombres "
                                "anteriores ni con los nuevos: es otra carpeta, o sus archivos se "
                                "cambiaron después. No se puede terminar ni deshacer ese "
                                "renombrado.")
                     .arg(folder);
        break;
    // Takes Damaged and every state without a case above. Damage::None would leave a gap after the
    // colon, so RecoveryFlow::ask fills in a damage when an entry that counted as recoverable
    // could not be opened.
    default:
        q.title = QStringLiteral("   Registro dañado");
        q.text = QStringLiteral("El registro de un renombrado en la carpeta\n%1\nestá dañado: "
                                "%2. No se puede terminar ni deshacer ese renombrado, y mientras "
                                "el registro esté no cambia nada en esa carpeta.")
                     .arg(folder, journalDamageText(entry));
        break;
    }
    q.text += aside;
    return q;
}
