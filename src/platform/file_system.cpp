#include "platform/file_system.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

QByteArray encodePath(const QString &path) { return QFile::encodeName(path); }

QString decodeName(const QByteArray &nativeName) { return QFile::decodeName(nativeName); }

QString joinPath(const QString &folder, const QString &name)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

QByteArray joinNative(const QByteArray &folder, const QByteArray &name)
{
    if (folder.endsWith('/'))
        return folder + name;
    return folder + '/' + name;
}

bool isHiddenName(const QByteArray &nativeName) { return nativeName.startsWith('.'); }

bool fileExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    struct stat st{};
    return ::stat(encodePath(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool deleteFile(const QString &path)
{
    if (!fileExists(path))
        return true;
    return ::unlink(encodePath(path).constData()) == 0;
}

namespace {

// The last component of a path, trailing separators ignored.
QByteArray lastComponent(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    const auto slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.mid(slash + 1);
}

// stat() that passes over hidden entries; dangling links fail here.
bool statVisible(const QString &path, struct stat &st)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = encodePath(path);
    if (isHiddenName(lastComponent(native)))
        return false;
    return ::stat(native.constData(), &st) == 0;
}

} // namespace

bool namesFile(const QString &path)
{
    struct stat st{};
    return statVisible(path, st) && S_ISREG(st.st_mode);
}

bool namesFolder(const QString &path)
{
    struct stat st{};
    return statVisible(path, st) && S_ISDIR(st.st_mode);
}

std::optional<FileFacts> fileFacts(int dirFd, const char *name)
{
    struct statx sx{};
    if (::statx(dirFd, name, AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_MTIME | STATX_SIZE, &sx) != 0)
        return std::nullopt;
    FileFacts facts;
    facts.size = static_cast<std::int64_t>(sx.stx_size);
    facts.createdSecs = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
    return facts;
}

FolderHandle::FolderHandle(const QString &folder)
{
    m_fd = ::open(encodePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0)
        m_error = errno;
}

FolderHandle::~FolderHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace platform
