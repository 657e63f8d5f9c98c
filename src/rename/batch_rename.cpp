#include "rename/batch_rename.h"

#include "platform/file_system.h"
#include "platform/native_names.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype kNone = -1;

// The run's system calls: counts those that give or take a name, puts the
// temporary names and the first second name on record before either is
// made, and makes no call more once one has shown the folder gone.
class RunOps : public platform::FileOps {
public:
    RunOps(platform::FileOps &inner, long long &count, RunRecorder *recorder,
           QByteArrayView tempPrefix)
        : m_inner(inner), m_count(count), m_recorder(recorder), m_tempPrefix(tempPrefix) {}
    int renameat2(int dirFd, const char *from, const char *to, unsigned flags) override {
        if (m_gone != 0)
            return m_gone;
        if (!(flags & RENAME_EXCHANGE) && isTemporary(to))
            if (const int error = temporaryNamesOnRecord(); error != 0)
                return error;
        ++m_count;
        return checked(dirFd, m_inner.renameat2(dirFd, from, to, flags));
    }
    int linkat(int dirFd, const char *from, const char *to) override {
        if (m_gone != 0)
            return m_gone;
        if (isTemporary(to))
            if (const int error = temporaryNamesOnRecord(); error != 0)
                return error;
        if (!m_linksOnRecord && m_recorder) {
            if (const int error = m_recorder->linksInUse(); error != 0)
                return error;
        }
        m_linksOnRecord = true;
        ++m_count;
        return checked(dirFd, m_inner.linkat(dirFd, from, to));
    }
    int unlinkat(int dirFd, const char *name) override {
        if (m_gone != 0)
            return m_gone;
        ++m_count;
        return checked(dirFd, m_inner.unlinkat(dirFd, name));
    }
    int lstatat(int dirFd, const char *name, struct stat *st) override {
        if (m_gone != 0)
            return m_gone;
        const int error = m_inner.lstatat(dirFd, name, st);
        return error == ENOENT ? error : checked(dirFd, error); // a free name is no news
    }

    // 0 once the run's temporary names are on record, else the errno.
    int temporaryNamesOnRecord() {
        if (!m_tempOnRecord && m_recorder)
            if (const int error = m_recorder->temporaryNamesInUse(); error != 0)
                return error;
        m_tempOnRecord = true;
        return 0;
    }
    // The errno that showed the folder gone; 0 while it is there.
    int gone() const { return m_gone; }

private:
    bool isTemporary(const char *name) const {
        return platform::leafOfName(name).startsWith(m_tempPrefix);
    }
    int checked(int dirFd, int error) {
        if (error != 0 && platform::meansFolderGone(m_inner, dirFd, error))
            m_gone = error;
        return error;
    }

    platform::FileOps &m_inner;
    long long &m_count;
    RunRecorder *m_recorder;
    QByteArrayView m_tempPrefix;
    bool m_linksOnRecord = false;
    bool m_tempOnRecord = false;
    int m_gone = 0;
};

