#pragma once

#include "platform/state_files.h"

#include <QByteArray>
#include <QMap>

#include <cerrno>

#include <fcntl.h>
#include <functional>

// The state folder's real system calls, failing where a test says so.
class FailingStateFiles : public platform::StateFiles {
public:
    // Called before each call with its name ("open", "openWrite" for an
    // open that may write or make the file, "write", "sync", "syncData",
    // "rename", "unlink", "makeFolder", "changeMode", "writable", "lock",
    // "list") and the name it acts on: the name given, or for a call on an
    // open file or folder the name it was opened by; for "write" the bytes
    // too. A non-zero errno makes the call fail.
    std::function<int(const char *call, const QByteArray &name, QByteArrayView data)> failIf;

    // A state folder on a file system that refuses every change with
    // `error` (EROFS, EACCES) or has no room left (ENOSPC: only what needs
    // room fails); it is read as ever.
    static std::function<int(const char *, const QByteArray &, QByteArrayView)>
    refusingChanges(int error) {
        return [error](const char *call, const QByteArray &, QByteArrayView) {
            const QByteArray c(call);
            if (error == ENOSPC)
                return c == "write" || c == "makeFolder" || c == "writable" ? error : 0;
            return c == "openWrite" || c == "write" || c == "rename" || c == "unlink" ||
                           c == "makeFolder" || c == "changeMode" || c == "writable"
                       ? error
                       : 0;
        };
    }

    int open(int dirFd, const char *name, int flags, mode_t mode, int &fd) override {
        const bool writing = (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0;
        if (const int e = check(writing ? "openWrite" : "open", name))
            return e;
        const int error = StateFiles::open(dirFd, name, flags, mode, fd);
        if (error == 0)
            m_names[fd] = name;
        return error;
    }
    int writeAll(int fd, const void *data, size_t n) override {
        if (const int e = check("write", m_names.value(fd),
                                QByteArrayView(static_cast<const char *>(data), qsizetype(n))))
            return e;
        return StateFiles::writeAll(fd, data, n);
    }
    int writeAt(int fd, const void *data, size_t n, off_t offset) override {
        if (const int e = check("write", m_names.value(fd),
                                QByteArrayView(static_cast<const char *>(data), qsizetype(n))))
            return e;
        return StateFiles::writeAt(fd, data, n, offset);
    }
    int sync(int fd) override {
        if (const int e = check("sync", m_names.value(fd)))
            return e;
        return StateFiles::sync(fd);
    }
    int syncData(int fd) override {
        if (const int e = check("syncData", m_names.value(fd)))
            return e;
        return StateFiles::syncData(fd);
    }
    int rename(int dirFd, const char *from, const char *to, unsigned flags) override {
        if (const int e = check("rename", QByteArray(from) + " " + to))
            return e;
        return StateFiles::rename(dirFd, from, to, flags);
    }
    int unlink(int dirFd, const char *name) override {
        if (const int e = check("unlink", name))
            return e;
        return StateFiles::unlink(dirFd, name);
    }
    int makeFolder(int dirFd, const char *name, mode_t mode) override {
        if (const int e = check("makeFolder", name))
            return e;
        return StateFiles::makeFolder(dirFd, name, mode);
    }
    int changeMode(int fd, mode_t mode) override {
        if (const int e = check("changeMode", m_names.value(fd)))
            return e;
        return StateFiles::changeMode(fd, mode);
    }
    int writable(int dirFd) override {
        if (const int e = check("writable", m_names.value(dirFd)))
            return e;
        return StateFiles::writable(dirFd);
    }
    int lock(int fd, int operation) override {
        if (const int e = check("lock", m_names.value(fd)))
            return e;
        return StateFiles::lock(fd, operation);
    }
    int list(int dirFd, std::vector<QByteArray> &names) override {
        if (const int e = check("list", m_names.value(dirFd)))
            return e;
        return StateFiles::list(dirFd, names);
    }

private:
    int check(const char *call, const QByteArray &name, QByteArrayView data = {}) {
        return failIf ? failIf(call, name, data) : 0;
    }
    QMap<int, QByteArray> m_names;
};
