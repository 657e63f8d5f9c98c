#include "failing_ops.h"
#include "fixture.h"
#include "platform/file_system.h"
#include "rename/batch_rename.h"

#include <QMap>
#include <QTemporaryDir>

#include <cerrno>
#include <functional>
#include <random>

namespace {

// Each file holds its first name, so a test can tell which file ended where.
void makeMarked(const QString &folder, const QStringList &names) {
    for (const QString &n : names) {
        QFile f(folder + "/" + n);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(n.toUtf8());
    }
}

QMap<QString, QString> contents(const QString &folder) {
    QMap<QString, QString> out;
    for (const QString &n : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        QFile f(folder + "/" + n);
        if (f.open(QIODevice::ReadOnly))
            out[n] = QString::fromUtf8(f.readAll());
    }
    return out;
}

std::vector<RenameStep> steps(const std::vector<std::pair<QString, QString>> &pairs) {
    std::vector<RenameStep> out;
    for (const auto &[from, to] : pairs)
        out.push_back({from.toUtf8(), to.toUtf8()});
    return out;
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
        QCOMPARE(platform::renameNoReplace(dir.fd(), "a.jpg", "b.jpg", m), EEXIST);
        QCOMPARE(contents(d()), (QMap<QString, QString>{{"a.jpg", "a.jpg"}, {"b.jpg", "b.jpg"}}));
        QCOMPARE(platform::renameNoReplace(dir.fd(), "a.jpg", "c.jpg", m), 0);
        QCOMPARE(contents(d()), (QMap<QString, QString>{{"b.jpg", "b.jpg"}, {"c.jpg", "a.jpg"}}));
        QCOMPARE(platform::renameNoReplace(dir.fd(), "no-existe", "d.jpg", m), ENOENT);
        // Only the letter case changes.
        QCOMPARE(platform::renameNoReplace(dir.fd(), "c.jpg", "C.JPG", m), 0);
        QCOMPARE(contents(d()), (QMap<QString, QString>{{"C.JPG", "a.jpg"}, {"b.jpg", "b.jpg"}}));
    }

    void freshNames() {
        makeMarked(d(), {"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg"});
        SystemRenameOps ops;
        const BatchReport r = runBatchRename(
            d(),
            steps({{"IMG_2.jpg", "v_1.jpg"}, {"IMG_1.jpg", "v_2.jpg"}, {"IMG_3.jpg", "v_3.jpg"}}),
            ops);
        QCOMPARE(r.renamed(), 3);
        QCOMPARE(r.renameCalls, 3);
        QCOMPARE(contents(d()), (QMap<QString, QString>{{"v_1.jpg", "IMG_2.jpg"},
                                                        {"v_2.jpg", "IMG_1.jpg"},
                                                        {"v_3.jpg", "IMG_3.jpg"}}));
    }

    void swapOfTwoNumberedFiles() {
        makeMarked(d(), {"foto_1.jpg", "foto_2.jpg"});
        SystemRenameOps ops;
        const BatchReport r = runBatchRename(
            d(), steps({{"foto_2.jpg", "foto_1.jpg"}, {"foto_1.jpg", "foto_2.jpg"}}), ops);
        QCOMPARE(r.renamed(), 2);
        QCOMPARE(r.renameCalls, 3); // one extra for the cycle
        QCOMPARE(contents(d()), (QMap<QString, QString>{{"foto_1.jpg", "foto_2.jpg"},
                                                        {"foto_2.jpg", "foto_1.jpg"}}));
    }

