#include "fs_rules_ops.h"
#include "killed_runs.h"

#include <QTemporaryDir>

#include "journal/journal_format.h"

#include <functional>

// Runs, recoveries and undos killed at every system call on a camera's card
// whose file system gives a renamed file a new inode number (and, as
// fusefat does, the time of the rename), played by FsRulesOps on a real
// folder; with photos in groups, many of them alike in size and time (a
// burst). Whatever was killed, and wherever, every file ends under the name
// the chosen direction gives it, no group is split or crossed, no temporary
// name is left, and a journal is kept as long as a file is not where its
// direction puts it.

namespace {

// A trip as a card holds it after a first numbering: photos with their
// companions renumbered in reverse (groups trade names), a chain into free
// names, a cycle of three, changes of case. Every photo and every sidecar
// holds a mark of the same length and carries the same time as the others
// of its kind.
const Pairs kTrip{
    // foto_1 and foto_3 trade names, each with its sidecar
    {"foto_1.jpg", "foto_3.jpg"},
    {"foto_1.xmp", "foto_3.xmp"},
    {"foto_3.jpg", "foto_1.jpg"},
    {"foto_3.xmp", "foto_1.xmp"},
    // a raw pair to free names
    {"foto_2.jpg", "foto_4.jpg"},
    {"foto_2.cr2", "foto_4.cr2"},
    {"foto_2.cr2.xmp", "foto_4.cr2.xmp"},
    // a phone's photo and its film into names foto_2 frees
    {"foto_4.heic", "foto_2.heic"},
    {"foto_4.mov", "foto_2.mov"},
    // three photos round in a cycle
    {"foto_7.jpg", "foto_8.jpg"},
    {"foto_8.jpg", "foto_9.jpg"},
    {"foto_9.jpg", "foto_7.jpg"},
    // a change of case, and of case and name
    {"FOTO_6.JPG", "foto_6.jpg"},
    {"IMG_5.JPG", "foto_5.jpg"},
};
// The first step of each step's group.
const std::vector<std::uint32_t> kTripGroups{0, 0, 2, 2, 4, 4, 4, 7, 7, 9, 10, 11, 12, 13};

RenamePlan makeTrip(const QString &folder) {
    QList<QByteArray> names;
    for (const auto &[from, to] : kTrip)
        names << from;
    const QByteArray base = QFile::encodeName(folder);
    for (const QByteArray &n : names) {
        // Marks of one length: the sizes tell nothing.
        const QByteArray mark = n.rightJustified(16, '.');
        const int fd = ::open((base + "/" + n).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const timespec burst[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
        const bool made =
            fd >= 0 && ::write(fd, mark.constData(), size_t(mark.size())) == ssize_t(mark.size()) &&
            ::futimens(fd, burst) == 0;
        ::close(fd);
        if (!made)
            qFatal("the trip's files could not be made");
    }
    RenamePlan plan = planIn(folder, kTrip);
    plan.setGroups(kTripGroups);
    // What the program learns of a card's file system from its type.
    plan.traits.stableInodes = false;
    return plan;
}

// What is to be killed.
enum class Stage {
    Run,          // the run
    Recovery,     // the recovery of a run killed halfway
    Undo,         // the undo of a finished run
    UndoRecovery, // the recovery of an undo killed halfway
};
const char *stageName(Stage s) {
    switch (s) {
    case Stage::Run:
        return "run";
    case Stage::Recovery:
        return "recovery of a killed run";
    case Stage::Undo:
        return "undo";
    case Stage::UndoRecovery:
        return "recovery of a killed undo";
    }
    return "";
}

} // namespace

Q_DECLARE_METATYPE(Stage)

class TestCardRecovery : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder, m_state;

    // Does `work` with the card's file system, killed at its killAt-th call
    // (0: never), in a child process where it may be killed.
    using Work = std::function<void(const RunOptions &)>;
    bool killed(const FsRules &rules, int killAt, bool afterCall, const Work &work) const {
        return killedInChild([&] { withCard(rules, killAt, afterCall, work); });
    }
    static int withCard(const FsRules &rules, int killAt, bool afterCall, const Work &work) {
        FsRulesOps card(rules);
        Killer killer;
        killer.below = &card;
        killer.killAt = killAt;
        killer.afterCall = afterCall;
        RunOptions options;
        options.ops = &killer;
        work(options);
        return killer.count();
    }
    void run(const RenamePlan &plan, const RunOptions &options) const {
        runJournaled(plan, JournalStore(m_state), options);
    }
    void undo(const RunOptions &options) const {
        undoLastRunIn(JournalStore(m_state), m_folder, options);
    }
    // A recovery of the run cut short, to be killed.
    Work recovering(RestoreTarget target) const {
        return [this, target](const RunOptions &options) {
            int error = 0;
            const auto journal =
                RunJournal::open(JournalStore(m_state).unfinished().value(0), error);
            if (journal)
                recoverRun(*journal, target, options);
        };
    }
    // Finishes or puts back what the journal cut short says, on the card.
    RestoreReport recover(const FsRules &rules, RestoreTarget target, bool expectDone) const {
        const QStringList pending = JournalStore(m_state).unfinished();
        [&] { QCOMPARE(pending.size(), 1); }();
        int error = 0;
        const auto journal = RunJournal::open(pending.value(0), error);
        RestoreReport report;
        if (!journal)
            return report;
        withCard(rules, 0, false, [&](const RunOptions &options) {
            report = recoverRun(*journal, target, options);
        });
        if (expectDone)
            [&] { QCOMPARE(report.refusal, RunReport::Refusal::None); }();
        return report;
    }

    // What a kill may leave: no file lost or doubled, and the journal kept
    // while a file is not where its direction puts it.
    void checkKilled(const RenamePlan &plan, const Contents &before) const {
        const Contents now = contents(m_folder);
        QCOMPARE(now.size(), before.size());
        QCOMPARE(QSet<QByteArray>(now.cbegin(), now.cend()).size(), before.size());
        bool unfinished = false, finished = false;
        for (const JournalEntry &e : JournalStore(m_state).entries()) {
            unfinished = unfinished || !e.finished;
            finished = finished || e.finished;
        }
        if (!unfinished)
            checkRestored(plan, before, m_folder,
                          finished ? RestoreTarget::NewNames : RestoreTarget::OldNames);
    }

    // How many calls a whole run makes on the card, and its undo.
    std::pair<int, int> callsOf(const FsRules &rules) {
        const RenamePlan plan = makeTrip(m_folder);
        const int runCalls = withCard(rules, 0, false, [&](const RunOptions &o) { run(plan, o); });
        const int undoCalls = withCard(rules, 0, false, [&](const RunOptions &o) { undo(o); });
        reset();
        return {runCalls, undoCalls};
    }
    void reset() {
        QDir(m_folder).removeRecursively();
        QDir(m_state).removeRecursively();
        QDir().mkpath(m_folder);
    }

    // The kill points of one stage, each a slot of its own so that ctest
    // gives each its own entry and time limit (they are long under the
    // sanitizers); TOVIMAR_KILLS_APART skips them where those entries run them.
    void killPoints(Stage stage) {
        if (qEnvironmentVariableIsSet("TOVIMAR_KILLS_APART"))
            QSKIP("run by their own test entries");
        QTest::addColumn<FsRules>("rules");
        QTest::addColumn<Stage>("stage");
        QTest::addColumn<bool>("afterCall");
        QTest::addColumn<int>("target");
        for (const FsRules &rules : everyCardRules())
            for (const bool after : {false, true})
                for (const int target :
                     {int(RestoreTarget::NewNames), int(RestoreTarget::OldNames)})
                    QTest::addRow("%s; %s, killed %s the call, then to the %s names",
                                  stageName(stage), rules.describe(), after ? "after" : "before",
                                  target ? "old" : "new")
                        << rules << stage << after << target;
    }
    // Killed at every call, then recovered to the names of the row's target.
    void killedAtEveryCall() {
        QFETCH(FsRules, rules);
        QFETCH(Stage, stage);
        QFETCH(bool, afterCall);
        QFETCH(int, target);
        const auto [runCalls, undoCalls] = callsOf(rules);
        QVERIFY(runCalls > 10);
        for (int killAt = 1;; ++killAt) {
            reset();
            const RenamePlan plan = makeTrip(m_folder);
            const Contents before = contents(m_folder);
            bool cut = false;
            switch (stage) {
            case Stage::Run:
                cut = killed(rules, killAt, afterCall, [&](const RunOptions &o) { run(plan, o); });
                break;
            case Stage::Recovery:
                QVERIFY(killed(rules, runCalls / 2, afterCall,
                               [&](const RunOptions &o) { run(plan, o); }));
                cut = killed(rules, killAt, afterCall, recovering(RestoreTarget(target)));
                break;
            case Stage::Undo:
                withCard(rules, 0, false, [&](const RunOptions &o) { run(plan, o); });
                cut = killed(rules, killAt, afterCall, [&](const RunOptions &o) { undo(o); });
                break;
            case Stage::UndoRecovery:
                withCard(rules, 0, false, [&](const RunOptions &o) { run(plan, o); });
                QVERIFY(
                    killed(rules, undoCalls / 2, afterCall, [&](const RunOptions &o) { undo(o); }));
                cut = killed(rules, killAt, afterCall, recovering(RestoreTarget(target)));
                break;
            }
            const QByteArray at = "killed at call " + QByteArray::number(killAt);
            checkKilled(plan, before);
            if (QTest::currentTestFailed())
                QFAIL(at);
            if (!cut) // it ended before the call numbered killAt
                break;
            if (JournalStore(m_state).unfinished().isEmpty())
                continue; // killed where nothing was left to explain
            const RestoreReport r = recover(rules, RestoreTarget(target), true);
            QVERIFY2(r.atTarget() == plan.size(), at);
            QVERIFY2(r.where.undecided.empty(), at);
            checkRestored(plan, before, m_folder, RestoreTarget(target));
            if (QTest::currentTestFailed())
                QFAIL(at);
            // Finished to the new names, the run is there to undo.
            const std::vector<JournalEntry> left = JournalStore(m_state).entries();
            QCOMPARE(left.size(), size_t(RestoreTarget(target) == RestoreTarget::NewNames));
            if (!left.empty())
                QVERIFY(left.front().finished);
        }
    }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_folder = m_dir->path() + "/DCIM";
        m_state = m_dir->path() + "/estado/tovimar";
        QDir().mkpath(m_folder);
    }

