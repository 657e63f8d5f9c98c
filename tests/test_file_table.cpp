/*
 * Follows a folder listing into a sortable table: extensions are gathered from the listed names,
 * the table is filled with those names, and sizes, dates and inodes are read afterwards and
 * attached. Facts stay indexed by listing position while sorting rearranges rows that refer to
 * them, so the listing used for the facts must be the one that filled the table. The sorting tests
 * skip the disk, add rows directly and compare the result with fixed lists or with
 * std::stable_sort.
 */
#include "catalogue/file_table.h"
#include "fixture.h"
#include "folders/extension_scan.h"
#include "platform/file_system.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <algorithm>
#include <random>

// Lets FileOrder be used as a test data column and fetched again. The macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(FileOrder)

namespace {
// The fields follow the argument order of FileTable::add, created before size; swapping them would
// compile and silently exchange the two.
struct Row {
    const char *name;
    std::int64_t created = 0;
    std::int64_t size = 0;
};
// Rows are added in the order written, which is the order that ties must keep in the stability
// checks.
FileTable tableOf(std::initializer_list<Row> rows) {
    FileTable t;
    for (const Row &r : rows)
        t.add(r.name, r.created, r.size);
    return t;
}
QStringList names(const FileTable &t) {
    QStringList out;
    for (qsizetype i = 0; i < t.size(); ++i)
        out << t.name(i);
    return out;
}
} // namespace

class TestFileTable : public QObject {
    Q_OBJECT
private slots:
    // Extensions are expected folded to small letters, once each, in the order they first appear
    // in the listing. In the last row x gives jp\xff, y gives jp\xfe, and z.JP\xff folds to the
    // first of them and adds nothing.
    void extensionScan_data() {
        QTest::addColumn<QList<QByteArray>>("files");
        QTest::addColumn<QList<QByteArray>>("extensions");
        using L = QList<QByteArray>;
        QTest::newRow("mixed case") << L({"a.JPG", "b.jpg", "c.Jpg", "d.txt"}) << L({"jpg", "txt"});
        // Both names yield the same empty extension, which is an entry of its own and not the
        // absence of one.
        QTest::newRow("no extension") << L({"leeme", "nota."}) << L({""});
        // Hidden files never enter the listing, so their extensions are not seen and the result
        // has no entries, not even an empty one.
        QTest::newRow("only hidden") << L({".a.jpg", ".b"}) << L();
        QTest::newRow("last part") << L({"foto.tar.GZ"}) << L({"gz"});
        // Folding reaches beyond ASCII: ÁÉ (C3 81 C3 89) becomes áé (C3 A1 C3 A9), so the two
        // files share one type.
        QTest::newRow("accented capitals")
            << L({"x.\xc3\x81\xc3\x89", "y.\xc3\xa1\xc3\xa9"}) << L({"\xc3\xa1\xc3\xa9"});
        // Not UTF-8: each byte extension is its own type, its bytes kept.
        QTest::newRow("bytes that are not UTF-8")
            << L({"x.jp\xff", "y.jp\xfe", "z.JP\xff"}) << L({"jp\xff", "jp\xfe"});
    }
    void extensionScan() {
        QFETCH(QList<QByteArray>, files);
        QFETCH(QList<QByteArray>, extensions);
        QTemporaryDir dir;
        for (const QByteArray &f : files)
            makeFileNative(QFile::encodeName(dir.path()) + "/" + f);
        platform::FileList list;
        list.setFolder(dir.path());
        QVERIFY(list.refresh());
        QCOMPARE(scanExtensions(list), extensions);
        // Qt cannot name the files that are not UTF-8, so the folder is cleared here before
        // QTemporaryDir tries to remove it.
        removeNative(dir.path());
    }

