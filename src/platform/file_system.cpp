/*
 * Looks up, identifies and lists files and folders through Linux system calls, from a path or from
 * an open folder's descriptor. An identity is built from inode number and birth time, with the
 * device and mount number added for folders; a birth time or mount number the system does not
 * report becomes 0. keepsNumbers decides from the file system's type whether inode numbers can be
 * relied on after a re-mount. Descriptors passed in are only borrowed, while FolderHandle closes
 * its own and openBeneath hands its caller a new one to close.
 */
#include "platform/file_system.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <linux/openat2.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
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
    // stat follows links, so a link to a regular file counts as one.
    return ::stat(encodePath(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// The last component of a path, trailing separators ignored.
QByteArray lastComponent(QByteArray path) {
    // "/a/b//" is cut to "/a/b" and gives "b". The size test keeps a lone "/" whole, which then
    // gives an empty name.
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
    // Tested on the name alone, before the system is asked. Only the last component counts:
    // "/x/.y/" is hidden, "/.x/y" is not.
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

std::int64_t nanosecondsOf(const statx_timestamp &t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::uint64_t birthOf(const struct statx &sx) {
    // The mask says which fields were filled in; without this bit stx_btime holds no birth time.
    if (!(sx.stx_mask & STATX_BTIME))
        return 0;
    return static_cast<std::uint64_t>(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec;
}

// Whether the file system under fd keeps inode numbers and birth times of its
// own across mounts. One that gives no birth time does not; nor do those that
// number files anew at each mount whatever they say: FUSE (which numbers
// files by the name they were looked up under), FAT and exFAT (by where a
// file's entry lies), and network shares (by the server's whim).
bool keepsNumbers(const struct statfs &fs) {
    constexpr unsigned long kRenumbering[] = {
        0x65735546, // FUSE
        0x4d44,     // MS-DOS (FAT)
        0x2011bab0, // exFAT
        0x6969,     // NFS
        0xff534d42, // CIFS
        0xfe534d42, // SMB2
        0x517b,     // SMB
        0x564c,     // NCP
        0x01021997, // 9P (v9fs)
        0x47504653, // GPFS
        0x19830326, // FhGFS
        0x00c36400, // Ceph
        0xa501fcf5, // AFS
        0x5346414f, // OpenAFS
    };
    // Where long has 32 bits, a type such as 0xff534d42 is negative in a signed field; the cast
    // makes it equal to its entry in the table.
    const auto type = static_cast<unsigned long>(fs.f_type);
    return std::find(std::begin(kRenumbering), std::end(kRenumbering), type) ==
           std::end(kRenumbering);
}

bool inodesLast(int fd) {
    struct statx sx {};
    // With AT_EMPTY_PATH the empty name means the descriptor itself, so no path is looked up.
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BTIME, &sx) != 0 ||
        !(sx.stx_mask & STATX_BTIME))
        return false;
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && keepsNumbers(fs);
}

} // namespace

std::optional<FileFacts> fileFacts(int dirFd, const char *name) {
    constexpr unsigned kWanted = STATX_TYPE | STATX_BTIME | STATX_MTIME | STATX_SIZE | STATX_INO;
    struct statx sx {};
    if (::statx(dirFd, name, AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, kWanted, &sx) != 0)
        return std::nullopt;
    FileFacts facts;
    facts.inode = sx.stx_ino;
    // Inode and birth time are taken before the second statx, which overwrites sx with the facts
    // of a link's target. If that target cannot be reached, the entry's own two numbers are still
    // returned, with the dates left at kZeroDateTime.
    facts.birth = birthOf(sx);
    // A link's size and dates are its target's: what the user sorts by.
    if (S_ISLNK(sx.stx_mode) &&
        ::statx(dirFd, name, AT_STATX_SYNC_AS_STAT, kWanted & ~STATX_TYPE, &sx) != 0)
        return facts;
    facts.modifiedNs = S_ISREG(sx.stx_mode) ? nanosecondsOf(sx.stx_mtime) : kNoContentMark;
    facts.size = static_cast<std::int64_t>(sx.stx_size);
    facts.createdSecs = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
    facts.modifiedSecs = sx.stx_mtime.tv_sec;
    return facts;
}

std::optional<FileIdentity> identityAt(int dirFd, const char *name) {
    struct statx sx {};
    if (::statx(dirFd, name, AT_STATX_FORCE_SYNC | AT_SYMLINK_NOFOLLOW,
                STATX_TYPE | STATX_INO | STATX_BTIME | STATX_NLINK | STATX_SIZE | STATX_MTIME,
                &sx) != 0)
        return std::nullopt;
    FileIdentity identity{sx.stx_ino, birthOf(sx), sx.stx_nlink};
    // For anything but a regular file both marks stay at kNoContentMark, so hasContent cannot
    // match it.
    if (S_ISREG(sx.stx_mode)) {
        identity.size = static_cast<std::int64_t>(sx.stx_size);
        identity.modifiedNs = nanosecondsOf(sx.stx_mtime);
    }
    return identity;
}

QByteArray bootId() {
    // Read once, at the first call, and kept for the life of the process; an empty result from a
    // failed read is kept too.
    static const QByteArray id = [] {
        QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        QByteArray hex = file.read(64).trimmed();
        // The text is 32 hex digits in groups parted by dashes; without the dashes it decodes to
        // 16 bytes. fromHex skips characters it cannot decode, so the size test below is what
        // rejects malformed text.
        hex.replace('-', QByteArray());
        const QByteArray bytes = QByteArray::fromHex(hex);
        return bytes.size() == 16 ? bytes : QByteArray();
    }();
    return id;
}

std::optional<FolderAt> folderAt(const QString &path, int &error) {
#ifndef STATX_MNT_ID_UNIQUE
    constexpr unsigned STATX_MNT_ID_UNIQUE = 0x4000; // Linux 6.8; not yet in every C library
#endif
    struct statx sx {};
    error = 0;
    if (::statx(AT_FDCWD, encodePath(path).constData(), AT_STATX_SYNC_AS_STAT,
                STATX_TYPE | STATX_INO | STATX_BTIME | STATX_MNT_ID_UNIQUE, &sx) != 0) {
        error = errno;
        return std::nullopt;
    }
    if (!S_ISDIR(sx.stx_mode)) {
        // statx succeeded here and set no errno, so the reason is supplied by hand.
        error = ENOTDIR;
        return std::nullopt;
    }
    // makedev joins the two halves into the form fstat gives in st_dev, so this id compares equal
    // to one from FolderHandle::id. The mount number is used only if the mask confirms the unique
    // kind, since the same field can hold the older kind, which is reused.
    return FolderAt{{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino},
                    birthOf(sx),
                    (sx.stx_mask & STATX_MNT_ID_UNIQUE) ? sx.stx_mnt_id : 0};
}

int forEachEntryBlock(int dirFd,
                      const std::function<void(const std::vector<FolderEntry> &)> &each) {
    // A listing of its own: the caller's descriptor keeps its offset.
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    constexpr size_t kBlockBytes = 32768;
    std::unique_ptr<char[]> block(new char[kBlockBytes]);
    std::vector<FolderEntry> entries;
    int error = 0;
    for (;;) {
        // Returns the bytes filled, 0 at the end of the folder, or -1. Blocks handed over before
        // an error are not taken back.
        const ssize_t read = ::getdents64(fd, block.get(), kBlockBytes);
        if (read <= 0) {
            error = read < 0 ? errno : 0;
            break;
        }
        // The names are views into block, which the next getdents64 overwrites; the callback must
        // copy what it wants to keep.
        entries.clear();
        for (ssize_t at = 0; at < read;) {
            const auto *e = reinterpret_cast<const dirent64 *>(block.get() + at);
            // Records vary in length: lengths of 24 and 32 put the next ones at 24 and 56.
            at += e->d_reclen;
            const QByteArrayView name(e->d_name);
            if (name != "." && name != "..")
                entries.push_back({e->d_ino, name});
        }
        // Called even if the block held only "." and "..", so the callback must accept an empty
        // vector.
        each(entries);
    }
    ::close(fd);
    return error;
}

FolderHandle::FolderHandle(const QString &folder) {
    m_fd = ::open(encodePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0)
        m_error = errno;
}

FolderId FolderHandle::id() const {
    struct stat st {};
    // A closed handle or a failed fstat gives device 0 and inode 0.
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return {};
    return {st.st_dev, st.st_ino};
}

std::uint64_t folderBirth(int fd) {
    struct statx sx {};
    // Refusing negative descriptors also keeps out AT_FDCWD, with which an empty name would mean
    // the current folder.
    if (fd < 0 || ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BTIME, &sx) != 0)
        return 0;
    return birthOf(sx);
}

std::uint64_t folderMount(int fd) {
#ifndef STATX_MNT_ID_UNIQUE
    constexpr unsigned STATX_MNT_ID_UNIQUE = 0x4000; // Linux 6.8; not yet in every C library
#endif
    struct statx sx {};
    if (fd < 0 ||
        ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_MNT_ID_UNIQUE, &sx) != 0 ||
        !(sx.stx_mask & STATX_MNT_ID_UNIQUE))
        return 0;
    return sx.stx_mnt_id;
}

