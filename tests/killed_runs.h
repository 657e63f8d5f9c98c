#pragma once

#include "failing_ops.h"
#include "fixture.h"
#include "journal/journaled_run.h"
#include "rename/rename_plan.h"

#include <QMap>
#include <QTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

// Runs killed at every system call, and what they must leave.

// What a restore must leave: every file of the plan under the name the
// target promises (or its other name where that one was held), nothing lost,
// no temporary name, the journal gone.
inline void checkRestored(const RenamePlan &plan, const QMap<QByteArray, QByteArray> &before,
                          const QString &folder, RestoreTarget target) {
    const auto after = contents(folder);
    QCOMPARE(after.size(), before.size());
    for (qsizetype i = 0; i < plan.size(); ++i) {
        const QByteArray from = plan.from(i).toByteArray();
        const QByteArray to = plan.to(i).toByteArray();
        const QByteArray want = target == RestoreTarget::NewNames ? to : from;
        QVERIFY2(after.value(want) == before.value(from), want.constData());
    }
    for (const QByteArray &name : after.keys())
        QVERIFY2(!name.startsWith(".tovimar-"), name.constData());
}

// What the folder's file system refuses: exchanging two names, and also
// renaming without replacing (names then move by link and unlink).
enum class Fs { Exchange, Temporary, Links };
inline const char *fsName(Fs fs) {
    return fs == Fs::Exchange ? "exchange" : fs == Fs::Temporary ? "temporary" : "links";
}

// Kills the process itself at the n-th system call that gives or takes a
// name, before or after the call; 0: never. The calls go to `below` where
// set (a file system played by FsRulesOps).
class Killer : public FailingOps {
public:
    int killAt = 0;
    bool afterCall = false;
    Fs fs = Fs::Exchange;
    platform::FileOps *below = nullptr;
    int renameat2(int dirFd, const char *from, const char *to, unsigned flags) override {
        if ((fs != Fs::Exchange && (flags & RENAME_EXCHANGE)) ||
            (fs == Fs::Links && (flags & RENAME_NOREPLACE)))
            return EINVAL; // refused by the file system before anything is done
        return around([&] {
            return below ? below->renameat2(dirFd, from, to, flags)
                         : FailingOps::renameat2(dirFd, from, to, flags);
        });
    }
    int linkat(int dirFd, const char *from, const char *to) override {
        return around([&] {
            return below ? below->linkat(dirFd, from, to) : FailingOps::linkat(dirFd, from, to);
        });
    }
    int unlinkat(int dirFd, const char *name) override {
        return around([&] {
            return below ? below->unlinkat(dirFd, name) : FailingOps::unlinkat(dirFd, name);
        });
    }
    int lstatat(int dirFd, const char *name, struct stat *st) override {
        return below ? below->lstatat(dirFd, name, st) : FailingOps::lstatat(dirFd, name, st);
    }
    int count() const { return m_count; }

private:
    template <class Call> int around(const Call &call) {
        maybeDie(false);
        const int r = call();
        maybeDie(true);
        return r;
    }
    void maybeDie(bool after) {
        if (after == afterCall && ++m_count == killAt)
            ::raise(SIGKILL);
    }
    int m_count = 0;
};

// Runs `work` in a child process; true when the child was killed.
template <class Work> bool killedInChild(const Work &work) {
    const pid_t child = ::fork();
    if (child == 0) {
        work();
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return false;
    return WIFSIGNALED(status);
}
