#include "failing_ops.h"
#include "fixture.h"
#include "permuted_plan.h"
#include "rename/journaled_run.h"

#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What a restore must leave: every file of the plan under the name the
// target promises (or its other name where that one was held), nothing lost,
// no temporary name, the journal gone.
void checkRestored(const RenamePlan &plan, const QMap<QByteArray, QByteArray> &before,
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

// Kills the process itself at the n-th system call that gives or takes a
// name, before or after the call.
class Killer : public FailingOps {
public:
    int killAt = 0;
    bool afterCall = false;
    bool exchange = true;
    int renameat2(int dirFd, const char *from, const char *to, unsigned flags) override {
        if (!exchange && (flags & RENAME_EXCHANGE))
            return EINVAL;
        maybeDie(false);
        const int r = FailingOps::renameat2(dirFd, from, to, flags);
        maybeDie(true);
        return r;
    }

private:
    void maybeDie(bool after) {
        if (after == afterCall && ++m_count == killAt)
            ::raise(SIGKILL);
    }
    int m_count = 0;
};

} // namespace

class TestRunJournal : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder, m_state;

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

    void finishedRunsAreKeptUntilTheNextInTheFolder() {
        QDir().mkpath(m_dir->path() + "/otra");
        makeMarked(m_folder, {"a.jpg"});
        makeMarked(m_dir->path() + "/otra", {"z.jpg"});
        const JournalStore store(m_state);
        QCOMPARE(
            runJournaled(planIn(m_dir->path() + "/otra", {{"z.jpg", "y.jpg"}}), store).renamed(),
            1);
        const QString other = store.lastFinished();
        QVERIFY(other.endsWith(".done"));
        QCOMPARE(runJournaled(planIn(m_folder, {{"a.jpg", "b.jpg"}}), store).renamed(), 1);
        const QString first = store.lastFinished();
        QVERIFY(first != other);
        QCOMPARE(runJournaled(planIn(m_folder, {{"b.jpg", "c.jpg"}}), store).renamed(), 1);
        QVERIFY(!QFile::exists(first)); // the same folder: replaced
        QVERIFY(QFile::exists(other));  // another folder: kept
        // A run that renames nothing leaves nothing to undo.
        const QString last = store.lastFinished();
        QCOMPARE(runJournaled(planIn(m_folder, {{"c.jpg", "c.jpg"}}), store).renamed(), 1);
        QCOMPARE(store.lastFinished(), last);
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
    // both ways of breaking cycles; recovery, either way, explains every file.
    void killedAtEveryStep_data() {
        QTest::addColumn<bool>("exchange");
        QTest::addColumn<bool>("afterCall");
        QTest::addColumn<int>("target");
        for (const bool exchange : {true, false})
            for (const bool after : {false, true})
                for (const int target :
                     {int(RestoreTarget::NewNames), int(RestoreTarget::OldNames)})
                    QTest::addRow("%s, killed %s the call, %s", exchange ? "exchange" : "temporary",
                                  after ? "after" : "before", target ? "put back" : "finish")
                        << exchange << after << target;
    }
    void killedAtEveryStep() {
        QFETCH(bool, exchange);
        QFETCH(bool, afterCall);
        QFETCH(int, target);
        const QList<QByteArray> names{"a", "b", "c", "d", "e", "f", "g"};
        for (int killAt = 1;; ++killAt) {
            removeNative(m_folder);
            QDir(m_state).removeRecursively();
            makeMarked(m_folder, names);
            // A three-file cycle, a swap, a chain into a new name, one that stays.
            const auto plan = planIn(m_folder, {{"a", "b"},
                                                {"b", "c"},
                                                {"c", "a"},
                                                {"d", "e"},
                                                {"e", "d"},
                                                {"f", "h"},
                                                {"g", "f"}});
            const auto before = contents(m_folder);
            const pid_t child = ::fork();
            if (child == 0) {
                Killer ops;
                ops.killAt = killAt;
                ops.afterCall = afterCall;
                ops.exchange = exchange;
                RunOptions options;
                options.ops = &ops;
                runJournaled(plan, JournalStore(m_state), options);
                ::_exit(0);
            }
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            const bool killed = WIFSIGNALED(status);
            const QStringList pending = JournalStore(m_state).unfinished();
            if (!killed) { // the run got to its end before the call numbered killAt
                QCOMPARE(pending.size(), 0);
                break;
            }
            QCOMPARE(pending.size(), 1);
            int error = 0;
            const auto journal = RunJournal::open(pending[0], error);
            QVERIFY(journal);
            const RestoreReport r = recoverRun(*journal, RestoreTarget(target));
            QCOMPARE(r.refusal, RunReport::Refusal::None);
            QCOMPARE(r.atTarget(), plan.size());
            checkRestored(plan, before, m_folder, RestoreTarget(target));
            QCOMPARE(JournalStore(m_state).unfinished(), QStringList());
            QVERIFY(!QFile::exists(journal->path()));
        }
    }

    // A real program renumbering 10,000 files, killed at random moments.
    void killedChildProcess_data() {
        QTest::addColumn<QString>("cycles");
        QTest::newRow("exchange") << "exchange";
        QTest::newRow("temporary names") << "temporary";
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
            // The journal's own plan: the inodes of the files as they were.
            checkRestored(journal->plan(), before, m_folder, target);
        }
    }
};

QTEST_GUILESS_MAIN(TestRunJournal)
#include "test_run_journal.moc"
