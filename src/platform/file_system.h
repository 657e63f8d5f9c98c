#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <sys/types.h>
#include <vector>

// The only place that talks to the operating system about files. Paths cross
// to the system as native bytes (QFile::encodeName); a file name that is not
// valid UTF-8 keeps its bytes so that every operation reaches the right file.
namespace platform {

// Which folder a listing came from: a folder moved away and replaced by
// another under the same path is another folder.
struct FolderId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderId &) const = default;
};

// What the file system holding a folder does, asked of it (never assumed
// from its name) once per listing or run.
struct FolderTraits {
    // A name in another letter case reaches the same file: FAT, exFAT, SMB
    // shares, ext4 folders with casefold. Asked of the folder by a listing
    // or a run (a name looked up in another case); none until then.
    std::optional<bool> caseInsensitive;
    // Inode numbers and birth times that stay a file's own across mounts
    // (ext4, xfs, btrfs). Where they do not (FUSE, FAT, exFAT, network
    // shares: new numbers at each mount, no birth time) a file is known by
    // its size and modification time.
    bool stableInodes = true;
};

// Seconds since 1970-01-01 UTC of 30 December 1899, 00:00:00: the date-time
// given to a file whose creation time cannot be read.
inline constexpr std::int64_t kZeroDateTime = -2209161600;

QByteArray encodePath(const QString &path);
QString decodeName(QByteArrayView nativeName);

// folder + "/" + name; the root "/" keeps its single separator.
QString joinPath(const QString &folder, const QString &name);

// A name that the listing never shows: it begins with ".".
bool isHiddenName(const QByteArray &nativeName);

// True when the path names a regular file (0 bytes included).
[[nodiscard]] bool fileExists(const QString &path);

// What a path names. Hidden entries, system entries and dangling links count
// as Nothing; Failed (with the errno) when the system could not tell.
struct PathKind {
    enum Kind { Nothing, File, Folder, Failed } kind = Nothing;
    int error = 0;
};
[[nodiscard]] PathKind pathKind(const QString &path);

struct FileFacts {
    // Of the file a name leads to (a symbolic link's target).
    std::int64_t size = 0;
    // Birth time in UTC, to the second; the modification time where the file
    // system keeps no birth time.
    std::int64_t createdSecs = kZeroDateTime;
    std::int64_t modifiedSecs = kZeroDateTime;
    // Of the entry itself: a symbolic link is renamed as itself, so it is
    // known by its own inode and birth time, never by its target's.
    std::uint64_t inode = 0;
    std::uint64_t birth = 0; // nanoseconds since 1970; 0 where none is kept
    // The modification time of a regular file, in nanoseconds, which with its
    // size knows it again after a re-mount; kNoContentMark for anything else.
    std::int64_t modifiedNs = 0;
};

// A size and modification time never recorded for a regular file: what is
// recorded of an entry that is not one, so that it is never known by them.
inline constexpr std::int64_t kNoContentMark = -1;

// Facts of the file `name` inside the folder open as dirFd (AT_FDCWD and a
// full path work too). Empty when the file cannot be reached.
[[nodiscard]] std::optional<FileFacts> fileFacts(int dirFd, const char *name);

