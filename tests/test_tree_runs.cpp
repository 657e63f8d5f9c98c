// Runs over a folder's tree: one journal for every folder, each file renamed
// inside its own folder. Killed at every system call and recovered either
// way, by inode numbers and by names alone; undone; a subfolder taken away
// between the kill and the recovery; a folder swapped for a link.
#include "killed_runs.h"

#include "journal/journal_store.h"

#include <QDir>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// A card renumbered: three photos of 100CANON round in a cycle, a raw pair
// of 101CANON into a name another folder holds, a phone's photo and its
// film, a change of case, and two files of the card's root trading names.
const Pairs kCard{
    {"DCIM/100CANON/viaje_1.jpg", "DCIM/100CANON/viaje_2.jpg"},
    {"DCIM/100CANON/viaje_2.jpg", "DCIM/100CANON/viaje_3.jpg"},
    {"DCIM/100CANON/viaje_3.jpg", "DCIM/100CANON/viaje_1.jpg"},
    {"DCIM/101CANON/IMG_0001.JPG", "DCIM/101CANON/viaje_1.jpg"},
    {"DCIM/101CANON/IMG_0001.CR2", "DCIM/101CANON/viaje_1.cr2"},
    {"DCIM/101CANON/IMG_0002.JPG", "DCIM/101CANON/viaje_5.jpg"},
    {"DCIM/Camera/IMG_1.HEIC", "DCIM/Camera/viaje_6.heic"},
    {"DCIM/Camera/IMG_1.MOV", "DCIM/Camera/viaje_6.mov"},
    {"DCIM/Camera/VIAJE_7.JPG", "DCIM/Camera/viaje_7.jpg"},
    {"viaje_8.jpg", "viaje_9.jpg"},
    {"viaje_9.jpg", "viaje_8.jpg"},
};
// The first step of each step's group.
const std::vector<std::uint32_t> kCardGroups{0, 1, 2, 3, 3, 5, 6, 6, 8, 9, 10};

QByteArray folderOf(const QByteArray &path) {
    return path.left(path.lastIndexOf('/') + 1);
}

} // namespace

class TestTreeRuns : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_card, m_state;

    // The card's files, each holding its own name; the plan of the run.
    RenamePlan makeCard(bool stableInodes) {
        m_dir = std::make_unique<QTemporaryDir>();
        m_card = m_dir->path() + "/card";
        m_state = m_dir->path() + "/estado/tovimar";
        for (const auto &[from, to] : kCard) {
            const QString file = m_card + "/" + QFile::decodeName(from);
            QDir().mkpath(file.section('/', 0, -2));
            QFile f(file);
            if (!f.open(QIODevice::WriteOnly) || f.write(from) != from.size())
                qFatal("the card's files could not be made");
        }
        RenamePlan plan = planIn(m_card, kCard);
        plan.setGroups(kCardGroups);
        // Where inodes do not last the run is found by its names and sizes.
        plan.traits.stableInodes = stableInodes;
        return plan;
    }
    static RunOptions killing(Killer &killer, int killAt, bool afterCall, Fs fs = Fs::Exchange) {
        killer.fs = fs;
        killer.killAt = killAt;
        killer.afterCall = afterCall;
        RunOptions options;
        options.ops = &killer;
        return options;
    }
    // Every file of the plan under the name the target gives it, in its own
    // folder, nothing else there, no temporary name anywhere.
    void checkAt(const RenamePlan &plan, RestoreTarget target, const Contents &also = {}) const {
        Contents want = also;
        for (qsizetype i = 0; i < plan.size(); ++i)
            want[(target == RestoreTarget::NewNames ? plan.to(i) : plan.from(i)).toByteArray()] =
                plan.from(i).toByteArray();
        QCOMPARE(treeContents(m_card), want);
    }
    RestoreReport recover(RestoreTarget target) const {
        const QStringList pending = JournalStore(m_state).unfinished();
        [&] { QCOMPARE(pending.size(), 1); }();
        int error = 0;
        const auto journal = RunJournal::open(pending.value(0), error);
        return journal ? recoverRun(*journal, target) : RestoreReport();
    }

