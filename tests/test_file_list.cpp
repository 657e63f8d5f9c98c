/*
 * Runs the folder listing and the path helpers against real entries in a temporary directory. A
 * listing test creates entries, points a FileList at the folder, may narrow it by pattern or
 * types, and calls refresh; the names, count and error it then reads belong to that latest
 * refresh. Most tests share one directory, emptied before each of them, so none depends on files
 * left by another. The closing tests classify single paths without a listing.
 */
#include "fixture.h"
#include "fs_rules_ops.h"
#include "platform/file_list.h"
#include "platform/file_system.h"

#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Keeps the index order of the list, so one comparison checks both which names are listed and how
// they are sorted.
QStringList listed(const platform::FileList &list) {
    QStringList names;
    for (qsizetype i = 0; i < list.count(); ++i)
        names << list.name(i);
    return names;
}
} // namespace

class TestFileList : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    // QTest runs this before every test function and every data row. removeRecursively deletes the
    // directory itself too, so it has to be made again at the same path.
    void init() {
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
    }

    void listsOnlyVisibleRegularFiles() {
        const QString d = m_dir.path();
        makeFiles(d, {"b.txt", "A.txt", ".oculto", "a.txt", "c"});
        // Named like a picture, so leaving it out has to depend on the kind of entry and not on
        // its extension.
        QDir(d).mkdir("carpeta.jpg");
        // A FIFO exists and has an ordinary name, but it is not a regular file. Opening one to
        // read normally blocks until a writer comes.
        QVERIFY(::mkfifo(QFile::encodeName(d + "/tubo.txt").constData(), 0644) == 0);
        // The first argument is the target, the second the link. This target does not exist, so
        // the link leads to no file and is left out.
        QVERIFY(QFile::link(d + "/no-existe", d + "/roto.txt"));
        // This link leads to the regular file "c", so it is listed under its own name.
        QVERIFY(QFile::link(d + "/c", d + "/enlace.txt"));

        platform::FileList list;
        list.setFolder(d);
        QVERIFY(list.refresh());
        // Case-insensitive order, ties by character code ("A" before "a").
        QCOMPARE(listed(list), QStringList({"A.txt", "a.txt", "b.txt", "c", "enlace.txt"}));
        // The order of a table by name: character codes alone.
        QVERIFY(list.refresh(nullptr, platform::FileList::Order::CharacterCode));
        // With these five names both orders agree. The capitals added next separate them: ignoring
        // case, Z.txt would come after enlace.txt, but by code Z (90) comes before a (97). The
        // first byte of ñ, 0xC3, puts it after all the ASCII names.
        QCOMPARE(listed(list), QStringList({"A.txt", "a.txt", "b.txt", "c", "enlace.txt"}));
        makeFiles(d, {"B.txt", "\xc3\xb1.txt", "Z.txt"});
        QVERIFY(list.refresh(nullptr, platform::FileList::Order::CharacterCode));
        QCOMPARE(listed(list), QStringList({"A.txt", "B.txt", "Z.txt", "a.txt", "b.txt", "c",
                                            "enlace.txt", "ñ.txt"}));
    }

    void patterns_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("expected");
        // "*.*" also takes "leeme", which has no dot, so it means every listed file and is not a
        // literal match on a dot.
        QTest::newRow("all") << "*.*"
                             << QStringList({"a.JPG", "b.jpg", "c.Jpg", "d.txt", "leeme", "nota.",
                                             "x.jpg.txt"});
        QTest::newRow("jpg in any case") << "*.jpg" << QStringList({"a.JPG", "b.jpg", "c.Jpg"});
        // A name without a dot and a name ending in one both count as having an empty extension.
        QTest::newRow("empty extension") << "*." << QStringList({"leeme", "nota."});
        // The extension starts after the last dot: x.jpg.txt is found here and is absent from the
        // "*.jpg" row.
        QTest::newRow("last dot counts") << "*.txt" << QStringList({"d.txt", "x.jpg.txt"});
        QTest::newRow("none") << "*.png" << QStringList();
    }
    void patterns() {
        QFETCH(QString, pattern);
        QFETCH(QStringList, expected);
        makeFiles(m_dir.path(),
                  {"a.JPG", "b.jpg", "c.Jpg", "d.txt", "leeme", "nota.", "x.jpg.txt"});
        platform::FileList list;
        list.setFolder(m_dir.path());
        list.setPattern(pattern);
        QVERIFY(list.refresh());
        QCOMPARE(listed(list), expected);
    }

    // Several types in one listing: each extension in any case, long and
    // non-ASCII ones too; the folders named like them are names taken.
    void severalTypes_data() {
        QTest::addColumn<QByteArrayList>("types");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("folderTaken"); // the folder carpeta.Cr2 holds a name of them
        // IMG_1.cr2 comes before IMG_1.JPG because c sorts before j once case is ignored. By
        // character code the capital J would come first.
        QTest::newRow("a camera's and a phone's")
            << QByteArrayList{"jpg", "cr2", "heic", "mov"}
            << QStringList({"IMG_1.cr2", "IMG_1.JPG", "IMG_2.Heic", "MVI_3.MOV", "x.jpg"}) << true;
        QTest::newRow("given in capitals")
            << QByteArrayList{"CR2"} << QStringList({"IMG_1.cr2"}) << true;
        // "extension9" has ten bytes. cr2 is not asked for here, so the folder carpeta.Cr2 is not
        // reported as a taken name.
        QTest::newRow("longer than eight bytes")
            << QByteArrayList{"jpg", "extension9"}
            << QStringList({"IMG_1.JPG", "largo.Extension9", "x.jpg"}) << false;
        // The type is given as a small ñ and must also match the capital, so folding ASCII letters
        // alone would lose the first file.
        QTest::newRow("beyond ASCII")
            << QByteArrayList{"\xc3\xb1"} << QStringList({"a.\xc3\x91", "b.\xc3\xb1"}) << false;
        // An empty list of types matches nothing; it does not fall back to listing every file.
        QTest::newRow("none asked") << QByteArrayList{} << QStringList() << false;
    }
    void severalTypes() {
        QFETCH(QByteArrayList, types);
        QFETCH(QStringList, expected);
        QFETCH(bool, folderTaken);
        // Near misses are mixed in: "jpg" has no dot, "x.jpgx" only begins like a type, and
        // "IMG_1.cr2.xmp" has cr2 before its last dot.
        makeFiles(m_dir.path(),
                  {"IMG_1.JPG", "IMG_1.cr2", "IMG_1.cr2.xmp", "IMG_2.Heic", "MVI_3.MOV", "x.jpg",
                   "x.jpgx", "jpg", "largo.Extension9", "a.\xc3\x91", "b.\xc3\xb1", ".oculta.jpg"});
        QDir(m_dir.path()).mkdir("carpeta.Cr2");
        platform::FileList list;
        list.setFolder(m_dir.path());
        list.setTypes(types);
        QVERIFY(list.refresh());
        QCOMPARE(listed(list), expected);
        QCOMPARE(list.otherNames(),
                 folderTaken ? std::vector<QByteArray>{"carpeta.Cr2"} : std::vector<QByteArray>{});
        // A pattern set after them replaces them.
        list.setPattern("*.xmp");
        // The same list object is refreshed again, so types left over from before would keep the
        // xmp file out.
        QVERIFY(list.refresh());
        QCOMPARE(listed(list), QStringList({"IMG_1.cr2.xmp"}));
    }

    void nameThatIsNotUtf8() {
        // The bytes FF and FE never occur in UTF-8, so the path is built from native bytes; a
        // QString could not be relied on to carry them.
        const QByteArray native = QFile::encodeName(m_dir.path()) + "/foto\xff\xfe.jpg";
        makeFileNative(native, 7);
        platform::FileList list;
        list.setFolder(m_dir.path());
        QVERIFY(list.refresh());
        QCOMPARE(list.count(), 1);
        QCOMPARE(list.nativeName(0).toByteArray(), QByteArray("foto\xff\xfe.jpg"));
        // Only the two ends of the decoded name are checked, which leaves open what stands in for
        // the two undecodable bytes.
        QVERIFY(list.name(0).startsWith("foto") && list.name(0).endsWith(".jpg"));
        const platform::FolderHandle folder(m_dir.path());
        // The facts are looked up by native name relative to the open folder, so the file is found
        // although its decoded name may not lead back to it.
        const auto facts = platform::fileFacts(folder.fd(), list.nativeName(0).data());
        QVERIFY(facts);
        QCOMPARE(facts->size, 7);
        // Qt cannot name it to remove it with the folder.
        QCOMPARE(::unlink(native.constData()), 0);
    }

    // A folder read in many blocks gives every name once, in order; a
    // listing asked to stop gives nothing.
    void largeFolder() {
        QTemporaryDir dir;
        QStringList expected;
        // 7919 shares no factor with 6000, so i * 7919 % 6000 gives each number from 0 to 5999
        // once, in scattered order: 0, 1919, 3838 and so on. Every third name begins with F, which
        // mixes the cases.
        for (int i = 0; i < 6000; ++i)
            expected << QString("%1foto_%2.jpg").arg(i % 3 ? "" : "F").arg(i * 7919 % 6000);
        makeFiles(dir.path(), expected);
        // Repeats the default order of the listing: case ignored first, then character code to
        // settle ties.
        std::sort(expected.begin(), expected.end(), [](const QString &a, const QString &b) {
            const int folded = a.compare(b, Qt::CaseInsensitive);
            return folded != 0 ? folded < 0 : a < b;
        });
        platform::FileList list;
        list.setFolder(dir.path());
        platform::Work work;
        QVERIFY(list.refresh(&work));
        QCOMPARE(listed(list), expected);
        platform::Work stopped;
        // The stop is requested before the refresh begins, so the outcome does not depend on
        // timing. The list still holds 6000 names from the previous refresh, and the count of 0
        // shows that a cancelled one drops them.
        stopped.requestStop();
        QVERIFY(!list.refresh(&stopped));
        QCOMPARE(list.lastError(), ECANCELED);
        QCOMPARE(list.count(), 0);
    }

    void unreadableFolder() {
        platform::FileList list;
        list.setFolder(m_dir.path() + "/no-existe");
        QVERIFY(!list.refresh());
        QCOMPARE(list.lastError(), ENOENT);
        QCOMPARE(list.count(), 0);
    }

    // Whether the folder ignores letter case is asked of its file system by
    // each listing, never guessed: a listed name in the other case.
    void asksWhetherTheFolderIgnoresCase_data() {
        QTest::addColumn<QList<QByteArray>>("files");
        QTest::addColumn<QList<QByteArray>>("folders");
        QTest::addColumn<bool>("ignoring"); // the file system played ignores case
        QTest::addColumn<bool>("expected");
        const QList<QByteArray> none;
        QTest::newRow("case-sensitive")
            << QList<QByteArray>{"viaje_1.jpg"} << none << false << false;
        QTest::newRow("case-insensitive")
            << QList<QByteArray>{"viaje_1.jpg", "viaje_2.jpg"} << none << true << true;
        QTest::newRow("upper-case names")
            << QList<QByteArray>{"DSC_0001.JPG"} << none << true << true;
        // With no files to try, the name of a subfolder has to serve for the question.
        QTest::newRow("only a folder to ask by")
            << none << QList<QByteArray>{"Viaje.jpg"} << true << true;
        // Digits have no other case to ask with, so the answer is false even though the file
        // system played here ignores case.
        QTest::newRow("no letter to change: case-sensitive")
            << QList<QByteArray>{"1234", "5678"} << none << true << false;
        QTest::newRow("empty") << none << none << true << false;
        QTest::newRow("two names in two cases: case-sensitive")
            << QList<QByteArray>{"a.jpg", "A.JPG"} << none << false << false;
    }
    void asksWhetherTheFolderIgnoresCase() {
        QFETCH(QList<QByteArray>, files);
        QFETCH(QList<QByteArray>, folders);
        QFETCH(bool, ignoring);
        QFETCH(bool, expected);
        const QString d = m_dir.path();
        makeMarked(d, files);
        for (const QByteArray &f : folders)
            QVERIFY(QDir(d).mkdir(QString::fromUtf8(f)));
        FsRules rules;
        rules.caseInsensitive = ignoring;
        // The list receives a pointer to this object. Declared before the list, it is destroyed
        // after it.
        FsRulesOps ops(rules);
        platform::FileList list;
        list.setFolder(d);
        list.setFileOps(&ops);
        QVERIFY(list.refresh());
        // The expected optional holds a value, so an empty folder must answer false and not leave
        // the trait unset.
        QCOMPARE(list.traits().caseInsensitive, std::optional<bool>(expected));
    }

    void pathKinds() {
        const QString d = m_dir.path();
        makeFile(d, "f.txt");
        makeFile(d, ".oculto.txt");
        QDir(d).mkdir("sub");
        QDir(d).mkdir(".oculta");
        QVERIFY(QFile::link(d + "/nada", d + "/roto"));
        QVERIFY(::mkfifo(QFile::encodeName(d + "/tubo").constData(), 0644) == 0);
        using K = platform::PathKind;
        // A path that runs through a file, such as f.txt/x, counts as nothing there, like a
        // missing name. A 300-character name is beyond the usual limit of 255 bytes, so the lookup
        // itself fails and is told apart from absence.
        const struct {
            QString path;
            K::Kind kind;
        } cases[] = {{d + "/f.txt", K::File},
                     {d + "/sub", K::Folder},
                     {d + "/sub/", K::Folder},
                     {"/", K::Folder},
                     {d + "/.oculto.txt", K::Nothing},
                     {d + "/.oculta", K::Nothing},
                     {d + "/nada", K::Nothing},
                     {d + "/roto", K::Nothing},
                     {d + "/tubo", K::Nothing},
                     {d + "/f.txt/x", K::Nothing},
                     {"", K::Nothing},
                     {d + "/" + QString(300, 'x'), K::Failed}};
        // The path is passed as the message, since a failure inside the loop would otherwise not
        // tell which case it was.
        for (const auto &c : cases)
            QVERIFY2(platform::pathKind(c.path).kind == c.kind, qPrintable(c.path));
        QCOMPARE(platform::pathKind(d + "/" + QString(300, 'x')).error, ENAMETOOLONG);
    }

    void fileExists() {
        const QString f = m_dir.path() + "/vacio";
        QVERIFY(!platform::fileExists(f));
        makeFile(m_dir.path(), "vacio");
        QVERIFY(platform::fileExists(f));             // 0 bytes still exists
        QVERIFY(!platform::fileExists(m_dir.path())); // a folder is no file
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The moc include below is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestFileList)
#include "test_file_list.moc"
