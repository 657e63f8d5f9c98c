#include "platform/file_system.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

QByteArray encodePath(const QString &path) {
    return QFile::encodeName(path);
}

QString decodeName(const QByteArray &nativeName) {
    return QFile::decodeName(nativeName);
}

QString joinPath(const QString &folder, const QString &name) {
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

bool isHiddenName(const QByteArray &nativeName) {
    return nativeName.startsWith('.');
}

bool fileExists(const QString &path) {
    if (path.isEmpty())
        return false;
    struct stat st {};
    return ::stat(encodePath(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool deleteFile(const QString &path) {
    if (!fileExists(path))
        return true;
    return ::unlink(encodePath(path).constData()) == 0;
}

namespace {

// The last component of a path, trailing separators ignored.
QByteArray lastComponent(QByteArray path) {
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    const auto slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.mid(slash + 1);
}

} // namespace

PathKind pathKind(const QString &path) {
    if (path.isEmpty())
        return {};
    const QByteArray native = encodePath(path);
    if (isHiddenName(lastComponent(native)))
        return {};
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        // Nothing by that name (a dangling link included) is no failure.
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        return {PathKind::Failed, errno};
    }
    if (S_ISREG(st.st_mode))
        return {PathKind::File, 0};
    if (S_ISDIR(st.st_mode))
        return {PathKind::Folder, 0};
    return {};
}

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
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

std::optional<FileFacts> fileFacts(int dirFd, const char *name) {
    struct statx sx {};
    if (::statx(dirFd, name, AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_MTIME | STATX_SIZE, &sx) !=
        0)
        return std::nullopt;
    FileFacts facts;
    facts.size = static_cast<std::int64_t>(sx.stx_size);
    facts.createdSecs = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
    return facts;
}

namespace {

bool sameFile(int dirFd, const char *a, const char *b) {
    struct stat sa {
    }, sb{};
    return ::fstatat(dirFd, a, &sa, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstatat(dirFd, b, &sb, AT_SYMLINK_NOFOLLOW) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Hard links refuse to replace, and link + unlink never leaves the file
// without a name.
int linkThenUnlink(int dirFd, const char *from, const char *to) {
    if (::linkat(dirFd, from, dirFd, to, 0) != 0)
        return errno;
    if (::unlinkat(dirFd, from, 0) != 0) {
        const int error = errno;
        ::unlinkat(dirFd, to, 0); // back to the one old name
        return error;
    }
    return 0;
}

// The one racy way, for file systems with neither the flag nor hard links:
// the gap between the check and the rename is as short as it can be.
int checkThenRename(int dirFd, const char *from, const char *to) {
    struct stat st {};
    if (::fstatat(dirFd, to, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    return ::renameat(dirFd, from, dirFd, to) == 0 ? 0 : errno;
}

int renameOnce(int dirFd, const char *from, const char *to, NoReplaceMethod method) {
    switch (method) {
    case NoReplaceMethod::LinkUnlink:
        return linkThenUnlink(dirFd, from, to);
    case NoReplaceMethod::CheckThenRename:
        return checkThenRename(dirFd, from, to);
    case NoReplaceMethod::Auto:
        break;
    }
    if (::renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // The file system refuses the flag (FUSE, NFS, older ZFS).
    const int linked = linkThenUnlink(dirFd, from, to);
    if (linked != EPERM && linked != EOPNOTSUPP && linked != ENOSYS && linked != EMLINK)
        return linked;
    return checkThenRename(dirFd, from, to); // FAT, exFAT: no hard links either
}

} // namespace

int renameNoReplace(int dirFd, const char *from, const char *to, NoReplaceMethod method) {
    const int error = renameOnce(dirFd, from, to, method);
    if (error != EEXIST || std::strcmp(from, to) == 0 || !sameFile(dirFd, from, to))
        return error;
    // Only the letter case changes on a file system that ignores it: `to` is
    // the file itself. Go through a temporary name.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray temp = ".tovimar-case-" + QByteArray::number(::getpid()) + "-" +
                                QByteArray::number(attempt) + ".tmp";
        const int moved = renameOnce(dirFd, from, temp.constData(), method);
        if (moved == EEXIST)
            continue;
        if (moved != 0)
            return moved;
        const int finished = renameOnce(dirFd, temp.constData(), to, method);
        if (finished != 0)
            (void)renameOnce(dirFd, temp.constData(), from, method); // back to the old name
        return finished;
    }
    return EEXIST;
}

FolderHandle::FolderHandle(const QString &folder) {
    m_fd = ::open(encodePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0)
        m_error = errno;
}

FolderHandle::~FolderHandle() {
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace platform
