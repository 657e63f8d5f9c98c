#pragma once

#include "platform/file_ops.h"

#include <QByteArray>
#include <QMap>

#include <cerrno>
#include <cstdio>
#include <functional>

// The real system calls, failing where a test says so.
class FailingOps : public platform::FileOps {
public:
    // Any call that would move the file under this name fails with the errno.
    QMap<QByteArray, int> failFor;
    // Called before each call ("renameat2", "linkat", "unlinkat"); a non-zero
    // errno makes it fail.
    std::function<int(const char *call, const QByteArray &a, const QByteArray &b, unsigned flags)>
        failIf;
    int calls = 0;

    int renameat2(int dirFd, const char *from, const char *to, unsigned flags) override {
        if (const int e = check("renameat2", from, to, flags))
            return e;
        if ((flags & RENAME_EXCHANGE) && failFor.contains(to))
            return failFor[to];
        return FileOps::renameat2(dirFd, from, to, flags);
    }
    int linkat(int dirFd, const char *from, const char *to) override {
        if (const int e = check("linkat", from, to, 0))
            return e;
        return FileOps::linkat(dirFd, from, to);
    }
    int unlinkat(int dirFd, const char *name) override {
        if (const int e = check("unlinkat", name, "", 0))
            return e;
        return FileOps::unlinkat(dirFd, name);
    }

private:
    int check(const char *call, const char *a, const char *b, unsigned flags) {
        ++calls;
        if (failFor.contains(a))
            return failFor[a];
        if (failIf)
            return failIf(call, a, b, flags);
        return 0;
    }
};

// The file system of a FAT stick: no exchange of names.
class NoExchange : public FailingOps {
public:
    NoExchange() {
        failIf = [](const char *, const QByteArray &, const QByteArray &, unsigned flags) {
            return (flags & RENAME_EXCHANGE) ? EINVAL : 0;
        };
    }
};
