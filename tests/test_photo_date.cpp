/*
 * Checks how capture dates are drawn from photos, sidecars and movies: first the text parsers,
 * then the choice among Exif, XMP, IPTC, movie header and modification time, then reading whole
 * lists on several threads. Data functions describe a file as a stamp or as raw bytes; the test
 * slot writes it into one temporary folder, reads it back through the folder's descriptor and
 * compares the result with an Expected value. Most fixtures get a fixed modification time, so a
 * fallback can be told from a real date. The threaded tests use one-by-one reads as their
 * reference.
 */
#include "fixture.h"
#include "media/date_text.h"
#include "media/photo_date.h"
#include "photo_fixture.h"
#include "platform/file_system.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <sys/stat.h>
#include <vector>

using media::DateSource;
using media::PhotoDate;

// QTest columns carry values through QVariant, so the custom types used in addColumn and QFETCH
// are declared as metatypes. The macro specializes a global template and has to stand outside any
// namespace.
Q_DECLARE_METATYPE(PhotoStamp)
Q_DECLARE_METATYPE(MovieStamp)
Q_DECLARE_METATYPE(PhotoFormat)
Q_DECLARE_METATYPE(media::DateSource)

namespace {

// The parts are read as UTC, so results don't depend on the zone of the machine. Times before 1970
// come out negative: 1969-12-31 23:59:59 gives -1.
qint64 utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toSecsSinceEpoch();
}

// A modification time no stamp uses, to tell the fallback apart.
const std::int64_t kModified = utc(2010, 1, 2, 3, 4, 5);

// What a date is expected to be; key in microseconds.
struct Expected {
    DateSource source = DateSource::Modified;
    // The key is the instant used for sorting, in UTC when the offset is known. Without an offset
    // it counts the written time as if it were UTC.
    std::int64_t key = 0;
    // Seconds of the clock time as written, never shifted by the offset. For 10:00 at +02:00 this
    // counts 10:00 while the key counts 08:00.
    std::int64_t shown = 0;
    bool hasOffset = false;
    int offset = 0;
};

// kModified is in whole seconds, so the expected key ends in six zeros. A file's modification time
// has no offset of its own, hence false and 0.
Expected modified() {
    return {DateSource::Modified, kModified * 1'000'000, kModified, false, 0};
}

// For a date with no offset: key and shown time name the same second, and only the key carries the
// sub-seconds.
Expected written(DateSource source, std::int64_t secs, int micros = 0) {
    return {source, secs * 1'000'000 + micros, secs, false, 0};
}

// Takes the time as written and subtracts the offset for the key alone. 07:08:09 with 7200 gives a
// key for 05:08:09 and still shows 07:08:09; a western offset is negative and so moves the key
// later.
Expected withOffset(DateSource source, std::int64_t secs, int offset, int micros = 0) {
    return {source, (secs - offset) * 1'000'000 + micros, secs, true, offset};
}

} // namespace

// The unnamed namespace is closed just for this line, since the macro must be at global scope, and
// opened again below for the helpers that use Expected.
Q_DECLARE_METATYPE(Expected)

namespace {

// Opens the folder anew for each call and passes the bare name with its descriptor, so the name is
// looked up relative to that folder. The handle stays in scope until the read has returned.
PhotoDate dateOf(const QString &folder, const QByteArray &name) {
    const platform::FolderHandle dir(folder);
    return media::photoDate(dir.fd(), name.constData());
}

// Exact equality, used to compare two ways of reading one file. offsetSecs is compared even when
// neither date has an offset, so both ways must leave the same value there too, which compareDate
// doesn't ask for.
bool sameDates(const PhotoDate &a, const PhotoDate &b) {
    return a.key == b.key && a.shownSecs == b.shownSecs && a.hasOffset == b.hasOffset &&
           a.offsetSecs == b.offsetSecs && a.source == b.source && a.error == b.error &&
           a.camera == b.camera;
}

// Text for failure messages. The camera isn't in it, so when sameDates fails on the camera alone
// the two descriptions read the same.
QByteArray describe(const PhotoDate &d) {
    return "source " + QByteArray::number(int(d.source)) + " key " + QByteArray::number(d.key) +
           " shown " + QByteArray::number(d.shownSecs) + " offset " +
           (d.hasOffset ? QByteArray::number(d.offsetSecs) : QByteArray("none")) + " error " +
           QByteArray::number(d.error);
}

// The QTest macros return from this helper only, not from the calling slot: a failure is recorded,
// but the caller goes on to its next line. Keep that in mind before adding steps after a call that
// rely on its success.
void compareDate(const PhotoDate &d, const Expected &e) {
    // The source comes first and prints the whole date, because a wrong source usually makes the
    // later comparisons fail as well and says more than a differing number.
    QVERIFY2(d.source == e.source, describe(d).constData());
    QCOMPARE(d.key, e.key);
    QCOMPARE(d.shownSecs, e.shown);
    QCOMPARE(d.hasOffset, e.hasOffset);
    // Without an offset, offsetSecs has no meaning here and isn't checked.
    if (e.hasOffset)
        QCOMPARE(d.offsetSecs, e.offset);
    // Falling back to the modification time isn't an error: expected fallbacks pass through this
    // check as well.
    QCOMPARE(d.error, 0);
}

// APP15 segments of junk, `bytes` in all (at least 4).
QByteArray junkSegments(qsizetype bytes) {
    QByteArray segments;
    // Zero or a negative count yields no segments at all. Otherwise the loop ends with exactly
    // `bytes` written, headers included.
    while (bytes > 0) {
        // Whole segments of at most 60004 bytes, none left under 4.
        qsizetype size = std::min<qsizetype>(bytes, 60004);
        // A segment needs four bytes for its marker and length, so a remainder of 1 to 3 couldn't
        // be written. For 60006 bytes the first size would be 60004, leaving 2; it is cut to
        // 60000, and the last segment gets 6.
        if (bytes - size > 0 && bytes - size < 4)
            size -= 4;
        // A JPEG segment's length counts its own two bytes but not the marker's two, hence size -
        // 2 there and size - 4 bytes of filler. The largest, 60002, fits the 16-bit field.
        segments += QByteArray("\xff\xef", 2) + photo_fixture_detail::bigEndian(size - 2, 2) +
                    QByteArray(size - 4, 'j');
        bytes -= size;
    }
    return segments;
}

// Junk segments right after a JPEG's start: its metadata then lies `bytes`
// further in, as behind a large ICC profile.
QByteArray withSegmentsFirst(const QByteArray &jpeg, qsizetype bytes) {
    // The first two bytes are the start marker, which has no length field and must stay in front;
    // the segments can go in directly after it.
    return jpeg.left(2) + junkSegments(bytes) + jpeg.mid(2);
}

// The JPEG with its Exif segment moved behind its other segments and junk,
// to begin at `exifAt`: XMP first, Exif far in.
QByteArray exifMovedTo(const QByteArray &jpeg, qsizetype exifAt) {
    QByteArray exif, others;
    qsizetype pos = 2;
    // The walk relies on each segment having a length, which stops being true at the scan marker,
    // where compressed data follows. The size test keeps the four header bytes within the array.
    while (pos + 4 <= jpeg.size() && jpeg[pos + 1] != '\xda') { // up to the scan
        const qsizetype length =
            (static_cast<uchar>(jpeg[pos + 2]) << 8) + static_cast<uchar>(jpeg[pos + 3]);
        // The length leaves out the marker, so the whole segment is two bytes longer. Its content
        // starts at byte 4, where the Exif identifier is looked for; XMP uses the same APP1
        // marker, so the marker wouldn't tell them apart.
        const QByteArray segment = jpeg.mid(pos, length + 2);
        (segment.mid(4, 6) == QByteArray("Exif\0\0", 6) ? exif : others) += segment;
        pos += length + 2;
    }
    // The junk fills the gap between the start marker plus the other segments and the wanted
    // position. With 1000 bytes of others and exifAt 4000 it takes 2998, and Exif starts at 2 +
    // 1000 + 2998. If the others already reach past exifAt, no junk is added and Exif starts later
    // than asked.
    return jpeg.left(2) + others + junkSegments(exifAt - 2 - others.size()) + exif + jpeg.mid(pos);
}

// The photo with an XMP packet as editors write it, which the library does
// not: prefixes of their own for well-known namespaces (older tools write
// "xap:" for "xmp:"), namespaces no library knows, and the date, when given,
// under one more prefix of the Exif namespace.
QByteArray photoWithRichXmp(const QByteArray &jpeg, int n, const QByteArray &xmpDate) {
    // The prefix digits cycle by 5 and the own namespace by 7, so neighbouring photos bind
    // different prefixes to the same namespaces. Threads parsing them together then keep meeting
    // names that the others don't use.
    const std::string k = std::to_string(n % 5), own = "ed" + std::to_string(n % 7);
    std::string packet =
        "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "rdf:about=\"\" xmlns:xap" +
        k + "=\"http://ns.adobe.com/xap/1.0/\" xmlns:ex" + k +
        "=\"http://ns.adobe.com/exif/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:" +
        own + "=\"http://example.org/" + own + "/\" xap" + k + ":Rating=\"" + k + "\" " + own +
        ":Edit=\"" + std::to_string(n) + "\"";
    // With no date the packet is still written, prefixes and title included, so the photo puts the
    // XMP parser to work although its date has to come from elsewhere.
    if (!xmpDate.isEmpty())
        packet += " ex" + k + ":DateTimeOriginal=\"" + xmpDate.toStdString() + "\"";
    packet += "><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Viaje " + std::to_string(n) +
              "</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta>"
              "<?xpacket end=\"w\"?>";
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(jpeg.constData()),
                                           static_cast<long>(jpeg.size()));
    // Reading first loads the Exif already in the image; writeMetadata would otherwise write the
    // image back without it.
    image->readMetadata();
    image->setXmpPacket(packet);
    // Makes Exiv2 write the packet as given. Without it the XMP would be serialized again from the
    // parsed properties, and the unusual prefixes could be lost.
    image->writeXmpFromPacket(true);
    image->writeMetadata();
    return photo_fixture_detail::bytesOf(image->io());
}

} // namespace