// Lets the kernel enforce the limits in a single openat2 call, and walks the path by hand only
// where that call is unavailable.
int openBeneath(int rootFd, const char *path) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    open_how how{};
    how.flags = kFlags;
    // O_NOFOLLOW covers just the last component; these flags extend the refusal of links to the
    // whole path and keep it below rootFd and on its mount.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, rootFd, path, &how, sizeof how);
    if (fd >= 0)
        return static_cast<int>(fd);
    // Other errors are the kernel's answer about this path and are returned as they are, not tried
    // again by the walk.
    if (errno != ENOSYS && errno != EPERM) // a kernel before 5.6, or a sandbox refusing the call
        return -errno;
    // One component at a time, each on the root's device and mount.
    struct stat root {};
    if (::fstat(rootFd, &root) != 0)
        return -errno;
    // A bind mount can show the same device under another mount, which only this number reveals.
    // If it is 0, the walk compares devices alone.
    const std::uint64_t mount = folderMount(rootFd);
    // A duplicate, because the loop closes `at` after each step and the caller's rootFd must stay
    // open.
    int at = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    if (at < 0)
        return -errno;
    const QByteArray whole(path);
    for (const QByteArray &part : whole.split('/')) {
        // An empty part comes from an empty path, a leading or trailing slash, or a doubled one.
        if (part.isEmpty() || part == "." || part == "..") {
            ::close(at);
            return -EINVAL;
        }
        // Opening a single component makes O_NOFOLLOW apply to every step. For "a/b", a is opened
        // from the duplicate and b from a, each parent being closed once its child has been tried.
        const int next = ::openat(at, part.constData(), kFlags);
        // Kept before close can change it.
        const int error = errno;
        ::close(at);
        if (next < 0)
            return -error;
        struct stat st {};
        if (::fstat(next, &st) != 0 || st.st_dev != root.st_dev ||
            (mount != 0 && folderMount(next) != mount)) {
            ::close(next);
            return -EXDEV;
        }
        at = next;
    }
    return at;
}