private slots:
    // Killed before or after every call of the run, then finished or put
    // back: every file in its own folder under the name asked for.
    void killedAtEveryCall_data() {
        QTest::addColumn<bool>("stableInodes");
        QTest::addColumn<int>("fs");
        QTest::addColumn<bool>("afterCall");
        QTest::addColumn<int>("target");
        for (const bool stable : {true, false})
            for (const Fs fs : {Fs::Exchange, Fs::Temporary, Fs::Links})
                for (const bool after : {false, true})
                    for (const int target :
                         {int(RestoreTarget::NewNames), int(RestoreTarget::OldNames)})
                        QTest::addRow("%s, %s, killed %s the call, then to the %s names",
                                      stable ? "inodes that last" : "known by names", fsName(fs),
                                      after ? "after" : "before", target ? "old" : "new")
                            << stable << int(fs) << after << target;
    }
    void killedAtEveryCall() {
        QFETCH(bool, stableInodes);
        QFETCH(int, fs);
        QFETCH(bool, afterCall);
        QFETCH(int, target);
        for (int killAt = 1;; ++killAt) {
            const RenamePlan plan = makeCard(stableInodes);
            const Contents before = treeContents(m_card);
            const bool cut = killedInChild([&] {
                Killer killer;
                runJournaled(plan, JournalStore(m_state),
                             killing(killer, killAt, afterCall, Fs(fs)));
            });
            const QByteArray at = "killed at call " + QByteArray::number(killAt);
            // Nothing lost, nothing moved out of its folder (a file between
            // a link and an unlink is under two names of it).
            const Contents now = treeContents(m_card);
            const QList<QByteArray> had = before.values(), has = now.values();
            QVERIFY2(QSet<QByteArray>(has.begin(), has.end()) ==
                         QSet<QByteArray>(had.begin(), had.end()),
                     at);
            QVERIFY2(now.size() <= before.size() + 1, at);
            for (auto it = now.cbegin(); it != now.cend(); ++it)
                QVERIFY2(before.contains(it.value()) && folderOf(it.key()) == folderOf(it.value()),
                         at + " " + it.key());
            if (!cut)
                break; // it ended before the call numbered killAt
            if (JournalStore(m_state).unfinished().isEmpty())
                continue; // killed before the journal, or after its end
            const RestoreReport r = recover(RestoreTarget(target));
            QVERIFY2(r.refusal == RunReport::Refusal::None, at);
            QVERIFY2(r.atTarget() == plan.size(), at);
            checkAt(plan, RestoreTarget(target));
            if (QTest::currentTestFailed())
                QFAIL(at);
        }
    }

    // A finished run over the tree is one run, undone whole.
    void undoneWhole() {
        const RenamePlan plan = makeCard(true);
        const JournalStore store(m_state);
        QCOMPARE(runJournaled(plan, store).renamed(), plan.size());
        checkAt(plan, RestoreTarget::NewNames);
        QCOMPARE(store.entries().size(), size_t(1));
        const UndoResult undo = undoLastRunIn(store, m_card);
        QVERIFY(undo.found);
        QCOMPARE(undo.report.run.renamed(), plan.size());
        checkAt(plan, RestoreTarget::OldNames);
    }

    // A subfolder taken away between the kill and the recovery: its files
    // are said missing, the rest put right; the folder taken away untouched.
    void aSubfolderGoneBeforeTheRecovery() {
        const RenamePlan plan = makeCard(true);
        QVERIFY(killedInChild([&] {
            Killer killer;
            runJournaled(plan, JournalStore(m_state), killing(killer, 8, false));
        }));
        const QString away = m_dir->path() + "/fuera";
        QVERIFY(QDir().rename(m_card + "/DCIM/101CANON", away));
        const Contents awayBefore = treeContents(away);
        const RestoreReport r = recover(RestoreTarget::NewNames);
        QCOMPARE(r.refusal, RunReport::Refusal::None);
        QCOMPARE(r.where.count(Whereabouts::Place::Missing), 3);
        QCOMPARE(r.atTarget(), plan.size() - 3);
        QCOMPARE(treeContents(away), awayBefore);
        for (qsizetype i = 0; i < plan.size(); ++i)
            if (!plan.from(i).startsWith("DCIM/101CANON/"))
                QCOMPARE(QFile(m_card + "/" + QFile::decodeName(plan.to(i).toByteArray())).exists(),
                         true);
    }

    // Two runs over trees that overlap: one holding a subfolder (alive), or
    // cut short there, keeps a run over the whole card from starting; nothing
    // is renamed, and the card's run goes once the other is done.
    void overlappingRuns_data() {
        QTest::addColumn<bool>("alive");
        QTest::newRow("another run going on in a subfolder") << true;
        QTest::newRow("a run cut short in a subfolder") << false;
    }
    void overlappingRuns() {
        QFETCH(bool, alive);
        const RenamePlan plan = makeCard(true);
        JournalStore store(m_state);
        store.setLockWaitMs(0);
        const QString sub = m_card + "/DCIM/101CANON";
        std::unique_ptr<RunJournal> other;
        {
            int error = 0;
            other = RunJournal::create(m_state, planIn(sub, {{"IMG_0002.JPG", "otra.jpg"}}), error);
            QVERIFY(other);
            if (!alive)
                other.reset(); // killed before its first rename: cut short
        }
        const Contents before = treeContents(m_card);
        const RunReport refused = runJournaled(plan, store);
        QCOMPARE(refused.refusal,
                 alive ? RunReport::Refusal::Busy : RunReport::Refusal::Unfinished);
        QCOMPARE(treeContents(m_card), before);
        if (alive) {
            QCOMPARE(other->markFinished(), 0);
            other.reset();
        } else {
            int error = 0;
            const auto journal = RunJournal::open(store.unfinished().value(0), error);
            QVERIFY(journal);
            recoverRun(*journal, RestoreTarget::OldNames);
        }
        QCOMPARE(runJournaled(plan, store).renamed(), plan.size());
        checkAt(plan, RestoreTarget::NewNames);
    }

    // A subfolder swapped for a link to another folder after the listing:
    // nothing there is renamed, nothing through the link; the rest is.
    void aFolderSwappedForALink() {
        const RenamePlan plan = makeCard(true);
        const QString elsewhere = m_dir->path() + "/otra";
        QVERIFY(QDir().rename(m_card + "/DCIM/Camera", elsewhere));
        QVERIFY(QFile::link(elsewhere, m_card + "/DCIM/Camera"));
        const Contents outside = treeContents(elsewhere);
        const RunReport r = runJournaled(plan, JournalStore(m_state));
        QCOMPARE(treeContents(elsewhere), outside);
        for (qsizetype i = 0; i < plan.size(); ++i)
            QCOMPARE(r.outcomes[size_t(i)].state == StepState::Renamed,
                     !plan.from(i).startsWith("DCIM/Camera/"));
    }
};

QTEST_GUILESS_MAIN(TestTreeRuns)
#include "test_tree_runs.moc"
