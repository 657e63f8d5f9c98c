#include "platform/file_system.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

QByteArray encodePath(const QString &path) {
    return QFile::encodeName(path);
}

QString decodeName(QByteArrayView nativeName) {
    return QString::fromLocal8Bit(nativeName); // what QFile::decodeName does, without a copy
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

namespace {

std::uint64_t birthOf(const struct statx &sx) {
    if (!(sx.stx_mask & STATX_BTIME))
        return 0;
    return static_cast<std::uint64_t>(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec;
}

} // namespace

std::optional<FileFacts> fileFacts(int dirFd, const char *name) {
    constexpr unsigned kWanted = STATX_TYPE | STATX_BTIME | STATX_MTIME | STATX_SIZE | STATX_INO;
    struct statx sx {};
    if (::statx(dirFd, name, AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, kWanted, &sx) != 0)
        return std::nullopt;
    FileFacts facts;
    facts.inode = sx.stx_ino;
    facts.birth = birthOf(sx);
    // A link's size and dates are its target's: what the user sorts by.
    if (S_ISLNK(sx.stx_mode) &&
        ::statx(dirFd, name, AT_STATX_SYNC_AS_STAT, kWanted & ~STATX_TYPE, &sx) != 0)
        return facts;
    facts.size = static_cast<std::int64_t>(sx.stx_size);
    facts.createdSecs = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
    facts.modifiedSecs = sx.stx_mtime.tv_sec;
    return facts;
}

std::optional<FileIdentity> identityAt(int dirFd, const char *name) {
    struct statx sx {};
    if (::statx(dirFd, name, AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW,
                STATX_INO | STATX_BTIME | STATX_NLINK, &sx) != 0)
        return std::nullopt;
    return FileIdentity{sx.stx_ino, birthOf(sx), sx.stx_nlink};
}

FolderHandle::FolderHandle(const QString &folder) {
    m_fd = ::open(encodePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0)
        m_error = errno;
}

FolderId FolderHandle::id() const {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return {};
    return {st.st_dev, st.st_ino};
}

FolderHandle::~FolderHandle() {
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace platform
