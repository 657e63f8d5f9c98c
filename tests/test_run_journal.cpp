#include "failing_state_files.h"
#include "fs_rules_ops.h"
#include "journal/journaled_run.h"
#include "killed_runs.h"
#include "permuted_plan.h"

#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A three-file cycle, a swap, a chain into a new name, one that stays.
const QList<QByteArray> kCycleNames{"a", "b", "c", "d", "e", "f", "g"};
const std::vector<std::pair<QByteArray, QByteArray>> kCyclePlan{
    {"a", "b"}, {"b", "c"}, {"c", "a"}, {"d", "e"}, {"e", "d"}, {"f", "h"}, {"g", "f"}};

// Where letter case may be ignored: a swap and a cycle of three whose new
// names differ from the old in case too, a change of case alone, a chain
// whose new name is held in another case.
const QList<QByteArray> kCaseNames{"v_1.jpg", "v_2.jpg", "w_1.jpg", "w_2.jpg",
                                   "w_3.jpg", "x.jpg",   "y_1.jpg", "y_2.jpg"};
const std::vector<std::pair<QByteArray, QByteArray>> kCasePlan{
    {"v_1.jpg", "V_2.JPG"}, {"v_2.jpg", "V_1.JPG"}, {"w_1.jpg", "W_2.jpg"}, {"w_2.jpg", "w_3.jpg"},
    {"w_3.jpg", "W_1.JPG"}, {"x.jpg", "X.JPG"},     {"y_1.jpg", "Y_2.JPG"}, {"y_2.jpg", "y_3.jpg"}};

// A card pulled out, a share dropped, a folder removed, at the n-th call of
// a run: from then on every call fails with the errno, the folder's own
// lookup too; or with `remove`, the folder is really removed, its files set
// aside in `aside`.
class Unplugged : public platform::FileOps {
public:
    Unplugged(platform::FileOps &below, int error, int at)
        : m_below(below), m_error(error), m_at(at) {}
    QString folder, aside; // for a real removal
    int calls = 0;
    int after() const { return std::max(0, calls - m_at); } // calls past the first that failed

    int renameat2(int dirFd, const char *from, const char *to, unsigned flags) override {
        return call([&] { return m_below.renameat2(dirFd, from, to, flags); });
    }
    int linkat(int dirFd, const char *from, const char *to) override {
        return call([&] { return m_below.linkat(dirFd, from, to); });
    }
    int unlinkat(int dirFd, const char *name) override {
        return call([&] { return m_below.unlinkat(dirFd, name); });
    }
    int lstatat(int dirFd, const char *name, struct stat *st) override {
        if (calls < m_at) // lookups before the card goes are no calls of the run's to count
            return m_below.lstatat(dirFd, name, st);
        return call([&] { return m_below.lstatat(dirFd, name, st); });
    }

private:
    template <class Call> int call(const Call &real) {
        if (++calls < m_at)
            return real();
        if (calls == m_at && !folder.isEmpty()) {
            QDir().mkpath(aside);
            for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
                QFile::rename(folder + "/" + name, aside + "/" + name);
            QDir().rmdir(folder);
        }
        return folder.isEmpty() ? m_error : real();
    }
    platform::FileOps &m_below;
    int m_error;
    int m_at;
};

} // namespace

Q_DECLARE_METATYPE(Fs)

// What happens to a card's files between a kill and the card put back.
enum class Meanwhile { Nothing, FileChanged, FileLost };
Q_DECLARE_METATYPE(Meanwhile)

