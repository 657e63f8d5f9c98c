#include "failing_ops.h"
#include "fixture.h"
#include "fs_rules_ops.h"
#include "platform/file_system.h"
#include "rename/batch_rename.h"

#include <QMap>
#include <QTemporaryDir>

#include <cerrno>
#include <functional>
#include <random>

namespace {

RunReport run(const RenamePlan &plan, platform::FileOps *ops = nullptr,
              RunRecorder *recorder = nullptr) {
    RunOptions options;
    options.ops = ops;
    options.recorder = recorder;
    return runPlan(plan, options);
}

class Recorder : public RunRecorder {
public:
    int temporaryCalls = 0;
    int refuse = 0; // the errno of a journal that cannot take the temporary names
    std::int64_t settled = -1;
    void progress(std::int64_t n) override { settled = n; }
    int temporaryNamesInUse() override {
        ++temporaryCalls;
        return refuse;
    }
};

// The renames of a run of each kind, as (old, new) pairs.
Pairs pairsOf(const QString &kind) {
    Pairs pairs;
    for (int k = 1; k <= 5; ++k) {
        const QByteArray n = QByteArray::number(k), back = QByteArray::number(6 - k);
        if (kind == "new names")
            pairs.push_back({"IMG_" + n + ".jpg", "viaje_" + n + ".jpg"});
        else if (kind == "reverse") // two swaps, and one that keeps its name
            pairs.push_back({"viaje_" + n + ".jpg", "viaje_" + back + ".jpg"});
        else if (kind == "reverse in capitals") // and one whose case alone changes
            pairs.push_back({"viaje_" + n + ".jpg", "VIAJE_" + back + ".JPG"});
        else if (kind == "case")
            pairs.push_back({"viaje_" + n + ".jpg", "Viaje_" + n + ".JPG"});
        else if (kind == "one longer cycle in capitals")
            pairs.push_back(
                {"viaje_" + n + ".jpg", "VIAJE_" + QByteArray::number(k % 5 + 1) + ".JPG"});
    }
    return pairs;
}

QList<QByteArray> numberedNames(int count) {
    QList<QByteArray> names;
    for (const QString &n : numbered("viaje_%1.jpg", 1, count, 2))
        names << n.toUtf8();
    return names;
}

// Every file of a plan under its old or its new name, none lost, none left
// under a temporary name, and the report saying which.
void checkEveryFileAccounted(const Contents &before, const Contents &after, const RenamePlan &plan,
                             const RunReport &r) {
    QCOMPARE(after.size(), before.size());
    for (qsizetype k = 0; k < plan.size(); ++k) {
        const QByteArray old = plan.from(k).toByteArray();
        const QByteArray wanted = plan.to(k).toByteArray();
        if (r.outcomes[size_t(k)].state == StepState::Renamed)
            QCOMPARE(after[wanted], before[old]);
        else if (before.contains(old))
            QCOMPARE(after[old], before[old]);
    }
    for (const QByteArray &n : after.keys())
        QVERIFY2(!n.startsWith('.'), n.constData());
}

} // namespace

class TestBatchRename : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    QString d() const { return m_dir->path(); }