bool refusesExchange(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

class Run {
public:
    Run(int dirFd, const RenamePlan &plan, const RunOptions &options, RunReport &report)
        : m_fd(dirFd), m_plan(plan), m_options(options), m_report(report),
          m_beneath(options.ops ? *options.ops : platform::systemFileOps()),
          m_ops(m_beneath, report.renameCalls, options.recorder, options.tempPrefix),
          m_tellsMoves(options.recorder && options.recorder->tellsMoves()),
          m_exchange(!m_tellsMoves) {}

    void execute() {
        const qsizetype n = m_plan.size();
        m_report.outcomes.assign(static_cast<size_t>(n), {});
        m_waiter.assign(static_cast<size_t>(n), kNone);
        m_blocker.assign(static_cast<size_t>(n), kNone);
        if (m_options.work)
            m_options.work->setTotal(n);

        m_ways.ignoresCase =
            m_plan.traits.caseInsensitive ? *m_plan.traits.caseInsensitive : askIgnoresCase();
        const auto oldName = [&](qsizetype i) { return m_plan.from(i); };
        const auto newName = [&](qsizetype i) { return m_plan.to(i); };
        // Which step holds which new name, as the folder finds names.
        NameIndex byOld, byNew;
        byOld.build(n, oldName, m_ways.ignoresCase);
        byNew.build(n, newName, m_ways.ignoresCase);

        // Groups left whole before the run are not touched.
        // (One pass: a folder can leave thousands of groups.)
        for (qsizetype i = 0; i < n && !m_plan.leftGroups().empty(); ++i)
            if (const RenamePlan::LeftGroup *left = m_plan.leftGroupOf(i); left && pending(i))
                settle(i, i == left->step ? StepState::Failed : StepState::LeftAsItWas,
                       i != left->step                   ? kLeftWithGroup
                       : left->why == NameBlock::TooLong ? ENAMETOOLONG
                                                         : EEXIST);
        for (qsizetype i = 0; i < n; ++i) {
            if (!pending(i))
                continue;
            if (byOld.find(oldName(i), oldName) != i) // one file cannot be moved twice
                settle(i, StepState::Failed, EINVAL);
            else if (oldName(i) == newName(i)) // keeps its name, and counts
                settle(i, StepState::Renamed);
        }
        for (qsizetype i = 0; i < n; ++i) {
            if (pending(i) && !ownsNewName(i, byNew, newName)) {
                settle(i, StepState::Failed, EEXIST); // two files cannot get one name
                continue;
            }
            const qsizetype holder = byOld.find(newName(i), oldName);
            if (holder != kNone && holder != i) {
                m_blocker[static_cast<size_t>(i)] = static_cast<std::int32_t>(holder);
                if (m_waiter[static_cast<size_t>(holder)] == kNone)
                    m_waiter[static_cast<size_t>(holder)] = static_cast<std::int32_t>(i);
            }
        }

        // Those waiting for a file that is not moving try all the same: the
        // file system says whether the name is free.
        for (qsizetype i = 0; i < n; ++i)
            if (!pending(i) && waiter(i) != kNone)
                walk(waiter(i), true);
        // Chains, from the end whose new name nobody of the run holds.
        for (qsizetype i = 0; i < n; ++i)
            if (pending(i) && m_blocker[static_cast<size_t>(i)] == kNone)
                walk(i, true);
        // What is left waits in cycles.
        for (qsizetype i = 0; i < n && !stopRequested(); ++i)
            if (pending(i))
                runCycle(i);

        m_report.unavailable = m_ops.gone();
        for (qsizetype i = 0; i < n; ++i) {
            if (pending(i)) {
                settle(i, StepState::LeftAsItWas,
                       m_report.unavailable != 0 ? m_report.unavailable : ECANCELED);
                m_report.cancelled = m_report.unavailable == 0;
            }
        }
        if (m_plan.hasGroups() && m_report.unavailable == 0)
            putBackBrokenGroups();
        record(true);
    }

private:
    StepOutcome &outcome(qsizetype i) { return m_report.outcomes[static_cast<size_t>(i)]; }
    bool pending(qsizetype i) const {
        return m_report.outcomes[static_cast<size_t>(i)].state == StepState::Pending;
    }
    qsizetype waiter(qsizetype i) const { return m_waiter[static_cast<size_t>(i)]; }
    qsizetype blocker(qsizetype i) const { return m_blocker[static_cast<size_t>(i)]; }
    bool stopRequested() const {
        return m_ops.gone() != 0 || platform::stopRequested(m_options.work);
    }
    const char *from(qsizetype i) const { return m_plan.from(i).data(); }
    const char *to(qsizetype i) const { return m_plan.to(i).data(); }

    // Whether two names are one in the folder.
    bool sameName(QByteArrayView a, QByteArrayView b) const {
        return m_ways.ignoresCase ? platform::sameIgnoringCase(a, b) : a == b;
    }

    // Asked once, of the plan's old names, where no listing said.
    bool askIgnoresCase() {
        const qsizetype n = m_plan.size();
        return platform::ignoresCase(
            m_ops, m_fd, n, [&](qsizetype i) { return m_plan.from(i); },
            [&](QByteArrayView name) {
                for (qsizetype i = 0; i < n; ++i)
                    if (m_plan.from(i) == name)
                        return true;
                return false;
            });
    }

    // Of the steps that want one name, the one that keeps it, else the first.
    template <class NewName>
    bool ownsNewName(qsizetype i, const NameIndex &byNew, const NewName &newName) const {
        qsizetype owner = kNone;
        byNew.forEach(newName(i), newName, [&](qsizetype j) {
            if (owner == kNone || sameName(m_plan.from(j), m_plan.to(j)))
                owner = j;
        });
        return owner == i;
    }

    using Name = RunRecorder::Name;

    // Step i's file from one of its names to another, never replacing; told
    // to the recorder first where it wants every move.
    platform::MoveResult move(qsizetype i, Name from, Name to) {
        const Name via = m_runTempHeld ? Name::Temporary : Name::SharedTemporary;
        const char *fromName = nameOf(i, from, m_fromName);
        const char *toName = nameOf(i, to, m_toName);
        const char *viaName = nameOf(i, via, m_temp);
        if (m_tellsMoves)
            if (const int error = m_options.recorder->moving(i, from, to, via); error != 0) {
                platform::MoveResult refused;
                refused.error = error;
                return refused;
            }
        platform::MoveResult result =
            platform::renameNoReplace(m_ops, m_fd, fromName, toName, viaName, m_ways);
        if (m_tellsMoves && result.error != 0) {
            const QByteArrayView left(result.leftUnder);
            const Name at = left.isEmpty() ? from : left == toName ? to : via;
            m_options.recorder->stayed(
                i, at, result.alsoUnderOldName && at != from ? std::optional(from) : std::nullopt);
        }
        return result;
    }

    // The name of that kind for step i's file.
    const char *nameOf(qsizetype i, Name name, std::string &buffer) const {
        switch (name) {
        case Name::Old:
            return from(i);
        case Name::New:
            return to(i);
        case Name::Temporary:
        case Name::SharedTemporary:
            break;
        }
        // In the file's own folder: a tree's file never leaves it.
        const QByteArrayView folder = platform::folderOfName(from(i));
        buffer.assign(folder.data(), static_cast<size_t>(folder.size()));
        buffer.append(m_options.tempPrefix.constData(),
                      static_cast<size_t>(m_options.tempPrefix.size()));
        if (name == Name::Temporary) {
            const qsizetype number =
                m_options.tempNumbers ? (*m_options.tempNumbers)[static_cast<size_t>(i)] : i;
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
            buffer.append(digits, end);
        } else {
            buffer.append("t");
        }
        buffer.append(".tmp");
        return buffer.c_str();
    }

    void settle(qsizetype i, StepState state, int error = 0) {
        outcome(i) = {state, error};
        ++m_settled;
        if (m_options.work)
            m_options.work->setDone(m_settled);
        if ((m_settled & 4095) == 0)
            record(false);
    }

    void record(bool always) {
        if (m_options.recorder && (always || m_settled != m_recorded)) {
            m_options.recorder->progress(m_settled);
            m_recorded = m_settled;
        }
    }

    // A temporary name for a file: the run's one name while no file is
    // under it, as a folder takes again a name it has just freed for less
    // than a new one (a change of case on ext4: 6 % of the run); else one of
    // the step's own.
    Name temporary() const { return m_runTempHeld ? Name::Temporary : Name::SharedTemporary; }

    void noteLeft(qsizetype i, const QByteArray &name, bool alsoOld) {
        m_report.leftUnder.push_back({i, name, alsoOld});
        if (platform::leafOfName(name) == m_options.tempPrefix + "t.tmp") // held for good
            m_runTempHeld = true;
    }

    // Renames one file, never replacing; true when it carries its new name.
    bool attempt(qsizetype i) {
        if (const int gone = m_ops.gone(); gone != 0) {
            settle(i, StepState::LeftAsItWas, gone);
            return false;
        }
        const qsizetype w = waiter(i);
        if (w != kNone && outcome(w).state == StepState::Renamed) {
            // The file waiting for this one's name already took it: the name
            // was free, so this file had gone. Its old name is another's now.
            settle(i, StepState::Failed, ENOENT);
            return false;
        }
        const platform::MoveResult moved = move(i, Name::Old, Name::New);
        if (moved.error == 0) {
            settle(i, StepState::Renamed);
            return true;
        }
        if (!moved.leftUnder.isEmpty()) {
            noteLeft(i, moved.leftUnder, moved.alsoUnderOldName);
            settle(i, StepState::Stranded, moved.error);
        } else {
            settle(i, StepState::Failed, moved.error);
        }
        return false;
    }

    // Tries each file along the waiters from `start`, whatever became of the
    // one before: a name that is really free is taken, and a failure is the
    // file system's own reason.
    void walk(qsizetype start, bool stoppable) {
        for (qsizetype cur = start; cur != kNone && pending(cur); cur = waiter(cur)) {
            if (stoppable && stopRequested())
                return;
            attempt(cur);
        }
    }

    void runCycle(qsizetype c) {
        std::vector<qsizetype> members{c}; // members[j + 1] holds members[j]'s new name
        for (qsizetype b = blocker(c); b != c; b = blocker(b)) {
            if (b == kNone || !pending(b) || members.size() > m_report.outcomes.size()) {
                walk(c, false); // cannot happen; never walk off the plan
                return;
            }
            members.push_back(b);
        }
        // Exchanged names keep their letter case: a cycle that changes it
        // goes through a temporary name, which gives every file its new
        // name as written.
        if (m_exchange && !changesCase(members))
            exchangeCycle(members);
        else
            temporaryNameCycle(members);
    }

    bool changesCase(const std::vector<qsizetype> &f) const {
        if (!m_ways.ignoresCase)
            return false;
        for (size_t j = 0; j < f.size(); ++j)
            if (m_plan.to(f[j]) != m_plan.from(f[(j + 1) % f.size()]))
                return true;
        return false;
    }

    // Member 0's name is the pivot: each exchange puts the file there into
    // its new name and brings the next one in.
    void exchangeCycle(const std::vector<qsizetype> &f) {
        const size_t k = f.size();
        size_t i = 1;
        int error = 0;
        for (; i < k; ++i)
            if ((error = platform::exchangeNames(m_ops, m_fd, from(f[0]), from(f[i]))) != 0)
                break;
        if (i == k) {
            for (const qsizetype m : f)
                settle(m, StepState::Renamed);
            return;
        }
        if (i == 1 && refusesExchange(error)) {
            m_exchange = false;
            temporaryNameCycle(f);
            return;
        }
        // Take the exchanges back, last first.
        for (size_t j = i - 1; j >= 1; --j) {
            if (platform::exchangeNames(m_ops, m_fd, from(f[0]), from(f[j])) != 0) {
                // Members before j carry their new names, j is under member
                // 0's old name, the rest keep theirs.
                for (size_t m = 0; m < j; ++m)
                    settle(f[m], StepState::Renamed);
                noteLeft(f[j], m_plan.from(f[0]).toByteArray(), false);
                settle(f[j], StepState::Stranded, error);
                for (size_t m = j + 1; m < k; ++m)
                    settle(f[m], m == i ? StepState::Failed : StepState::LeftAsItWas, error);
                return;
            }
        }
        // All back under their old names: now each tries on its own, from the
        // one whose new name could not be had, round the cycle.
        walk(f[i - 1], false);
        StepOutcome &failing = outcome(f[i]);
        if (failing.state == StepState::Failed && failing.error == EEXIST)
            failing.error = error; // what the exchange said tells more
    }

    // Member 0 waits under a temporary name while the others take the names
    // freed one after another; then it takes its own new name.
    void temporaryNameCycle(const std::vector<qsizetype> &f) {
        if (const int error = m_ops.temporaryNamesOnRecord(); error != 0) {
            for (const qsizetype m : f)
                settle(m, StepState::Failed, error);
            return;
        }
        const qsizetype c = f[0];
        const bool runTemp = !m_runTempHeld;
        const Name temp = temporary();
        const platform::MoveResult parked = move(c, Name::Old, temp);
        if (parked.error != 0) {
            if (!parked.leftUnder.isEmpty()) {
                noteLeft(c, parked.leftUnder, parked.alsoUnderOldName);
                settle(c, StepState::Stranded, parked.error);
            } else if (m_ops.gone() != 0) {
                settle(c, StepState::Failed, parked.error); // and the others stay as they are
            }
            walk(waiter(c), false); // and c last, round the cycle
            StepOutcome &own = outcome(c);
            if (own.state == StepState::Failed && own.error == EEXIST)
                own.error = parked.error;
            return;
        }
        m_runTempHeld = true; // by c, until it leaves
        std::vector<qsizetype> moved;
        bool memberFailed = false;
        for (qsizetype w = waiter(c); w != c && w != kNone; w = waiter(w)) {
            if (attempt(w))
                moved.push_back(w);
            else
                memberFailed = true;
        }
        const platform::MoveResult final = move(c, temp, Name::New);
        if (final.error == 0) {
            m_runTempHeld = !runTemp;
            settle(c, StepState::Renamed);
            return;
        }
        // Give the names back, last first, so that c's old name is free again.
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            if (move(*it, Name::New, Name::Old).error != 0)
                break; // keeps its new name, which counts as done
            outcome(*it) = {StepState::LeftAsItWas, 0};
        }
        if (move(c, temp, Name::Old).error == 0) {
            m_runTempHeld = !runTemp;
            settle(c, memberFailed ? StepState::LeftAsItWas : StepState::Failed,
                   memberFailed ? 0 : final.error);
        } else if (move(c, temp, Name::New).error == 0) {
            m_runTempHeld = !runTemp;
            settle(c, StepState::Renamed);
        } else {
            std::string name;
            noteLeft(c, QByteArray(nameOf(c, temp, name)), false);
            settle(c, StepState::Stranded, final.error);
        }
    }

    // A group one of whose files keeps its old name gets its old names
    // back: the files renamed go back, companions first, where their old
    // names are free; a name another file of the run took keeps that one
    // under its new name.
    void putBackBrokenGroups() {
        const qsizetype n = m_plan.size();
        std::vector<bool> broken(static_cast<size_t>(n), false);
        bool any = false;
        for (qsizetype i = 0; i < n; ++i)
            if (outcome(i).state != StepState::Renamed) {
                broken[static_cast<size_t>(m_plan.groupOf(i))] = true;
                any = true;
            }
        for (qsizetype i = n - 1; any && i >= 0; --i) {
            if (!broken[static_cast<size_t>(m_plan.groupOf(i))] ||
                outcome(i).state != StepState::Renamed || m_plan.from(i) == m_plan.to(i))
                continue;
            const platform::MoveResult back = move(i, Name::New, Name::Old);
            if (back.error == 0)
                outcome(i) = {StepState::LeftAsItWas, kLeftWithGroup};
            else if (!back.leftUnder.isEmpty()) {
                noteLeft(i, back.leftUnder, back.alsoUnderOldName);
                outcome(i) = {StepState::Stranded, back.error};
            }
        }
    }

    int m_fd;
    const RenamePlan &m_plan;
    const RunOptions &m_options;
    RunReport &m_report;
    platform::BeneathOps m_beneath; // a tree's files, each in its own folder
    RunOps m_ops;
    // Steps by index, in half the room of a qsizetype: a plan's rows are
    // numbered in 32 bits.
    std::vector<std::int32_t> m_waiter;  // the step whose new name is this step's old one
    std::vector<std::int32_t> m_blocker; // the step that holds this step's new name
    std::int64_t m_settled = 0;
    std::int64_t m_recorded = -1;
    const bool m_tellsMoves;
    bool m_exchange;
    platform::RenameWays m_ways; // learnt as the run goes
    bool m_runTempHeld = false;  // a file is under the run's one temporary name
    std::string m_temp, m_fromName, m_toName;
};

} // namespace

