#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <sys/stat.h>
#include <vector>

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
    // The folder at `path` below the folder open as rootFd, as openBeneath
    // opens it: the fd, or -errno.
    virtual int openFolder(int rootFd, const char *path);
};

// The real system calls.
FileOps &systemFileOps();

// The calls on a name that is a path below the folder ("100CANON/IMG_1.JPG",
// a run over a folder's tree) made inside its own folder, opened below the
// given one as openBeneath opens it: never through a link, a "..", or into
// another mount. A rename or link between two folders is refused (EXDEV):
// every file of a run stays in its own. Plain names go through as they are.
class BeneathOps : public FileOps {
public:
    explicit BeneathOps(FileOps &inner) : m_inner(inner) {}
    ~BeneathOps() override;
    BeneathOps(const BeneathOps &) = delete;
    BeneathOps &operator=(const BeneathOps &) = delete;
    int renameat2(int dirFd, const char *from, const char *to, unsigned flags) override;
    int linkat(int dirFd, const char *from, const char *to) override;
    int unlinkat(int dirFd, const char *name) override;
    int lstatat(int dirFd, const char *name, struct stat *st) override;
    int openFolder(int rootFd, const char *path) override {
        return m_inner.openFolder(rootFd, path);
    }

private:
    // The folder `name` lies in, open (dirFd itself for a plain name), and
    // the name inside it; -errno where it cannot be opened.
    int folderOf(int dirFd, const char *name, const char *&inside);
    // The same for two names in one folder; -EXDEV where they are in two.
    int folderOf(int dirFd, const char *from, const char *to, const char *&fromInside,
                 const char *&toInside);
    FileOps &m_inner;
    struct Open {
        int root;
        QByteArray path;
        int fd;
    };
    std::vector<Open> m_open; // the last used last
};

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

// How the renames of one folder go, learnt as they go: a file system that
// refused hard links once refuses them for every file, and is not asked
// again.
struct RenameWays {
    NoReplaceMethod method = NoReplaceMethod::Auto;
    bool ignoresCase = false; // the folder takes a name in another case for the same file
    bool linksRefused = false;
};

// Renames `from` to `to`, both inside the folder open as dirFd, and never
// replaces a file already at `to` (EEXIST then). A change of letter case
// alone works on file systems that ignore case too: it goes through
// `tempName`, a name of the caller's that nothing else uses; at once in a
// folder known to ignore case, where the direct rename is refused (the name
// is "taken" by the file itself) or changes nothing. The last step to `to`
// never replaces either, so a wrong guess fails safely and is taken back.
[[nodiscard]] MoveResult renameNoReplace(FileOps &ops, int dirFd, const char *from, const char *to,
                                         const char *tempName, RenameWays &ways);
// The same for one rename alone.
[[nodiscard]] MoveResult renameNoReplace(FileOps &ops, int dirFd, const char *from, const char *to,
                                         const char *tempName,
                                         NoReplaceMethod method = NoReplaceMethod::Auto,
                                         bool folderIgnoresCase = false);

// Swaps the files under two names at once; 0 or the errno (EINVAL where the
// file system cannot).
[[nodiscard]] int exchangeNames(FileOps &ops, int dirFd, const char *a, const char *b);

// Whether the folder open as dirFd takes a name in another letter case for
// the same entry (FAT, exFAT, SMB shares, ext4 folders with casefold), asked
// of the file system, never guessed from its type: a listed name is looked
// up in the other case, and something answering under a name the listing
// does not hold can only be that entry. The listing is nameAt(0..count-1);
// `listed` says whether it holds a name. With no name to try the folder
// counts as case-sensitive: no two of its names then differ in case alone.
[[nodiscard]] bool ignoresCase(FileOps &ops, int dirFd, qsizetype count,
                               const std::function<QByteArrayView(qsizetype)> &nameAt,
                               const std::function<bool(QByteArrayView)> &listed);

// Whether `error`, from a call on a name in the folder open as dirFd, says
// the folder itself is gone (a card pulled out, a share dropped, the folder
// removed), rather than one file.
[[nodiscard]] bool meansFolderGone(FileOps &ops, int dirFd, int error);

} // namespace platform
