// A camera card's whole tree in one sequence: the photos of every subfolder
// listed by their path from the chosen folder, ordered and numbered across
// the tree, each named inside its own folder; the folders a listing must
// not enter left out, and said.
#include "card_fixture.h"
#include "catalogue/companions.h"
#include "catalogue/file_table.h"
#include "fixture.h"
#include "folders/photo_types.h"
#include "platform/file_list.h"
#include "platform/file_ops.h"
#include "rename/rename_plan.h"

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>
#include <unistd.h>

namespace {

// Opening one folder of the tree fails as the system would.
class RefusingFolder : public platform::FileOps {
public:
    RefusingFolder(QByteArray path, int error) : m_path(std::move(path)), m_error(error) {}
    int openFolder(int rootFd, const char *path) override {
        return m_path == path ? -m_error : FileOps::openFolder(rootFd, path);
    }

private:
    QByteArray m_path;
    int m_error;
};

} // namespace

class TestFolderTree : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_card;
    QTemporaryDir m_outside; // what a link in the card points to

    void makeCard() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_card = m_dir->path() + "/card";
        makeCameraCard(m_card, m_outside.path());
    }

    // The card's photos and videos, listed as the command line lists them.
    static void listPhotos(platform::FileList &list, const QString &folder) {
        list.setFolder(folder);
        list.setTypes(photoAndVideoTypes());
        keepCompanions(list);
        list.setSubfolders(true);
        QVERIFY(list.refresh(nullptr, platform::FileList::Order::CharacterCode));
    }

    // Every step of a run over the table, companions after their rows.
    static QStringList planned(const FileTable &table, const NamePattern &pattern) {
        const RenamePlan plan = planRun(table, pattern, *table.facts());
        QStringList out;
        for (qsizetype k = 0; k < plan.size(); ++k)
            out << QString::fromUtf8(plan.from(k)) + " > " + QString::fromUtf8(plan.to(k));
        return out;
    }

    static NamingOptions photoNaming(const QString &base) {
        NamingOptions o;
        o.baseName = base;
        o.types = photoAndVideoTypes();
        return o;
    }

