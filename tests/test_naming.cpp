/*
 * Checks how a typed counter, a letter case and a base name become numbered file names, and how
 * such a name is traced back to its row. The early slots test the pieces alone: reading and
 * rounding the first number, digit width and letter case. The later ones put them together in a
 * NamePattern built from NamingOptions and a numbering, or from a first number and a list of
 * dates. Rows count from 0 while the numbers in names count from the chosen start, and -1 stands
 * for no row. No state is shared between slots, so they can run in any order.
 */
#include "rename/name_helpers.h"
#include "rename/naming.h"

#include <QTest>

// Makes LetterCase known to Qt's meta-type system, through which addColumn and QFETCH store a
// column's values and check their type.
Q_DECLARE_METATYPE(LetterCase)

class TestNaming : public QObject {
    Q_OBJECT
private slots:
    // The value column means something only where number is true; the 0.0 in the other rows is a
    // filler. The row for "0" keeps a counter of zero apart from no counter at all. A comma ends
    // the reading and leaves a number, while a trailing letter as in "12a" makes the whole text no
    // number.
    void counterReadings_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("number");
        QTest::addColumn<double>("value");
        QTest::newRow("digits") << "12" << true << 12.0;
        QTest::newRow("leading zeros") << "007" << true << 7.0;
        QTest::newRow("zero") << "0" << true << 0.0;
        QTest::newRow("blanks around") << " 5 " << true << 5.0;
        QTest::newRow("decimal point") << "2.5" << true << 2.5;
        QTest::newRow("decimal comma ends the reading") << "1,5" << true << 1.0;
        QTest::newRow("empty") << "" << false << 0.0;
        QTest::newRow("blanks") << "   " << false << 0.0;
        QTest::newRow("letters") << "abc" << false << 0.0;
        QTest::newRow("digits then letters") << "12a" << false << 0.0;
        QTest::newRow("many digits") << "00000000000000000000001" << true << 1.0;
    }
    void counterReadings() {
        QFETCH(QString, text);
        QFETCH(bool, number);
        QFETCH(double, value);
        QCOMPARE(readsAsNumber(text), number);
        const auto v = counterValue(text);
        QCOMPARE(v.has_value(), number);
        // The two functions must agree on what a number is, which the comparison above checks. An
        // empty optional must not be dereferenced, so the value is compared only when there is
        // one.
        if (v)
            QCOMPARE(*v, value);
    }

    // Ties go to the even neighbour: 0.5 gives 0 and 2.5 gives 2, where rounding halves away from
    // zero would give 1 and 3. The 2.6 case shows that other fractions go to the nearest number.
    void startRoundsHalfToEven() {
        const std::pair<double, std::int64_t> cases[] = {
            {0.5, 0}, {1.5, 2}, {2.5, 2}, {2.6, 3}, {7, 7}};
        for (const auto &[value, start] : cases)
            QCOMPARE(startNumber(value), start);
    }

    // The width follows the digits of the last number up to 999, then jumps: 1000 has four digits
    // but gets five, the same as 99999. From 100000 on the width is again the digit count, so
    // 1234567 gets 7. Zero still takes one digit.
    void widths() {
        const std::pair<std::int64_t, int> cases[] = {
            {1, 1},    {9, 1},     {10, 2},     {99, 2},      {100, 3}, {999, 3},
            {1000, 5}, {99999, 5}, {100000, 6}, {1234567, 7}, {0, 1}};
        for (const auto &[last, width] : cases)
            QCOMPARE(numberWidth(last), width);
    }

    void letterCases_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<LetterCase>("letterCase");
        QTest::addColumn<QString>("expected");
        QTest::newRow("lower") << "ViAjE" << LetterCase::Lower << "viaje";
        QTest::newRow("upper with ñ") << "año" << LetterCase::Upper << "AÑO";
        // Proper case also lowers what is not at the start of a word, so FOTO becomes foto. With
        // no blank in the text, only the first M is raised.
        QTest::newRow("proper: _ and digits start no word")
            << "mi_FOTO_7." << LetterCase::Proper << "Mi_foto_7.";
        QTest::newRow("proper: blanks start words")
            << "ñandú FELIZ" << LetterCase::Proper << "Ñandú Feliz";
        // Tab and line feed separate words just as a space does, but a hyphen does not: b and c
        // are raised, the d after the hyphen is not.
        QTest::newRow("proper: tab and line feed")
            << "a\tb\nc-d" << LetterCase::Proper << "A\tB\nC-d";
        QTest::newRow("proper: empty") << "" << LetterCase::Proper << "";
    }
    void letterCases() {
        QFETCH(QString, text);
        QFETCH(LetterCase, letterCase);
        QFETCH(QString, expected);
        QCOMPARE(toLetterCase(text, letterCase), expected);
    }

    void names_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("separatorOn");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<LetterCase>("letterCase");
        // A test row accepts a value only in its column's exact type, hence the LL on the numbers
        // below. A plain 1 would be an int and std::int64_t may be a different type from
        // qlonglong.
        QTest::addColumn<qlonglong>("number");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("expected");
        QTest::newRow("lower") << "Viaje" << true << "_" << LetterCase::Lower << 1LL << 2
                               << "viaje_01.jpg";
        QTest::newRow("upper converts the extension")
            << "viaje" << true << "_" << LetterCase::Upper << 1LL << 2 << "VIAJE_01.JPG";
        QTest::newRow("proper keeps the extension")
            << "viaje" << true << "_" << LetterCase::Proper << 1LL << 2 << "Viaje_01.jpg";
        // The separator text is still "_" here, so the row shows that the switch alone leaves it
        // out. It also keeps the string non-empty, which names() needs because it takes the first
        // character.
        QTest::newRow("no separator")
            << "viaje" << false << "_" << LetterCase::Lower << 1LL << 2 << "viaje01.jpg";
        QTest::newRow("dash") << "viaje" << true << "-" << LetterCase::Lower << 1LL << 2
                              << "viaje-01.jpg";
        QTest::newRow("five digits")
            << "viaje" << true << "_" << LetterCase::Lower << 7LL << 5 << "viaje_00007.jpg";
        QTest::newRow("no padding")
            << "viaje" << true << "_" << LetterCase::Lower << 7LL << 1 << "viaje_7.jpg";
        QTest::newRow("wider than five")
            << "viaje" << true << "_" << LetterCase::Lower << 123456LL << 6 << "viaje_123456.jpg";
    }
    void names() {
        QFETCH(QString, base);
        QFETCH(bool, separatorOn);
        QFETCH(QString, separator);
        QFETCH(LetterCase, letterCase);
        QFETCH(qlonglong, number);
        QFETCH(int, width);
        QFETCH(QString, expected);
        NamingOptions o{base, "1", separatorOn, separator[0], letterCase, "jpg"};
        // The numbering is filled in by hand instead of coming from numbering(), so that a width
        // can be tried that the number itself would not lead to, such as 7 written with five
        // digits.
        const NamePattern pattern(o, {number, number, width});
        QCOMPARE(QString::fromUtf8(pattern.nameFor(number)), expected);
    }

    // Which row's new name a name is: the preview goes by it for names held
    // outside the run, and where the folder ignores case it must find them
    // as the run does (names that are not UTF-8 by their bytes).
    void rowOfAName_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("base");
        QTest::addColumn<LetterCase>("letterCase");
        QTest::addColumn<QByteArray>("extension");
        QTest::addColumn<bool>("ignoreCase");
        QTest::addColumn<int>("row");
        const QByteArray jpg = "jpg";
        // The pattern covers twelve rows numbered 01 to 12, so number 03 belongs to row 2 and 12
        // to row 11.
        QTest::newRow("exact") << QByteArray("viaje_03.jpg") << "viaje" << LetterCase::Lower << jpg
                               << false << 2;
        QTest::newRow("other case, case counts")
            << QByteArray("VIAJE_03.JPG") << "viaje" << LetterCase::Lower << jpg << false << -1;
        QTest::newRow("other case")
            << QByteArray("VIAJE_03.JPG") << "viaje" << LetterCase::Lower << jpg << true << 2;
        QTest::newRow("mixed case, upper names")
            << QByteArray("Viaje_12.jpG") << "viaje" << LetterCase::Upper << jpg << true << 11;
        QTest::newRow("past the last row")
            << QByteArray("VIAJE_13.JPG") << "viaje" << LetterCase::Lower << jpg << true << -1;
        // The padding is part of the name: row 2 is called viaje_03.jpg, so a 3 without its zero
        // matches nothing even when case is ignored.
        QTest::newRow("another width")
            << QByteArray("VIAJE_3.JPG") << "viaje" << LetterCase::Lower << jpg << true << -1;
        // The bytes are Ñ in the name and ñ in the base, so ignoring case has to work beyond
        // ASCII. Each literal is split after the escape because a hex escape runs on over hex
        // digits and would swallow the following A or a.
        QTest::newRow("beyond ASCII") << QByteArray("\xc3\x91"
                                                    "ANDU_01.JPG")
                                      << QString::fromUtf8("\xc3\xb1"
                                                           "andu")
                                      << LetterCase::Lower << jpg << true << 0;
        // The byte 0xff cannot occur in UTF-8. The pattern's own name is viaje_01 with that
        // extension, so VIAJE_01 differs in its bytes and is not found although case is to be
        // ignored. In the next row the names are upper case, the bytes agree, and row 0 is found.
        QTest::newRow("not UTF-8, another case")
            << QByteArray("VIAJE_01.\xff") << "viaje" << LetterCase::Lower << QByteArray("\xff")
            << true << -1;
        QTest::newRow("not UTF-8, the same bytes")
            << QByteArray("VIAJE_01.\xff") << "viaje" << LetterCase::Upper << QByteArray("\xff")
            << true << 0;
    }
    void rowOfAName() {
        QFETCH(QByteArray, name);
        QFETCH(QString, base);
        QFETCH(LetterCase, letterCase);
        QFETCH(QByteArray, extension);
        QFETCH(bool, ignoreCase);
        QFETCH(int, row);
        NamingOptions o{base, "1", true, QLatin1Char('_'), letterCase, extension};
        // Starting at 1 with twelve rows gives a last number of 12 and so two digits in each name.
        const NamePattern pattern(o, numbering(1, 12));
        QCOMPARE(pattern.rowOf(name, 12, ignoreCase), std::int64_t(row));
    }

    // Several types in one sequence: each file keeps its own extension, in
    // the letter case chosen, and a name is a row's only with that row's
    // extension.
    void ownExtensions_data() {
        QTest::addColumn<LetterCase>("letterCase");
        QTest::addColumn<QByteArrayList>("current"); // the rows' names as they are
        QTest::addColumn<QByteArrayList>("expected");
        // One row for each kind of extension: capitals, lower case, mixed case, a letter beyond
        // ASCII and a byte that is not UTF-8. The last has no other case and must come through
        // unchanged. Two rows share the stem IMG_0001, which does not matter since only the
        // extension is carried over.
        const QByteArrayList trip{"IMG_0001.CR2", "IMG_0001.JPG", "IMG_1234.heic",
                                  "MVI_7.Mov",    "b.\xc3\x91",   "c.\xff"};
        QTest::newRow("lower") << LetterCase::Lower << trip
                               << QByteArrayList{"viaje_1.cr2", "viaje_2.jpg",      "viaje_3.heic",
                                                 "viaje_4.mov", "viaje_5.\xc3\xb1", "viaje_6.\xff"};
        QTest::newRow("upper") << LetterCase::Upper << trip
                               << QByteArrayList{"VIAJE_1.CR2", "VIAJE_2.JPG",      "VIAJE_3.HEIC",
                                                 "VIAJE_4.MOV", "VIAJE_5.\xc3\x91", "VIAJE_6.\xff"};
        QTest::newRow("proper: as the type list shows them")
            << LetterCase::Proper << trip
            << QByteArrayList{"Viaje_1.cr2", "Viaje_2.jpg",      "Viaje_3.heic",
                              "Viaje_4.mov", "Viaje_5.\xc3\xb1", "Viaje_6.\xff"};
    }
    void ownExtensions() {
        QFETCH(LetterCase, letterCase);
        QFETCH(QByteArrayList, current);
        QFETCH(QByteArrayList, expected);
        // The single extension stays empty and the list of types is set instead, before the
        // pattern is built from the options.
        NamingOptions o{"viaje", "1", true, QLatin1Char('_'), letterCase, {}, {}};
        o.types = {"cr2", "jpg", "heic", "mov", "\xc3\xb1", "\xff"};
        const NamePattern pattern(o, numbering(1, current.size()));
        QVERIFY(pattern.keepsExtensions());
        const auto rows = static_cast<std::int64_t>(current.size());
        // Tells rowOf the present name of a row, from which that row's extension can be had. The
        // returned view owns nothing; it stays valid because the list outlives the lookups.
        const auto currentOf = [&](std::int64_t row) {
            return QByteArrayView(current[static_cast<qsizetype>(row)]);
        };
        // The lengths are gathered from the expected names to check the pattern's own bounds after
        // the loop. The 1000 is just a start value above any length in the table.
        qsizetype longest = 0, shortest = 1000;
        for (qsizetype k = 0; k < current.size(); ++k) {
            QCOMPARE(pattern.nameAt(k, current[k]), expected[k]);
            QCOMPARE(pattern.nameLength(current[k]), expected[k].size());
            longest = std::max(longest, expected[k].size());
            shortest = std::min(shortest, expected[k].size());
            // Its name is its row's, in either folder.
            QCOMPARE(pattern.rowOf(expected[k], rows, false, currentOf), std::int64_t(k));
            QCOMPARE(pattern.rowOf(expected[k], rows, true, currentOf), std::int64_t(k));
        }
        // Lengths are in bytes, not letters. With one-digit numbers the longest name is the heic
        // one at 12 bytes and the shortest the 0xff one at 9; the ñ extension takes two bytes and
        // gives 10.
        QCOMPARE(pattern.nameLength(), longest);
        QCOMPARE(pattern.shortestNameLength(), shortest);
        // Row 1 is a JPEG: another type's name under its number is no row's.
        const QByteArray raw = letterCase == LetterCase::Upper ? "VIAJE_2.CR2" : "viaje_2.cr2";
        QCOMPARE(pattern.rowOf(raw, rows, true, currentOf), std::int64_t(-1));
        // In another case: a row's only where the folder ignores case.
        const QByteArray otherCase =
            letterCase == LetterCase::Upper ? "viaje_2.jpg" : "VIAJE_2.JPG";
        QCOMPARE(pattern.rowOf(otherCase, rows, false, currentOf), std::int64_t(-1));
        QCOMPARE(pattern.rowOf(otherCase, rows, true, currentOf), std::int64_t(1));
        // Case is ignored in both lookups, so the lower-case literals serve the upper-case table
        // row too. Number 7 lies past the six rows, and a name without an extension belongs to
        // none.
        QCOMPARE(pattern.rowOf("viaje_7.jpg", rows, true, currentOf), std::int64_t(-1));
        QCOMPARE(pattern.rowOf("viaje_2", rows, true, currentOf), std::int64_t(-1));
    }

    // Date fields: each row's name from its date, the counter anew for each
    // different name, every number as wide as the largest group needs.
    void datedNames_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<LetterCase>("letterCase");
        QTest::addColumn<int>("start");
        QTest::addColumn<QByteArrayList>("expected");
        // Wraps newRow because a braced list cannot stand to the right of <<; as a function
        // argument it turns into a QByteArrayList.
        const auto row = [](const char *name, const char *base, LetterCase c, int start,
                            const QByteArrayList &expected) {
            QTest::newRow(name) << QString::fromUtf8(base) << c << start << expected;
        };
        // The rows' dates below: two on 3 August (one at 14:05:33), one on
        // the 4th, one more on the 3rd, in list order.
        row("a day's numbers", "{fecha}_viaje", LetterCase::Lower, 1,
            {"2024-08-03_viaje_1.jpg", "2024-08-03_viaje_2.jpg", "2024-08-04_viaje_1.jpg",
             "2024-08-03_viaje_3.jpg"});
        // The 3rd has three rows, numbered 9, 10 and 11, so two digits are needed. The 4th has
        // just one row but is written 09 all the same, since the width is shared by all groups.
        row("from another first number", "{fecha}_viaje", LetterCase::Lower, 9,
            {"2024-08-03_viaje_09.jpg", "2024-08-03_viaje_10.jpg", "2024-08-04_viaje_09.jpg",
             "2024-08-03_viaje_11.jpg"});
        // The time is written with hyphens. As no two rows share a date and time, each forms a
        // group of its own and starts again at 1; the number is still written.
        row("the time: every name its own", "{fecha}_{hora}", LetterCase::Lower, 1,
            {"2024-08-03_14-05-33_1.jpg", "2024-08-03_09-00-00_1.jpg", "2024-08-04_09-00-00_1.jpg",
             "2024-08-03_23-59-59_1.jpg"});
        row("year, month, day", "{año}{mes}{día}x", LetterCase::Upper, 1,
            {"20240803X_1.JPG", "20240803X_2.JPG", "20240804X_1.JPG", "20240803X_3.JPG"});
        // All four dates fall in August, so they form one group and count through to 4, the two
        // days notwithstanding. The name begins with a digit, so proper case finds no word start
        // at viaje and leaves it in lower case.
        row("the month alone", "{MES}-viaje", LetterCase::Proper, 1,
            {"08-viaje_1.jpg", "08-viaje_2.jpg", "08-viaje_3.jpg", "08-viaje_4.jpg"});
        row("a field in capitals, upper case", "Viaje{Fecha}", LetterCase::Upper, 1,
            {"VIAJE2024-08-03_1.JPG", "VIAJE2024-08-03_2.JPG", "VIAJE2024-08-04_1.JPG",
             "VIAJE2024-08-03_3.JPG"});
    }
    void datedNames() {
        QFETCH(QString, base);
        QFETCH(LetterCase, letterCase);
        QFETCH(int, start);
        QFETCH(QByteArrayList, expected);
        const std::vector<NameDate> dates{{2024, 8, 3, 14, 5, 33},
                                          {2024, 8, 3, 9, 0, 0},
                                          {2024, 8, 4, 9, 0, 0},
                                          {2024, 8, 3, 23, 59, 59}};
        NamingOptions o{base, "1", true, QLatin1Char('_'), letterCase, "jpg"};
        // The numbers come from the start argument: the "1" in the options is the same for the
        // table row that begins at 9.
        const NamePattern pattern(o, start, dates);
        QVERIFY(pattern.isGrouped());
        const auto rows = static_cast<std::int64_t>(dates.size());
        for (qsizetype k = 0; k < expected.size(); ++k) {
            QCOMPARE(pattern.nameAt(k), expected[k]);
            // One length holds for all rows here, because the date fields and the counter have a
            // fixed width within a table row.
            QCOMPARE(pattern.nameLength(), expected[k].size());
            // Read back to its row, in either folder; in another case only
            // where the folder ignores case.
            QCOMPARE(pattern.rowOf(expected[k], rows), std::int64_t(k));
            // Picks whichever case differs from the expected name. Each name has letters at least
            // in its extension, so the result is never the same name again.
            const QByteArray other = expected[k].toUpper() == expected[k] ? expected[k].toLower()
                                                                          : expected[k].toUpper();
            QCOMPARE(pattern.rowOf(other, rows, true), std::int64_t(k));
            QCOMPARE(pattern.rowOf(other, rows, false), std::int64_t(-1));
            // A companion's name carries its row's number.
            const QByteArray raw = pattern.companionName(start + k, ".CR2");
            QCOMPARE(pattern.numberedRowOf(raw, rows), std::int64_t(k));
        }
        // A number past its day's last, or a day no row has, is no row's.
        const QByteArray past = pattern.nameAt(3); // the last of its day
        QByteArray next = past;
        // The last digit of the counter stands just before the dot, and raising that one character
        // makes the next number, such as 11 to 12. This works as long as the digit is not 9, which
        // holds for the last name in each table row; a 9 would turn into a colon.
        const qsizetype at = next.lastIndexOf('.') - 1;
        next[at] = char(next[at] + 1);
        QCOMPARE(pattern.rowOf(next, rows), std::int64_t(-1));
        // The names with the month alone hold no year. Replacing it would change nothing there,
        // and the lookup would rightly find row 3. The copy is needed because replace works in
        // place.
        if (past.contains("2024"))
            QCOMPARE(pattern.rowOf(QByteArray(past).replace("2024", "2023"), rows),
                     std::int64_t(-1));
    }

    // Braces hold a date field or are dropped with what they hold.
    void fieldsInTheBaseName_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<bool>("dated");
        QTest::newRow("a field") << "{fecha}_viaje"
                                 << "{fecha}_viaje" << true;
        // Known fields are kept in one spelling, lower case and with the accent, so {dia} without
        // an accent comes out as {día}.
        QTest::newRow("every field, any case")
            << QString::fromUtf8("{Fecha}{HORA}{año}{mes}{DÍA}{dia}")
            << QString::fromUtf8("{fecha}{hora}{año}{mes}{día}{día}") << true;
        QTest::newRow("other text in braces dropped") << "viaje{foto}1"
                                                      << "viaje1" << false;
        // Without a closing brace there is no field, so only the brace itself goes and the word
        // after it stays as plain text.
        QTest::newRow("a brace left open: as before") << "viaje{fecha"
                                                      << "viajefecha" << false;
        QTest::newRow("blanks inside: no field") << "{ fecha }x"
                                                 << "x" << false;
        QTest::newRow("a path in braces") << "{../..}x"
                                          << "x" << false;
    }
    void fieldsInTheBaseName() {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QFETCH(bool, dated);
        QCOMPARE(soloValidos(typed), kept);
        // The question is put to the cleaned text, the form in which fields have their one
        // spelling and other braces are gone.
        QCOMPARE(hasDateFields(soloValidos(typed)), dated);
    }

    // The last number is start + count - 1, and the width is taken from it, not from the first:
    // five rows from 8 end at 12, so two digits are needed. A single row at 1000 already gets
    // five.
    void numberings() {
        const struct {
            std::int64_t start, count, last;
            int width;
        } cases[] = {{1, 12, 12, 2},        {1, 9, 9, 1},       {8, 5, 12, 2},
                     {1, 150, 150, 3},      {1000, 1, 1000, 5}, {1000, 500, 1499, 5},
                     {1, 100000, 100000, 6}};
        for (const auto &c : cases) {
            const Numbering n = numbering(c.start, c.count);
            QCOMPARE(n.last, c.last);
            QCOMPARE(n.width, c.width);
        }
    }
};

QTEST_GUILESS_MAIN(TestNaming)
#include "test_naming.moc"
