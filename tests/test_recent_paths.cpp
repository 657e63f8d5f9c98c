/*
 * Checks the small binary file that remembers up to six folders: its byte layout, what is kept of
 * damaged content, how a folder joins the list, and which path the file gets. The in-memory tests
 * pass lists through encodeRecentFile and decodeRecentFile; the disk tests write and read the same
 * records inside a QTemporaryDir of their own. Each slot ending in _data fills the rows that Qt
 * Test then feeds, one by one, to the slot of the same name. The path tests choose between a file
 * in the program's folder and the user's copy, whose place depends on HOME and XDG_DATA_HOME, so
 * the test that changes those puts values back for later ones.
 */
#include "folders/recent_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {
// Fills slots from the front and leaves the rest as empty strings, which compare equal to free
// slots after decoding. The index is not checked against the size of the list, so pass six names
// at most.
RecentList listOf(std::initializer_list<const char *> folders) {
    RecentList list;
    size_t i = 0;
    for (const char *f : folders)
        list[i++] = QString::fromUtf8(f);
    return list;
}

// A file that cannot be opened gives the same empty array as an empty file, so callers compare
// with content or a size that is not zero.
QByteArray fileBytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

// Lets a RecentList travel through QVariant, which the test columns and QFETCH rely on.
Q_DECLARE_METATYPE(RecentList)

class TestRecentPaths : public QObject {
    Q_OBJECT
private slots:
    void oneFolderIsTwentyBytes() {
        // One record is a two-byte length, low byte first, then the name: 08 00 and the 8 bytes of
        // "/d/Fotos" make 10. The five free slots are a zero length each, 10 bytes more, 20 in
        // all.
        const QByteArray expected =
            QByteArray::fromHex("08002f642f466f746f73") + QByteArray(10, '\0');
        QCOMPARE(encodeRecentFile(listOf({"/d/Fotos"})), expected);
        QCOMPARE(decodeRecentFile(expected), listOf({"/d/Fotos"}));
    }

    void roundTrip_data() {
        QTest::addColumn<RecentList>("list");
        QTest::newRow("all free") << RecentList{};
        // Free slots between used ones keep their position; packing the list on writing or reading
        // would fail this row.
        QTest::newRow("gaps stay") << listOf({"/a", "", "/c", "", "", "/f"});
        QTest::newRow("accents and ñ") << listOf({"/datos/Año nuevo", "/fotos/canción"});
        QTest::newRow("six used") << listOf({"/1", "/2", "/3", "/4", "/5", "/6"});
    }
    void roundTrip() {
        QFETCH(RecentList, list);
        const QByteArray bytes = encodeRecentFile(list);
        QCOMPARE(decodeRecentFile(bytes), list);
    }

    void localEncodingOnDisk() {
        // "ñ" is stored as its two UTF-8 bytes, the length counts bytes.
        const QByteArray bytes = encodeRecentFile(listOf({"/ñ"}));
        // "/ñ" is two characters but three bytes, 2f c3 b1, so the length is 3 and the record
        // takes the first 5 bytes.
        QCOMPARE(bytes.left(5), QByteArray::fromHex("03002fc3b1"));
    }