private slots:
    void init() { makeCard(); }

    // Every photo of the tree by its path, the hidden folder and the link
    // passed over; a subfolder's own name is never a file.
    void listsTheTree() {
        platform::FileList list;
        listPhotos(list, m_card);
        QStringList names;
        for (qsizetype i = 0; i < list.count(); ++i)
            names << list.name(i);
        QStringList expected =
            numbered("DCIM/100CANON/IMG_%1.JPG", 9990, 10) +
            numbered("DCIM/101CANON/IMG_%1.JPG", 1, 10) +
            QStringList{"DCIM/100CANON/IMG_9990.CR2", "DCIM/100CANON/IMG_9999.CR2",
                        "DCIM/Camera/IMG_1234.HEIC", "DCIM/Camera/IMG_1234.MOV"};
        expected.sort();
        QCOMPARE(names, expected);
        QVERIFY(list.skipped().empty());
        QCOMPARE(list.foldersRead(), 6); // the card, DCIM and its three, MISC

        // Without subfolders the card's root holds nothing of the kind.
        platform::FileList root;
        root.setFolder(m_card);
        root.setTypes(photoAndVideoTypes());
        QVERIFY(root.refresh());
        QCOMPARE(root.count(), 0);
    }

    // Folders left out, each said with why: one that cannot be opened, one
    // deeper than the bound, another file system mounted inside.
    void foldersLeftOut() {
        RefusingFolder refusing("DCIM/101CANON", EACCES);
        platform::FileList list;
        list.setFileOps(&refusing);
        QString deep = m_card + "/MISC";
        for (int depth = 2; depth <= platform::FileList::kMaxDepth + 1; ++depth)
            deep += QStringLiteral("/%1").arg(depth);
        QVERIFY(QDir().mkpath(deep));
        QVERIFY(makePhoto(deep.section('/', 0, -2), "HONDO.JPG", at(9, 0)));
        QVERIFY(makePhoto(deep, "DEMASIADO.JPG", at(9, 0)));
        const QString mounted = m_card + "/DCIM/Montada";
        QVERIFY(QDir().mkpath(mounted));
        const bool mounts =
            ::mount("tmpfs", QFile::encodeName(mounted).constData(), "tmpfs", 0, "size=1m") == 0;
        const auto unmount = qScopeGuard([&] {
            if (mounts)
                ::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
        });
        if (mounts)
            QVERIFY(makePhoto(mounted, "OTRA.JPG", at(9, 0)));

        listPhotos(list, m_card);
        QStringList names;
        for (qsizetype i = 0; i < list.count(); ++i)
            names << list.name(i);
        QVERIFY(!names.join(' ').contains("101CANON"));
        QVERIFY(!names.join(' ').contains("DEMASIADO") && !names.join(' ').contains("OTRA"));
        QVERIFY2(names.join(' ').contains("/HONDO.JPG"), qPrintable(names.join(' ')));
        QMap<QByteArray, int> skipped;
        for (const auto &s : list.skipped())
            skipped.insert(s.folder, s.error);
        QCOMPARE(skipped.value("DCIM/101CANON", -1), EACCES);
        QCOMPARE(skipped.value(QFile::encodeName(deep.mid(m_card.size() + 1)), -1), 0);
        if (mounts)
            QCOMPARE(skipped.value("DCIM/Montada", -1), EXDEV);
        QCOMPARE(qsizetype(skipped.size()), mounts ? 3 : 2);
    }

    // The tree in the order taken: the Canon's two folders across the wrap
    // and the phone's photo between them, one sequence, each file in its own
    // folder, raw files and the Live Photo's movie under their photo's
    // number. Each folder numbered apart where asked; date fields too.
    void namesAcrossTheTree_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("perFolder");
        QTest::addColumn<QStringList>("expected"); // row k's step; companions at the end
        QStringList one, apart, dated;
        const auto step = [](const QString &from, const QString &to) { return from + " > " + to; };
        for (int i = 0; i < 10; ++i) {
            const int number = i + 1 + (i >= 5 ? 1 : 0); // the phone's is 6th
            // A raw file beside its JPEG is the row, the JPEG its companion.
            const QString ext = i == 0 || i == 9 ? "cr2" : "jpg";
            const QString from =
                QStringLiteral("DCIM/100CANON/IMG_99%1.%2").arg(90 + i).arg(ext.toUpper());
            one << step(from, QStringLiteral("DCIM/100CANON/viaje_%1.%2")
                                  .arg(number, 2, 10, QChar('0'))
                                  .arg(ext));
            apart << step(
                from,
                QStringLiteral("DCIM/100CANON/viaje_%1.%2").arg(i + 1, 2, 10, QChar('0')).arg(ext));
            dated << step(from, QStringLiteral("DCIM/100CANON/2024-08-03_%1.%2")
                                    .arg(number, 2, 10, QChar('0'))
                                    .arg(ext));
            if (i == 4) {
                one << step("DCIM/Camera/IMG_1234.HEIC", "DCIM/Camera/viaje_06.heic");
                apart << step("DCIM/Camera/IMG_1234.HEIC", "DCIM/Camera/viaje_01.heic");
                dated << step("DCIM/Camera/IMG_1234.HEIC", "DCIM/Camera/2024-08-03_06.heic");
            }
        }
        for (int i = 0; i < 10; ++i) {
            const QString from =
                QStringLiteral("DCIM/101CANON/IMG_%1.JPG").arg(i + 1, 4, 10, QChar('0'));
            one << step(from, QStringLiteral("DCIM/101CANON/viaje_%1.jpg").arg(12 + i));
            apart << step(
                from, QStringLiteral("DCIM/101CANON/viaje_%1.jpg").arg(i + 1, 2, 10, QChar('0')));
            dated << step(from, QStringLiteral("DCIM/101CANON/2024-08-03_%1.jpg").arg(12 + i));
        }
        // Companions follow, row after row: IMG_9990's JPEG, the phone's
        // movie, IMG_9999's JPEG.
        one << step("DCIM/100CANON/IMG_9990.JPG", "DCIM/100CANON/viaje_01.jpg")
            << step("DCIM/Camera/IMG_1234.MOV", "DCIM/Camera/viaje_06.mov")
            << step("DCIM/100CANON/IMG_9999.JPG", "DCIM/100CANON/viaje_11.jpg");
        apart << step("DCIM/100CANON/IMG_9990.JPG", "DCIM/100CANON/viaje_01.jpg")
              << step("DCIM/Camera/IMG_1234.MOV", "DCIM/Camera/viaje_01.mov")
              << step("DCIM/100CANON/IMG_9999.JPG", "DCIM/100CANON/viaje_10.jpg");
        dated << step("DCIM/100CANON/IMG_9990.JPG", "DCIM/100CANON/2024-08-03_01.jpg")
              << step("DCIM/Camera/IMG_1234.MOV", "DCIM/Camera/2024-08-03_06.mov")
              << step("DCIM/100CANON/IMG_9999.JPG", "DCIM/100CANON/2024-08-03_11.jpg");
        QTest::newRow("one sequence") << "viaje" << false << one;
        QTest::newRow("each folder apart") << "viaje" << true << apart;
        QTest::newRow("a date field") << "{fecha}" << false << dated;
    }
    void namesAcrossTheTree() {
        QFETCH(QString, base);
        QFETCH(bool, perFolder);
        QFETCH(QStringList, expected);
        platform::FileList list;
        listPhotos(list, m_card);
        FileTable table;
        QVERIFY(table.fill(list));
        QVERIFY(table.isTree());
        table.setFacts(readFileFacts(list));
        table.setDates(table.groupDates(readFileDates(list)));
        table.sort(FileOrder::TakenAscending);
        NamingOptions o = photoNaming(base);
        o.perFolder = perFolder;
        const NamePattern pattern = namePatternFor(o, 1, table);
        QCOMPARE(planned(table, pattern), expected);

        // Every new name is read back to its row, in its own folder only.
        for (qsizetype k = 0; k < table.size(); ++k) {
            const QByteArray name = pattern.nameAt(k, table.nativeName(k));
            const auto current = [&](std::int64_t row) { return table.nativeName(row); };
            QCOMPARE(pattern.rowOf(name, table.size(), false, current), std::int64_t(k));
            QCOMPARE(pattern.rowOf(name.toUpper(), table.size(), true, current), std::int64_t(k));
            const qsizetype slash = name.lastIndexOf('/');
            QCOMPARE(pattern.rowOf("MISC/" + name.mid(slash + 1), table.size(), false, current),
                     std::int64_t(-1));
        }
    }

    // A name held in one folder keeps that folder's file alone; the same
    // name in another folder holds nothing.
    void aNameHeldInItsOwnFolder() {
        QVERIFY(QDir().mkpath(m_card + "/DCIM/101CANON/viaje_12.jpg")); // a folder
        QVERIFY(QDir().mkpath(m_card + "/DCIM/Camera/viaje_13.jpg"));
        platform::FileList list;
        listPhotos(list, m_card);
        FileTable table;
        QVERIFY(table.fill(list));
        table.setFacts(readFileFacts(list));
        table.setDates(table.groupDates(readFileDates(list)));
        table.sort(FileOrder::TakenAscending);
        const NamePattern pattern = namePatternFor(photoNaming("viaje"), 1, table);
        const PlanPreview preview(table, pattern);
        QCOMPARE(preview.heldOutsideCount(), 1);
        QStringList held;
        for (qsizetype k = 0; k < table.size(); ++k)
            if (preview.block(k, pattern.nameAt(k, table.nativeName(k))) != NameBlock::None)
                held << table.name(k) + " " + QString::fromUtf8(preview.heldBy(k));
        QCOMPARE(held, QStringList{"DCIM/101CANON/IMG_0001.JPG DCIM/101CANON/viaje_12.jpg"});
    }

    // The command line: the same names, the folders left out said.
    void commandLine() {
        const auto run = [this](const QStringList &args) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("XDG_STATE_HOME", m_dir->path() + "/estado");
            p.setProcessEnvironment(env);
            p.start(QStringLiteral(TOVIMAR_BINARY), args);
            p.waitForFinished(120000);
            return std::tuple{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                              QString::fromUtf8(p.readAllStandardError())};
        };
        const auto [code, out, err] = run({"--rename", m_card, "--type", "fotos", "--name", "viaje",
                                           "--order", "taken", "--subfolders", "--dry-run"});
        QCOMPARE(code, 0);
        const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 24); // 21 rows, 3 companions
        QCOMPARE(lines[0], "DCIM/100CANON/IMG_9990.CR2 → DCIM/100CANON/viaje_01.cr2");
        QCOMPARE(lines[1], "    DCIM/100CANON/IMG_9990.JPG → DCIM/100CANON/viaje_01.jpg");
        QVERIFY2(lines.contains("DCIM/Camera/IMG_1234.HEIC → DCIM/Camera/viaje_06.heic"),
                 qPrintable(out));
        QVERIFY2(err.isEmpty(), qPrintable(err));

        const auto [apart, apartOut, apartErr] =
            run({"--rename", m_card, "--type", "jpg", "--name", "v", "--per-folder", "--dry-run"});
        QCOMPARE(apart, 2);
        QVERIFY2(apartErr.contains("«--per-folder» solo vale con «--subfolders»"),
                 qPrintable(apartErr));

        // The run itself, each file in its own folder, and its undo.
        const Contents before = treeContents(m_card);
        const auto [ran, ranOut, ranErr] = run({"--rename", m_card, "--type", "fotos", "--name",
                                                "viaje", "--order", "taken", "--subfolders"});
        QVERIFY2(ran == 0, qPrintable(ranOut + ranErr));
        QVERIFY2(ranOut.startsWith("Se renombraron 24 archivos"), qPrintable(ranOut));
        const Contents after = treeContents(m_card);
        QCOMPARE(after.size(), before.size());
        for (const QString &line : lines) {
            const QStringList parts = line.trimmed().split(" → ");
            QCOMPARE(after.value(QFile::encodeName(parts[1])),
                     before.value(QFile::encodeName(parts[0])));
        }
        const auto [undone, undoOut, undoErr] = run({"--undo", m_card});
        QVERIFY2(undone == 0, qPrintable(undoOut + undoErr));
        QCOMPARE(treeContents(m_card), before);

        QVERIFY(QDir().mkpath(m_card + "/MISC/cerrada"));
        QVERIFY(makePhoto(m_card + "/MISC/cerrada", "X.JPG", at(9, 0)));
        QVERIFY(::chmod(QFile::encodeName(m_card + "/MISC/cerrada").constData(), 0) == 0);
        if (::geteuid() != 0) { // root reads any folder
            const auto [c, o, e] = run(
                {"--rename", m_card, "--type", "jpg", "--name", "v", "--subfolders", "--dry-run"});
            QCOMPARE(c, 0);
            QVERIFY2(e.contains("no se puede leer la carpeta «" + m_card + "/MISC/cerrada»"),
                     qPrintable(e));
        }
        QVERIFY(::chmod(QFile::encodeName(m_card + "/MISC/cerrada").constData(), 0755) == 0);
    }
};

QTEST_GUILESS_MAIN(TestFolderTree)
#include "test_folder_tree.moc"
