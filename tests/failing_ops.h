#pragma once

#include "platform/file_system.h"
#include "rename/batch_rename.h"

#include <QMap>

#include <functional>

// The real renames, failing where a test says so.
class FailingOps : public RenameOps {
public:
    QMap<QByteArray, int> failFor; // old name -> errno
    std::function<int(const QByteArray &, const QByteArray &)> failIf;

    int rename(int dirFd, const QByteArray &from, const QByteArray &to) override {
        if (failFor.contains(from))
            return failFor[from];
        if (failIf)
            if (const int e = failIf(from, to))
                return e;
        return platform::renameNoReplace(dirFd, from.constData(), to.constData());
    }
};