    // The names come with the listing; the facts are read after, in the
    // listing's order, and follow each name through every sort.
    void fillTakesTheListedFiles() {
        QTemporaryDir dir;
        makeFile(dir.path(), "b.jpg", 10);
        makeFile(dir.path(), "A.JPG", 9);
        makeFile(dir.path(), "c.jpg", 0);
        makeFiles(dir.path(), {"x.png", "y.png"});
        platform::FileList list;
        list.setFolder(dir.path());
        list.setPattern("*.jpg");
        QVERIFY(list.refresh());
        FileTable table;
        QVERIFY(table.fill(list));
        QCOMPARE(names(table), QStringList({"A.JPG", "b.jpg", "c.jpg"}));
        // Filling brings names alone; the facts pointer stays null until setFacts is called.
        QVERIFY(!table.facts());
        QCOMPARE(table.folderId(), platform::FolderHandle(dir.path()).id());

        // The facts arrive in listing order, sizes 9, 10 and 0 for A.JPG, b.jpg and c.jpg. After
        // the descending sort below, row 1 must still give 10 and row 2 must give 9.
        table.setFacts(readFileFacts(list));
        table.sort(FileOrder::NameDescending);
        QCOMPARE(names(table), QStringList({"c.jpg", "b.jpg", "A.JPG"}));
        QCOMPARE(table.facts(1).size, 10);
        QCOMPARE(table.facts(2).size, 9);
        QVERIFY(table.facts(2).inode != 0);
        const auto now = QDateTime::currentSecsSinceEpoch();
        // Created is in seconds since the epoch; two minutes of slack allow for a slow run.
        QVERIFY(qAbs(table.facts(2).created - now) < 120);

        // A file gone since the listing gets the zero date-time.
        QVERIFY(QFile::remove(dir.path() + "/c.jpg"));
        // The listing is not refreshed, so it still names the removed file. The table is sorted
        // descending by now, so c.jpg is at row 0 although its facts are last in the listing; new
        // facts have to be matched through each row's file index.
        table.setFacts(readFileFacts(list));
        QCOMPARE(table.facts(0).created, platform::kZeroDateTime);
        QCOMPARE(table.facts(0).inode, 0u);
    }

    // Facts read on several threads are those read one by one, and reading
    // stops when asked.
    void factsOfALargeListing() {
        QTemporaryDir dir;
        // Sizes repeat every 97 files, so most facts put in the wrong place show up as a wrong
        // size. The inode compared below also tells apart files of equal size.
        for (int i = 0; i < 5000; ++i)
            makeFile(dir.path(), QString("f%1.jpg").arg(i), i % 97);
        platform::FileList list;
        list.setFolder(dir.path());
        QVERIFY(list.refresh());
        platform::Work work;
        const SharedFacts facts = readFileFacts(list, &work);
        QVERIFY(facts);
        // Progress must count every file exactly once, however the reading was divided.
        QCOMPARE(work.done(), 5000);
        const platform::FolderHandle folder(dir.path());
        for (qsizetype i = 0; i < list.count(); ++i) {
            const auto one = platform::fileFacts(folder.fd(), list.nativeName(i).data());
            QCOMPARE((*facts)[size_t(i)].size, one->size);
            QCOMPARE((*facts)[size_t(i)].inode, one->inode);
        }
        platform::Work stopped;
        // Stopped before it begins, the reading returns null and not a partly filled list.
        stopped.requestStop();
        QVERIFY(!readFileFacts(list, &stopped));
    }