// Which file a name holds: an inode number is reused once its file is gone,
// so where the file system keeps a birth time it tells the two apart. Where
// the numbers do not last (see FolderTraits), a regular file's size and
// modification time tell which it is.
struct FileIdentity {
    std::uint64_t inode = 0;
    std::uint64_t birth = 0; // nanoseconds since 1970; 0 where none is kept
    std::uint64_t links = 0; // names the file has
    std::int64_t size = kNoContentMark;
    std::int64_t modifiedNs = kNoContentMark; // kNoContentMark unless a regular file
    // The same file as one recorded with `inode` and `birth` (0: unknown).
    bool is(std::uint64_t wantedInode, std::uint64_t wantedBirth) const {
        return inode == wantedInode && (wantedBirth == 0 || birth == 0 || birth == wantedBirth);
    }
    // The same content marks as recorded: a regular file of that size and
    // modification time.
    bool hasContent(std::int64_t wantedSize, std::int64_t wantedModifiedNs) const {
        return modifiedNs != kNoContentMark && wantedModifiedNs != kNoContentMark &&
               size == wantedSize && modifiedNs == wantedModifiedNs;
    }
};
// The entry `name` itself (a link is not followed); empty when it cannot be
// reached. Asked of the file system itself, not of the kernel's cache of it
// (a FUSE file system's attributes are cached for a second): what recovery
// decides by must be what is on the disk now.
[[nodiscard]] std::optional<FileIdentity> identityAt(int dirFd, const char *name);

// The birth time in nanoseconds of the folder open as fd: with its device
// and inode, a folder that merely got an old folder's inode number is told
// apart. 0 where none is kept.
std::uint64_t folderBirth(int fd);
// What the file system of the folder open as fd does: whether its inode
// numbers last (caseInsensitive is asked of a listing's names).
FolderTraits folderTraits(int fd);
// The mount the folder open as fd is on, as a number the system never gives
// another mount (Linux 6.8 on); 0 where it cannot tell. Inode numbers that
// do not last across mounts still tell files apart within one.
std::uint64_t folderMount(int fd);

// What tells this boot of the system from any other: 16 bytes, the same for
// every process until the system starts again; empty where it cannot tell.
// What a process wrote and never flushed outlives the process, not a
// restart: a record made in this boot is there in full.
QByteArray bootId();

// The identity and birth time of the folder at `path` (a link followed),
// asked in one call; empty where none is there, with the errno in `error`.
struct FolderAt {
    FolderId id;
    std::uint64_t birth = 0; // 0 where none is kept
    std::uint64_t mount = 0; // as folderMount; 0 where it cannot tell
};
std::optional<FolderAt> folderAt(const QString &path, int &error);

// One entry of a folder as the system lists it: its inode number as the
// listing gives it (which need not be stat's, and means nothing on FUSE)
// and its name, valid during the call it is handed to.
struct FolderEntry {
    std::uint64_t inode = 0;
    QByteArrayView name; // a NUL follows it
};
// Hands each(entries) every entry of the folder open as dirFd but "." and
// "..", a block at a time as the system reads them: a caller can ask ahead
// for what it will look up for each. 0, or the errno where the folder could
// not be read to its end.
int forEachEntryBlock(int dirFd, const std::function<void(const std::vector<FolderEntry> &)> &each);

// Opens the folder at `path` below the folder open as rootFd ("a/b"), never
// through a symbolic link, a "..", or into another mount: a tree is read and
// renamed where it was listed, whatever is swapped into it meanwhile. The fd,
// or -errno (ELOOP: a link on the way; EXDEV: another mount).
[[nodiscard]] int openBeneath(int rootFd, const char *path);

// What the folder open as fd is, in two calls: its identity, birth time,
// mount and what its file system does.
struct FolderFacts {
    FolderId id;
    std::uint64_t birth = 0;
    std::uint64_t mount = 0;
    FolderTraits traits;
};
FolderFacts folderFacts(int fd);

// An open folder, for many operations on the files inside it.
class FolderHandle {
public:
    explicit FolderHandle(const QString &folder);
    ~FolderHandle();
    FolderHandle(const FolderHandle &) = delete;
    FolderHandle &operator=(const FolderHandle &) = delete;
    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    int openError() const { return m_error; }
    // The identity of the folder that is open; none when it is not.
    FolderId id() const;
    std::uint64_t birth() const { return folderBirth(m_fd); }
    FolderTraits traits() const { return folderTraits(m_fd); }
    std::uint64_t mount() const { return folderMount(m_fd); }

private:
    int m_fd = -1;
    int m_error = 0;
};

} // namespace platform