class TestRunJournal : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder, m_state;

    // The run of plan in a child killed at its killAt-th call on a file
    // system of kind fs; false when the run ended before that call.
    bool runKilledAt(const RenamePlan &plan, int killAt, Fs fs) const {
        return killedInChild([&] {
            Killer ops;
            ops.killAt = killAt;
            ops.fs = fs;
            RunOptions options;
            options.ops = &ops;
            runJournaled(plan, JournalStore(m_state), options);
        });
    }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_folder = m_dir->path() + "/fotos";
        m_state = m_dir->path() + "/estado/tovimar";
        QDir().mkpath(m_folder);
    }
    void cleanup() { removeNative(m_folder); }

    void writtenAndReadBack() {
        makeMarked(m_folder, {"a.jpg", "b\xff.jpg"});
        const RenamePlan plan = planIn(m_folder, {{"a.jpg", "x\xfe.jpg"}, {"b\xff.jpg", "y.jpg"}});
        int error = 0;
        auto written = RunJournal::create(m_state, plan, error);
        QVERIFY(written);
        QCOMPARE(error, 0);
        QVERIFY(written->path().endsWith(".journal"));
        // The state folder is the user's alone.
        QCOMPARE(QFileInfo(m_state).permissions() & 0x0077, QFileDevice::Permissions());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(m_state).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);

        // A live run holds its journal: nobody else may take it.
        QCOMPARE(JournalStore(m_state).unfinished(), QStringList());
        QVERIFY(!RunJournal::open(written->path(), error));
        QCOMPARE(error, EWOULDBLOCK);
        const QString path = written->path();
        const std::uint64_t id = written->runId();
        written->progress(1);
        QVERIFY(written->temporaryNamesInUse() == 0);
        written.reset(); // the run dies

        QCOMPARE(JournalStore(m_state).unfinished(), QStringList({path}));
        const auto read = RunJournal::open(path, error);
        QVERIFY(read);
        QCOMPARE(read->runId(), id);
        QCOMPARE(read->plan().folder, m_folder);
        QCOMPARE(read->plan().folderId, plan.folderId);
        QCOMPARE(read->plan().size(), 2);
        for (qsizetype i = 0; i < 2; ++i) {
            QCOMPARE(read->plan().from(i).toByteArray(), plan.from(i).toByteArray());
            QCOMPARE(read->plan().to(i).toByteArray(), plan.to(i).toByteArray());
            QCOMPARE(read->plan().step(i).inode, plan.step(i).inode);
        }
        QCOMPARE(read->lastProgress(), 1);
        QVERIFY(read->temporaryNamesUsed());
        QVERIFY(read->tempPrefix().startsWith(".tovimar-"));
    }

    // A damaged journal is refused, never half read; a torn last record is
    // only a record less.
    void damage_data() {
        QTest::addColumn<int>("cutFromEnd");
        QTest::addColumn<int>("flipAt"); // -1: none
        QTest::addColumn<bool>("readable");
        QTest::newRow("whole") << 0 << -1 << true;
        QTest::newRow("torn last record") << 5 << -1 << true;
        QTest::newRow("body cut short") << 16 + 20 << -1 << false;
        QTest::newRow("a name's byte changed") << 0 << 120 << false;
        QTest::newRow("empty") << 100000 << -1 << false;
    }
    void damage() {
        QFETCH(int, cutFromEnd);
        QFETCH(int, flipAt);
        QFETCH(bool, readable);
        makeMarked(m_folder, {"a.jpg", "b.jpg"});
        int error = 0;
        QString path;
        {
            const auto j = RunJournal::create(
                m_state, planIn(m_folder, {{"a.jpg", "b.jpg"}, {"b.jpg", "a.jpg"}}), error);
            j->progress(2);
            path = j->path();
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        bytes.chop(std::min<qsizetype>(cutFromEnd, bytes.size()));
        if (flipAt >= 0 && flipAt < bytes.size())
            bytes[flipAt] = char(bytes[flipAt] ^ 0x20);
        f.resize(0);
        f.seek(0);
        f.write(bytes);
        f.close();
        const auto read = RunJournal::open(path, error);
        QCOMPARE(bool(read), readable);
        if (!readable)
            QCOMPARE(error, EBADMSG);
    }

    // Runs in the same millisecond still come in the order they were made;
    // finished runs stay, for undo, the newest last.
    void finishedRunsAreKeptInTheOrderMade() {
        QDir().mkpath(m_dir->path() + "/otra");
        makeMarked(m_folder, {"a.jpg"});
        makeMarked(m_dir->path() + "/otra", {"z.jpg"});
        const JournalStore store(m_state);
        QStringList made;
        for (int k = 0; k < 20; ++k) { // many within one millisecond on a fast disk
            const bool here = k % 2;
            const QString folder = here ? m_folder : m_dir->path() + "/otra";
            const QByteArray from = here ? (k == 1 ? "a.jpg" : "b" + QByteArray::number(k - 2))
                                         : (k == 0 ? "z.jpg" : "y" + QByteArray::number(k - 2));
            const QByteArray to = (here ? "b" : "y") + QByteArray::number(k);
            QCOMPARE(runJournaled(planIn(folder, {{from, to}}), store).renamed(), 1);
            made << store.lastFinished();
            QVERIFY(made.last().endsWith(".done"));
        }
        QCOMPARE(QSet<QString>(made.begin(), made.end()).size(), made.size());
        for (const QString &path : made)
            QVERIFY2(QFile::exists(path), qPrintable(path)); // none replaced
        // The newest run of each folder.
        QCOMPARE(store.lastFinishedIn(platform::FolderHandle(m_folder).id()), made[19]);
        QCOMPARE(store.lastFinishedIn(platform::FolderHandle(m_dir->path() + "/otra").id()),
                 made[18]);
        // A run that renames nothing leaves nothing to undo.
        QCOMPARE(runJournaled(planIn(m_folder, {{"b19", "b19"}}), store).renamed(), 1);
        QCOMPARE(store.lastFinished(), made.last());
        const std::vector<JournalEntry> listed = store.entries();
        QCOMPARE(listed.size(), size_t(20));
        for (size_t k = 0; k < listed.size(); ++k)
            QCOMPARE(listed[k].path, made[qsizetype(k)]);
    }

    // Finished runs are kept 30 days, or the newest 50, whichever keeps more.
    void finishedRunsAreKeptThirtyDaysOrTheLastFifty_data() {
        QTest::addColumn<int>("runs");
        QTest::addColumn<int>("old"); // how many of the first are older than 30 days
        QTest::addColumn<int>("kept");
        QTest::newRow("all recent") << 55 << 0 << 55;
        QTest::newRow("the newest 50 kept however old") << 50 << 50 << 49;
        QTest::newRow("old past the newest 50 go") << 55 << 3 << 52;
    }
    void finishedRunsAreKeptThirtyDaysOrTheLastFifty() {
        QFETCH(int, runs);
        QFETCH(int, old);
        QFETCH(int, kept);
        makeMarked(m_folder, {"f0"});
        const JournalStore store(m_state);
        QStringList made;
        for (int k = 0; k < runs; ++k) {
            QCOMPARE(runJournaled(planIn(m_folder, {{"f" + QByteArray::number(k),
                                                     "f" + QByteArray::number(k + 1)}}),
                                  store)
                         .renamed(),
                     1);
            made << store.lastFinished();
            if (k < old) {
                const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 31 * 86400, 0}};
                QCOMPARE(
                    ::utimensat(AT_FDCWD, QFile::encodeName(made.last()).constData(), times, 0), 0);
            }
        }
        QCOMPARE(runJournaled(planIn(m_folder, {{"f" + QByteArray::number(runs), "g"}}), store)
                     .renamed(),
                 1);
        QCOMPARE(qsizetype(store.entries().size()), qsizetype(kept) + 1);
        for (int k = 0; k < runs; ++k)
            QCOMPARE(QFile::exists(made[k]), k >= runs + 1 - 50 || k >= old);
    }

    // No new run, and no undo, in a folder where a run was cut short.
    void refusedWhileARunWaitsForRecovery() {
        makeMarked(m_folder, {"a.jpg", "b.jpg"});
        const JournalStore store(m_state);
        QCOMPARE(runJournaled(planIn(m_folder, {{"b.jpg", "c.jpg"}}), store).renamed(), 1);
        {
            int error = 0;
            QVERIFY(RunJournal::create(m_state, planIn(m_folder, {{"a.jpg", "x.jpg"}}), error));
        }
        QCOMPARE(runJournaled(planIn(m_folder, {{"a.jpg", "y.jpg"}}), store).refusal,
                 RunReport::Refusal::Unfinished);
        QCOMPARE(undoLastRun(store).report.refusal, RunReport::Refusal::Unfinished);
        QCOMPARE(contents(m_folder).keys(), QList<QByteArray>({"a.jpg", "c.jpg"}));
    }

    void refusedWithoutAJournal() {
        makeMarked(m_folder, {"a.jpg"});
        QVERIFY(QFile(m_dir->path() + "/estado").open(QIODevice::WriteOnly)); // not a folder
        const RunReport r =
            runJournaled(planIn(m_folder, {{"a.jpg", "b.jpg"}}), JournalStore(m_state));
        QCOMPARE(r.refusal, RunReport::Refusal::JournalFailed);
        QCOMPARE(contents(m_folder).keys(), QList<QByteArray>({"a.jpg"}));
    }

    // Undo: the files still under their new names go back; one renamed or
    // removed since by someone else is left alone and named.
    void undoOfTheLastRun() {
        makeMarked(m_folder, {"f_1.jpg", "f_2.jpg", "f_3.jpg", "f_4.jpg", "f_5.jpg", "x.jpg"});
        const JournalStore store(m_state);
        const auto plan = planIn(m_folder, {{"f_1.jpg", "f_2.jpg"},
                                            {"f_2.jpg", "f_1.jpg"},
                                            {"f_3.jpg", "v_3.jpg"},
                                            {"f_4.jpg", "v_4.jpg"},
                                            {"f_5.jpg", "v_5.jpg"},
                                            {"x.jpg", "x.jpg"}});
        QCOMPARE(runJournaled(plan, store).renamed(), 6);
        QVERIFY(QFile::rename(m_folder + "/v_4.jpg", m_folder + "/mio.jpg"));
        makeMarked(m_folder, {"f_5.jpg"}); // someone else's file took an old name
        QVERIFY(QFile::remove(m_folder + "/v_5.jpg"));
        const UndoResult undo = undoLastRun(store);
        QVERIFY(undo.found);
        QCOMPARE(undo.report.refusal, RunReport::Refusal::None);
        QCOMPARE(undo.report.run.renamed(), 3);
        QCOMPARE(undo.report.leftAlone.size(), size_t(2));
        QCOMPARE(contents(m_folder), (QMap<QByteArray, QByteArray>{{"f_1.jpg", "f_1.jpg"},
                                                                   {"f_2.jpg", "f_2.jpg"},
                                                                   {"f_3.jpg", "f_3.jpg"},
                                                                   {"f_5.jpg", "f_5.jpg"},
                                                                   {"mio.jpg", "f_4.jpg"},
                                                                   {"x.jpg", "x.jpg"}}));
        QCOMPARE(store.lastFinished(), QString()); // undone once
        QVERIFY(!undoLastRun(store).found);
    }

    // After a crash someone renamed a file of the run: recovery moves the
    // others and leaves that one where it is.
    void recoveryLeavesAloneWhatWasRenamedSince() {
        makeMarked(m_folder, {"a", "b", "c"});
        const auto plan = planIn(m_folder, {{"a", "x"}, {"b", "y"}, {"c", "z"}});
        {
            int error = 0;
            const auto journal = RunJournal::create(m_state, plan, error);
            QVERIFY(QFile::rename(m_folder + "/a", m_folder + "/x"));   // done before the crash
            QVERIFY(QFile::rename(m_folder + "/b", m_folder + "/mio")); // someone else, after
        }
        int error = 0;
        const auto journal = RunJournal::open(JournalStore(m_state).unfinished().value(0), error);
        QVERIFY(journal);
        const RestoreReport r = recoverRun(*journal, RestoreTarget::OldNames);
        QCOMPARE(r.atTarget(), 2);
        QCOMPARE(r.leftAlone.size(), size_t(1));
        QCOMPARE(r.where.otherName(1), QByteArray("mio"));
        QCOMPARE(contents(m_folder),
                 (QMap<QByteArray, QByteArray>{{"a", "a"}, {"c", "c"}, {"mio", "b"}}));
        QCOMPARE(JournalStore(m_state).unfinished(), QStringList());
    }

    // The run killed at every system call in turn, before and after it, on
    // each kind of file system (exchange, a temporary name, link and unlink
    // when no rename can refuse to replace); recovery, either way, explains
    // every file: none left under two names, no temporary name. Then the
    // same on every file system FsRulesOps plays (exchange or not, rename
    // without replacing or not, hard links or not, letter case ignored or
    // not), with a plan of changes of case.
    void killedAtEveryStep_data() {
        QTest::addColumn<Fs>("fs");
        QTest::addColumn<bool>("played"); // by FsRulesOps, after `rules`, the case plan
        QTest::addColumn<FsRules>("rules");
        QTest::addColumn<bool>("afterCall");
        QTest::addColumn<int>("target");
        for (const bool after : {false, true}) {
            for (const int target : {int(RestoreTarget::NewNames), int(RestoreTarget::OldNames)}) {
                const char *when = after ? "after" : "before";
                const char *way = target ? "put back" : "finish";
                for (const Fs fs : {Fs::Exchange, Fs::Temporary, Fs::Links})
                    QTest::addRow("%s, killed %s the call, %s", fsName(fs), when, way)
                        << fs << false << FsRules() << after << target;
                for (const FsRules &rules : everyFsRules())
                    QTest::addRow("%s; killed %s the call, %s", rules.describe(), when, way)
                        << Fs::Exchange << true << rules << after << target;
            }
        }
    }
    void killedAtEveryStep() {
        QFETCH(Fs, fs);
        QFETCH(bool, played);
        QFETCH(FsRules, rules);
        QFETCH(bool, afterCall);
        QFETCH(int, target);
        const QList<QByteArray> &names = played ? kCaseNames : kCycleNames;
        // The file system, and the calls the run makes on it.
        struct Ops {
            FsRulesOps played;
            Killer killer;
        };
        const auto ops = [&](int killAt) {
            auto made = std::make_unique<Ops>(Ops{FsRulesOps(rules), Killer()});
            made->killer.fs = fs;
            made->killer.below = played ? &made->played : nullptr;
            made->killer.killAt = killAt;
            made->killer.afterCall = afterCall;
            return made;
        };
        for (int killAt = 1;; ++killAt) {
            removeNative(m_folder);
            QDir(m_state).removeRecursively();
            makeMarked(m_folder, names);
            const auto plan = planIn(m_folder, played ? kCasePlan : kCyclePlan);
            const auto before = contents(m_folder);
            const bool killed = killedInChild([&] {
                const auto dying = ops(killAt);
                RunOptions options;
                options.ops = &dying->killer;
                runJournaled(plan, JournalStore(m_state), options);
            });
            const QStringList pending = JournalStore(m_state).unfinished();
            if (!killed) { // the run got to its end before the call numbered killAt
                QCOMPARE(pending.size(), 0);
                QVERIFY(killAt > 3);
                checkRestored(plan, before, m_folder, RestoreTarget::NewNames);
                break;
            }
            QCOMPARE(pending.size(), 1);
            int error = 0;
            const auto journal = RunJournal::open(pending[0], error);
            QVERIFY(journal);
            const auto sameFs = ops(0); // recovery on the same file system, never killed
            RunOptions options;
            options.ops = &sameFs->killer;
            const RestoreReport r = recoverRun(*journal, RestoreTarget(target), options);
            QCOMPARE(r.refusal, RunReport::Refusal::None);
            QCOMPARE(r.atTarget(), plan.size());
            QVERIFY(r.secondNamesLeft.empty());
            checkRestored(plan, before, m_folder, RestoreTarget(target));
            QCOMPARE(JournalStore(m_state).unfinished(), QStringList());
            // Finished by recovery it is the folder's last run, to undo.
            if (RestoreTarget(target) == RestoreTarget::NewNames) {
                QCOMPARE(r.journal, RestoreReport::Journal::KeptFinished);
                QCOMPARE(JournalStore(m_state).lastFinished(), journal->path());
            } else {
                QCOMPARE(r.journal, RestoreReport::Journal::Removed);
                QVERIFY(!QFile::exists(journal->path()));
            }
        }
    }

    // A folder that goes away mid-run (a card pulled out, a share dropped,
    // the folder removed) stops the run at once: no call is made past the
    // one that showed it, every step not done is left as it was, and the
    // journal stays unfinished; once the folder is back, recovery either way
    // brings every file to its old or its new name.
    void aFolderGoneMidRunStopsIt_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("removed"); // the folder really removed, its files set aside
        QTest::addColumn<FsRules>("rules");
        FsRules exchange, temporary, caseIgnored;
        temporary.exchange = false;
        caseIgnored.exchange = caseIgnored.links = false;
        caseIgnored.caseInsensitive = true;
        for (const auto &[name, rules] :
             {std::pair{"exchange", exchange}, std::pair{"no exchange", temporary},
              std::pair{"exFAT", caseIgnored}}) {
            QTest::addRow("EIO, %s", name) << EIO << false << rules;
            QTest::addRow("ENOTCONN, %s", name) << ENOTCONN << false << rules;
            QTest::addRow("ECONNABORTED, %s", name) << ECONNABORTED << false << rules;
            QTest::addRow("ESTALE, %s", name) << ESTALE << false << rules;
            QTest::addRow("ENOENT of the folder, %s", name) << ENOENT << false << rules;
            QTest::addRow("folder removed, %s", name) << ENOENT << true << rules;
        }
    }
    void aFolderGoneMidRunStopsIt() {
        QFETCH(int, error);
        QFETCH(bool, removed);
        QFETCH(FsRules, rules);
        const QString aside = m_dir->path() + "/aparte";
        for (int at = 1;; ++at) {
            QDir(aside).removeRecursively();
            QDir().mkpath(m_folder);
            removeNative(m_folder);
            QDir(m_state).removeRecursively();
            makeMarked(m_folder, kCaseNames);
            const auto plan = planIn(m_folder, kCasePlan);
            const auto before = contents(m_folder);
            FsRulesOps played(rules);
            Unplugged ops(played, error, at);
            if (removed) {
                ops.folder = m_folder;
                ops.aside = aside;
            }
            RunOptions options;
            options.ops = &ops;
            const JournalStore store(m_state);
            const RunReport r = runJournaled(plan, store, options);
            if (ops.calls < at) { // the run ended before the call numbered `at`
                QCOMPARE(r.unavailable, 0);
                QVERIFY(at > 3);
                break;
            }
            const QByteArray row = QByteArray::number(at);
            QVERIFY2(r.unavailable == error, row);
            QVERIFY2(ops.after() <= 1, row); // the folder's own lookup, for ENOENT
            QVERIFY(!r.cancelled);
            // Nothing done past that call: each file where the report says.
            const auto after = contents(removed ? aside : m_folder);
            QCOMPARE(after.size(), before.size());
            for (qsizetype i = 0; i < plan.size(); ++i) {
                const StepOutcome &o = r.outcomes[size_t(i)];
                const QByteArray from = plan.from(i).toByteArray(), to = plan.to(i).toByteArray();
                if (o.state == StepState::Renamed)
                    QVERIFY2(after.value(to) == before[from], row);
                else if (o.state == StepState::LeftAsItWas)
                    QVERIFY2(after.value(from) == before[from], row);
            }
            const std::vector<JournalEntry> journals = store.entries();
            QCOMPARE(journals.size(), size_t(1));
            QVERIFY(!journals[0].finished);
            if (removed)
                continue; // back, it is another folder: that is for recovery by the files' own
                          // identity

            // The card is back.
            int openError = 0;
            const auto journal = RunJournal::open(store.unfinished().value(0), openError);
            QVERIFY(journal);
            FsRulesOps working(rules);
            RunOptions recovery;
            recovery.ops = &working;
            const auto target = at % 2 ? RestoreTarget::NewNames : RestoreTarget::OldNames;
            const RestoreReport restored = recoverRun(*journal, target, recovery);
            QCOMPARE(restored.refusal, RunReport::Refusal::None);
            QCOMPARE(restored.atTarget(), plan.size());
            checkRestored(plan, before, m_folder, target);
        }
    }

    // Recovery itself killed at every system call, after a run cut short
    // halfway; the next recovery still explains every file.
    void recoveryKilledAtEveryStep_data() {
        QTest::addColumn<Fs>("fs");
        QTest::addColumn<int>("target");
        for (const Fs fs : {Fs::Exchange, Fs::Temporary, Fs::Links})
            for (const int target : {int(RestoreTarget::NewNames), int(RestoreTarget::OldNames)})
                QTest::addRow("%s, %s", fsName(fs), target ? "put back" : "finish") << fs << target;
    }
    void recoveryKilledAtEveryStep() {
        QFETCH(Fs, fs);
        QFETCH(int, target);
        // How many calls a whole run makes here, to cut the next one halfway.
        int calls = 0;
        {
            makeMarked(m_folder, kCycleNames);
            Killer counting;
            counting.fs = fs;
            RunOptions options;
            options.ops = &counting;
            runJournaled(planIn(m_folder, kCyclePlan), JournalStore(m_state), options);
            calls = counting.count();
        }
        for (int killAt = 1;; ++killAt) {
            removeNative(m_folder);
            QDir(m_state).removeRecursively();
            makeMarked(m_folder, kCycleNames);
            const auto plan = planIn(m_folder, kCyclePlan);
            const auto before = contents(m_folder);
            QVERIFY(runKilledAt(plan, calls / 2 + 1, fs));
            const bool killed = killedInChild([&] {
                int error = 0;
                const auto journal =
                    RunJournal::open(JournalStore(m_state).unfinished().value(0), error);
                Killer ops;
                ops.killAt = killAt;
                ops.fs = fs;
                RunOptions options;
                options.ops = &ops;
                if (journal)
                    recoverRun(*journal, RestoreTarget(target), options);
            });
            if (!killed)
                break;
            const QStringList pending = JournalStore(m_state).unfinished();
            QCOMPARE(pending.size(), 1);
            int error = 0;
            const auto journal = RunJournal::open(pending[0], error);
            QVERIFY(journal);
            Killer sameFs;
            sameFs.fs = fs;
            RunOptions options;
            options.ops = &sameFs;
            const RestoreReport r = recoverRun(*journal, RestoreTarget(target), options);
            QCOMPARE(r.refusal, RunReport::Refusal::None);
            QCOMPARE(r.atTarget(), plan.size());
            checkRestored(plan, before, m_folder, RestoreTarget(target));
        }
    }

    // One run per folder at a time, in one process or two: a second waits
    // a moment, then is refused; it never acts on what the first moved.
    void aHeldFolderIsBusy() {
        makeMarked(m_folder, {"a", "b"});
        JournalStore store(m_state);
        store.setLockWaitMs(100);
        int error = 0;
        const auto live = RunJournal::create(m_state, planIn(m_folder, {{"a", "x"}}), error);
        QVERIFY(live);
        QCOMPARE(runJournaled(planIn(m_folder, {{"b", "y"}}), store).refusal,
                 RunReport::Refusal::Busy);
        // The folder itself is held: a run that keeps its journals elsewhere
        // (another user's) is refused all the same.
        JournalStore elsewhere(m_dir->path() + "/otro/tovimar");
        elsewhere.setLockWaitMs(100);
        QCOMPARE(runJournaled(planIn(m_folder, {{"b", "y"}}), elsewhere).refusal,
                 RunReport::Refusal::Busy);
        QCOMPARE(undoLastRunIn(store, m_folder).found, false); // nothing finished here
        QVERIFY(!RunJournal::open(store, live->path(), error));
        QCOMPARE(error, EWOULDBLOCK);
        QCOMPARE(store.forget(live->path()), EWOULDBLOCK);
        QVERIFY(store.unfinished().isEmpty()); // a live run is not offered
        QCOMPARE(store.entries().at(0).live, true);
        QCOMPARE(contents(m_folder).keys(), QList<QByteArray>({"a", "b"}));
    }

    void twoRunsAtOnceInOneProcess() {
        QList<QByteArray> names;
        for (int i = 1; i <= 2000; ++i)
            names << childName(i);
        makeMarked(m_folder, names);
        const auto before = contents(m_folder);
        const JournalStore store(m_state);
        RenamePlan plan = permutedPlan(m_folder, 7, 2000);
        plan.generation = store.generationAt(m_folder).forListingOf(plan.folderId);
        RunReport first, second;
        std::thread a([&] { first = runJournaled(plan, store); });
        std::thread b([&] { second = runJournaled(plan, store); });
        a.join();
        b.join();
        const RunReport &done = first.refusal == RunReport::Refusal::None ? first : second;
        const RunReport &refused = &done == &first ? second : first;
        QCOMPARE(done.refusal, RunReport::Refusal::None);
        QCOMPARE(done.renamed(), 2000);
        QVERIFY2(refused.refusal == RunReport::Refusal::Busy ||
                     refused.refusal == RunReport::Refusal::Stale,
                 QByteArray::number(int(refused.refusal)).constData());
        checkRestored(plan, before, m_folder, RestoreTarget::NewNames);
    }

    // Two programs started together on one folder: one renames, the other
    // says the folder was busy; every file was renamed once.
    void twoProcessesOnOneFolder_data() {
        QTest::addColumn<QString>("fs");
        QTest::addColumn<bool>("twoStates"); // each keeps its journals in a state folder of its own
        QTest::newRow("exchange") << "exchange" << false;
        QTest::newRow("link and unlink") << "links" << false;
        QTest::newRow("two users' state folders") << "slow" << true;
    }
    void twoProcessesOnOneFolder() {
        QFETCH(QString, fs);
        QFETCH(bool, twoStates);
        const int files = 3000;
        QList<QByteArray> names;
        for (int i = 1; i <= files; ++i)
            names << childName(i);
        makeMarked(m_folder, names);
        const auto before = contents(m_folder);
        const RenamePlan plan = permutedPlan(m_folder, 11, files);
        QProcess children[2];
        for (QProcess &child : children) {
            const QString state =
                twoStates ? m_state + QString::number(&child - children) : m_state;
            child.start(QStringLiteral(RENAME_CHILD),
                        {m_folder, state, "11", fs, QString::number(files), "go"});
            QVERIFY(child.waitForStarted());
            QVERIFY(child.waitForReadyRead(30000)); // its plan made
        }
        for (QProcess &child : children)
            child.write("go\n");
        for (QProcess &child : children) // now, not once the other has finished
            QVERIFY(child.waitForBytesWritten(10000));
        QList<int> codes;
        for (QProcess &child : children) {
            QVERIFY(child.waitForFinished(60000));
            codes << child.exitCode();
            if (child.exitCode() == 1)
                qWarning("%s", child.readAllStandardError().constData());
        }
        std::sort(codes.begin(), codes.end());
        QCOMPARE(codes, QList<int>({0, 3}));
        checkRestored(plan, before, m_folder, RestoreTarget::NewNames);
    }

    // A listing made before another run changed the folder is never used;
    // the window's own undo hands back the generation its table can go on with.
    void aListingMadeBeforeAnotherRunIsStale() {
        makeMarked(m_folder, {"a.jpg", "b.jpg", "c.jpg"});
        const JournalStore store(m_state);
        const auto listed = [&] {
            const auto generation = store.generationAt(m_folder);
            platform::FileList list;
            list.setFolder(m_folder);
            list.setPattern("*.jpg");
            auto table = std::make_shared<FileTable>();
            if (list.refresh() && table->fill(list)) {
                table->setFacts(readFileFacts(list));
                table->setGeneration(generation.forListingOf(table->folderId()));
            }
            return table;
        };
        NamingOptions options;
        options.baseName = QStringLiteral("v");
        options.extension = "jpg";
        const auto table = listed();
        const RenamePlan plan =
            planRun(*table, NamePattern(options, numbering(1, 3)), *table->facts());
        // Another run, as another window would make it, between listing and run.
        const RunReport other = runJournaled(planIn(m_folder, {{"c.jpg", "v_1.jpg"}}), store);
        QCOMPARE(other.renamed(), 1);
        QCOMPARE(other.generation, store.generation(plan.folderId));
        QCOMPARE(runJournaled(plan, store).refusal, RunReport::Refusal::Stale);
        QCOMPARE(contents(m_folder).keys(), QList<QByteArray>({"a.jpg", "b.jpg", "v_1.jpg"}));
        // The undo says the generation after it: a table kept current takes it.
        const auto fresh = listed();
        const UndoResult undo = undoLastRunIn(store, m_folder);
        QCOMPARE(undo.report.generationBefore, *fresh->generation());
        QVERIFY(undo.report.generation != undo.report.generationBefore);
        fresh->setRows(fresh->rowsRenamed([](qsizetype row, platform::NameStore &names)
                                              -> std::optional<platform::NameStore::Id> {
            return row == 2 ? std::optional(names.add("c.jpg")) : std::nullopt;
        }));
        fresh->setGeneration(undo.report.generation);
        const RunReport again = runJournaled(
            planRun(*fresh, NamePattern(options, numbering(1, 3)), *fresh->facts()), store);
        QCOMPARE(again.refusal, RunReport::Refusal::None);
        QCOMPARE(contents(m_folder).keys(), QList<QByteArray>({"v_1.jpg", "v_2.jpg", "v_3.jpg"}));
    }

    // Bookkeeping that fails is told as what it is: a refused run leaves no
    // journal recovery would act on; a run that cannot be marked finished
    // says so and stays to be recovered or undone.
    void bookkeepingFailures_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("name"); // the name it acts on contains this
        QTest::addColumn<int>("refusal");
        QTest::addColumn<bool>("finishReported");
        QTest::addColumn<bool>("undoable");
        const int none = int(RunReport::Refusal::None);
        const int failed = int(RunReport::Refusal::JournalFailed);
        QTest::newRow("state folder not made") << "makeFolder"
                                               << "estado" << failed << false << false;
        QTest::newRow("folder lock not taken") << "lock"
                                               << "_" << failed << false << false;
        QTest::newRow("journal not written") << "write"
                                             << ".tmp" << failed << false << false;
        QTest::newRow("journal not flushed") << "sync"
                                             << ".tmp" << failed << false << false;
        QTest::newRow("journal not put in place") << "rename"
                                                  << ".journal" << failed << false << false;
        QTest::newRow("state folder not flushed") << "sync"
                                                  << "tovimar" << failed << false << false;
        QTest::newRow("state folder not flushed, journal not removed")
            << "sync+unlink"
            << "tovimar" << failed << false << false;
        QTest::newRow("finish not written") << "write"
                                            << "DONE" << none << true << false;
        QTest::newRow("not renamed finished") << "rename"
                                              << ".done" << none << true << true;
    }
    void bookkeepingFailures() {
        QFETCH(QString, call);
        QFETCH(QString, name);
        QFETCH(int, refusal);
        QFETCH(bool, finishReported);
        QFETCH(bool, undoable);
        makeMarked(m_folder, {"a", "b"});
        FailingStateFiles failing;
        failing.failIf = [&](const char *c, const QByteArray &on, QByteArrayView data) {
            const QByteArray what = name.toUtf8();
            if (what == "DONE")
                return QByteArray(c) == "write" && data.size() == 16 && data.startsWith("ENOD")
                           ? EIO
                           : 0;
            const bool named = on.contains(what);
            if (call == "sync+unlink")
                return (QByteArray(c) == "sync" && on.endsWith(what)) ||
                               (QByteArray(c) == "unlink" && on.endsWith(".journal"))
                           ? EIO
                           : 0;
            if (call == "sync" && what == "tovimar")
                return QByteArray(c) == "sync" && on.endsWith(what) ? EIO : 0;
            return QByteArray(c) == call.toUtf8() && named ? EIO : 0;
        };
        const JournalStore store(m_state, &failing);
        const RunReport r = runJournaled(planIn(m_folder, {{"a", "x"}, {"b", "y"}}), store);
        QCOMPARE(int(r.refusal), refusal);
        QCOMPARE(r.finishError != 0, finishReported);
        const JournalStore plain(m_state);
        if (refusal != int(RunReport::Refusal::None)) {
            QCOMPARE(r.refusalError, EIO);
            QCOMPARE(contents(m_folder).keys(), QList<QByteArray>({"a", "b"}));
            // Nothing for recovery to offer, and the next run goes ahead.
            QCOMPARE(plain.unfinished(), QStringList());
            QVERIFY(plain.entries().empty());
            QCOMPARE(runJournaled(planIn(m_folder, {{"a", "x"}}), plain).refusal,
                     RunReport::Refusal::None);
            return;
        }
        QCOMPARE(contents(m_folder).keys(), QList<QByteArray>({"x", "y"}));
        // Still there: to finish by recovery, or to undo.
        if (undoable) {
            QVERIFY(plain.unfinished().isEmpty());
            const UndoResult undo = undoLastRunIn(plain, m_folder);
            QCOMPARE(undo.report.refusal, RunReport::Refusal::None);
            QCOMPARE(undo.report.run.renamed(), 2);
        } else {
            QCOMPARE(plain.unfinished().size(), 1);
            int error = 0;
            const auto journal = RunJournal::open(plain.unfinished()[0], error);
            QVERIFY(journal);
            QCOMPARE(recoverRun(*journal, RestoreTarget::OldNames).atTarget(), 2);
        }
        QCOMPARE(contents(m_folder).keys(), QList<QByteArray>({"a", "b"}));
    }

    // A run finished by recovery is the folder's last run: the undo takes
    // it, says which it took, and only then the one before.
    void undoOfARunFinishedByRecovery() {
        makeMarked(m_folder, {"a", "b", "c"});
        const JournalStore store(m_state);
        QCOMPARE(runJournaled(planIn(m_folder, {{"c", "z"}}), store).renamed(), 1);
        const QString first = store.lastFinished();
        {
            int error = 0;
            const auto cut =
                RunJournal::create(m_state, planIn(m_folder, {{"a", "x"}, {"b", "y"}}), error);
            QVERIFY(QFile::rename(m_folder + "/a", m_folder + "/x"));
        }
        int error = 0;
        auto journal = RunJournal::open(store.unfinished().value(0), error);
        QVERIFY(journal);
        QCOMPARE(recoverRun(*journal, RestoreTarget::NewNames).atTarget(), 2);
        const QString recovered = journal->path();
        journal.reset(); // the folder held until then
        QCOMPARE(store.lastFinishedIn(platform::FolderHandle(m_folder).id()), recovered);
        QVERIFY(recovered != first);

        UndoResult undo = undoLastRunIn(store, m_folder);
        QCOMPARE(undo.journal, recovered);
        QCOMPARE(undo.files, 2);
        QCOMPARE(undo.folder, m_folder);
        QVERIFY(undo.createdMsecs > 0);
        QCOMPARE(undo.report.run.renamed(), 2);
        QCOMPARE(contents(m_folder).keys(), QList<QByteArray>({"a", "b", "z"}));
        undo = undoLastRun(store);
        QCOMPARE(undo.journal, first);
        QCOMPARE(undo.files, 1);
        QCOMPARE(contents(m_folder).keys(), QList<QByteArray>({"a", "b", "c"}));
        QVERIFY(!undoLastRun(store).found);
    }

    // The undo of one run by its journal: never silently another run.
    void undoOfAnOlderRunIsRefused() {
        makeMarked(m_folder, {"a"});
        const JournalStore store(m_state);
        QCOMPARE(runJournaled(planIn(m_folder, {{"a", "b"}}), store).renamed(), 1);
        const QString older = store.lastFinished();
        QCOMPARE(runJournaled(planIn(m_folder, {{"b", "c"}}), store).renamed(), 1);
        QCOMPARE(undoRun(store, older).report.refusal, RunReport::Refusal::Stale);
        QCOMPARE(contents(m_folder).keys(), QList<QByteArray>({"c"}));
    }

    // An undo that leaves a file where it did not promise keeps its journal
    // and says so: undoable again once the way is clear, or recovered.
    void undoKeepsItsJournalWhenAFileIsLeft() {
        makeMarked(m_folder, {"a", "b"});
        const JournalStore store(m_state);
        QCOMPARE(runJournaled(planIn(m_folder, {{"a", "x"}, {"b", "y"}}), store).renamed(), 2);
        makeMarked(m_folder, {"a"}); // someone else's file took an old name
        UndoResult undo = undoLastRun(store);
        QCOMPARE(undo.report.run.renamed(), 1);
        QCOMPARE(undo.report.journal, RestoreReport::Journal::KeptFinished);
        QVERIFY(QFile::remove(m_folder + "/a"));
        undo = undoLastRun(store);
        QCOMPARE(undo.report.alreadyThere, 1);
        QCOMPARE(undo.report.run.renamed(), 1);
        QCOMPARE(undo.report.journal, RestoreReport::Journal::Removed);
        QCOMPARE(contents(m_folder), (QMap<QByteArray, QByteArray>{{"a", "a"}, {"b", "b"}}));

        // Left under two names on a file system of links: kept to be recovered.
        QCOMPARE(runJournaled(planIn(m_folder, {{"a", "x"}}), store).renamed(), 1);
        Killer links;
        links.fs = Fs::Links;
        links.failIf = [](const char *call, const QByteArray &, const QByteArray &, unsigned) {
            return QByteArray(call) == "unlinkat" ? EIO : 0;
        };
        RunOptions options;
        options.ops = &links;
        undo = undoLastRun(store, options);
        QCOMPARE(undo.report.journal, RestoreReport::Journal::KeptUnfinished);
        QCOMPARE(store.unfinished().size(), 1);
        int error = 0;
        const auto journal = RunJournal::open(store.unfinished()[0], error);
        QVERIFY(journal);
        QVERIFY(journal->linksUsed());
        const RestoreReport r = recoverRun(*journal, finishTarget(*journal));
        QCOMPARE(r.secondNamesRemoved, 1);
        QCOMPARE(r.journal, RestoreReport::Journal::Removed);
        QCOMPARE(contents(m_folder), (QMap<QByteArray, QByteArray>{{"a", "a"}, {"b", "b"}}));
    }

    // Two names of one file, both of the run (hard links of the user's),
    // on a file system of links: a run cut short keeps both names.
    void hardLinksInTheRunKeepBothNames() {
        makeMarked(m_folder, {"a"});
        QCOMPARE(::link(QFile::encodeName(m_folder + "/a").constData(),
                        QFile::encodeName(m_folder + "/b").constData()),
                 0);
        const auto plan = planIn(m_folder, {{"a", "x"}, {"b", "y"}});
        // Killed after the first file moved, before the second.
        QVERIFY(runKilledAt(plan, 3, Fs::Links));
        int error = 0;
        const auto journal = RunJournal::open(JournalStore(m_state).unfinished().value(0), error);
        QVERIFY(journal);
        QVERIFY(journal->linksUsed());
        const RestoreReport r = recoverRun(*journal, RestoreTarget::NewNames);
        QCOMPARE(r.secondNamesRemoved, 0);
        QCOMPARE(contents(m_folder).keys(), QList<QByteArray>({"x", "y"}));
    }

    // A file that has two of the run's names without the journal showing
    // the run made links is someone's own hard link: left as it is.
    void aHardLinkOfTheUsersIsLeftAlone() {
        makeMarked(m_folder, {"a"});
        const auto plan = planIn(m_folder, {{"a", "b"}});
        {
            int error = 0;
            const auto cut = RunJournal::create(m_state, plan, error);
            QCOMPARE(::link(QFile::encodeName(m_folder + "/a").constData(),
                            QFile::encodeName(m_folder + "/b").constData()),
                     0);
        }
        int error = 0;
        const auto journal = RunJournal::open(JournalStore(m_state).unfinished().value(0), error);
        QVERIFY(journal);
        const RestoreReport r = recoverRun(*journal, RestoreTarget::NewNames);
        QCOMPARE(r.secondNamesLeft.size(), size_t(1));
        QCOMPARE(r.journal, RestoreReport::Journal::KeptUnfinished);
        QCOMPARE(contents(m_folder).keys(), QList<QByteArray>({"a", "b"}));
    }

    // A symbolic link of the type is renamed as itself, known by its own
    // inode: undo and recovery find it, two links never mixed up.
    void symbolicLinksAreRenamedAsThemselves() {
        const QString targets = m_dir->path() + "/destinos";
        QDir().mkpath(targets);
        makeMarked(targets, {"x.dat", "y.dat"});
        QVERIFY(QFile::link(targets + "/x.dat", m_folder + "/a.jpg"));
        QVERIFY(QFile::link(targets + "/y.dat", m_folder + "/b.jpg"));
        makeMarked(m_folder, {"c.jpg"});
        platform::FileList list;
        list.setFolder(m_folder);
        list.setPattern("*.jpg");
        QVERIFY(list.refresh());
        FileTable table;
        QVERIFY(table.fill(list));
        table.setFacts(readFileFacts(list));
        table.sort(FileOrder::NameDescending); // c, b, a
        NamingOptions options;
        options.baseName = QStringLiteral("v");
        options.extension = "jpg";
        const JournalStore store(m_state);
        QCOMPARE(runJournaled(planRun(table, NamePattern(options, numbering(1, 3)), *table.facts()),
                              store)
                     .renamed(),
                 3);
        QCOMPARE(QFile::symLinkTarget(m_folder + "/v_2.jpg"), targets + "/y.dat");
        QCOMPARE(QFile::symLinkTarget(m_folder + "/v_3.jpg"), targets + "/x.dat");
        const UndoResult undo = undoLastRun(store);
        QCOMPARE(undo.report.run.renamed(), 3);
        QVERIFY(undo.report.leftAlone.empty());
        QCOMPARE(QFile::symLinkTarget(m_folder + "/a.jpg"), targets + "/x.dat");
        QCOMPARE(QFile::symLinkTarget(m_folder + "/b.jpg"), targets + "/y.dat");
        QCOMPARE(contents(targets).keys(), QList<QByteArray>({"x.dat", "y.dat"}));
    }

    // A file that took a run's file's inode number after it was gone is not
    // that file: its birth time differs, and it is left where it is, not
    // counted as undone, whether it is under the run's new name (the undo
    // would move it) or already under the old one (the undo would not).
    void aReusedInodeIsNotTheRunsFile_data() {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::newRow("under the new name") << QByteArray("x") << QByteArray("a");
        QTest::newRow("under the old name") << QByteArray("a") << QByteArray("y");
    }
    void aReusedInodeIsNotTheRunsFile() {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        makeMarked(m_folder, {"a"});
        const platform::FolderHandle dir(m_folder);
        const auto facts = platform::fileFacts(dir.fd(), "a");
        if (!facts || facts->birth == 0)
            QSKIP("this file system keeps no birth time");
        RenamePlan plan;
        plan.folder = m_folder;
        plan.folderId = dir.id();
        plan.folderBirth = dir.birth(); // the folder is the run's: only its file is not
        plan.add(from, to, facts->inode, facts->birth + 1); // "a" is another file now
        const JournalStore store(m_state);
        {
            int error = 0;
            const auto j = RunJournal::create(m_state, plan, error);
            QVERIFY(j);
            QCOMPARE(j->markFinished(), 0);
        }
        const UndoResult undo = undoLastRun(store);
        QCOMPARE(undo.report.run.renamed(), 0);
        QCOMPARE(undo.report.alreadyThere, 0);
        QCOMPARE(undo.report.leftAlone.size(), size_t(1));
        QCOMPARE(contents(m_folder).keys(), QList<QByteArray>({"a"}));
    }

    // A run cut short on a card that is then taken out and put back: the
    // folder and every file numbered anew. Its files are all there with
    // their size and modification time, so the run is told as in a folder
    // mounted again; nothing is done there before the user's word, and then
    // both ways work from wherever the kill left the files. With one file
    // changed meanwhile the folder is not the run's: nothing is touched. One
    // file the card lost whole (under none of its names) is left alone, and
    // the others go where they were asked.
    void killedThenRemounted_data() {
        QTest::addColumn<Fs>("fs");
        QTest::addColumn<int>("target");
        QTest::addColumn<Meanwhile>("meanwhile");
        for (const Fs fs : {Fs::Exchange, Fs::Temporary})
            for (const int target : {int(RestoreTarget::NewNames), int(RestoreTarget::OldNames)})
                QTest::addRow("%s, %s", fsName(fs), target ? "put back" : "finish")
                    << fs << target << Meanwhile::Nothing;
        QTest::newRow("a file changed meanwhile")
            << Fs::Temporary << int(RestoreTarget::NewNames) << Meanwhile::FileChanged;
        for (const int target : {int(RestoreTarget::NewNames), int(RestoreTarget::OldNames)})
            QTest::addRow("a file the card lost, %s", target ? "put back" : "finish")
                << Fs::Temporary << target << Meanwhile::FileLost;
    }
    void killedThenRemounted() {
        QFETCH(Fs, fs);
        QFETCH(int, target);
        QFETCH(Meanwhile, meanwhile);
        const bool changed = meanwhile == Meanwhile::FileChanged;
        for (int killAt = 1;; ++killAt) {
            removeNative(m_folder);
            QDir(m_state).removeRecursively();
            QDir().mkpath(m_folder);
            makeMarked(m_folder, kCycleNames);
            spreadTimes(m_folder, kCycleNames);
            const auto plan = planIn(m_folder, kCyclePlan);
            const auto before = contents(m_folder);
            const bool killed = runKilledAt(plan, killAt, fs);
            if (!killed)
                break;
            remount(m_folder);
            const QByteArray base = QFile::encodeName(m_folder) + "/";
            if (changed) {
                const QByteArray any = base + "g";
                const QByteArray other = base + "f";
                const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
                QCOMPARE(
                    ::utimensat(AT_FDCWD,
                                (QFile::exists(QFile::decodeName(any)) ? any : other).constData(),
                                times, 0),
                    0);
            }
            // The file first named "a" (in a cycle), under whatever name
            // the kill left it.
            const QByteArray lost = contents(m_folder).key(before.value("a"));
            if (meanwhile == Meanwhile::FileLost)
                QCOMPARE(::unlink((base + lost).constData()), 0);
            const auto remounted = contents(m_folder);
            const JournalStore store(m_state);
            const std::vector<JournalEntry> all = store.entries();
            QCOMPARE(all.size(), size_t(1));
            QCOMPARE(all[0].state,
                     changed ? JournalEntry::State::FolderChanged : JournalEntry::State::Remounted);
            int error = 0;
            const auto journal = RunJournal::open(store, all[0].path, error);
            QVERIFY(journal);
            // Never acted on without the word.
            QCOMPARE(recoverRun(*journal, RestoreTarget(target)).refusal,
                     changed ? RunReport::Refusal::NotTheRunsFolder
                             : RunReport::Refusal::FolderRemounted);
            QCOMPARE(contents(m_folder), remounted);
            RunPlace place = findRun(*journal);
            if (changed) {
                QCOMPARE(place.folder.kind, RunFolder::Kind::NotHere);
                QCOMPARE(followRun(*journal, store, place, error),
                         RunReport::Refusal::NotTheRunsFolder);
                QCOMPARE(contents(m_folder), remounted);
                return;
            }
            QCOMPARE(place.folder.kind, RunFolder::Kind::Remounted);
            QCOMPARE(followRun(*journal, store, place, error), RunReport::Refusal::None);
            QCOMPARE(journal->plan().folderId, platform::FolderHandle(m_folder).id());
            Killer sameFs;
            sameFs.fs = fs;
            RunOptions options;
            options.ops = &sameFs;
            const RestoreReport r = recoverRun(*journal, RestoreTarget(target), options);
            QCOMPARE(r.refusal, RunReport::Refusal::None);
            if (meanwhile == Meanwhile::FileLost) {
                QCOMPARE(r.atTarget(), plan.size() - 1);
                QCOMPARE(r.leftAlone.size(), size_t(1));
                QCOMPARE(r.leftAlone.front().first, qsizetype(0)); // a -> b
                const auto after = contents(m_folder);
                QCOMPARE(after.size(), before.size() - 1);
                for (qsizetype i = 1; i < plan.size(); ++i) {
                    const QByteArray want = RestoreTarget(target) == RestoreTarget::NewNames
                                                ? plan.to(i).toByteArray()
                                                : plan.from(i).toByteArray();
                    QVERIFY2(after.value(want) == before.value(plan.from(i).toByteArray()),
                             want.constData());
                }
            } else {
                QCOMPARE(r.atTarget(), plan.size());
                checkRestored(plan, before, m_folder, RestoreTarget(target));
            }
            // One journal, the folder's own now: the old one went.
            QCOMPARE(store.unfinished(), QStringList());
            const std::vector<JournalEntry> after = store.entries();
            QCOMPARE(after.size(), size_t(RestoreTarget(target) == RestoreTarget::NewNames));
        }
    }

    // A card whose file system numbers files anew at each mount (FUSE, FAT)
    // and, as fusefat does, stamps a renamed file with the time of the
    // rename: within the mount the run was made on, the record of its moves
    // and the names in the folder tell the files apart, and the run is
    // recovered; once mounted again, the same with their sizes, at the
    // user's word.
    void numbersThatDoNotLastHoldWithinTheMount_data() {
        QTest::addColumn<bool>("sameMount");
        QTest::newRow("the same mount") << true;
        QTest::newRow("mounted again") << false;
    }
    void numbersThatDoNotLastHoldWithinTheMount() {
        QFETCH(bool, sameMount);
        makeMarked(m_folder, kCycleNames);
        spreadTimes(m_folder, kCycleNames);
        RenamePlan plan = planIn(m_folder, kCyclePlan);
        if (plan.folderMount == 0)
            QSKIP("this kernel does not tell mounts apart");
        plan.traits.stableInodes = false;
        if (!sameMount)
            plan.folderMount += 1;
        const auto before = contents(m_folder);
        QVERIFY(runKilledAt(plan, 4, Fs::Temporary));
        // Every file the run touched carries the time it was renamed at.
        const QByteArray base = QFile::encodeName(m_folder);
        for (const QByteArray &name : contents(m_folder).keys())
            if (!before.contains(name) || before.value(name) != contents(m_folder).value(name))
                QCOMPARE(::utimensat(AT_FDCWD, (base + "/" + name).constData(), nullptr, 0), 0);
        const auto cut = contents(m_folder);
        const JournalStore store(m_state);
        int error = 0;
        const auto journal = RunJournal::open(store, store.unfinished().value(0), error);
        QVERIFY(journal);
        if (!sameMount) {
            QCOMPARE(recoverRun(*journal, RestoreTarget::NewNames).refusal,
                     RunReport::Refusal::FolderRemounted);
            QCOMPARE(contents(m_folder), cut);
            RunPlace place = findRun(*journal);
            QCOMPARE(place.folder.by, MatchBy::Size);
            QCOMPARE(followRun(*journal, store, place, error), RunReport::Refusal::None);
        }
        const RestoreReport r = recoverRun(*journal, RestoreTarget::NewNames);
        QCOMPARE(r.refusal, RunReport::Refusal::None);
        checkRestored(plan, before, m_folder, RestoreTarget::NewNames);
    }

    // A folder moved or renamed after a kill, on the same disk (its inode
    // goes with it) or copied to another place (new numbers): its run is
    // recovered at its new path, and its journal says that path from then on.
    void killedThenMoved_data() {
        QTest::addColumn<bool>("copied");
        QTest::newRow("renamed") << false;
        QTest::newRow("copied elsewhere") << true;
    }
    void killedThenMoved() {
        QFETCH(bool, copied);
        makeMarked(m_folder, kCycleNames);
        spreadTimes(m_folder, kCycleNames);
        const auto plan = planIn(m_folder, kCyclePlan);
        const auto before = contents(m_folder);
        QVERIFY(runKilledAt(plan, 4, Fs::Temporary));
        const QString moved = m_dir->path() + "/fotos del viaje";
        if (copied)
            remount(m_folder, moved);
        else
            QVERIFY(QDir().rename(m_folder, moved));
        const JournalStore store(m_state);
        QCOMPARE(store.entries().at(0).state, JournalEntry::State::FolderGone);
        int error = 0;
        const std::vector<JournalEntry> here = store.entriesOf(moved, error);
        QCOMPARE(here.size(), size_t(1));
        QCOMPARE(here[0].state, copied ? JournalEntry::State::Moved
                                       : JournalEntry::State::FolderGone); // known by its number
        auto journal = RunJournal::open(store, here[0].path, error);
        QVERIFY(journal);
        RunPlace place = findRun(*journal, moved);
        QCOMPARE(place.folder.kind, RunFolder::Kind::Moved);
        QCOMPARE(place.folder.by, copied ? MatchBy::Size : MatchBy::Inode);
        QCOMPARE(followRun(*journal, store, place, error), RunReport::Refusal::None);
        QCOMPARE(journal->plan().folder, moved);
        const RestoreReport r = recoverRun(*journal, RestoreTarget::NewNames);
        QCOMPARE(r.refusal, RunReport::Refusal::None);
        checkRestored(plan, before, moved, RestoreTarget::NewNames);
        QCOMPARE(QFileInfo(store.lastFinished()).fileName(), QFileInfo(journal->path()).fileName());
        journal.reset(); // lets go of the folder
        const UndoResult undo = undoLastRunIn(store, moved);
        QCOMPARE(undo.report.refusal, RunReport::Refusal::None);
        QCOMPARE(undo.report.run.renamed(), plan.size());
    }

    // A run cut short in a folder since deleted: another folder that gets
    // its inode number is not that run's. It is neither blocked nor acted on,
    // and the journal stays a folder gone, to be forgotten.
    void aNewFolderWithAnOldNumberIsNotTheRuns_data() {
        QTest::addColumn<bool>("birthRecorded");
        QTest::newRow("the folder's birth time recorded") << true;
        QTest::newRow("no birth time (an older journal)") << false;
    }
    void aNewFolderWithAnOldNumberIsNotTheRuns() {
        QFETCH(bool, birthRecorded);
        makeMarked(m_folder, {"a", "b"});
        const platform::FolderHandle dir(m_folder);
        if (birthRecorded && dir.birth() == 0)
            QSKIP("this file system keeps no birth time");
        // The journal of a run in a folder that had this one's number: its
        // own birth time, and files this folder never held.
        RenamePlan gone;
        gone.folder = m_dir->path() + "/borrada";
        gone.folderId = dir.id();
        gone.folderBirth = birthRecorded ? dir.birth() - 1 : 0;
        gone.add("x", "y", FileMarks{12345678, 1, 3, 1600000000});
        {
            int error = 0;
            QVERIFY(RunJournal::create(m_state, gone, error));
        }
        const JournalStore store(m_state);
        QString blocking;
        QCOMPARE(store.blockingJournal(dir.id(), m_folder, blocking), RunReport::Refusal::None);
        QCOMPARE(store.entries().at(0).state, JournalEntry::State::FolderGone);
        QCOMPARE(runJournaled(planIn(m_folder, {{"a", "c"}}), store).renamed(), 1);
        QCOMPARE(contents(m_folder).keys(), QList<QByteArray>({"b", "c"}));
    }

    // Kills leave a journal never put in place (".tmp"), or a journal moved
    // to a folder numbered anew beside the one it replaced: the next command
    // clears both, and leaves a journal being written alone.
    void whatKillsLeaveIsCleared() {
        QVERIFY(QDir().mkpath(m_state));
        const QByteArray state = QFile::encodeName(m_state);
        for (const char *name : {"/run-s00000000000000000007-00000000000000aa-1_2.tmp",
                                 "/run-s00000000000000000008-00000000000000bb-1_2.tmp"}) {
            const int fd = ::open((state + name).constData(), O_WRONLY | O_CREAT, 0600);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        // One is being written by a run right now.
        const int held = ::open(
            (state + "/run-s00000000000000000008-00000000000000bb-1_2.tmp").constData(), O_RDONLY);
        QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);

        // A journal moved to a folder numbered anew; the old copy could not go.
        makeMarked(m_folder, kCycleNames);
        spreadTimes(m_folder, kCycleNames);
        const RenamePlan plan = planIn(m_folder, kCyclePlan);
        int error = 0;
        auto journal = RunJournal::create(m_state, plan, error);
        QVERIFY(journal);
        const QString first = journal->path();
        journal.reset();
        remount(m_folder);
        FailingStateFiles files;
        files.failIf = [&](const char *call, const QByteArray &name, QByteArrayView) {
            return std::strcmp(call, "unlink") == 0 && first.endsWith(QFile::decodeName(name)) ? EIO
                                                                                               : 0;
        };
        const JournalStore failing(m_state, &files);
        journal = RunJournal::open(failing, first, error);
        QVERIFY(journal);
        RunPlace place = findRun(*journal);
        QCOMPARE(place.folder.kind, RunFolder::Kind::Remounted);
        QCOMPARE(followRun(*journal, failing, place, error), RunReport::Refusal::None);
        const QString moved = journal->path();
        journal.reset();
        QVERIFY(QFile::exists(first));

        const JournalStore store(m_state);
        QCOMPARE(store.unfinished(), QStringList({moved}));
        QVERIFY(!QFile::exists(first)); // set aside, never deleted
        QVERIFY(QFile::exists(m_state + "/olvidados/" + QFileInfo(first).fileName()));
        QStringList left = QDir(m_state).entryList({"*.tmp"}, QDir::Files);
        QCOMPARE(left, QStringList({"run-s00000000000000000008-00000000000000bb-1_2.tmp"}));
        ::close(held);
        store.tidy();
        QCOMPARE(QDir(m_state).entryList({"*.tmp"}, QDir::Files), QStringList());
    }

    // A real program renumbering 10,000 files, killed at random moments.
    void killedChildProcess_data() {
        QTest::addColumn<QString>("cycles");
        QTest::newRow("exchange") << "exchange";
        QTest::newRow("temporary names") << "temporary";
        QTest::newRow("link and unlink") << "links";
    }
    void killedChildProcess() {
        QFETCH(QString, cycles);
        const int trials = 8;
        const int files = 10000;
        QList<QByteArray> names;
        for (int i = 1; i <= files; ++i)
            names << childName(i);
        qint64 runMs = 0; // how long a whole run takes here, from a first run
        for (int trial = 0; trial <= trials; ++trial) {
            removeNative(m_folder);
            QDir(m_state).removeRecursively();
            makeMarked(m_folder, names);
            const auto before = contents(m_folder);
            const unsigned long long seed = 1000 + trial;
            QProcess child;
            child.start(QStringLiteral(RENAME_CHILD),
                        {m_folder, m_state, QString::number(seed), cycles});
            QVERIFY(child.waitForStarted());
            QVERIFY(child.waitForReadyRead(30000)); // "ready": about to write its journal
            QElapsedTimer timer;
            timer.start();
            if (trial == 0) {
                QVERIFY(child.waitForFinished(60000));
                runMs = std::max<qint64>(timer.elapsed(), 20);
                QCOMPARE(child.exitCode(), 0);
                continue;
            }
            QThread::usleep(QRandomGenerator::global()->bounded(runMs * 1000));
            ::kill(pid_t(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished(30000));

            const RestoreTarget target =
                trial % 2 ? RestoreTarget::NewNames : RestoreTarget::OldNames;
            const QStringList pending = JournalStore(m_state).unfinished();
            if (pending.isEmpty()) { // killed before the journal, or after the end
                const auto after = contents(m_folder);
                const bool untouched = after == before;
                if (!untouched)
                    checkRestored(permutedPlan(m_folder, seed, files), before, m_folder,
                                  RestoreTarget::NewNames);
                continue;
            }
            int error = 0;
            const auto journal = RunJournal::open(pending[0], error);
            QVERIFY(journal);
            const RestoreReport r = recoverRun(*journal, target);
            QCOMPARE(r.refusal, RunReport::Refusal::None);
            QCOMPARE(r.atTarget(), files);
            QVERIFY(r.secondNamesLeft.empty());
            // The journal's own plan: the inodes of the files as they were.
            checkRestored(journal->plan(), before, m_folder, target);
        }
    }
};

QTEST_GUILESS_MAIN(TestRunJournal)
#include "test_run_journal.moc"
