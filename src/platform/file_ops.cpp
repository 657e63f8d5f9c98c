#include "platform/file_ops.h"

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

MoveResult renameOnce(FileOps &ops, int dirFd, const char *from, const char *to,
                      NoReplaceMethod method) {
    switch (method) {
    case NoReplaceMethod::LinkUnlink:
        return linkThenUnlink(ops, dirFd, from, to);
    case NoReplaceMethod::CheckThenRename:
        return checkThenRename(ops, dirFd, from, to);
    case NoReplaceMethod::Auto:
        break;
    }
    const int error = ops.renameat2(dirFd, from, to, RENAME_NOREPLACE);
    if (!refusesFlag(error))
        return plain(error);
    // The file system refuses the flag (FUSE, NFS, older ZFS).
    MoveResult linked = linkThenUnlink(ops, dirFd, from, to);
    if (linked.error != EPERM && linked.error != EOPNOTSUPP && linked.error != ENOSYS &&
        linked.error != EMLINK)
        return linked;
    return checkThenRename(ops, dirFd, from, to); // FAT, exFAT: no hard links either
}

} // namespace

MoveResult renameNoReplace(FileOps &ops, int dirFd, const char *from, const char *to,
                           const char *tempName, NoReplaceMethod method) {
    MoveResult result = renameOnce(ops, dirFd, from, to, method);
    struct stat original {};
    if (result.error != EEXIST || std::strcmp(from, to) == 0 ||
        ops.lstatat(dirFd, from, &original) != 0 || !isFile(ops, dirFd, to, original))
        return result;
    // Only the letter case changes on a file system that ignores it: `to` is
    // the file itself. Go through the temporary name.
    const MoveResult moved = renameOnce(ops, dirFd, from, tempName, method);
    if (moved.error != 0)
        return moved;
    result = renameOnce(ops, dirFd, tempName, to, method);
    if (result.error == 0)
        return result;
    const MoveResult back = renameOnce(ops, dirFd, tempName, from, method);
    if (back.error == 0 && result.leftUnder.isEmpty())
        return plain(result.error);
    // Something could not be taken back: say where the file is now.
    MoveResult left = plain(result.error);
    left.alsoUnderOldName = isFile(ops, dirFd, from, original);
    for (const char *name : {tempName, to})
        if (isFile(ops, dirFd, name, original))
            left.leftUnder = name;
    if (!left.alsoUnderOldName && left.leftUnder.isEmpty())
        left.leftUnder = tempName; // nowhere to be seen: the last name it was given
    return left;
}

int exchangeNames(FileOps &ops, int dirFd, const char *a, const char *b) {
    return ops.renameat2(dirFd, a, b, RENAME_EXCHANGE);
}

} // namespace platform
