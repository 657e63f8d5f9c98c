#pragma once

#include <QByteArray>

#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// The system calls the run journals are kept with: the state folder, its
// journals, the folder locks and counters. Every call goes through
// StateFiles, so that a test can make any one of them fail and see the
// bookkeeping failure reported for what it is.
namespace platform {

class StateFiles {
public:
    virtual ~StateFiles() = default;
    // Each returns 0 or the errno. Names are single components inside the
    // folder open as dirFd; AT_FDCWD with a path works too.
    virtual int open(int dirFd, const char *name, int flags, mode_t mode, int &fd);
    virtual int writeAll(int fd, const void *data, size_t n);
    // Up to n bytes at `offset`; got < n only at the end of the file.
    virtual int readAt(int fd, void *data, size_t n, off_t offset, size_t &got);
    virtual int writeAt(int fd, const void *data, size_t n, off_t offset);
    virtual int sync(int fd);
    virtual int syncData(int fd);
    virtual int rename(int dirFd, const char *from, const char *to, unsigned flags);
    virtual int unlink(int dirFd, const char *name);
    virtual int makeFolder(int dirFd, const char *name, mode_t mode);
    virtual int status(int fd, struct stat *st);
    virtual int statusAt(int dirFd, const char *name, struct stat *st); // never follows a link
    virtual int changeMode(int fd, mode_t mode);
    // Whether files can be made and written in the folder open as dirFd,
    // asked without writing anything: 0, EROFS or EACCES (it cannot be
    // written), or ENOSPC (its disk has no room left).
    virtual int writable(int dirFd);
    // flock(2): LOCK_EX, LOCK_SH, LOCK_UN, with LOCK_NB.
    virtual int lock(int fd, int operation);
    // Every name in the folder open as dirFd but "." and "..".
    virtual int list(int dirFd, std::vector<QByteArray> &names);
    void close(int fd);
};

// The real system calls.
StateFiles &systemStateFiles();

} // namespace platform