private slots:
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    void noReplaceNeverOverwrites_data() {
        QTest::addColumn<int>("method");
        QTest::newRow("auto") << int(platform::NoReplaceMethod::Auto);
        QTest::newRow("link and unlink") << int(platform::NoReplaceMethod::LinkUnlink);
        QTest::newRow("check then rename") << int(platform::NoReplaceMethod::CheckThenRename);
    }
    void noReplaceNeverOverwrites() {
        QFETCH(int, method);
        const auto m = static_cast<platform::NoReplaceMethod>(method);
        makeMarked(d(), {"a.jpg", "b.jpg"});
        const platform::FolderHandle dir(d());
        auto &ops = platform::systemFileOps();
        const auto move = [&](const char *from, const char *to) {
            return platform::renameNoReplace(ops, dir.fd(), from, to, ".t.tmp", m).error;
        };
        QCOMPARE(move("a.jpg", "b.jpg"), EEXIST);
        QCOMPARE(contents(d()), (Contents{{"a.jpg", "a.jpg"}, {"b.jpg", "b.jpg"}}));
        QCOMPARE(move("a.jpg", "c.jpg"), 0);
        QCOMPARE(contents(d()), (Contents{{"b.jpg", "b.jpg"}, {"c.jpg", "a.jpg"}}));
        QCOMPARE(move("no-existe", "d.jpg"), ENOENT);
        QCOMPARE(move("c.jpg", "C.JPG"), 0); // only the letter case changes
        QCOMPARE(contents(d()), (Contents{{"C.JPG", "a.jpg"}, {"b.jpg", "b.jpg"}}));
    }

    // Each system call of each way of renaming, and of each way back, fails
    // in turn: the result always says where the file is.
    void everyFailingCallIsAccountedFor_data() {
        QTest::addColumn<int>("method");
        QTest::addColumn<bool>("caseOnly");
        QTest::newRow("flag refused: link and unlink")
            << int(platform::NoReplaceMethod::LinkUnlink) << false;
        QTest::newRow("no links: check then rename")
            << int(platform::NoReplaceMethod::CheckThenRename) << false;
        QTest::newRow("flag") << int(platform::NoReplaceMethod::Auto) << false;
        QTest::newRow("case only, link and unlink")
            << int(platform::NoReplaceMethod::LinkUnlink) << true;
        QTest::newRow("case only, flag") << int(platform::NoReplaceMethod::Auto) << true;
    }
    void everyFailingCallIsAccountedFor() {
        QFETCH(int, method);
        QFETCH(bool, caseOnly);
        // A second name of the same file stands for the other letter case of
        // a file system that ignores case.
        for (int failAt = 1;; ++failAt) {
            QDir(d()).removeRecursively();
            QDir().mkpath(d());
            makeMarked(d(), {"a.jpg"});
            if (caseOnly) // "A.jpg" is "a.jpg", as where case is ignored
                QCOMPARE(::link(QFile::encodeName(d() + "/a.jpg").constData(),
                                QFile::encodeName(d() + "/A.jpg").constData()),
                         0);
            const char *target = caseOnly ? "A.jpg" : "b.jpg";
            FailingOps ops;
            int call = 0;
            ops.failIf = [&](const char *, const QByteArray &, const QByteArray &, unsigned) {
                return ++call == failAt ? EIO : 0;
            };
            const platform::FolderHandle dir(d());
            const platform::MoveResult r = platform::renameNoReplace(
                ops, dir.fd(), "a.jpg", target, ".t.tmp", platform::NoReplaceMethod(method));
            const auto after = contents(d());
            if (r.error == 0) {
                QVERIFY(after.contains(target));
            } else if (r.leftUnder.isEmpty()) {
                QVERIFY2(after.contains("a.jpg"), qPrintable(QString::number(failAt)));
                QCOMPARE(after["a.jpg"], QByteArray("a.jpg"));
            } else {
                QVERIFY(after.contains(r.leftUnder));
                QCOMPARE(after.contains("a.jpg"), r.alsoUnderOldName);
            }
            if (call < failAt)
                break; // every call has failed once
        }
    }

    void freshNames() {
        makeMarked(d(), {"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg"});
        const RunReport r = run(planIn(
            d(), {{"IMG_2.jpg", "v_1.jpg"}, {"IMG_1.jpg", "v_2.jpg"}, {"IMG_3.jpg", "v_3.jpg"}}));
        QCOMPARE(r.renamed(), 3);
        QCOMPARE(r.renameCalls, 3);
        QCOMPARE(contents(d()), (Contents{{"v_1.jpg", "IMG_2.jpg"},
                                          {"v_2.jpg", "IMG_1.jpg"},
                                          {"v_3.jpg", "IMG_3.jpg"}}));
    }

    // Cycles: k files trade names with k-1 exchanges, and no temporary name;
    // where the file system cannot exchange, through one temporary name.
    void cycles_data() {
        QTest::addColumn<bool>("exchange");
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("shift"); // file k takes the name of file k + shift
        QTest::addColumn<int>("calls");
        QTest::newRow("swap") << true << 2 << 1 << 1;
        QTest::newRow("twelve reversed") << true << 12 << -1 << 6;
        QTest::newRow("one cycle of five") << true << 5 << 1 << 4;
        QTest::newRow("swap, no exchange") << false << 2 << 1 << 1 + 1 + 1 + 1;
        // The first exchange refused, then per cycle: aside, the others, back.
        QTest::newRow("twelve reversed, no exchange") << false << 12 << -1 << 1 + 6 * 3;
        QTest::newRow("one cycle of five, no exchange") << false << 5 << 1 << 1 + 1 + 4 + 1;
    }
    void cycles() {
        QFETCH(bool, exchange);
        QFETCH(int, files);
        QFETCH(int, shift);
        QFETCH(int, calls);
        const QList<QByteArray> names = numberedNames(files);
        makeMarked(d(), names);
        Pairs pairs;
        for (int k = 0; k < files; ++k) {
            const int from = shift < 0 ? files - 1 - k : k;
            const int to = shift < 0 ? k : (k + shift) % files;
            pairs.push_back({names[from], names[to]});
        }
        NoExchange noExchange;
        Recorder recorder;
        const RunReport r = run(planIn(d(), pairs), exchange ? nullptr : &noExchange, &recorder);
        QCOMPARE(r.renamed(), files);
        QCOMPARE(r.renameCalls, calls);
        QCOMPARE(recorder.temporaryCalls, exchange ? 0 : 1); // on record before use
        QCOMPARE(recorder.settled, files);
        const auto after = contents(d());
        QCOMPARE(after.size(), files);
        for (const auto &[from, to] : pairs)
            QCOMPARE(after[to], from);
    }

    // Every kind of run on every file system a rename may meet: exchange or
    // not, rename without replacing or not, hard links or not, letter case
    // ignored or not. Each file gets its new name as written, and a
    // temporary name is on record before its first use.
    void everyFileSystemGivesTheNewNames_data() {
        QTest::addColumn<FsRules>("rules");
        QTest::addColumn<QString>("kind");
        for (const FsRules &rules : everyFsRules())
            for (const char *kind : {"new names", "reverse", "reverse in capitals", "case",
                                     "one longer cycle in capitals"})
                QTest::addRow("%s; %s", kind, rules.describe()) << rules << QString(kind);
    }
    void everyFileSystemGivesTheNewNames() {
        QFETCH(FsRules, rules);
        QFETCH(QString, kind);
        const Pairs pairs = pairsOf(kind);
        QList<QByteArray> names;
        Contents expected;
        for (const auto &[from, to] : pairs) {
            names << from;
            expected[to] = from;
        }
        makeMarked(d(), names);
        Recorder recorder;
        bool unrecorded = false;
        FailingOps below; // sees every name the file system is asked to make
        below.failIf = [&](const char *, const QByteArray &, const QByteArray &to, unsigned) {
            unrecorded = unrecorded || (to.startsWith(".tovimar-") && recorder.temporaryCalls == 0);
            return 0;
        };
        FsRulesOps ops(rules, below);
        const RunReport r = run(planIn(d(), pairs), &ops, &recorder);
        QCOMPARE(r.renamed(), qsizetype(pairs.size()));
        QCOMPARE(contents(d()), expected);
        QVERIFY(!unrecorded);
        QCOMPARE(r.unavailable, 0);
    }

    // A file system without hard links is asked for one once a run (five
    // fresh names here). The flag is asked for every time: the kernel's
    // answer, EEXIST before EINVAL, is the one check no cache can spoil.
    void refusalsAreLearntOnce_data() {
        QTest::addColumn<bool>("noReplace");
        QTest::addColumn<bool>("links");
        QTest::addColumn<int>("calls");
        QTest::newRow("rename without replacing") << true << true << 5;
        QTest::newRow("links: link and unlink") << false << true << 5 * 3;
        QTest::newRow("neither: check, then rename") << false << false << 5 * 2 + 1;
    }
    void refusalsAreLearntOnce() {
        QFETCH(bool, noReplace);
        QFETCH(bool, links);
        QFETCH(int, calls);
        const Pairs pairs = pairsOf("new names");
        for (const auto &pair : pairs)
            makeMarked(d(), {pair.first});
        FsRules rules;
        rules.noReplace = noReplace;
        rules.links = links;
        FsRulesOps ops(rules);
        const RunReport r = run(planIn(d(), pairs), &ops);
        QCOMPARE(r.renamed(), 5);
        QCOMPARE(r.renameCalls, calls);
    }

    // Where case is ignored, a new name held in another case by a file
    // outside the run is taken: that file stays as it is, as does the one
    // that wanted its name.
    void aNameHeldInAnotherCaseIsTaken_data() {
        QTest::addColumn<FsRules>("rules");
        for (const FsRules &rules : everyFsRules())
            QTest::addRow("%s", rules.describe()) << rules;
    }
    void aNameHeldInAnotherCaseIsTaken() {
        QFETCH(FsRules, rules);
        makeMarked(d(), {"a.jpg", "b.jpg", "c.jpg", "VIAJE_2.JPG"});
        FsRulesOps ops(rules);
        const RunReport r = run(
            planIn(d(), {{"a.jpg", "viaje_1.jpg"}, {"b.jpg", "viaje_2.jpg"}, {"c.jpg", "C.JPG"}}),
            &ops);
        Contents expected{
            {"viaje_1.jpg", "a.jpg"}, {"C.JPG", "c.jpg"}, {"VIAJE_2.JPG", "VIAJE_2.JPG"}};
        if (rules.caseInsensitive) {
            QCOMPARE(r.outcomes[1].state, StepState::Failed);
            QCOMPARE(r.outcomes[1].error, EEXIST);
            expected["b.jpg"] = "b.jpg";
        } else {
            expected["viaje_2.jpg"] = "b.jpg";
        }
        QCOMPARE(contents(d()), expected);
    }

    // A wrong guess that two names are one file (a case-sensitive folder
    // taken for one that ignores case) fails safely: the last step never
    // replaces, and the file is taken back under its own name.
    void aWrongGuessOfCaseFailsSafely_data() {
        QTest::addColumn<bool>("otherCaseHeld");
        QTest::newRow("the other case held by another file") << true;
        QTest::newRow("the other case free") << false;
    }
    void aWrongGuessOfCaseFailsSafely() {
        QFETCH(bool, otherCaseHeld);
        makeMarked(d(), {"a.jpg", "b.jpg", "c.jpg"});
        if (otherCaseHeld)
            makeMarked(d(), {"A.JPG"});
        RenamePlan plan = planIn(d(), {{"a.jpg", "A.JPG"}, {"b.jpg", "c.jpg"}, {"c.jpg", "B.jpg"}});
        plan.traits = platform::FolderTraits{true, true};
        const auto before = contents(d());
        const RunReport r = run(plan);
        const auto after = contents(d());
        checkEveryFileAccounted(before, after, plan, r);
        QCOMPARE(r.outcomes[0].state, otherCaseHeld ? StepState::Failed : StepState::Renamed);
        if (otherCaseHeld) {
            QCOMPARE(r.outcomes[0].error, EEXIST);
            QCOMPARE(after["A.JPG"], QByteArray("A.JPG"));
        }
        QCOMPARE(r.renamed(), otherCaseHeld ? 2 : 3);
    }

    // A change of case goes through a temporary name only once the journal
    // says so; a journal that cannot say so leaves the names as they are.
    void aChangeOfCaseWaitsForItsTemporaryNameOnRecord() {
        makeMarked(d(), {"viaje_1.jpg", "viaje_2.jpg", "x.jpg"});
        FsRules rules;
        rules.caseInsensitive = true;
        FsRulesOps ops(rules);
        Recorder recorder;
        recorder.refuse = ENOSPC;
        const RunReport r = run(planIn(d(), {{"viaje_1.jpg", "VIAJE_1.JPG"},
                                             {"viaje_2.jpg", "VIAJE_2.JPG"},
                                             {"x.jpg", "nuevo.jpg"}}),
                                &ops, &recorder);
        QCOMPARE(r.renamed(), 1);
        QCOMPARE(r.outcomes[0].error, ENOSPC);
        QCOMPARE(r.outcomes[1].error, ENOSPC);
        QCOMPARE(contents(d()), (Contents{{"viaje_1.jpg", "viaje_1.jpg"},
                                          {"viaje_2.jpg", "viaje_2.jpg"},
                                          {"nuevo.jpg", "x.jpg"}}));
    }

    void chainNeedsNoTemporaryName() {
        makeMarked(d(), {"a_1", "a_2", "a_3"});
        const RunReport r = run(planIn(d(), {{"a_1", "a_2"}, {"a_2", "a_3"}, {"a_3", "a_4"}}));
        QCOMPARE(r.renamed(), 3);
        QCOMPARE(r.renameCalls, 3);
        QCOMPARE(contents(d()), (Contents{{"a_2", "a_1"}, {"a_3", "a_2"}, {"a_4", "a_3"}}));
    }

    // A file gone before the run frees its name: the file waiting for that
    // name takes it, and each file gets its true reason.
    void vanishedFileInAChain() {
        makeMarked(d(), {"foto_02", "foto_03", "foto_04"});
        QVERIFY(QFile::remove(d() + "/foto_03"));
        const RunReport r = run(
            planIn(d(), {{"foto_02", "foto_01"}, {"foto_03", "foto_02"}, {"foto_04", "foto_03"}}));
        QCOMPARE(r.outcomes[0].state, StepState::Renamed);
        QCOMPARE(r.outcomes[1].state, StepState::Failed);
        QCOMPARE(r.outcomes[1].error, ENOENT);
        QCOMPARE(r.outcomes[2].state, StepState::Renamed);
        QCOMPARE(contents(d()), (Contents{{"foto_01", "foto_02"}, {"foto_03", "foto_04"}}));
    }

    void vanishedFileInACycle_data() {
        QTest::addColumn<bool>("exchange");
        QTest::addColumn<QByteArray>("gone");
        for (const bool exchange : {true, false})
            for (const char *gone : {"c_1", "c_2", "c_3", "c_4"})
                QTest::addRow("%s%s", gone, exchange ? "" : ", no exchange")
                    << exchange << QByteArray(gone);
    }
    void vanishedFileInACycle() {
        QFETCH(bool, exchange);
        QFETCH(QByteArray, gone);
        const QList<QByteArray> names{"c_1", "c_2", "c_3", "c_4"};
        makeMarked(d(), names);
        const auto plan =
            planIn(d(), {{"c_1", "c_2"}, {"c_2", "c_3"}, {"c_3", "c_4"}, {"c_4", "c_1"}});
        QVERIFY(QFile::remove(d() + "/" + gone));
        const auto before = contents(d());
        NoExchange noExchange;
        const RunReport r = run(plan, exchange ? nullptr : &noExchange);
        checkEveryFileAccounted(before, contents(d()), plan, r);
        QCOMPARE(r.renamed(), 3);
        const StepOutcome &lost = r.outcomes[size_t(names.indexOf(gone))];
        QCOMPARE(lost.state, StepState::Failed);
        QCOMPARE(lost.error, ENOENT);
    }

    void nameHeldOutsideTheRun() {
        makeMarked(d(), {"a", "b", "c", "d", "viaje_03.jpg"});
        const RunReport r = run(planIn(d(), {{"a", "viaje_01.jpg"},
                                             {"b", "viaje_02.jpg"},
                                             {"c", "viaje_03.jpg"},
                                             {"d", "viaje_04.jpg"}}));
        QCOMPARE(r.renamed(), 3);
        QCOMPARE(r.outcomes[2].error, EEXIST);
        const auto after = contents(d());
        QCOMPARE(after["viaje_03.jpg"], QByteArray("viaje_03.jpg")); // untouched
        QCOMPARE(after["c"], QByteArray("c"));
        QCOMPARE(after["viaje_04.jpg"], QByteArray("d"));
    }

    void waitersOfAFailedFileKeepTheirNames() {
        // b waits for a's name; a cannot move (its new name is held outside).
        makeMarked(d(), {"a", "b", "x"});
        const RunReport r = run(planIn(d(), {{"a", "x"}, {"b", "a"}}));
        QCOMPARE(r.renamed(), 0);
        QCOMPARE(r.outcomes[0].error, EEXIST);
        QCOMPARE(r.outcomes[1].error, EEXIST);
        QCOMPARE(contents(d()), (Contents{{"a", "a"}, {"b", "b"}, {"x", "x"}}));
    }

    void sameNameCounts() {
        makeMarked(d(), {"viaje_1.jpg", "b"});
        const RunReport r =
            run(planIn(d(), {{"viaje_1.jpg", "viaje_1.jpg"}, {"b", "viaje_2.jpg"}}));
        QCOMPARE(r.renamed(), 2);
        QCOMPARE(r.renameCalls, 1);
    }

    // A failure midway through a cycle: every file ends under its old or its
    // new name, no temporary name is left, and the report says why.
    void failureInsideACycle_data() {
        QTest::addColumn<bool>("exchange");
        QTest::addColumn<QByteArray>("failing");
        for (const bool exchange : {true, false})
            for (const char *f : {"a", "b", "c"})
                QTest::addRow("%s cannot move%s", f, exchange ? "" : ", no exchange")
                    << exchange << QByteArray(f);
    }
    void failureInsideACycle() {
        QFETCH(bool, exchange);
        QFETCH(QByteArray, failing);
        makeMarked(d(), {"a", "b", "c", "z"});
        FailingOps ops;
        if (!exchange)
            ops = NoExchange();
        ops.failFor[failing] = EPERM;
        // a -> b -> c -> a is one cycle; z -> y stands apart.
        const auto plan = planIn(d(), {{"a", "b"}, {"b", "c"}, {"c", "a"}, {"z", "y"}});
        const auto before = contents(d());
        const RunReport r = run(plan, &ops);
        QCOMPARE(r.renamed(), 1);
        QCOMPARE(contents(d()), (Contents{{"a", "a"}, {"b", "b"}, {"c", "c"}, {"y", "z"}}));
        for (qsizetype k = 0; k < 3; ++k)
            QVERIFY(r.outcomes[size_t(k)].state != StepState::Renamed);
        QVERIFY(std::any_of(r.outcomes.begin(), r.outcomes.begin() + 3,
                            [](const StepOutcome &o) { return o.error == EPERM; }));
    }

    // Each exchange and each exchange taken back fails in turn.
    void everyFailingExchangeIsAccountedFor() {
        for (int failAt = 1;; ++failAt) {
            QDir(d()).removeRecursively();
            QDir().mkpath(d());
            const QList<QByteArray> names = numberedNames(5);
            makeMarked(d(), names);
            Pairs pairs;
            for (int k = 0; k < 5; ++k)
                pairs.push_back({names[k], names[(k + 1) % 5]});
            const auto plan = planIn(d(), pairs);
            const auto before = contents(d());
            FailingOps ops;
            int call = 0;
            ops.failIf = [&](const char *, const QByteArray &, const QByteArray &, unsigned) {
                return ++call == failAt || call == failAt + 3 ? EIO : 0;
            };
            const RunReport r = run(plan, &ops);
            const auto after = contents(d());
            QCOMPARE(after.size(), 5);
            for (qsizetype k = 0; k < 5; ++k) {
                const QByteArray old = names[k], wanted = names[(k + 1) % 5];
                switch (r.outcomes[size_t(k)].state) {
                case StepState::Renamed:
                    QCOMPARE(after[wanted], before[old]);
                    break;
                case StepState::Stranded: {
                    const auto &left = *std::find_if(r.leftUnder.begin(), r.leftUnder.end(),
                                                     [&](const auto &l) { return l.step == k; });
                    QCOMPARE(after[left.name], before[old]);
                    QCOMPARE(r.left(k), &left);
                    break;
                }
                default:
                    QCOMPARE(after[old], before[old]);
                }
            }
            if (call < failAt)
                break;
        }
    }

    void failedUndoReportsTheTemporaryName() {
        // b fails and the way back of c fails too: a can take neither its
        // old name (c has it) nor its new one (b has it), and the report
        // names the temporary name it is left under.
        makeMarked(d(), {"a", "b", "c"});
        NoExchange ops;
        ops.failFor["b"] = EPERM;
        ops.failIf = [](const char *, const QByteArray &from, const QByteArray &to,
                        unsigned flags) {
            if (flags & RENAME_EXCHANGE)
                return EINVAL;
            return from == "a" && to == "c" ? EIO : 0; // the way back of c
        };
        const RunReport r = run(planIn(d(), {{"a", "b"}, {"c", "a"}, {"b", "c"}}), &ops);
        const auto after = contents(d());
        QCOMPARE(after.size(), 3);
        QCOMPARE(r.outcomes[1].state, StepState::Renamed); // c kept its new name a
        QCOMPARE(after["a"], QByteArray("c"));
        QCOMPARE(r.outcomes[0].state, StepState::Stranded);
        QCOMPARE(r.leftUnder.size(), size_t(1));
        QVERIFY(after.contains(r.leftUnder[0].name));
        QCOMPARE(r.left(0), &r.leftUnder[0]);
    }

    void refusedWithoutTheListedFolder() {
        makeMarked(d(), {"a"});
        RenamePlan plan = planIn(d(), {{"a", "b"}});
        plan.folder = d() + "/no-existe";
        RunReport r = run(plan);
        QCOMPARE(r.refusal, RunReport::Refusal::FolderUnavailable);
        QCOMPARE(r.refusalError, ENOENT);

        // Moved away and replaced by another folder under the same path.
        plan = planIn(d() + "/orig", {{"a", "b"}});
        QVERIFY(QDir().mkpath(d() + "/orig"));
        plan.folderId = platform::FolderHandle(d() + "/orig").id();
        QVERIFY(QDir().rename(d() + "/orig", d() + "/movida"));
        QVERIFY(QDir().mkpath(d() + "/orig"));
        makeMarked(d() + "/orig", {"a"});
        r = run(plan);
        QCOMPARE(r.refusal, RunReport::Refusal::FolderReplaced);
        QCOMPARE(contents(d() + "/orig"), (Contents{{"a", "a"}}));
    }

    void nameThatIsNotUtf8() {
        makeFileNative(QFile::encodeName(d()) + "/foto\xff.jpg", 3);
        RenamePlan plan = planIn(d(), {});
        plan.add("foto\xff.jpg", "viaje_1.jpg");
        const RunReport r = run(plan);
        QCOMPARE(r.renamed(), 1);
        QCOMPARE(filesIn(d()), QStringList({"viaje_1.jpg"}));
    }

    // Random sets of renames within a folder, against what they must give.
    void randomPlans_data() {
        QTest::addColumn<bool>("exchange");
        QTest::newRow("exchange") << true;
        QTest::newRow("no exchange") << false;
    }
    void randomPlans() {
        QFETCH(bool, exchange);
        std::mt19937 random(3);
        for (int round = 0; round < 40; ++round) {
            QDir(d()).removeRecursively();
            QDir().mkpath(d());
            QList<QByteArray> pool;
            for (int i = 0; i < 30; ++i)
                pool << "n" + QByteArray::number(i);
            QList<QByteArray> existing = pool.mid(0, 20);
            makeMarked(d(), existing);
            std::shuffle(existing.begin(), existing.end(), random);
            QList<QByteArray> from = existing.mid(0, 1 + random() % 15); // others stay outside
            QList<QByteArray> targets = pool;
            std::shuffle(targets.begin(), targets.end(), random);
            Pairs pairs;
            for (int k = 0; k < from.size(); ++k)
                pairs.push_back({from[k], targets[k]});
            if (round % 3 == 0) // and a file gone before the run
                QFile::remove(d() + "/" + from[random() % from.size()]);
            const auto plan = planIn(d(), pairs);
            NoExchange noExchange;
            const auto before = contents(d());
            const RunReport r = run(plan, exchange ? nullptr : &noExchange);
            const auto after = contents(d());
            checkEveryFileAccounted(before, after, plan, r);
            for (size_t k = 0; k < pairs.size(); ++k) {
                const auto &[old, wanted] = pairs[k];
                const bool heldOutside = before.contains(wanted) && !from.contains(wanted);
                if (heldOutside) {
                    QVERIFY(r.outcomes[k].state != StepState::Renamed);
                    QCOMPARE(after[wanted], before[wanted]);
                }
                // Every file that could move did.
                if (!heldOutside && before.contains(old) && r.outcomes[k].error == EEXIST)
                    QVERIFY(after.contains(wanted));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestBatchRename)
#include "test_batch_rename.moc"