    void sorts_data() {
        QTest::addColumn<FileOrder>("order");
        QTest::addColumn<QStringList>("expected");
        // Rows: name, created, size; ties are meant, to show stability.
        QTest::newRow("names by character code")
            << FileOrder::NameAscending
            << QStringList({"B.jpg", "a-1.jpg", "a.jpg", "a_1.jpg", "foto10.jpg", "foto9.jpg",
                            "zeta.jpg", "ñandu.jpg"});
        // No two names are equal, so this is the exact reverse of ascending order. foto10 and
        // foto9 are compared by character, where 1 comes before 9, not as numbers.
        QTest::newRow("names descending")
            << FileOrder::NameDescending
            << QStringList({"ñandu.jpg", "zeta.jpg", "foto9.jpg", "foto10.jpg", "a_1.jpg", "a.jpg",
                            "a-1.jpg", "B.jpg"});
        // As text, 1000 would come before 9. The two files of size 9 keep the order they were
        // added in, zeta before a.
        QTest::newRow("sizes as numbers, ties stable")
            << FileOrder::SizeAscending
            << QStringList({"zeta.jpg", "a.jpg", "foto9.jpg", "B.jpg", "ñandu.jpg", "a-1.jpg",
                            "foto10.jpg", "a_1.jpg"});
        // The size groups are reversed but not their members: foto9, B and ñandu, all of size 10,
        // stand in the same order as in the ascending row.
        QTest::newRow("sizes descending, ties not reversed")
            << FileOrder::SizeDescending
            << QStringList({"a_1.jpg", "a-1.jpg", "foto10.jpg", "foto9.jpg", "B.jpg", "ñandu.jpg",
                            "zeta.jpg", "a.jpg"});
        // The zero date must sort below every real one, here below 100, which puts a-1.jpg first.
        QTest::newRow("dates, zero date first")
            << FileOrder::CreatedAscending
            << QStringList({"a-1.jpg", "zeta.jpg", "a.jpg", "foto10.jpg", "foto9.jpg", "B.jpg",
                            "ñandu.jpg", "a_1.jpg"});
        QTest::newRow("dates descending, zero date last")
            << FileOrder::CreatedDescending
            << QStringList({"a_1.jpg", "ñandu.jpg", "foto9.jpg", "B.jpg", "a.jpg", "foto10.jpg",
                            "zeta.jpg", "a-1.jpg"});
    }
    void sorts() {
        QFETCH(FileOrder, order);
        QFETCH(QStringList, expected);
        const std::int64_t zero = platform::kZeroDateTime;
        FileTable table = tableOf({{"zeta.jpg", 100, 9},
                                   {"a.jpg", 200, 9},
                                   {"foto9.jpg", 300, 10},
                                   {"B.jpg", 300, 10},
                                   {"ñandu.jpg", 400, 10},
                                   {"a-1.jpg", zero, 11},
                                   {"foto10.jpg", 200, 11},
                                   {"a_1.jpg", 500, 1000}});
        table.sort(order);
        QCOMPARE(names(table), expected);

        // The other cells travel with their name.
        for (qsizetype i = 0; i < table.size(); ++i)
            if (table.name(i) == "a_1.jpg")
                QCOMPARE(table.facts(i).size, 1000);
    }

    // Names that share long beginnings, end inside or at the edge of 8-byte
    // chunks, and repeat, against a plain stable sort by character code.
    void nameSortMatchesCharacterCodeOrder() {
        // A fixed seed gives the same names on every run, so a failure can be repeated.
        std::mt19937 random(7);
        // "IMG_2023" is exactly eight bytes, so names built on it part right at a chunk edge,
        // while the stems of 11, 13 and 18 bytes end inside a chunk. The empty stem can also
        // produce empty names.
        const QByteArray stems[] = {
            "",         "IMG_", "IMG_2023",   "IMG_20231012_", "IMG_20231012_15304",
            "\xc3\xb1", "a",    "IMG_2023101"};
        FileTable table;
        std::vector<std::pair<QByteArray, std::int64_t>> rows;
        // Past the size sorted on two threads, with many names that share
        // their first eight bytes: the split must keep those together.
        for (int i = 0; i < 70000; ++i) {
            QByteArray name = stems[random() % std::size(stems)];
            // Adds 0 to 11 bytes. The byte FF must sort after every letter, which fails if bytes
            // are compared as signed characters, where it would be -1.
            for (unsigned k = random() % 12; k > 0; --k)
                name += static_cast<char>("09AZaz._-\xff"[random() % 10]);
            // The row number is stored as the created date. It tells equal names apart afterwards
            // and shows whether the facts moved with their name.
            table.add(name, i);
            rows.emplace_back(name, i);
        }
        for (const bool ascending : {true, false}) {
            auto expected = rows;
            // Descending order swaps the operands. Negating the comparison would make equal names
            // each precede the other, which std::stable_sort does not allow.
            std::stable_sort(expected.begin(), expected.end(), [&](const auto &a, const auto &b) {
                return ascending ? a.first < b.first : b.first < a.first;
            });
            table.sort(ascending ? FileOrder::NameAscending : FileOrder::NameDescending);
            QCOMPARE(table.size(), qsizetype(expected.size()));
            for (size_t i = 0; i < expected.size(); ++i) {
                QCOMPARE(table.nativeName(qsizetype(i)).toByteArray(), expected[i].first);
                QCOMPARE(table.facts(qsizetype(i)).created, expected[i].second); // ties keep order
            }
            // The table is sorted in place, so the next pass starts from this result and the
            // reference has to start from the same order.
            rows = expected;
        }
    }