// Each slot with a partner ending in _data runs once for each row of that partner. The rows share
// one temporary folder and reuse names such as foto.jpg.
class TestPhotoDate : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    QString folder() const { return m_dir.path(); }

private slots:
    // QTest calls this before each test function and each data row, so that files of one row don't
    // reach the next. The _data functions run ahead of it, which is why they only prepare stamps
    // and bytes and leave writing to the test itself.
    void init() { removeNative(folder()); }

    void dateText_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("secs");
        QTest::addColumn<int>("micros");
        QTest::addColumn<bool>("hasOffset");
        QTest::addColumn<int>("offset");
        // The clock time as written. Rows with an offset expect this same number, since the parser
        // reports the offset beside the time and doesn't apply it.
        const qint64 t = utc(2021, 5, 6, 7, 8, 9);
        QTest::newRow("exif") << QByteArray("2021:05:06 07:08:09") << true << t << 0 << false << 0;
        // The length of 21 is given because the text holds a NUL: without it the array would end
        // there and the padding would go untested.
        QTest::newRow("exif with its NUL and spaces")
            << QByteArray("2021:05:06 07:08:09 \0", 21) << true << t << 0 << false << 0;
        QTest::newRow("iso") << QByteArray("2021-05-06T07:08:09") << true << t << 0 << false << 0;
        QTest::newRow("iso fraction and offset")
            << QByteArray("2021-05-06T07:08:09.25+02:00") << true << t << 250000 << true << 7200;
        // Digits past the sixth are cut, not rounded: .123456789 gives 123456, where rounding
        // would give 123457.
        QTest::newRow("long fraction kept to microseconds")
            << QByteArray("2021-05-06T07:08:09.123456789Z") << true << t << 123456 << true << 0;
        // The sign covers the minutes as well: -(5 * 3600 + 30 * 60) is -19800.
        QTest::newRow("negative offset without colon")
            << QByteArray("2021-05-06T07:08:09-0530") << true << t << 0 << true << -19800;
        // Missing seconds count as zero, so the result lies 9 seconds before the full time.
        QTest::newRow("minutes only")
            << QByteArray("2021-05-06T07:08") << true << t - 9 << 0 << false << 0;
        QTest::newRow("date only is midnight")
            << QByteArray("2021-05-06") << true << utc(2021, 5, 6) << 0 << false << 0;
        QTest::newRow("leap day") << QByteArray("2024:02:29 23:59:59") << true
                                  << utc(2024, 2, 29, 23, 59, 59) << 0 << false << 0;
        // A negative count is a valid date, so no number of seconds can serve as the mark for "no
        // date"; the parser's optional result does that.
        QTest::newRow("before 1970")
            << QByteArray("1969:12:31 23:59:59") << true << qint64(-1) << 0 << false << 0;
        QTest::newRow("last day") << QByteArray("9999:12:31 23:59:59") << true
                                  << qint64(253402300799) << 0 << false << 0;
        // For text that must be refused. The values after `false` only fill the columns, as
        // dateText returns before it looks at them.
        const auto none = [](const char *name, const char *text) {
            QTest::newRow(name) << QByteArray(text) << false << qint64(0) << 0 << false << 0;
        };
        none("empty", "");
        none("blank as cameras write it", "    :  :     :  :  ");
        none("all zeros", "0000:00:00 00:00:00");
        none("month 13", "2021:13:06 07:08:09");
        none("day 0", "2021:05:00 07:08:09");
        none("30 February", "2021:02:30 07:08:09");
        // 2100 divides by 100 but not by 400, so it isn't a leap year; a plain test for division
        // by 4 would let this date through.
        none("29 February, not a leap year", "2100:02:29 07:08:09");
        none("hour 24", "2021:05:06 24:00:00");
        none("minute 60", "2021:05:06 07:60:00");
        none("year before photography", "1799:12:31 23:59:59");
        none("cut short", "2021:05:06 07");
        // A day is the least a date needs: a bare date is taken as midnight above, but a year, or
        // a year and month, isn't completed with a guess.
        none("year alone", "2021");
        none("year and month", "2021-05");
        none("letters", "yesterday");
        none("trailing junk", "2021:05:06 07:08:09 pm");
        none("offset of 19 hours", "2021-05-06T07:08:09+19:00");
        none("fraction without digits", "2021-05-06T07:08:09.Z");
    }
    void dateText() {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        // The view takes the array's full size, so embedded NULs reach the parser instead of
        // ending the text.
        const auto t = media::parseDateTime(std::string_view(text.constData(), text.size()));
        QCOMPARE(t.has_value(), valid);
        // The optional is empty here and must not be dereferenced below.
        if (!valid)
            return;
        // QTEST wants the very type the column was added with, hence the casts to qint64 and int.
        QTEST(qint64(t->secs), "secs");
        QTEST(int(t->micros), "micros");
        QTEST(t->hasOffset, "hasOffset");
        QTEST(int(t->offsetSecs), "offset");
    }

    void subSecondsAndOffsets_data() {
        QTest::addColumn<bool>("isOffset");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("expected"); // -1: none
        // Sub-seconds are a decimal fraction, not a count: "9" is later than "25".
        QTest::newRow("one digit") << false << QByteArray("9") << 900000;
        QTest::newRow("two digits") << false << QByteArray("25") << 250000;
        // The zeros count, as the digits follow a decimal point: "007" is 0.007 s, or 7000
        // microseconds.
        QTest::newRow("leading zeros") << false << QByteArray("007") << 7000;
        QTest::newRow("nine digits") << false << QByteArray("123456789") << 123456;
        QTest::newRow("padded") << false << QByteArray(" 12\0", 4) << 120000;
        QTest::newRow("blank sub-seconds") << false << QByteArray("   ") << -1;
        // A sign makes no sense in a fraction and isn't skipped: the whole text is refused, not
        // read as 5.
        QTest::newRow("sign") << false << QByteArray("-5") << -1;
        QTest::newRow("east") << true << QByteArray("+02:00") << 7200;
        QTest::newRow("west with minutes") << true << QByteArray("-03:30") << -12600;
        QTest::newRow("Z") << true << QByteArray("Z") << 0;
        QTest::newRow("hours only") << true << QByteArray("+05") << 18000;
        QTest::newRow("blank offset") << true << QByteArray("   :  ") << -1;
        // An offset needs its sign. "02:00" could be east or west, so it gives none rather than
        // being taken as east.
        QTest::newRow("no sign") << true << QByteArray("02:00") << -1;
        QTest::newRow("minutes 60") << true << QByteArray("+01:60") << -1;
    }
    void subSecondsAndOffsets() {
        QFETCH(bool, isOffset);
        QFETCH(QByteArray, text);
        QFETCH(int, expected);
        const std::string_view view(text.constData(), text.size());
        const auto value = isOffset ? media::parseUtcOffset(view) : media::parseSubSeconds(view);
        // -1 can stand for "none" because no row expects it as a value: the sub-seconds are never
        // negative and the offsets are whole minutes.
        QCOMPARE(value.value_or(-1), expected);
    }

    // Which date wins, from the file's own metadata.
    void sources_data() {
        QTest::addColumn<PhotoStamp>("stamp");
        QTest::addColumn<Expected>("expected");
        const std::int64_t original = utc(2021, 5, 6, 7, 8, 9);
        const std::int64_t digitized = utc(2021, 5, 6, 7, 8, 30);
        const std::int64_t xmpOriginal = utc(2019, 1, 2, 3, 4, 5);
        const std::int64_t created = utc(2018, 1, 2, 3, 4, 5);
        const std::int64_t dateCreated = utc(2017, 1, 2);
        // Each field holds a different time, and the two Exif ones different sub-seconds too, so
        // the result shows which field was used.
        PhotoStamp all;
        all.dateTimeOriginal = "2021:05:06 07:08:09";
        all.subSecTimeOriginal = "5";
        all.dateTimeDigitized = "2021:05:06 07:08:30";
        all.subSecTimeDigitized = "75";
        all.xmpDateTimeOriginal = "2019-01-02T03:04:05";
        all.xmpCreateDate = "2018-01-02T03:04:05";
        all.xmpDateCreated = "2017-01-02";
        all.modifiedSecs = kModified;
        const auto row = [](const char *name, const PhotoStamp &s, const Expected &e) {
            QTest::newRow(name) << s << e;
        };

        row("exif original first", all, written(DateSource::ExifOriginal, original, 500000));
        PhotoStamp s = all;
        s.dateTimeOriginal.clear();
        row("then exif digitized", s, written(DateSource::ExifDigitized, digitized, 750000));
        // From here to the empty stamp below, s isn't reset: each row spoils or clears what the
        // row before relied on, down to the modification time. A row inserted in between changes
        // the stamp of those after it.
        s = all;
        s.dateTimeOriginal = "    :  :     :  :  ";
        row("blank original falls through", s,
            written(DateSource::ExifDigitized, digitized, 750000));
        s.dateTimeOriginal = "0000:00:00 00:00:00";
        row("zero original falls through", s,
            written(DateSource::ExifDigitized, digitized, 750000));
        s.dateTimeOriginal = "2021:13:45 25:61:00";
        row("out of range original falls through", s,
            written(DateSource::ExifDigitized, digitized, 750000));
        // The out of range original is still in place, so both Exif dates are now unusable and XMP
        // gets its turn.
        s.dateTimeDigitized = "0000:00:00 00:00:00";
        row("then xmp exif:DateTimeOriginal", s, written(DateSource::Xmp, xmpOriginal));
        s.xmpDateTimeOriginal.clear();
        row("then xmp:CreateDate", s, written(DateSource::Xmp, created));
        s.xmpCreateDate = "0000-00-00T00:00:00";
        row("then photoshop:DateCreated", s, written(DateSource::Xmp, dateCreated));
        s.xmpDateCreated.clear();
        row("nothing usable: modification time", s, modified());
        PhotoStamp none;
        none.modifiedSecs = kModified;
        row("no metadata at all", none, modified());

        s = none;
        s.dateTimeOriginal = "2021:05:06 07:08:09";
        s.subSecTimeOriginal = "123456789";
        row("sub-seconds of any length", s, written(DateSource::ExifOriginal, original, 123456));
        // Unusable sub-seconds cost only the fraction; the date itself still wins, with zero
        // microseconds.
        s.subSecTimeOriginal = "x1";
        row("bad sub-seconds are ignored", s, written(DateSource::ExifOriginal, original));
        // Written 07:08:09.25 at +02:00, the photo gets a key for 05:08:09.25 UTC. At -05:00 in
        // the next row the key moves to 12:08:09.25, while the shown time stays the same in both.
        s.subSecTimeOriginal = "25";
        s.offsetTimeOriginal = "+02:00";
        row("offset: the key in UTC, the time as written", s,
            withOffset(DateSource::ExifOriginal, original, 7200, 250000));
        s.offsetTimeOriginal = "-05:00";
        row("offset west", s, withOffset(DateSource::ExifOriginal, original, -18000, 250000));
        s.offsetTimeOriginal = "   :  ";
        row("blank offset: as written", s, written(DateSource::ExifOriginal, original, 250000));
        s = none;
        s.dateTimeDigitized = "2021:05:06 07:08:30";
        s.subSecTimeOriginal = "9"; // of another tag: not the digitized time's
        s.subSecTimeDigitized = "1";
        s.offsetTimeOriginal = "+09:00";
        s.offsetTimeDigitized = "+01:00";
        // Expects 0.1 s and 3600 from the digitized tags. Taking the original's companions instead
        // would give 0.9 s and 32400.
        row("digitized takes its own sub-seconds and offset", s,
            withOffset(DateSource::ExifDigitized, digitized, 3600, 100000));
        s = none;
        s.xmpCreateDate = "2018-01-02T03:04:05.5-03:00";
        row("xmp fraction and offset", s, withOffset(DateSource::Xmp, created, -10800, 500000));

        // Dates a photo may carry without any of the above: IPTC's, then the
        // image's DateTime (a phone's photo with nothing else); XMP first.
        const std::int64_t iptc = utc(2005, 3, 13, 2, 1, 44);
        const std::int64_t saved = utc(2016, 7, 8, 9, 10, 11);
        s = none;
        s.iptcDate = "2005-03-13";
        s.iptcTime = "02:01:44-06:00";
        s.imageDateTime = "2016:07:08 09:10:11";
        row("then IPTC date and time", s, withOffset(DateSource::Iptc, iptc, -21600));
        // With the time gone its offset goes as well, so the expected date is midnight as written,
        // with no offset. The image's DateTime is still set, which shows that IPTC comes before
        // it.
        s.iptcTime.clear();
        row("IPTC date alone: midnight", s, written(DateSource::Iptc, utc(2005, 3, 13)));
        // A copy, so that s keeps its IPTC date for the "xmp before IPTC" row below.
        PhotoStamp timeOnly = s;
        timeOnly.iptcDate.clear();
        timeOnly.iptcTime = "02:01:44";
        row("IPTC time without a date: none", timeOnly, written(DateSource::ExifImage, saved));
        s.xmpDateCreated = "2017-01-02";
        row("xmp before IPTC", s, written(DateSource::Xmp, dateCreated));
        s = none;
        s.imageDateTime = "2016:07:08 09:10:11";
        row("then the image's DateTime", s, written(DateSource::ExifImage, saved));
        s.dateTimeDigitized = "2021:05:06 07:08:30";
        row("digitized before the image's DateTime", s,
            written(DateSource::ExifDigitized, digitized));
    }
    void sources() {
        QFETCH(PhotoStamp, stamp);
        QFETCH(Expected, expected);
        QVERIFY(makePhoto(folder(), "foto.jpg", stamp));
        compareDate(dateOf(folder(), "foto.jpg"), expected);
    }

    // A sidecar's packet dates its photo as the same packet inside the photo:
    // Exiv2 copies a sidecar's XMP into Exif (photoshop:DateCreated becomes
    // DateTimeOriginal), which must not put that field first.
    void sidecarReadsAsEmbedded_data() {
        QTest::addColumn<PhotoStamp>("stamp");
        QTest::addColumn<Expected>("expected");
        PhotoStamp s;
        s.xmpCreateDate = "2005-03-13T02:01:44-06:00";
        s.xmpDateCreated = "2003-04-03";
        // The two XMP dates differ by years, so if the field copied into Exif were used, both the
        // source and the time would be wrong.
        QTest::newRow("xmp:CreateDate before photoshop:DateCreated")
            << s << withOffset(DateSource::Xmp, utc(2005, 3, 13, 2, 1, 44), -21600);
        s.xmpDateTimeOriginal = "2004-02-01T10:00:00";
        QTest::newRow("exif:DateTimeOriginal first")
            << s << written(DateSource::Xmp, utc(2004, 2, 1, 10));
        // Clears the two stronger XMP fields, leaving the one that Exiv2 copies. The source
        // expected is still XMP, not Exif.
        s = {};
        s.xmpDateCreated = "2003-04-03";
        QTest::newRow("photoshop:DateCreated alone")
            << s << written(DateSource::Xmp, utc(2003, 4, 3));
    }
    void sidecarReadsAsEmbedded() {
        QFETCH(PhotoStamp, stamp);
        QFETCH(Expected, expected);
        stamp.modifiedSecs = kModified;
        QVERIFY(makePhoto(folder(), "D.JPG", stamp));
        // Photo and sidecar are made from one stamp and checked against one expectation, each read
        // under its own name.
        QVERIFY(writeFileAt(QFile::encodeName(folder() + "/D.JPG.xmp"), sidecarBytes(stamp),
                            kModified));
        compareDate(dateOf(folder(), "D.JPG"), expected);
        compareDate(dateOf(folder(), "D.JPG.xmp"), expected);
    }

    // The same dates through every way a format carries them.
    void formats_data() {
        QTest::addColumn<PhotoFormat>("format");
        QTest::addColumn<PhotoStamp>("stamp");
        QTest::addColumn<Expected>("expected");
        PhotoStamp exif;
        exif.dateTimeOriginal = "2021:05:06 07:08:09";
        // "04" is 0.04 s, so 40000 microseconds are expected. A reader that lost the leading zero
        // would give 400000.
        exif.subSecTimeOriginal = "04";
        exif.offsetTimeOriginal = "+01:00";
        exif.modifiedSecs = kModified;
        const Expected fromExif =
            withOffset(DateSource::ExifOriginal, utc(2021, 5, 6, 7, 8, 9), 3600, 40000);
        PhotoStamp xmp;
        xmp.xmpCreateDate = "2018-01-02T03:04:05+01:00";
        xmp.modifiedSecs = kModified;
        const Expected fromXmp = withOffset(DateSource::Xmp, utc(2018, 1, 2, 3, 4, 5), 3600);
        const struct {
            const char *name;
            PhotoFormat format;
        } formats[] = {{"jpeg", PhotoFormat::Jpeg},
                       {"png text chunks", PhotoFormat::Png},
                       {"png eXIf", PhotoFormat::PngExif},
                       {"tiff", PhotoFormat::Tiff},
                       {"heic", PhotoFormat::Heic}};
        // Each format is paired with both stamps, giving ten rows. The two stamps share an offset
        // but differ in time and source.
        for (const auto &f : formats) {
            QTest::addRow("%s, exif", f.name) << f.format << exif << fromExif;
            QTest::addRow("%s, xmp", f.name) << f.format << xmp << fromXmp;
        }
    }
    void formats() {
        QFETCH(PhotoFormat, format);
        QFETCH(PhotoStamp, stamp);
        QFETCH(Expected, expected);
        // The name has no extension, so the format has to be recognized from the content.
        QVERIFY(makePhoto(folder(), "foto", stamp, format));
        compareDate(dateOf(folder(), "foto"), expected);
    }

    // TIFF/EP raw files (NEF, some ORF) may keep DateTimeOriginal in their
    // first IFD instead of the Exif IFD.
    void rawFirstIfd_data() {
        QTest::addColumn<QByteArray>("inImage");
        QTest::addColumn<QByteArray>("inExif");
        QTest::addColumn<qint64>("expected");
        const qint64 image = utc(2020, 2, 3, 4, 5, 6);
        const qint64 exif = utc(2021, 5, 6, 7, 8, 9);
        QTest::newRow("first IFD only")
            << QByteArray("2020:02:03 04:05:06") << QByteArray() << image;
        QTest::newRow("the Exif IFD's first")
            << QByteArray("2020:02:03 04:05:06") << QByteArray("2021:05:06 07:08:09") << exif;
        QTest::newRow("a blank Exif one falls through")
            << QByteArray("2020:02:03 04:05:06") << QByteArray("    :  :     :  :  ") << image;
    }
    void rawFirstIfd() {
        QFETCH(QByteArray, inImage);
        QFETCH(QByteArray, inExif);
        QFETCH(qint64, expected);
        Exiv2::ExifData exif;
        exif["Exif.Image.ImageWidth"] = uint32_t(1);
        exif["Exif.Image.DateTimeOriginal"] = inImage.toStdString();
        // An empty value leaves the tag out altogether, while the row with blanks writes it. Both
        // must end at the first IFD's date, but by different ways.
        if (!inExif.isEmpty())
            exif["Exif.Photo.DateTimeOriginal"] = inExif.toStdString();
        Exiv2::Blob blob;
        // Encoded Exif data is itself a TIFF structure with its header, so the blob can be written
        // to disk unchanged and read as a raw file.
        Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
        QVERIFY(writeFileAt(QFile::encodeName(folder() + "/raw.nef"),
                            QByteArray(reinterpret_cast<const char *>(blob.data()),
                                       static_cast<qsizetype>(blob.size()))));
        // The source is ExifOriginal whichever IFD held the tag; only the time tells the two
        // apart.
        compareDate(dateOf(folder(), "raw.nef"), written(DateSource::ExifOriginal, expected));
    }

    // libexif reads the Exif of JPEG and TIFF files before Exiv2 is asked:
    // whatever it finds, or leaves to Exiv2, the date is the one Exiv2 alone
    // gives, for real cameras' files (maker notes, XMP) too.
    void readersAgree_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("shown");
        // A photo that can't be opened gives an empty array. The test refuses empty bytes, so a
        // missing sample fails instead of passing as an undated file.
        const auto camera = [](const char *name) {
            QFile file(QStringLiteral(TOVIMAR_BENCH_PHOTOS "/") + QLatin1String(name));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QTest::newRow("Nikon D300S, maker notes and XMP")
            << camera("nikon-d300s.jpg") << utc(2014, 12, 20, 11, 57, 54);
        QTest::newRow("Canon EOS 6D, maker notes")
            << camera("canon-eos-6d.jpg") << utc(2013, 1, 11, 13, 2, 14);
        PhotoStamp s;
        s.dateTimeOriginal = "2021:05:06 07:08:09";
        s.subSecTimeOriginal = "5";
        s.offsetTimeOriginal = "-03:00";
        s.xmpCreateDate = "2018-01-02T03:04:05";
        const QByteArray jpeg = photoBytes(s);
        const qint64 original = utc(2021, 5, 6, 7, 8, 9);
        QTest::newRow("jpeg") << jpeg << original;
        // libexif stops at a segment other than APPn: Exiv2 reads on.
        QTest::newRow("a comment before the Exif")
            << jpeg.left(2) + QByteArray("\xff\xfe\0\x06hola", 8) + jpeg.mid(2) << original;
        // 4000 lies well inside the first 64 KiB, so this row is about the order of the segments
        // and not about how much is read.
        QTest::newRow("the Exif behind the XMP") << exifMovedTo(jpeg, 4000) << original;
        QTest::newRow("tiff") << photoBytes(s, PhotoFormat::Tiff) << original;
        // Keeps 40 bytes counted from the Exif identifier: 6 for the identifier, 8 for the TIFF
        // header and 26 of what follows. The date's text is lost, so the modification time is
        // expected.
        QTest::newRow("the Exif cut short")
            << jpeg.left(jpeg.indexOf("Exif") + 40) << qint64(kModified);
        PhotoStamp digitized;
        digitized.dateTimeDigitized = "2019:01:01 01:01:01";
        digitized.offsetTimeDigitized = "+05:30";
        QTest::newRow("digitized only") << photoBytes(digitized) << utc(2019, 1, 1, 1, 1, 1);
        // DateTimeOriginal written as bytes, not text: no date, as Exiv2 reads it.
        Exiv2::ExifData exif = photo_fixture_detail::exifOf(digitized);
        Exiv2::DataValue bytes(Exiv2::undefined);
        bytes.read("50 48 50 48 58 48 49 58 48 49 32 48 49 58 48 49 58 48 49 0");
        // Adding the value as an object keeps its type as undefined bytes. The tag is then present
        // but unusable, and the digitized date of 2019 has to be found behind it.
        exif.add(Exiv2::ExifKey("Exif.Photo.DateTimeOriginal"), &bytes);
        auto image = Exiv2::ImageFactory::create(Exiv2::ImageType::jpeg);
        image->setExifData(exif);
        image->writeMetadata();
        QTest::newRow("an original date that is not text")
            << photo_fixture_detail::bytesOf(image->io()) << utc(2019, 1, 1, 1, 1, 1);
    }
    void readersAgree() {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, shown);
        QVERIFY(!bytes.isEmpty());
        QVERIFY(writeFileAt(QFile::encodeName(folder() + "/foto.jpg"), bytes, kModified));
        const platform::FolderHandle dir(folder());
        // The default reader and the one limited to Exiv2 see the same file through the same
        // handle, so a difference can only come from the reader.
        const PhotoDate fastest = media::photoDate(dir.fd(), "foto.jpg");
        const PhotoDate exiv2 =
            media::photoDate(dir.fd(), "foto.jpg", media::ExifReader::Exiv2Only);
        QVERIFY2(sameDates(fastest, exiv2),
                 (describe(fastest) + " | " + describe(exiv2)).constData());
        // Agreement alone wouldn't notice both being wrong, so the time is checked too. One of
        // them is enough, as they have just been found equal.
        QCOMPARE(fastest.shownSecs, shown);
    }

    // The camera a photo names, by its Exif model (else its make), as both
    // readers find it.
    void cameraNames_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("camera");
        const auto real = [](const char *name) {
            QFile file(QStringLiteral(TOVIMAR_BENCH_PHOTOS "/") + QLatin1String(name));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QTest::newRow("Canon") << real("canon-eos-6d.jpg") << "Canon EOS 6D";
        QTest::newRow("Nikon") << real("nikon-d300s.jpg") << "NIKON D300S";
        PhotoStamp s = taken("2021:05:06 07:08:09");
        s.make = "Apple";
        s.model = "iPhone XR ";
        QTest::newRow("model, blanks after") << photoBytes(s) << "iPhone XR";
        // The make set above is still there, and with no model it becomes the name.
        s.model.clear();
        QTest::newRow("make alone") << photoBytes(s) << "Apple";
        s.make.clear();
        QTest::newRow("none") << photoBytes(s) << "";
        // Exif now has a model but no date. The camera must be kept even when the date is taken
        // from XMP.
        s = {};
        s.xmpCreateDate = "2018-01-02T03:04:05";
        s.model = "Pixel 7";
        QTest::newRow("dated by its XMP") << photoBytes(s) << "Pixel 7";
    }
    void cameraNames() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, camera);
        QVERIFY(!bytes.isEmpty());
        QVERIFY(writeFileAt(QFile::encodeName(folder() + "/foto.jpg"), bytes, kModified));
        const platform::FolderHandle dir(folder());
        for (const auto reader : {media::ExifReader::Fastest, media::ExifReader::Exiv2Only})
            QCOMPARE(media::cameraName(media::photoDate(dir.fd(), "foto.jpg", reader).camera),
                     camera);
    }

    // Files larger than the first read: their metadata may lie past it.
    void largeFiles_data() {
        QTest::addColumn<PhotoStamp>("stamp");
        // Has two meanings: the bytes of junk put after the JPEG start or, when exifLast is set,
        // the position where the Exif segment is to begin.
        QTest::addColumn<qsizetype>("segmentsFirst");
        QTest::addColumn<qsizetype>("imageAfter");
        QTest::addColumn<bool>("exifLast");
        QTest::addColumn<Expected>("expected");
        PhotoStamp exif;
        exif.dateTimeOriginal = "2021:05:06 07:08:09";
        exif.xmpCreateDate = "2018-01-02T03:04:05";
        exif.modifiedSecs = kModified;
        const Expected original = written(DateSource::ExifOriginal, utc(2021, 5, 6, 7, 8, 9));
        PhotoStamp xmp;
        xmp.xmpCreateDate = "2018-01-02T03:04:05";
        xmp.modifiedSecs = kModified;
        const Expected fromXmp = written(DateSource::Xmp, utc(2018, 1, 2, 3, 4, 5));
        PhotoStamp none;
        none.modifiedSecs = kModified;
        const auto row = [](const char *name, const PhotoStamp &s, qsizetype segments,
                            qsizetype image, bool exifLast, const Expected &e) {
            QTest::newRow(name) << s << segments << image << exifLast << e;
        };
        row("date first, image data after", exif, 0, 1 << 20, false, original);
        row("date behind 100 KiB of segments", exif, 100 * 1024, 0, false, original);
        // The junk takes 65506 bytes after the two of the start marker, so the photo's own
        // segments begin at 65508, just 28 bytes short of 64 KiB. A read ending there cuts through
        // the metadata.
        row("date cut at the end of the first read", exif, 64 * 1024 - 30, 0, false, original);
        // The XMP in the first read is not the best date there is.
        row("xmp first, exif just past the first read", exif, 64 * 1024, 0, true, original);
        row("xmp first, exif far behind", exif, 200 * 1024, 0, true, original);
        row("xmp only, image data after", xmp, 0, 1 << 20, false, fromXmp);
        row("xmp only, behind segments", xmp, 70 * 1024, 0, false, fromXmp);
        row("no date, large", none, 70 * 1024, 1 << 20, false, modified());
    }
    void largeFiles() {
        QFETCH(PhotoStamp, stamp);
        QFETCH(qsizetype, segmentsFirst);
        QFETCH(qsizetype, imageAfter);
        QFETCH(bool, exifLast);
        QFETCH(Expected, expected);
        QByteArray jpeg = exifLast ? exifMovedTo(photoBytes(stamp), segmentsFirst)
                                   : withSegmentsFirst(photoBytes(stamp), segmentsFirst);
        jpeg += QByteArray(imageAfter, '\x55'); // past the end of the image: never read
        QVERIFY(writeFileAt(QFile::encodeName(folder() + "/big.jpg"), jpeg, stamp.modifiedSecs));
        compareDate(dateOf(folder(), "big.jpg"), expected);
    }

    // A burst: several photos in one second, told apart by their sub-seconds.
    void burstWithinOneSecond() {
        // By value these are .9, .25, .1, .250001 and .5 of a second. Read as whole numbers they
        // would sort as 1, 5, 9, 25, 250001, which is a different order.
        const char *subSeconds[] = {"9", "25", "1", "250001", "5"};
        for (int i = 0; i < 5; ++i) {
            PhotoStamp s;
            s.dateTimeOriginal = "2021:05:06 07:08:09";
            s.subSecTimeOriginal = subSeconds[i];
            QVERIFY(makePhoto(folder(), QString("r%1.jpg").arg(i), s));
        }
        std::vector<std::pair<std::int64_t, int>> keys;
        for (int i = 0; i < 5; ++i)
            keys.emplace_back(dateOf(folder(), "r" + QByteArray::number(i) + ".jpg").key, i);
        // Pairs sort by key first, and the index then shows which photo came where. The second and
        // third places differ by a single microsecond.
        std::sort(keys.begin(), keys.end());
        std::vector<int> order;
        for (const auto &k : keys)
            order.push_back(k.second);
        QCOMPARE(order, std::vector<int>({2, 1, 3, 4, 0})); // .1 .25 .250001 .5 .9
    }

    // Offsets make the key UTC: the photo written later in its own zone was
    // taken first.
    void offsetsOrderInUtc() {
        // 10:00 at +02:00 is 08:00 UTC and 09:30 at +01:00 is 08:30 UTC, so the key puts Madrid
        // first although its clock showed the later time.
        PhotoStamp madrid;
        madrid.dateTimeOriginal = "2021:05:06 10:00:00";
        madrid.offsetTimeOriginal = "+02:00";
        PhotoStamp london;
        london.dateTimeOriginal = "2021:05:06 09:30:00";
        london.offsetTimeOriginal = "+01:00";
        QVERIFY(makePhoto(folder(), "madrid.jpg", madrid));
        QVERIFY(makePhoto(folder(), "london.jpg", london));
        const PhotoDate m = dateOf(folder(), "madrid.jpg");
        const PhotoDate l = dateOf(folder(), "london.jpg");
        QVERIFY(m.key < l.key);
        QVERIFY(m.shownSecs > l.shownSecs);
    }

    // Nothing in a damaged or foreign file stops the reading or gives a
    // date: the modification time holds.
    void damagedFiles_data() {
        QTest::addColumn<QByteArray>("bytes");
        PhotoStamp s;
        // The files hold good dates before they are damaged, so a reader that used a half-read
        // value would give something other than the modification time.
        s.dateTimeOriginal = "2021:05:06 07:08:09";
        s.xmpCreateDate = "2018-01-02T03:04:05";
        const QByteArray jpeg = photoBytes(s);
        const QByteArray tiff = photoBytes(s, PhotoFormat::Tiff);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("jpeg start only") << jpeg.left(2);
        QTest::newRow("jpeg cut in its exif") << jpeg.left(40);
        QTest::newRow("tiff cut in its first IFD") << tiff.left(12);
        // After the two-byte start and the two-byte marker, bytes 4 and 5 hold the first segment's
        // length.
        QByteArray huge = jpeg;
        huge[4] = '\xff'; // the Exif segment claims 65 KiB
        huge[5] = '\xff';
        QTest::newRow("jpeg segment longer than the file") << huge;
        // Bytes 4 to 7 of a TIFF header give the position of the first IFD. The value written is
        // far beyond the file in either byte order.
        QByteArray far = tiff;
        far.replace(4, 4, QByteArray("\xf0\xff\xff\xff", 4)); // the first IFD past the end
        QTest::newRow("tiff IFD past the end") << far;
        // Exiv2's QuickTime reader would go round a claimed 4 GiB for minutes.
        MovieStamp m;
        m.movieCreated = utc(2021, 5, 6, 7, 8, 9);
        m.brand = "qt  ";
        QByteArray endless = movieBytes(m);
        // A box starts with its size as four bytes, highest first. Setting the top two to 0xff
        // claims at least 4294901760 bytes.
        endless[0] = endless[1] = '\xff';
        QTest::newRow("movie box claiming 4 GiB") << endless;
        QTest::newRow("text") << QByteArray("no soy una foto\n");
        QTest::newRow("larger than the first read, no photo") << QByteArray(100 * 1024, 'x');
        // Filled by a formula rather than at random, so each run reads the same bytes and a
        // failure can be repeated.
        QByteArray garbage(5000, '\0');
        for (qsizetype i = 0; i < garbage.size(); ++i)
            garbage[i] = static_cast<char>((i * 7919) % 251);
        QTest::newRow("garbage") << garbage;
    }
    void damagedFiles() {
        QFETCH(QByteArray, bytes);
        QVERIFY(writeFileAt(QFile::encodeName(folder() + "/roto.jpg"), bytes, kModified));
        compareDate(dateOf(folder(), "roto.jpg"), modified());
    }

    void notAPhoto() {
        PhotoStamp s;
        s.dateTimeOriginal = "2021:05:06 07:08:09";
        QVERIFY(makePhoto(folder(), "foto.jpg", s));
        QVERIFY(QFile::link(folder() + "/foto.jpg", folder() + "/enlace.jpg"));
        QVERIFY(QDir(folder()).mkdir("carpeta.jpg"));
        // Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody
        // does so here, so a blocking open would hang the test.
        QVERIFY(::mkfifo(QFile::encodeName(folder() + "/tubo.jpg").constData(), 0644) == 0);
        // A link is read through; a FIFO is not waited on.
        QCOMPARE(dateOf(folder(), "enlace.jpg").source, DateSource::ExifOriginal);
        // The folder and the FIFO were made a moment ago and keep their own modification time, so
        // it can only be compared with the clock; 120 seconds leave room for a slow machine.
        const auto now = QDateTime::currentSecsSinceEpoch();
        for (const char *name : {"carpeta.jpg", "tubo.jpg"}) {
            const PhotoDate d = dateOf(folder(), name);
            QCOMPARE(d.source, DateSource::Modified);
            QVERIFY2(qAbs(d.shownSecs - now) < 120, name);
        }
        // A missing file has no modification time to fall back on: the error is reported and the
        // key stays 0.
        const PhotoDate gone = dateOf(folder(), "no-existe.jpg");
        QCOMPARE(gone.error, ENOENT);
        QCOMPARE(gone.key, std::int64_t(0));
    }

    void unreadableFileKeepsItsModificationTime() {
        // Root isn't bound by permission bits, so the file would be read and its Exif date found.
        if (::geteuid() == 0)
            QSKIP("root reads any file");
        PhotoStamp s;
        s.dateTimeOriginal = "2021:05:06 07:08:09";
        s.modifiedSecs = kModified;
        QVERIFY(makePhoto(folder(), "cerrada.jpg", s));
        // With no permissions the content can't be opened, but the modification time can still be
        // had, as that needs access to the folder only. No error is expected either.
        QVERIFY(::chmod(QFile::encodeName(folder() + "/cerrada.jpg").constData(), 0) == 0);
        compareDate(dateOf(folder(), "cerrada.jpg"), modified());
    }

    void modificationTimeKeepsItsFraction() {
        QVERIFY(writeFileAt(QFile::encodeName(folder() + "/a.jpg"), "x"));
        // The access time is left alone. The 123456789 nanoseconds are cut to 123456 microseconds
        // in the key, and the shown time drops them entirely.
        const timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 123'456'789}};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(folder() + "/a.jpg").constData(), times,
                            0) == 0);
        const PhotoDate d = dateOf(folder(), "a.jpg");
        QCOMPARE(d.key, std::int64_t(1'600'000'000'123'456));
        QCOMPARE(d.shownSecs, std::int64_t(1'600'000'000));
    }

    void movies_data() {
        QTest::addColumn<MovieStamp>("movie");
        QTest::addColumn<qint64>("claimedMediaData"); // 0: as written; else the file grows to it
        QTest::addColumn<Expected>("expected");
        const std::int64_t t = utc(2021, 5, 6, 7, 8, 9);
        // Movie headers count in UTC, so an offset is known and is zero; key and shown time
        // therefore agree.
        const auto video = [](std::int64_t secs) {
            return Expected{DateSource::Video, secs * 1'000'000, secs, true, 0};
        };
        MovieStamp m;
        m.movieCreated = t;
        // Track and media times lie one and two seconds later, so taking the wrong header would
        // show in the result.
        m.trackCreated = t + 1;
        m.mediaCreated = t + 2;
        const auto row = [](const char *name, const MovieStamp &movie, qint64 claimed,
                            const Expected &e) { QTest::newRow(name) << movie << claimed << e; };
        row("mp4: the movie header", m, 0, video(t));
        MovieStamp mov = m;
        mov.brand = "qt  ";
        row("mov", mov, 0, video(t));
        MovieStamp large = m;
        large.mediaDataBytes = 3 << 20;
        row("movie larger than the first read", large, 0, video(t));
        // A 32-bit size past 2 GiB, which Exiv2's BMFF reader takes for corrupt.
        row("mp4 of 3 GiB", m, 3LL << 30, video(t));
        // 3 GiB is more than a signed 32-bit number holds but still fits an unsigned one. The LL
        // keeps the shift itself from overflowing an int.
        row("mov of 3 GiB", mov, 3LL << 30, video(t));
        MovieStamp track = m;
        // Zero stands for unset. The track and media times remain in the file, yet they aren't
        // used as a replacement.
        track.movieCreated = 0;
        row("unset movie time: not the track's", track, 0, modified());
        row("no time set", MovieStamp(), 0, modified());
        MovieStamp early = m;
        // One day before 1970. The movie is expected to count as undated, unlike text dates, where
        // dateText accepts 1969.
        early.movieCreated = early.trackCreated = early.mediaCreated = -86400;
        row("a clock counting from 1904", early, 0, modified());
    }
    void movies() {
        QFETCH(MovieStamp, movie);
        QFETCH(qint64, claimedMediaData);
        QFETCH(Expected, expected);
        QByteArray bytes = movieBytes(movie);
        const QByteArray path = QFile::encodeName(folder() + "/clip.mp4");
        if (claimedMediaData > 0) { // mdat comes last; the file is sparse past what is written
            // Steps back from the end over the media data and the box's 8-byte header of size and
            // type, to where the size field starts.
            const qsizetype mdat = bytes.size() - movie.mediaDataBytes - 8;
            // The box size counts its own header, hence the 8 added. For 3 GiB that is 3221225480,
            // which the four bytes can hold.
            bytes.replace(mdat, 4,
                          photo_fixture_detail::bigEndian(quint64(claimedMediaData) + 8, 4));
            QVERIFY(writeFileAt(path, bytes));
            // Extends the file to exactly where the box claims to end, without writing the data.
            QVERIFY(::truncate(path.constData(), mdat + 8 + claimedMediaData) == 0);
            // Set after the truncation, which itself changes the modification time.
            const timespec times[2] = {{0, UTIME_OMIT}, {kModified, 0}};
            QVERIFY(::utimensat(AT_FDCWD, path.constData(), times, 0) == 0);
        } else {
            QVERIFY(writeFileAt(path, bytes, kModified));
        }
        compareDate(dateOf(folder(), "clip.mp4"), expected);
    }

    // Exiv2 0.27 reads a version 1 movie header's 64-bit times as if they
    // were 32-bit: whatever it makes of them must not be a wrong date.
    void movieHeaderVersion1() {
        MovieStamp m;
        m.movieCreated = m.trackCreated = m.mediaCreated = utc(2021, 5, 6, 7, 8, 9);
        m.movieHeaderVersion = 1;
        QVERIFY(writeFileAt(QFile::encodeName(folder() + "/v1.mp4"), movieBytes(m), kModified));
        const PhotoDate d = dateOf(folder(), "v1.mp4");
        // Two results are accepted: the right time from the header, or the plain fallback. Any
        // other time fails.
        if (d.source == DateSource::Video)
            QCOMPARE(d.shownSecs, m.movieCreated);
        else
            compareDate(d, modified());
    }

    void manyAtOnceMatchOneByOne_data() {
        QTest::addColumn<int>("threads");
        QTest::newRow("one thread") << 1;
        QTest::newRow("three threads") << 3;
        QTest::newRow("default") << 0;
        QTest::newRow("more threads than batches") << 64;
    }
    void manyAtOnceMatchOneByOne() {
        QFETCH(int, threads);
        // Every kind of file, XMP among them (its parser is shared by the threads).
        QList<QByteArray> names;
        // Six kinds of date against five formats: as 6 and 5 share no factor, each photo kind
        // meets each format over the 300 files.
        for (int i = 0; i < 300; ++i) {
            PhotoStamp s;
            // A different second for each photo, so results stored under the wrong index show up
            // even where only the modification time is left.
            s.modifiedSecs = kModified + i;
            const QDateTime at = QDateTime::fromSecsSinceEpoch(utc(2020, 1, 1) + 3600 * i, Qt::UTC);
            const QByteArray exifText = at.toString("yyyy:MM:dd HH:mm:ss").toLatin1();
            const QByteArray name = "f" + QByteArray::number(i) + ".jpg";
            names << name;
            switch (i % 6) {
            case 0:
                s.dateTimeOriginal = exifText;
                s.subSecTimeOriginal = QByteArray::number(i);
                break;
            case 1:
                s.dateTimeDigitized = exifText;
                s.offsetTimeDigitized = "-01:00";
                break;
            case 2:
                s.xmpDateTimeOriginal = at.toString(Qt::ISODate).toLatin1();
                s.xmpCreateDate = "2000-01-01T00:00:00";
                break;
            case 3:
                s.xmpDateCreated = "2001-02-03";
                break;
            case 4:
                break;
            case 5: {
                MovieStamp m;
                m.movieCreated = utc(2020, 1, 1) + i;
                QVERIFY(writeFileAt(QFile::encodeName(folder()) + "/" + name, movieBytes(m)));
                // Goes on with the next file. The movie is already written, and makePhoto below
                // would replace it with a photo.
                continue;
            }
            }
            const PhotoFormat formats[] = {PhotoFormat::Jpeg, PhotoFormat::Tiff, PhotoFormat::Heic,
                                           PhotoFormat::PngExif, PhotoFormat::Png};
            QVERIFY(makePhoto(folder(), QString::fromLatin1(name), s, formats[i % 5]));
        }
        names << "gone.jpg"; // listed, then removed
        // Within a batch, where a reader opens the next file before parsing
        // the last: a name gone and a folder.
        names.insert(17, "gone too.jpg");
        // Inserted behind index 17, so the missing name stays where it is, and "gone.jpg" remains
        // last; the checks at the end rely on both places.
        QVERIFY(QDir(folder()).mkpath("sub.jpg"));
        names.insert(33, "sub.jpg");

        std::vector<PhotoDate> dates(names.size());
        platform::Work work;
        // The names are asked for by index from the reading threads, as views into the list, so
        // the list must stay unchanged until the call returns. Each result goes to the same index
        // in dates.
        QVERIFY(media::readPhotoDates(
            folder(), names.size(), [&](qsizetype i) { return QByteArrayView(names[i]); },
            dates.data(), &work, threads));
        QCOMPARE(work.total(), std::int64_t(names.size()));
        // Names that are missing or are folders count as done too; otherwise the count would never
        // reach the total.
        QCOMPARE(work.done(), std::int64_t(names.size()));
        int fromMetadata = 0;
        for (qsizetype i = 0; i < names.size(); ++i) {
            const PhotoDate one = dateOf(folder(), names[i]);
            QVERIFY2(sameDates(dates[i], one), (names[i] + ": " + describe(dates[i])).constData());
            fromMetadata += one.source != DateSource::Modified;
        }
        // Of the 300 files, the 50 with i % 6 equal to 4 carry no date, which leaves 250. The
        // folder and the two missing names add nothing. This also guards against both ways of
        // reading agreeing on fallbacks.
        QCOMPARE(fromMetadata, 250);
        QCOMPARE(dates.back().error, ENOENT);
        QCOMPARE(dates[17].error, ENOENT);
    }

    // Exiv2's XMP parser misreads packets when several threads decode at
    // once: a photo dated only in XMP then fell back to its modification
    // time in some listings and not in others.
    void sameDatesEveryTime() {
        QList<QByteArray> names;
        for (int i = 0; i < 120; ++i) {
            const QDateTime at = QDateTime::fromSecsSinceEpoch(utc(2022, 3, 1) + 61 * i, Qt::UTC);
            PhotoStamp s;
            s.modifiedSecs = kModified + i;
            // By i % 3: 0 has an Exif date and an undated packet, 1 has a date in XMP alone, 2 has
            // both. In the last the XMP date is 5 seconds later, so using it in place of Exif
            // would be noticed.
            if (i % 3 != 1) {
                s.dateTimeOriginal = at.toString("yyyy:MM:dd HH:mm:ss").toLatin1();
                s.subSecTimeOriginal = QByteArray::number(i % 10);
            }
            // XMP alone, or behind Exif; one photo in three has Exif alone.
            const QByteArray xmpDate =
                i % 3 == 0 ? QByteArray() : at.addSecs(5).toString(Qt::ISODate).toLatin1();
            const QByteArray name = "p" + QByteArray::number(i) + ".jpg";
            names << name;
            QVERIFY(writeFileAt(QFile::encodeName(folder()) + "/" + name,
                                photoWithRichXmp(photoBytes(s), i, xmpDate), s.modifiedSecs));
        }
        std::vector<PhotoDate> expected;
        // The reference is read one file after another, before any threads run. The count of 40
        // XMP dates, one in three of 120, makes sure the reference isn't itself made of fallbacks.
        for (const QByteArray &name : names)
            expected.push_back(dateOf(folder(), name));
        QCOMPARE(std::count_if(expected.begin(), expected.end(),
                               [](const PhotoDate &d) { return d.source == DateSource::Xmp; }),
                 40);
        // More threads than cores, and many rounds, make it likely that packets are parsed at the
        // same time; a single pass could miss a clash that depends on timing.
        const int threads = std::max(4, 2 * QThread::idealThreadCount());
        for (int round = 0; round < 40; ++round) {
            std::vector<PhotoDate> dates(names.size());
            QVERIFY(media::readPhotoDates(
                folder(), names.size(), [&](qsizetype i) { return QByteArrayView(names[i]); },
                dates.data(), nullptr, threads));
            for (qsizetype i = 0; i < names.size(); ++i)
                QVERIFY2(sameDates(dates[i], expected[i]),
                         (names[i] + " in round " + QByteArray::number(round) + ": " +
                          describe(dates[i]))
                             .constData());
        }
    }

    void stopsWhenAsked_data() {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("stopAt"); // the name asked for when the stop comes; -1: before
        QTest::newRow("before the start") << 4 << -1;
        QTest::newRow("midway, one thread") << 1 << 100;
        QTest::newRow("midway, four threads") << 4 << 100;
    }
    void stopsWhenAsked() {
        QFETCH(int, threads);
        QFETCH(int, stopAt);
        const int count = 2000;
        QVERIFY(writeFileAt(QFile::encodeName(folder() + "/x.jpg"), "x"));
        platform::Work work;
        if (stopAt < 0)
            work.requestStop();
        // Atomic because the callback below runs on several threads. askedAtStop stays 0 when the
        // stop is requested before the start.
        std::atomic<int> asked{0}, askedAtStop{0};
        std::vector<PhotoDate> dates(count);
        // The callback returns views of this array, so it must outlive the call. All 2000 entries
        // name the same small file, which keeps the test quick.
        const QByteArray name = "x.jpg";
        const bool finished = media::readPhotoDates(
            folder(), count,
            [&](qsizetype i) {
                const int n = ++asked;
                // i is the place in the list and n the number of names asked for so far; with
                // several threads they can differ. With one thread, i = 100 gives n = 101, and at
                // most 117 may be asked for in the end.
                if (i == stopAt) {
                    askedAtStop = n;
                    work.requestStop();
                }
                return QByteArrayView(name);
            },
            dates.data(), &work, threads);
        QVERIFY(!finished);
        // Each thread stops at the end of the batch it has in hand. (Counted
        // from the stop: on a loaded machine the other threads may be far
        // ahead of the one that asks for the stop.)
        QVERIFY2(asked <= askedAtStop + 16 * threads,
                 QByteArray::number(asked.load()) + " asked, " +
                     QByteArray::number(askedAtStop.load()) + " at the stop");
        QVERIFY(work.done() < count);
        // Whatever was asked for has also been read and counted: a stop leaves no name half done.
        QCOMPARE(work.done(), std::int64_t(asked.load()));
    }

    void folderThatCannotBeOpened() {
        std::vector<PhotoDate> dates(3);
        platform::Work work;
        const QByteArray name = "a.jpg";
        // An unopenable folder isn't a stop, so the call still returns true. The failure is put in
        // each entry instead, and the work count runs to its end.
        QVERIFY(media::readPhotoDates(
            folder() + "/no-existe", 3, [&](qsizetype) { return QByteArrayView(name); },
            dates.data(), &work));
        for (const PhotoDate &d : dates)
            QCOMPARE(d.error, ENOENT);
        QCOMPARE(work.done(), std::int64_t(3));
    }
};

// Gives a main with a QCoreApplication, so no display is needed. The moc output is included after
// it because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestPhotoDate)
#include "test_photo_date.moc"