    void runKilled_data() { killPoints(Stage::Run); }
    void runKilled() { killedAtEveryCall(); }
    void recoveryKilled_data() { killPoints(Stage::Recovery); }
    void recoveryKilled() { killedAtEveryCall(); }
    void undoKilled_data() { killPoints(Stage::Undo); }
    void undoKilled() { killedAtEveryCall(); }
    void undoRecoveryKilled_data() { killPoints(Stage::UndoRecovery); }
    void undoRecoveryKilled() { killedAtEveryCall(); }

    // FUSE numbers the folder itself anew once the kernel lets go of it,
    // on the same mount (a page cache dropped, memory short): the folder at
    // the run's path on the mount it was made on is the run's, said as such
    // (never "mounted again"), and recovered.
    void aFolderNumberedAnewOnTheSameMount() {
        RenamePlan plan = makeTrip(m_folder);
        if (plan.folderMount == 0)
            QSKIP("this kernel does not tell mounts apart");
        plan.folderId.inode += 1000; // as the folder was numbered when listed
        const Contents before = contents(m_folder);
        const auto [runCalls, undoCalls] = callsOf(FsRules());
        (void)undoCalls;
        plan = makeTrip(m_folder);
        plan.folderId.inode += 1000;
        QVERIFY(killed(FsRules(), runCalls / 2, false, [&](const RunOptions &o) { run(plan, o); }));
        const std::vector<JournalEntry> listed = JournalStore(m_state).entries();
        QCOMPARE(listed.size(), size_t(1));
        QCOMPARE(listed[0].state, JournalEntry::State::Unfinished);
        int error = 0;
        const auto journal = RunJournal::open(JournalStore(m_state).unfinished().value(0), error);
        QVERIFY(journal);
        const RunPlace place = findRun(*journal);
        QCOMPARE(place.folder.kind, RunFolder::Kind::Same);
        QCOMPARE(place.folder.by, MatchBy::Names);
        const RestoreReport r = recoverRun(*journal, RestoreTarget::NewNames, {}, &place);
        QCOMPARE(r.refusal, RunReport::Refusal::None);
        checkRestored(plan, before, m_folder, RestoreTarget::NewNames);
    }

