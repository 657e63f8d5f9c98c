#include "platform/file_ops.h"

#include "platform/file_system.h"
#include "platform/native_names.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

int FileOps::renameat2(int dirFd, const char *from, const char *to, unsigned flags) {
    return ::renameat2(dirFd, from, dirFd, to, flags) == 0 ? 0 : errno;
}

int FileOps::linkat(int dirFd, const char *from, const char *to) {
    return ::linkat(dirFd, from, dirFd, to, 0) == 0 ? 0 : errno;
}

int FileOps::unlinkat(int dirFd, const char *name) {
    return ::unlinkat(dirFd, name, 0) == 0 ? 0 : errno;
}

int FileOps::lstatat(int dirFd, const char *name, struct stat *st) {
    return ::fstatat(dirFd, name, st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int FileOps::openFolder(int rootFd, const char *path) {
    return openBeneath(rootFd, path);
}

BeneathOps::~BeneathOps() {
    for (const Open &o : m_open)
        ::close(o.fd);
}

int BeneathOps::folderOf(int dirFd, const char *name, const char *&inside) {
    const QByteArrayView path = folderOfName(name);
    inside = name + path.size();
    if (path.isEmpty())
        return dirFd;
    const QByteArrayView folder = path.chopped(1);
    for (auto it = m_open.begin(); it != m_open.end(); ++it)
        if (it->root == dirFd && it->path == folder) {
            std::rotate(it, it + 1, m_open.end());
            return m_open.back().fd;
        }
    const QByteArray open = folder.toByteArray();
    const int fd = m_inner.openFolder(dirFd, open.constData());
    if (fd < 0)
        return fd;
    // A run goes folder by folder for the most part: a few kept open do.
    constexpr size_t kKept = 16;
    if (m_open.size() == kKept) {
        ::close(m_open.front().fd);
        m_open.erase(m_open.begin());
    }
    m_open.push_back({dirFd, open, fd});
    return fd;
}

int BeneathOps::folderOf(int dirFd, const char *from, const char *to, const char *&fromInside,
                         const char *&toInside) {
    if (folderOfName(from) != folderOfName(to))
        return -EXDEV;
    toInside = to + folderOfName(to).size();
    return folderOf(dirFd, from, fromInside);
}

int BeneathOps::renameat2(int dirFd, const char *from, const char *to, unsigned flags) {
    const char *fromInside = nullptr, *toInside = nullptr;
    const int fd = folderOf(dirFd, from, to, fromInside, toInside);
    return fd < 0 ? -fd : m_inner.renameat2(fd, fromInside, toInside, flags);
}

int BeneathOps::linkat(int dirFd, const char *from, const char *to) {
    const char *fromInside = nullptr, *toInside = nullptr;
    const int fd = folderOf(dirFd, from, to, fromInside, toInside);
    return fd < 0 ? -fd : m_inner.linkat(fd, fromInside, toInside);
}

int BeneathOps::unlinkat(int dirFd, const char *name) {
    const char *inside = nullptr;
    const int fd = folderOf(dirFd, name, inside);
    return fd < 0 ? -fd : m_inner.unlinkat(fd, inside);
}

int BeneathOps::lstatat(int dirFd, const char *name, struct stat *st) {
    const char *inside = nullptr;
    const int fd = folderOf(dirFd, name, inside);
    return fd < 0 ? -fd : m_inner.lstatat(fd, inside, st);
}

FileOps &systemFileOps() {
    static FileOps ops;
    return ops;
}

namespace {

MoveResult plain(int error) {
    MoveResult result;
    result.error = error;
    return result;
}

// Whether `name` is the file described by `st`.
bool isFile(FileOps &ops, int dirFd, const char *name, const struct stat &st) {
    struct stat other {};
    return ops.lstatat(dirFd, name, &other) == 0 && other.st_dev == st.st_dev &&
           other.st_ino == st.st_ino;
}

// Hard links refuse to replace, and link + unlink never leaves the file
// without a name.
MoveResult linkThenUnlink(FileOps &ops, int dirFd, const char *from, const char *to) {
    if (const int linked = ops.linkat(dirFd, from, to); linked != 0)
        return plain(linked);
    const int unlinked = ops.unlinkat(dirFd, from);
    if (unlinked == 0)
        return {};
    if (ops.unlinkat(dirFd, to) == 0) // back to the one old name
        return plain(unlinked);
    MoveResult both = plain(unlinked);
    both.leftUnder = to;
    both.alsoUnderOldName = true;
    return both;
}

// The one racy way, for file systems with neither the flag nor hard links:
// the gap between the check and the rename is as short as it can be.
MoveResult checkThenRename(FileOps &ops, int dirFd, const char *from, const char *to) {
    struct stat st {};
    const int seen = ops.lstatat(dirFd, to, &st);
    if (seen == 0)
        return plain(EEXIST);
    if (seen != ENOENT)
        return plain(seen);
    return plain(ops.renameat2(dirFd, from, to, 0));
}

bool refusesFlag(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

bool refusesLinks(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

MoveResult renameOnce(FileOps &ops, int dirFd, const char *from, const char *to, RenameWays &ways) {
    switch (ways.method) {
    case NoReplaceMethod::LinkUnlink:
        return linkThenUnlink(ops, dirFd, from, to);
    case NoReplaceMethod::CheckThenRename:
        return checkThenRename(ops, dirFd, from, to);
    case NoReplaceMethod::Auto:
        break;
    }
    // Asked every time, even where the flag is refused (FUSE, NFS, older
    // ZFS): the kernel looks the new name up afresh first and says EEXIST
    // when it is taken, where a lookup of our own may be answered from a
    // cache that still holds a name in another case the file has left.
    const int error = ops.renameat2(dirFd, from, to, RENAME_NOREPLACE);
    if (!refusesFlag(error))
        return plain(error);
    if (!ways.linksRefused) {
        MoveResult linked = linkThenUnlink(ops, dirFd, from, to);
        if (!refusesLinks(linked.error) && linked.error != EMLINK) // that one file's limit
            return linked;
        ways.linksRefused = refusesLinks(linked.error);
    }
    // FAT, exFAT: no hard links either. EINVAL came after the kernel found
    // the new name free, a check as recent as one of our own; without the
    // call at all (ENOSYS) the name is checked here.
    if (error == EINVAL)
        return plain(ops.renameat2(dirFd, from, to, 0));
    return checkThenRename(ops, dirFd, from, to);
}

// Moves the file through tempName: `to` is free once the file has left
// `from`, even where the two are one name to the file system. `original`
// is the file as it was, where its inode tells it; null where only names
// can (a folder that ignores case, whose inode numbers may follow the name).
MoveResult throughTemporary(FileOps &ops, int dirFd, const char *from, const char *to,
                            const char *tempName, RenameWays &ways, const struct stat *original) {
    const MoveResult moved = renameOnce(ops, dirFd, from, tempName, ways);
    if (moved.error != 0)
        return moved;
    const MoveResult result = renameOnce(ops, dirFd, tempName, to, ways);
    if (result.error == 0)
        return result;
    const MoveResult back = renameOnce(ops, dirFd, tempName, from, ways);
    if (back.error == 0 && result.leftUnder.isEmpty())
        return plain(result.error);
    // Something could not be taken back: say where the file is now.
    MoveResult left = plain(result.error);
    struct stat st {};
    const auto at = [&](const char *name) {
        return original ? isFile(ops, dirFd, name, *original) : ops.lstatat(dirFd, name, &st) == 0;
    };
    left.alsoUnderOldName = at(from);
    if (at(tempName))
        left.leftUnder = tempName;
    if (original && at(to)) // where only names tell, `to` is `from` itself
        left.leftUnder = to;
    if (!left.alsoUnderOldName && left.leftUnder.isEmpty())
        left.leftUnder = tempName; // nowhere to be seen: the last name it was given
    return left;
}

} // namespace

MoveResult renameNoReplace(FileOps &ops, int dirFd, const char *from, const char *to,
                           const char *tempName, RenameWays &ways) {
    const bool sameName = std::strcmp(from, to) == 0;
    if (ways.ignoresCase && !sameName && sameIgnoringCase(from, to))
        return throughTemporary(ops, dirFd, from, to, tempName, ways, nullptr);
    const MoveResult result = renameOnce(ops, dirFd, from, to, ways);
    struct stat original {};
    if (result.error != EEXIST || sameName || ways.ignoresCase ||
        ops.lstatat(dirFd, from, &original) != 0 || !isFile(ops, dirFd, to, original))
        return result;
    // Only the letter case changes on a file system that ignores it, and
    // keeps an inode a file's own whatever its name: `to` is the file itself.
    return throughTemporary(ops, dirFd, from, to, tempName, ways, &original);
}

MoveResult renameNoReplace(FileOps &ops, int dirFd, const char *from, const char *to,
                           const char *tempName, NoReplaceMethod method, bool folderIgnoresCase) {
    RenameWays ways;
    ways.method = method;
    ways.ignoresCase = folderIgnoresCase;
    return renameNoReplace(ops, dirFd, from, to, tempName, ways);
}

bool ignoresCase(FileOps &ops, int dirFd, qsizetype count,
                 const std::function<QByteArrayView(qsizetype)> &nameAt,
                 const std::function<bool(QByteArrayView)> &listed) {
    // A few names at most: the first that can tell, tells.
    constexpr int kTries = 3;
    int tried = 0;
    for (qsizetype i = 0; i < count && tried < kTries; ++i) {
        const QByteArray name = nameAt(i).toByteArray();
        const QByteArray other = otherCase(name);
        if (other.isEmpty())
            continue;
        ++tried;
        struct stat seen {};
        struct stat own {};
        const int error = ops.lstatat(dirFd, other.constData(), &seen);
        if (error == ENOENT || (error == 0 && listed(other)))
            return false; // nothing there, or another entry of its own
        if (error != 0 || ops.lstatat(dirFd, name.constData(), &own) != 0)
            continue; // this one cannot tell
        // The entry itself, as far as its kind, size and time can say: an
        // entry made since the listing is most unlikely to match all three.
        return (own.st_mode & S_IFMT) == (seen.st_mode & S_IFMT) && own.st_size == seen.st_size &&
               own.st_mtim.tv_sec == seen.st_mtim.tv_sec &&
               own.st_mtim.tv_nsec == seen.st_mtim.tv_nsec;
    }
    return false;
}

bool meansFolderGone(FileOps &ops, int dirFd, int error) {
    switch (error) {
    case EIO:
    case ENODEV:
    case ENOTCONN:
    case ECONNABORTED: // a FUSE file system that died with the call in flight
    case ESTALE:
        return true;
    case ENOENT: {
        // One file gone, or the folder: a removed folder still answers for
        // ".", but with no link left.
        struct stat st {};
        return ops.lstatat(dirFd, ".", &st) != 0 || st.st_nlink == 0;
    }
    default:
        return false;
    }
}

int exchangeNames(FileOps &ops, int dirFd, const char *a, const char *b) {
    return ops.renameat2(dirFd, a, b, RENAME_EXCHANGE);
}

} // namespace platform