    void damagedFiles_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<RecentList>("expected");
        // "/a" takes 2 + 2 bytes and "/bb" 2 + 3, so the used records end at byte 9 and four zero
        // lengths bring the total to 17.
        const QByteArray two = encodeRecentFile(listOf({"/a", "/bb"}));
        QTest::newRow("zero bytes") << QByteArray() << RecentList{};
        // A single byte is not even a whole length.
        QTest::newRow("one byte") << QByteArray(1, '\x05') << RecentList{};
        // The length reads 0x7fff, 32767, with two bytes behind it: the record is dropped, not
        // shortened to "/a".
        QTest::newRow("length runs past the end")
            << QByteArray::fromHex("ff7f2f61") << RecentList{};
        // The second record promises 3 bytes and has 2. What was read before it is kept, so damage
        // costs the tail and not the whole list.
        QTest::newRow("second record cut short")
            << QByteArray::fromHex("02002f6103002f62") << listOf({"/a"});
        // Cutting at byte 9 removes the four zero lengths; missing records count as free slots.
        QTest::newRow("only the first two records") << two.left(9) << listOf({"/a", "/bb"});
        QTest::newRow("extra bytes after six records")
            << two + QByteArray::fromHex("05002f7a7a7a7a") << listOf({"/a", "/bb"});
    }
    void damagedFiles() {
        QFETCH(QByteArray, bytes);
        QFETCH(RecentList, expected);
        QCOMPARE(decodeRecentFile(bytes), expected);
    }

    void addingFolders() {
        RecentList list;
        for (int i = 1; i <= 7; ++i)
            QVERIFY(addRecentFolder(list, QStringLiteral("/F%1").arg(i)));
        // The newest goes first, and the seventh folder pushes out the oldest, "/F1".
        QCOMPARE(list, listOf({"/F7", "/F6", "/F5", "/F4", "/F3", "/F2"}));

        // A folder already in the list returns false and is not moved to the front.
        QVERIFY(!addRecentFolder(list, QStringLiteral("/F4")));
        QCOMPARE(list, listOf({"/F7", "/F6", "/F5", "/F4", "/F3", "/F2"}));
    }

    void foldersCompareExactly() {
        RecentList list;
        QVERIFY(addRecentFolder(list, QStringLiteral("/datos/Fotos")));
        QVERIFY(addRecentFolder(list, QStringLiteral("/datos/fotos")));
        QVERIFY(addRecentFolder(list, QStringLiteral("/datos/fotos/")));
        // Neither letter case nor a trailing slash is normalised, so all three stay as separate
        // entries.
        QCOMPARE(list, listOf({"/datos/fotos/", "/datos/fotos", "/datos/Fotos"}));
    }

    void fileOnDisk() {
        QTemporaryDir dir;
        const QString path = recentFilePath(dir.path());
        QCOMPARE(path, dir.path() + "/aron.aval");
        // A missing file gives no value, unlike the empty file at the end of this test, which
        // gives a list of free slots.
        QVERIFY(!readRecentFile(path).has_value());

        // A longer old content is replaced whole, not overwritten in place.
        QVERIFY(writeRecentFile(path, listOf({"/un/nombre/bastante/largo", "/otro/largo"})));
        QVERIFY(writeRecentFile(path, listOf({"/d/Fotos"})));
        // The first list took 48 bytes (27 + 13 + 8); any of its tail left behind would show in
        // the size.
        QCOMPARE(fileBytes(path).size(), 20);
        QCOMPARE(readRecentFile(path), std::optional(listOf({"/d/Fotos"})));
        // Hidden files are listed too, so a temporary file left by the write would be seen.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"aron.aval"});

        QFile empty(path);
        QVERIFY(empty.open(QIODevice::WriteOnly | QIODevice::Truncate));
        empty.close();
        QCOMPARE(readRecentFile(path), std::optional(RecentList{}));
    }

    void writeIntoMissingFolderFails() {
        QTemporaryDir dir;
        // The plain write does not create folders; writeRecentFileMakingFolder does that.
        QVERIFY(!writeRecentFile(dir.path() + "/no/existe/aron.aval", listOf({"/nuevo"})));
        QVERIFY(!QFile::exists(dir.path() + "/no"));
    }

    // The root already ends in a slash, and joining must not give "//aron.aval".
    void rootProgramFolder() { QCOMPARE(recentFilePath("/"), QString("/aron.aval")); }

    void userCopyPath_data() {
        QTest::addColumn<QByteArray>("dataHome"); // empty: unset
        QTest::addColumn<QString>("expected");
        QTest::newRow("set") << QByteArray("/datos/compartido") << "/datos/compartido";
        QTest::newRow("set, with a trailing /") << QByteArray("/datos/") << "/datos";
        QTest::newRow("unset") << QByteArray() << "/home/ana/.local/share";
        QTest::newRow("relative: ignored") << QByteArray("datos") << "/home/ana/.local/share";
    }
    void userCopyPath() {
        QFETCH(QByteArray, dataHome);
        QFETCH(QString, expected);
        const QByteArray oldHome = qgetenv("HOME"), oldData = qgetenv("XDG_DATA_HOME");
        qputenv("HOME", "/home/ana");
        if (dataHome.isEmpty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", dataHome);
        const QString path = userRecentFilePath();
        // The environment belongs to the whole process, and a failed QCOMPARE returns from the
        // slot at once, so it is put back before comparing.
        qputenv("HOME", oldHome);
        qputenv("XDG_DATA_HOME", oldData);
        QCOMPARE(path, expected + "/tovimar/aron.aval");
    }

    void writableIsTriedForReal_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("writable");
        QTest::newRow("no file yet") << "empty folder" << true;
        QTest::newRow("a file to replace") << "file" << true;
        // Its folder would still allow a replacement by renaming, yet the file's own permission
        // decides.
        QTest::newRow("a read-only file") << "read-only file" << false;
        QTest::newRow("aron.aval is a folder") << "folder named aron.aval" << false;
        QTest::newRow("no such folder") << "missing folder" << false;
        QTest::newRow("folder under /proc") << "proc" << false;
        QTest::newRow("read-only folder") << "read-only folder" << false;
    }
    void writableIsTriedForReal() {
        QFETCH(QString, kind);
        QFETCH(bool, writable);
        QTemporaryDir dir;
        QString folder = dir.path();
        const QByteArray content = encodeRecentFile(listOf({"/d/Fotos"}));
        if (kind == "file" || kind == "read-only file")
            QVERIFY(writeRecentFile(recentFilePath(folder), listOf({"/d/Fotos"})));
        if (kind == "read-only file") {
            // Permission bits do not stop root, so the expected false could not be reached.
            if (geteuid() == 0)
                QSKIP("root writes through permission bits");
            QVERIFY(QFile::setPermissions(recentFilePath(folder), QFile::ReadOwner));
        }
        if (kind == "folder named aron.aval")
            QVERIFY(QDir(folder).mkdir("aron.aval"));
        if (kind == "missing folder")
            folder += "/no-existe";
        if (kind == "proc") {
            folder = "/proc/self";
            if (!QFileInfo(folder).isDir())
                QSKIP("no /proc here");
        }
        if (kind == "read-only folder") {
            if (geteuid() == 0)
                QSKIP("root writes through permission bits");
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        }
        // Taken after the row's setup and just before the calls, so any difference later comes
        // from the writability check itself.
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden);

        QCOMPARE(canWriteRecentFile(recentFilePath(folder)), writable);
        // The choice of path must agree with the check: the program's folder when it can be
        // written, otherwise the user's copy.
        QCOMPARE(recentFileFor(folder), writable ? recentFilePath(folder) : userRecentFilePath());

        // Nothing left behind, nothing changed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden), before);
        if (kind == "file")
            QCOMPARE(fileBytes(recentFilePath(folder)), content);
        // Gives the owner back the write bit that the read-only folder row took, before
        // QTemporaryDir removes the folder.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // An installed program never writes its own folder, root or not.
    void installedProgramUsesTheUserCopy_data() {
        QTest::addColumn<QString>("programFolder");
        QTest::addColumn<bool>("system");
        QTest::newRow("/usr/bin") << "/usr/bin" << true;
        QTest::newRow("/usr/local/bin") << "/usr/local/bin" << true;
        QTest::newRow("/bin") << "/bin" << true;
        QTest::newRow("a folder of the user's") << QDir::tempPath() << false;
    }
    void installedProgramUsesTheUserCopy() {
        QFETCH(QString, programFolder);
        QFETCH(bool, system);
        if (!QFileInfo(programFolder).isDir())
            QSKIP("no such folder here");
        QCOMPARE(isSystemProgramFolder(programFolder), system);
        // For a folder of the user's the path depends on whether it can be written, so just the
        // system rows have a fixed answer.
        if (system)
            QCOMPARE(recentFileFor(programFolder), userRecentFilePath());
    }

    void userCopyMakesItsFolder() {
        QTemporaryDir dir;
        const QString path = dir.path() + "/datos/tovimar/aron.aval";
        // Both "datos" and "tovimar" are missing here, so more than one level has to be created.
        QVERIFY(writeRecentFileMakingFolder(path, listOf({"/d/Fotos"})));
        QCOMPARE(readRecentFile(path), std::optional(listOf({"/d/Fotos"})));
        // It tells which folders the user opens: for the user's eyes only.
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFile::permissions(dir.path() + "/datos/tovimar") & others, QFile::Permissions());
        // And when the folder is already there.
        QVERIFY(writeRecentFileMakingFolder(path, listOf({"/otra"})));
        QCOMPARE(readRecentFile(path), std::optional(listOf({"/otra"})));
        // No folder can be made under /proc/self, and that failure must come back as false.
        QVERIFY(!writeRecentFileMakingFolder("/proc/self/tovimar/aron.aval", listOf({"/x"})));
    }
};

QTEST_GUILESS_MAIN(TestRecentPaths)
#include "test_recent_paths.moc"
