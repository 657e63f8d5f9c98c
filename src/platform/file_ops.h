#pragma once

#include <QByteArray>

#include <sys/stat.h>

// Renames inside one folder, built from the few system calls below. Every
// call goes through FileOps, so a test can make any single call fail: each
// step of each fallback and of each way back.
namespace platform {

class FileOps {
public:
    virtual ~FileOps() = default;
    // Each returns 0 or the errno.
    virtual int renameat2(int dirFd, const char *from, const char *to, unsigned flags);
    virtual int linkat(int dirFd, const char *from, const char *to);
    virtual int unlinkat(int dirFd, const char *name);
    virtual int lstatat(int dirFd, const char *name, struct stat *st);
};

// The real system calls.
FileOps &systemFileOps();

// How a rename keeps its promise never to replace an existing file. Auto
// takes the first that the file system supports; the others are for tests.
enum class NoReplaceMethod { Auto, LinkUnlink, CheckThenRename };

struct MoveResult {
    int error = 0; // 0: the file now carries the new name, and only that one
    // Set only when a failure could not be taken back: the file is under this
    // name instead of its old one (a temporary name), or under it as well
    // (a second link that could not be removed).
    QByteArray leftUnder;
    bool alsoUnderOldName = false;
};

// Renames `from` to `to`, both inside the folder open as dirFd, and never
// replaces a file already at `to` (EEXIST then). A change of letter case
// alone works on file systems that ignore case too: it goes through
// `tempName`, a name of the caller's that nothing else uses.
[[nodiscard]] MoveResult renameNoReplace(FileOps &ops, int dirFd, const char *from, const char *to,
                                         const char *tempName,
                                         NoReplaceMethod method = NoReplaceMethod::Auto);

// Swaps the files under two names at once; 0 or the errno (EINVAL where the
// file system cannot).
[[nodiscard]] int exchangeNames(FileOps &ops, int dirFd, const char *a, const char *b);

} // namespace platform