qsizetype RunReport::renamed() const {
    return std::count_if(outcomes.begin(), outcomes.end(),
                         [](const StepOutcome &o) { return o.state == StepState::Renamed; });
}

const RunReport::Left *RunReport::left(qsizetype step) const {
    for (const Left &l : leftUnder)
        if (l.step == step)
            return &l;
    return nullptr;
}

namespace {

bool isPlansFolder(int dirFd, const platform::FolderId &id, const RenamePlan &plan) {
    return id == plan.folderId || (!plan.traits.stableInodes && plan.folderMount != 0 &&
                                   platform::folderMount(dirFd) == plan.folderMount);
}

} // namespace

RunReport runPlanIn(int dirFd, const RenamePlan &plan, const RunOptions &options) {
    RunReport report;
    struct stat st {};
    if (::fstat(dirFd, &st) != 0) {
        report.refusal = RunReport::Refusal::FolderUnavailable;
        report.refusalError = errno;
        return report;
    }
    if (!isPlansFolder(dirFd, platform::FolderId{st.st_dev, st.st_ino}, plan)) {
        report.refusal = RunReport::Refusal::FolderReplaced;
        return report;
    }
    Run(dirFd, plan, options, report).execute();
    return report;
}

RunReport::Refusal checkFolder(const platform::FolderHandle &dir, const RenamePlan &plan,
                               int &error) {
    error = dir.openError();
    if (!dir.isOpen())
        return RunReport::Refusal::FolderUnavailable;
    return isPlansFolder(dir.fd(), dir.id(), plan) ? RunReport::Refusal::None
                                                   : RunReport::Refusal::FolderReplaced;
}

RunReport runPlan(const RenamePlan &plan, const RunOptions &options) {
    const platform::FolderHandle dir(plan.folder);
    RunReport report;
    report.refusal = checkFolder(dir, plan, report.refusalError);
    if (report.refusal != RunReport::Refusal::None)
        return report;
    return runPlanIn(dir.fd(), plan, options);
}
