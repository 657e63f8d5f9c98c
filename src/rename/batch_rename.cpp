#include "rename/batch_rename.h"

#include "platform/file_system.h"

#include <QHash>

#include <algorithm>

#include <unistd.h>

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);
constexpr int kPending = 1 << 30;

class Run {
public:
    Run(int dirFd, const std::vector<RenameStep> &steps, RenameOps &ops, BatchReport &report)
        : m_fd(dirFd), m_steps(steps), m_ops(ops), m_report(report), m_waiter(steps.size(), kNone),
          m_blocker(steps.size(), kNone) {}

    void execute() {
        const size_t n = m_steps.size();
        m_report.outcome.assign(n, kPending);
        m_report.strandedAs.assign(n, {});

        QHash<QByteArray, size_t> byOldName;
        byOldName.reserve(static_cast<qsizetype>(n));
        for (size_t i = 0; i < n; ++i)
            byOldName.insert(m_steps[i].from, i);
        // Names that stay as they are are taken first, so nobody else gets them.
        QHash<QByteArray, size_t> byNewName;
        byNewName.reserve(static_cast<qsizetype>(n));
        for (size_t i = 0; i < n; ++i) {
            if (m_steps[i].from == m_steps[i].to) {
                m_report.outcome[i] = 0;
                byNewName.insert(m_steps[i].to, i);
            }
        }
        for (size_t i = 0; i < n; ++i) {
            const RenameStep &s = m_steps[i];
            if (s.from == s.to)
                continue;
            if (byNewName.contains(s.to)) { // two files cannot get one name
                m_report.outcome[i] = EEXIST;
                continue;
            }
            byNewName.insert(s.to, i);
            const auto holder = byOldName.constFind(s.to);
            if (holder != byOldName.cend()) {
                m_blocker[i] = *holder;
                m_waiter[*holder] = i;
            }
        }

        // A file that keeps its name keeps its waiters' new names taken.
        for (size_t i = 0; i < n; ++i)
            if (m_report.outcome[i] != kPending && m_report.outcome[i] != 0)
                failWaiters(i);
        // Chains: start where the new name is not held by the run.
        for (size_t i = 0; i < n; ++i)
            if (m_report.outcome[i] == kPending && m_blocker[i] == kNone)
                runChain(i);
        // What is left waits in cycles.
        for (size_t i = 0; i < n; ++i)
            if (m_report.outcome[i] == kPending)
                runCycle(i);
    }

private:
    int rename(const QByteArray &from, const QByteArray &to) {
        ++m_report.renameCalls;
        return m_ops.rename(m_fd, from, to);
    }

    // Those waiting for a file that keeps its name keep theirs too: their new
    // name is still taken.
    void failWaiters(size_t i, size_t stopAt = kNone) {
        for (size_t w = m_waiter[i]; w != kNone && w != stopAt && m_report.outcome[w] == kPending;
             w = m_waiter[w])
            m_report.outcome[w] = EEXIST;
    }

    void runChain(size_t i) {
        for (size_t cur = i; cur != kNone && m_report.outcome[cur] == kPending;
             cur = m_waiter[cur]) {
            const int error = rename(m_steps[cur].from, m_steps[cur].to);
            m_report.outcome[cur] = error;
            if (error != 0) {
                failWaiters(cur);
                return;
            }
        }
    }

    bool closesCycle(size_t c) const {
        size_t w = m_waiter[c];
        for (size_t steps = 0; w != kNone && w != c && steps < m_steps.size(); ++steps)
            w = m_waiter[w];
        return w == c;
    }

    QByteArray parkFile(const QByteArray &from, int &error) {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            QByteArray temp = ".tovimar-" + QByteArray::number(::getpid()) + "-" +
                              QByteArray::number(m_tempCounter++) + ".tmp";
            error = rename(from, temp);
            if (error != EEXIST)
                return error == 0 ? temp : QByteArray();
        }
        return {};
    }

    // c moves aside; then each file that waits for the name just freed takes
    // it, round the cycle; last, c takes its new name.
    void runCycle(size_t c) {
        if (!closesCycle(c)) { // cannot happen; never walk off the plan
            m_report.outcome[c] = EEXIST;
            return;
        }
        int error = 0;
        const QByteArray temp = parkFile(m_steps[c].from, error);
        if (temp.isEmpty()) {
            m_report.outcome[c] = error;
            failWaiters(c, c);
            return;
        }
        std::vector<size_t> moved;
        for (size_t w = m_waiter[c]; w != c; w = m_waiter[w]) {
            error = rename(m_steps[w].from, m_steps[w].to);
            if (error != 0) {
                m_report.outcome[w] = error;
                failWaiters(w, c);
                undo(c, temp, moved, BatchReport::kUndone);
                return;
            }
            m_report.outcome[w] = 0;
            moved.push_back(w);
        }
        error = rename(temp, m_steps[c].to);
        if (error == 0)
            m_report.outcome[c] = 0;
        else // something outside the run took the name meanwhile
            undo(c, temp, moved, error);
    }

    // Gives the names back in reverse order, so that c's old name is free
    // again, and takes c out of its temporary name.
    void undo(size_t c, const QByteArray &temp, const std::vector<size_t> &moved, int cause) {
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            if (rename(m_steps[*it].to, m_steps[*it].from) != 0)
                break; // keeps its new name, which counts as done
            m_report.outcome[*it] = BatchReport::kUndone;
        }
        if (rename(temp, m_steps[c].from) == 0) {
            m_report.outcome[c] = cause;
        } else if (rename(temp, m_steps[c].to) == 0) {
            m_report.outcome[c] = 0;
        } else {
            m_report.outcome[c] = BatchReport::kStranded;
            m_report.strandedAs[c] = temp;
        }
    }

    int m_fd;
    const std::vector<RenameStep> &m_steps;
    RenameOps &m_ops;
    BatchReport &m_report;
    std::vector<size_t> m_waiter;  // the step whose new name is this step's old one
    std::vector<size_t> m_blocker; // the step that holds this step's new name
    long long m_tempCounter = 0;
};

} // namespace

int SystemRenameOps::rename(int dirFd, const QByteArray &from, const QByteArray &to) {
    return platform::renameNoReplace(dirFd, from.constData(), to.constData());
}

qsizetype BatchReport::renamed() const {
    return std::count(outcome.begin(), outcome.end(), 0);
}

BatchReport runBatchRename(const QString &folder, const std::vector<RenameStep> &steps,
                           RenameOps &ops) {
    BatchReport report;
    const platform::FolderHandle dir(folder);
    if (!dir.isOpen()) {
        report.outcome.assign(steps.size(), dir.openError());
        report.strandedAs.assign(steps.size(), {});
        return report;
    }
    Run(dir.fd(), steps, ops, report).execute();
    return report;
}

QString describeOutcome(int outcome) {
    switch (outcome) {
    case 0:
        return QString();
    case BatchReport::kUndone:
        return QStringLiteral(
            "se dejó como estaba, porque otro archivo de su intercambio no se pudo renombrar");
    case BatchReport::kStranded:
        return QStringLiteral("quedó con un nombre temporal");
    default:
        return platform::describeError(outcome);
    }
}