    void renumberingInReverse() {
        QStringList names;
        for (int i = 1; i <= 12; ++i)
            names << QStringLiteral("viaje_%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
        makeMarked(d(), names);
        std::vector<std::pair<QString, QString>> pairs;
        for (int k = 0; k < 12; ++k)
            pairs.push_back({names[11 - k], names[k]});
        SystemRenameOps ops;
        const BatchReport r = runBatchRename(d(), steps(pairs), ops);
        QCOMPARE(r.renamed(), 12);
        QCOMPARE(r.renameCalls, 12 + 6); // six two-file cycles
        const auto after = contents(d());
        QCOMPARE(after.size(), 12);
        for (int k = 0; k < 12; ++k)
            QCOMPARE(after[names[k]], names[11 - k]);
    }

    void chainNeedsNoTemporaryName() {
        makeMarked(d(), {"a_1", "a_2", "a_3"});
        SystemRenameOps ops;
        const BatchReport r =
            runBatchRename(d(), steps({{"a_1", "a_2"}, {"a_2", "a_3"}, {"a_3", "a_4"}}), ops);
        QCOMPARE(r.renamed(), 3);
        QCOMPARE(r.renameCalls, 3);
        QCOMPARE(contents(d()),
                 (QMap<QString, QString>{{"a_2", "a_1"}, {"a_3", "a_2"}, {"a_4", "a_3"}}));
    }

    void nameHeldOutsideTheRun() {
        makeMarked(d(), {"a", "b", "c", "d", "viaje_03.jpg"});
        SystemRenameOps ops;
        const BatchReport r = runBatchRename(d(),
                                             steps({{"a", "viaje_01.jpg"},
                                                    {"b", "viaje_02.jpg"},
                                                    {"c", "viaje_03.jpg"},
                                                    {"d", "viaje_04.jpg"}}),
                                             ops);
        QCOMPARE(r.renamed(), 3);
        QCOMPARE(r.outcome[2], EEXIST);
        const auto after = contents(d());
        QCOMPARE(after["viaje_03.jpg"], QString("viaje_03.jpg")); // untouched
        QCOMPARE(after["c"], QString("c"));
        QCOMPARE(after["viaje_04.jpg"], QString("d"));
    }

    void waitersOfAFailedFileKeepTheirNames() {
        // b waits for a's name; a cannot move (its new name is held outside).
        makeMarked(d(), {"a", "b", "x"});
        SystemRenameOps ops;
        const BatchReport r = runBatchRename(d(), steps({{"a", "x"}, {"b", "a"}}), ops);
        QCOMPARE(r.renamed(), 0);
        QCOMPARE(r.outcome[0], EEXIST);
        QCOMPARE(r.outcome[1], EEXIST);
        QCOMPARE(contents(d()), (QMap<QString, QString>{{"a", "a"}, {"b", "b"}, {"x", "x"}}));
    }

    void sameNameCounts() {
        makeMarked(d(), {"viaje_1.jpg", "b"});
        SystemRenameOps ops;
        const BatchReport r =
            runBatchRename(d(), steps({{"viaje_1.jpg", "viaje_1.jpg"}, {"b", "viaje_2.jpg"}}), ops);
        QCOMPARE(r.renamed(), 2);
        QCOMPARE(r.renameCalls, 1);
    }

    // A failure midway through a cycle: every file ends under its old or its
    // new name, and no temporary name is left.
    void failureInsideACycle_data() {
        QTest::addColumn<QByteArray>("failing");
        QTest::newRow("first to take a freed name") << QByteArray("c");
        QTest::newRow("last of the cycle") << QByteArray("b");
        QTest::newRow("the one moved aside") << QByteArray("a");
    }
    void failureInsideACycle() {
        QFETCH(QByteArray, failing);
        makeMarked(d(), {"a", "b", "c", "z"});
        FailingOps ops;
        ops.failFor[failing] = EPERM;
        // a -> b -> c -> a is one cycle; z -> y stands apart.
        const BatchReport r =
            runBatchRename(d(), steps({{"a", "b"}, {"b", "c"}, {"c", "a"}, {"z", "y"}}), ops);
        QCOMPARE(r.renamed(), 1);
        const auto after = contents(d());
        QCOMPARE(after, (QMap<QString, QString>{{"a", "a"}, {"b", "b"}, {"c", "c"}, {"y", "z"}}));
        for (size_t k = 0; k < 3; ++k)
            QVERIFY(r.outcome[k] != 0);
        QVERIFY(!describeOutcome(r.outcome[0]).isEmpty());
    }

    void failedUndoReportsTheTemporaryName() {
        // b fails and the undo of c fails too: a can take neither its old
        // name (c has it) nor its new one (b has it), and the report names
        // the temporary name it is left under.
        makeMarked(d(), {"a", "b", "c"});
        FailingOps ops;
        ops.failFor["b"] = EPERM;
        ops.failIf = [](const QByteArray &from, const QByteArray &to) {
            return from == "a" && to == "c" ? EIO : 0; // the undo of c
        };
        const BatchReport r = runBatchRename(d(), steps({{"a", "b"}, {"c", "a"}, {"b", "c"}}), ops);
        const auto after = contents(d());
        QCOMPARE(after.size(), 3);
        QCOMPARE(r.outcome[1], 0); // c kept its new name a
        QCOMPARE(after["a"], QString("c"));
        QCOMPARE(r.outcome[0], BatchReport::kStranded);
        QVERIFY(after.contains(QString::fromUtf8(r.strandedAs[0])));
        QVERIFY(describeOutcome(r.outcome[0]).contains("temporal"));
    }

    void missingFolder() {
        SystemRenameOps ops;
        const BatchReport r = runBatchRename(d() + "/no-existe", steps({{"a", "b"}}), ops);
        QCOMPARE(r.outcome, std::vector<int>({ENOENT}));
        QCOMPARE(describeOutcome(r.outcome[0]), QString("ya no existe"));
    }

    void nameThatIsNotUtf8() {
        makeFileNative(QFile::encodeName(d()) + "/foto\xff.jpg", 3);
        SystemRenameOps ops;
        const BatchReport r =
            runBatchRename(d(), {{QByteArray("foto\xff.jpg"), QByteArray("viaje_1.jpg")}}, ops);
        QCOMPARE(r.renamed(), 1);
        QCOMPARE(filesIn(d()), QStringList({"viaje_1.jpg"}));
    }

    // Random sets of renames within a folder, against what they must give.
    void randomPlans() {
        std::mt19937 random(3);
        for (int round = 0; round < 40; ++round) {
            QDir(d()).removeRecursively();
            QDir().mkpath(d());
            QStringList pool;
            for (int i = 0; i < 30; ++i)
                pool << QStringLiteral("n%1").arg(i);
            QStringList existing = pool.mid(0, 20);
            makeMarked(d(), existing);
            std::shuffle(existing.begin(), existing.end(), random);
            QStringList from = existing.mid(0, 1 + random() % 15); // others stay outside
            QStringList targets = pool;
            std::shuffle(targets.begin(), targets.end(), random);
            std::vector<std::pair<QString, QString>> pairs;
            for (int k = 0; k < from.size(); ++k)
                pairs.push_back({from[k], targets[k]});
            SystemRenameOps ops;
            const auto before = contents(d());
            const BatchReport r = runBatchRename(d(), steps(pairs), ops);
            const auto after = contents(d());
            QCOMPARE(after.size(), before.size()); // nothing lost, nothing left over
            for (size_t k = 0; k < pairs.size(); ++k) {
                const auto &[old, wanted] = pairs[k];
                const bool heldOutside = before.contains(wanted) && !from.contains(wanted);
                if (heldOutside) {
                    QVERIFY(r.outcome[k] != 0);
                    QCOMPARE(after[wanted], before[wanted]);
                }
                if (r.outcome[k] == 0)
                    QCOMPARE(after[wanted], before[old]);
                else
                    QCOMPARE(after[old], before[old]);
            }
            for (const QString &n : after.keys())
                QVERIFY(!n.startsWith('.'));
        }
    }
};

QTEST_GUILESS_MAIN(TestBatchRename)
#include "test_batch_rename.moc"