    // A swap on a card, finished but for its record, its journal written
    // in this boot or in one before (a power cut: what was not flushed may
    // be gone). The record of moves decides in the boot it was written in;
    // after a restart, the sizes (and times) decide where they can; where
    // they cannot, neither file is touched, the report says so, and the
    // journal stays.
    void aRestartLeavesTheNamesAndSizes_data() {
        QTest::addColumn<bool>("sameBoot");
        QTest::addColumn<bool>("sameSize");
        QTest::addColumn<bool>("decided");
        QTest::newRow("this boot, alike") << true << true << true;
        QTest::newRow("a boot before, sizes differ") << false << false << true;
        QTest::newRow("a boot before, alike") << false << true << false;
    }
    void aRestartLeavesTheNamesAndSizes() {
        QFETCH(bool, sameBoot);
        QFETCH(bool, sameSize);
        QFETCH(bool, decided);
        const QByteArray base = QFile::encodeName(m_folder) + "/";
        const auto make = [&](const char *name, const QByteArray &bytes) {
            QFile f(QFile::decodeName(base + name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        };
        make("a.jpg", "foto a");
        make("b.jpg", sameSize ? "foto b" : "foto bb");
        // Taken in one burst: the same second, and the time tells nothing.
        const timespec burst[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
        for (const char *n : {"a.jpg", "b.jpg"})
            QCOMPARE(::utimensat(AT_FDCWD, (base + n).constData(), burst, 0), 0);
        RenamePlan plan = planIn(m_folder, {{"a.jpg", "b.jpg"}, {"b.jpg", "a.jpg"}});
        plan.traits.stableInodes = false;
        const Contents before = contents(m_folder);
        // The swap as the run made it: a parked, b into a's name, a into b's.
        QVERIFY(QFile::rename(m_folder + "/a.jpg", m_folder + "/t"));
        QVERIFY(QFile::rename(m_folder + "/b.jpg", m_folder + "/a.jpg"));
        QVERIFY(QFile::rename(m_folder + "/t", m_folder + "/b.jpg"));
        const Contents swapped = contents(m_folder);
        // Its journal, as the run left it.
        QDir().mkpath(m_state);
        const QByteArray name = journal::stem(1, 0xab, plan.folderId) + ".journal";
        const QByteArray path = QFile::encodeName(m_state) + "/" + name;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        const QByteArray boot = sameBoot ? platform::bootId() : QByteArray(16, '\x5a');
        platform::StateFiles &files = platform::systemStateFiles();
        QCOMPARE(journal::write(files, fd, 0xab, 1700000000000, 1, plan, boot, true), 0);
        for (const MoveLog::Move &m :
             {MoveLog::Move{0, NameKind::Old, NameKind::SharedTemporary, NameKind::SharedTemporary},
              MoveLog::Move{1, NameKind::Old, NameKind::New, NameKind::SharedTemporary},
              MoveLog::Move{0, NameKind::SharedTemporary, NameKind::New, NameKind::Temporary}}) {
            const auto r = journal::record(journal::kMove, MoveLog::moveValue(m));
            QCOMPARE(files.writeAll(fd, r.data(), r.size()), 0);
        }
        ::close(fd);

        const RestoreReport r = recover(FsRules(), RestoreTarget::NewNames, true);
        if (decided) {
            QCOMPARE(r.atTarget(), plan.size());
            QCOMPARE(contents(m_folder), swapped);
            QCOMPARE(r.journal, RestoreReport::Journal::KeptFinished);
            return;
        }
        QCOMPARE(r.where.count(Whereabouts::Place::Undecided), 2);
        QCOMPARE(r.run.outcomes.size(), size_t(0)); // neither touched
        QCOMPARE(contents(m_folder), swapped);
        QCOMPARE(r.journal, RestoreReport::Journal::KeptUnfinished);
        QCOMPARE(JournalStore(m_state).unfinished().size(), 1);
        QVERIFY(!before.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCardRecovery)
#include "test_card_recovery.moc"