FolderFacts folderFacts(int fd) {
#ifndef STATX_MNT_ID_UNIQUE
    constexpr unsigned STATX_MNT_ID_UNIQUE = 0x4000; // Linux 6.8; not yet in every C library
#endif
    FolderFacts facts;
    struct statx sx {};
    if (fd < 0 || ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT,
                          STATX_INO | STATX_BTIME | STATX_MNT_ID_UNIQUE, &sx) != 0) {
        // The trait is true by default, so a failed call must clear it or unknown inode numbers
        // would be relied on.
        facts.traits.stableInodes = false;
        return facts;
    }
    facts.id = {makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino};
    facts.birth = birthOf(sx);
    facts.mount = (sx.stx_mask & STATX_MNT_ID_UNIQUE) ? sx.stx_mnt_id : 0;
    struct statfs fs {};
    // The same test as inodesLast, made with the statx result already at hand to save a call.
    facts.traits.stableInodes =
        (sx.stx_mask & STATX_BTIME) && ::fstatfs(fd, &fs) == 0 && keepsNumbers(fs);
    return facts;
}

FolderTraits folderTraits(int fd) {
    FolderTraits traits;
    // The descriptor is tested first, so a folder that is not open reports inode numbers that do
    // not last.
    traits.stableInodes = fd >= 0 && inodesLast(fd);
    return traits;
}

FolderHandle::~FolderHandle() {
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace platform
