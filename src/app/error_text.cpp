/*
 * Turns errno values into short Spanish phrases and builds from them the sentences about
 * subfolders left out of a listing. The fixed phrases start in lower case and have no full stop,
 * so they fit inside a longer sentence. For the tool tip, skippedFoldersText() makes each one a
 * line of its own, raising the first letter and adding the stop.
 */
#include "app/error_text.h"

#include "platform/file_list.h"

#include "platform/file_system.h"
#include "platform/native_names.h"
#include <QStringList>

#include <cerrno>
#include <cstring>

QString describeError(int error) {
    switch (error) {
    case ENOENT:
        return QStringLiteral("ya no existe");
    case EEXIST:
        return QStringLiteral("el nombre ya está ocupado");
    case EACCES:
    case EPERM:
        return QStringLiteral("permiso denegado");
    case EROFS:
        return QStringLiteral("la unidad es de solo lectura");
    case ENOTDIR:
        return QStringLiteral("no es una carpeta");
    case ENAMETOOLONG:
        return QStringLiteral("el nombre es demasiado largo");
    case EBUSY:
        return QStringLiteral("está en uso");
    case ENOSPC:
        return QStringLiteral("no queda espacio en el disco");
    case EIO:
        return QStringLiteral("error de lectura o escritura del disco");
    case ENOTCONN:
    case ECONNABORTED:
    case ENODEV:
        return QStringLiteral("la unidad se desconectó");
    case ESTALE:
        return QStringLiteral("la carpeta ya no está en la unidad de red");
    case EINVAL:
        return QStringLiteral("el sistema de archivos no lo admite");
    case EXDEV:
        return QStringLiteral("está en otra unidad");
    case EISDIR:
        return QStringLiteral("es una carpeta");
    case ENOTEMPTY:
        return QStringLiteral("la carpeta no está vacía");
    case EMLINK:
    case ELOOP:
        return QStringLiteral("hay demasiados enlaces");
    case EDQUOT:
        return QStringLiteral("se acabó la cuota de disco");
    case ETXTBSY:
        return QStringLiteral("está en uso por un programa");
    case ECANCELED:
        return QStringLiteral("se canceló");
    // On Linux this has the same value as EAGAIN, so a separate case for that one would not
    // compile there.
    case EWOULDBLOCK:
        return QStringLiteral("otro proceso lo está usando");
    default:
        // strerror() answers in the locale's encoding, hence the conversion.
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

QString whyUnreadable(int error) {
    return error == ENOENT ? QStringLiteral("no existe") : describeError(error);
}

QString skippedFolderText(const QString &folder, const QByteArray &subfolder, int error) {
    const QString path = platform::joinPath(folder, platform::decodeName(subfolder));
    switch (error) {
    case EXDEV:
        return QStringLiteral("no se entró en «%1»: es otra unidad montada dentro de la carpeta")
            .arg(path);
    // Zero is no errno value: it marks a folder left out for its depth, where no call failed.
    case 0:
        return QStringLiteral("no se entró en «%1»: está a más de %2 carpetas de profundidad")
            .arg(path)
            .arg(platform::FileList::kMaxDepth);
    default:
        return QStringLiteral("no se puede leer la carpeta «%1» (%2): sus archivos quedan fuera")
            .arg(path, describeError(error));
    }
}

QString skippedFoldersText(const QString &folder,
                           const std::vector<platform::FileList::Skipped> &skipped) {
    QStringList lines;
    for (const platform::FileList::Skipped &s : skipped) {
        // With 12 folders left out the tip holds ten sentences and then "…"; with exactly ten the
        // loop ends before this test and no mark is added.
        if (lines.size() == 10) {
            lines << QStringLiteral("…");
            break;
        }
        QString line = skippedFolderText(folder, s.folder, s.error);
        // The line is never empty, as each branch of skippedFolderText() begins with fixed words,
        // so its first character can be changed unchecked.
        line[0] = line[0].toUpper();
        lines << line + QLatin1Char('.');
    }
    return lines.join(QLatin1Char('\n'));
}
