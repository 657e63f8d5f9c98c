/*
 * Wraps file system calls so that a failure comes back as a return value, with other results going
 * out through reference or pointer arguments. The reading and writing loops carry on after short
 * transfers, and they, open and lock start again when a signal interrupts them. No state is kept
 * between calls, so systemStateFiles can hand every caller the same object.
 */
#include "platform/state_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

namespace {
int result(int r) {
    return r == 0 ? 0 : errno;
}
} // namespace

int StateFiles::open(int dirFd, const char *name, int flags, mode_t mode, int &fd) {
    do
        fd = ::openat(dirFd, name, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd < 0 ? errno : 0;
}

// A write may take fewer bytes than asked: if 4 of 10 go out, the loop goes on with the other 6.
// After an error, the bytes already written stay in the file.
int StateFiles::writeAll(int fd, const void *data, size_t n) {
    const auto *p = static_cast<const char *>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

// pread leaves the descriptor's file position alone. got is kept current, so after an error it
// still tells how many bytes of data were filled.
int StateFiles::readAt(int fd, void *data, size_t n, off_t offset, size_t &got) {
    got = 0;
    auto *p = static_cast<char *>(data);
    while (got < n) {
        const ssize_t r = ::pread(fd, p + got, n - got, offset + static_cast<off_t>(got));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    return 0;
}

int StateFiles::writeAt(int fd, const void *data, size_t n, off_t offset) {
    const auto *p = static_cast<const char *>(data);
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, offset);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += w;
        offset += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

int StateFiles::sync(int fd) {
    return result(::fsync(fd));
}

int StateFiles::syncData(int fd) {
    return result(::fdatasync(fd));
}

int StateFiles::rename(int dirFd, const char *from, const char *to, unsigned flags) {
    return result(::renameat2(dirFd, from, dirFd, to, flags));
}

int StateFiles::unlink(int dirFd, const char *name) {
    return result(::unlinkat(dirFd, name, 0));
}

int StateFiles::makeFolder(int dirFd, const char *name, mode_t mode) {
    return result(::mkdirat(dirFd, name, mode));
}

int StateFiles::status(int fd, struct stat *st) {
    return result(::fstat(fd, st));
}

int StateFiles::statusAt(int dirFd, const char *name, struct stat *st) {
    return result(::fstatat(dirFd, name, st, AT_SYMLINK_NOFOLLOW));
}

int StateFiles::changeMode(int fd, mode_t mode) {
    return result(::fchmod(fd, mode));
}

int StateFiles::writable(int dirFd) {
    // Making an entry needs both write and search permission on the folder; AT_EACCESS checks them
    // for the effective user instead of the real one.
    if (::faccessat(dirFd, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return errno;
    struct statvfs fs {};
    if (::fstatvfs(dirFd, &fs) != 0 || fs.f_blocks == 0) // some file systems tell no sizes
        return 0;
    // Root may still write into the blocks kept for it.
    const auto blocks = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    // A new file also needs a free inode, so free blocks alone are not enough. An f_files of 0 is
    // taken as no inode count given, not as a full disk.
    return blocks == 0 || (fs.f_files != 0 && fs.f_favail == 0) ? ENOSPC : 0;
}

int StateFiles::lock(int fd, int operation) {
    int r;
    do
        r = ::flock(fd, operation);
    while (r != 0 && errno == EINTR);
    return result(r);
}

int StateFiles::list(int dirFd, std::vector<QByteArray> &names) {
    names.clear();
    // A fresh descriptor has its own reading position, and closedir can close it while the
    // caller's dirFd stays open.
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return errno;
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        const int error = errno;
        ::close(listFd);
        return error;
    }
    int error = 0;
    for (;;) {
        // readdir returns null both at the end and on failure; only errno tells them apart, so it
        // must be zero before each call.
        errno = 0;
        const dirent *e = ::readdir(dir);
        if (!e) {
            error = errno;
            break;
        }
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    return error;
}

void StateFiles::close(int fd) {
    if (fd >= 0)
        ::close(fd);
}

StateFiles &systemStateFiles() {
    static StateFiles files;
    return files;
}

} // namespace platform