    void largeNumericSortsAreStable() {
        std::mt19937 random(11);
        FileTable table;
        // Dates run from -25 to 24, so negative values are covered. Sizes go up to 39 * 10^9, too
        // large for 32 bits. With so few distinct values among 5000 rows, long runs of ties are
        // certain.
        for (int i = 0; i < 5000; ++i)
            table.add(QByteArray::number(i), static_cast<std::int64_t>(random() % 50) - 25,
                      static_cast<std::int64_t>(random() % 40) * 1000000000LL, std::uint64_t(i));
        for (const SortKey key : {SortKey::Created, SortKey::Size}) {
            for (const bool ascending : {true, false}) {
                // Taken before the sort, this starts from the order the previous pass left, which
                // is the order that ties must keep.
                FileRows expected = table.rows();
                const FileFactsList &facts = *table.facts();
                const auto value = [&](const FileRow &r) {
                    return key == SortKey::Created ? facts[r.file].created : facts[r.file].size;
                };
                std::stable_sort(expected.begin(), expected.end(),
                                 [&](const FileRow &a, const FileRow &b) {
                                     return ascending ? value(a) < value(b) : value(b) < value(a);
                                 });
                // The second argument asks for descending order, hence the negation.
                table.sort(fileOrder(key, !ascending));
                for (size_t i = 0; i < expected.size(); ++i)
                    QCOMPARE(table.rows()[i].file, expected[i].file);
            }
        }
    }

    // No file of the type left, or only one: nothing to move, by any key.
    void tinyTablesSort_data() {
        QTest::addColumn<FileOrder>("order");
        // Covers the orders by value from 0 up to SizeDescending; an order placed after it in the
        // enum would not be tested until this bound is raised.
        for (int order = 0; order <= int(FileOrder::SizeDescending); ++order)
            QTest::addRow("order %d", order) << FileOrder(order);
    }
    void tinyTablesSort() {
        QFETCH(FileOrder, order);
        FileTable table;
        // At this point the table has neither rows nor facts, so a sort by date or size must cope
        // with having nothing to read.
        table.sort(order);
        QCOMPARE(table.size(), 0);
        table.add("solo.jpg", 5, 7);
        table.sort(order);
        QCOMPARE(names(table), QStringList({"solo.jpg"}));
        QCOMPARE(table.facts(0).size, 7);
    }

    void sortingTwiceChangesNothing() {
        FileTable table = tableOf({{"b", 1, 5}, {"a", 1, 5}, {"c", 1, 4}});
        table.sort(FileOrder::SizeDescending);
        const QStringList once = names(table);
        // b and a tie at size 5. A sort that reversed ties would give a, b, c here, so the repeat
        // shows that sorted input is left alone.
        table.sort(FileOrder::SizeDescending);
        QCOMPARE(names(table), once);
        QCOMPARE(once, QStringList({"b", "a", "c"}));
    }
};

// No window is used, so the tests run on a QCoreApplication.
QTEST_GUILESS_MAIN(TestFileTable)
#include "test_file_table.moc"
