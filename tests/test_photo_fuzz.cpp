// Damaged and hostile files given to the date reader: seed photos and movies
// with their headers mangled (bit flips, cuts, length fields made huge,
// random bytes). No case may crash, leak (LeakSanitizer in the sanitizer
// build), hang or give a date outside what a file can write. The random
// cases are the same on every run.
#include "media/photo_date.h"
#include "photo_fixture.h"
#include "platform/file_system.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

using media::DateSource;
using media::PhotoDate;

namespace {

// Much more than any case takes, even in the sanitizer build on a busy machine.
constexpr auto kLongestCall = std::chrono::seconds(20);
constexpr int kCasesPerSeed = 4000;
// Where mangling happens: the headers.
constexpr qsizetype kHead = 1024;

// Aborts the process when one call takes longer than kLongestCall: a hang
// fails the test instead of stalling it until ctest's timeout.
class Watchdog {
public:
    Watchdog() : m_thread([this] { watch(); }) {}
    ~Watchdog() {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void start(const QByteArray &what) {
        const std::lock_guard lock(m_mutex);
        m_what = what;
        m_since = std::chrono::steady_clock::now();
        m_busy = true;
    }
    void stop() {
        const std::lock_guard lock(m_mutex);
        m_busy = false;
    }

private:
    void watch() {
        std::unique_lock lock(m_mutex);
        while (!m_done) {
            m_wake.wait_for(lock, std::chrono::milliseconds(100));
            if (m_busy && std::chrono::steady_clock::now() - m_since > kLongestCall) {
                std::fprintf(stderr, "Hang: %s\n", m_what.constData());
                std::abort();
            }
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_wake;
    QByteArray m_what;
    std::chrono::steady_clock::time_point m_since;
    bool m_busy = false;
    bool m_done = false;
    std::thread m_thread;
};

struct Seed {
    const char *name;
    QByteArray bytes;
};

std::vector<Seed> seeds() {
    PhotoStamp s;
    s.dateTimeOriginal = "2021:05:06 07:08:09";
    s.subSecTimeOriginal = "123";
    s.offsetTimeOriginal = "+02:00";
    s.dateTimeDigitized = "2021:05:06 07:08:10";
    s.xmpDateTimeOriginal = "2021-05-06T07:08:09.123+02:00";
    s.xmpCreateDate = "2021-05-06T07:08:09";
    s.xmpDateCreated = "2021-05-06";
    const QByteArray jpeg = photoBytes(s);
    MovieStamp m;
    m.movieCreated = m.trackCreated = m.mediaCreated = 1620284889;
    MovieStamp mov = m;
    mov.brand = "qt  ";
    MovieStamp large = m;
    large.mediaDataBytes = 100 * 1024;
    // Past the first read of 64 KiB, where the reader maps the whole file.
    const QByteArray tail(100 * 1024, '\x33');
    return {{"jpeg", jpeg},
            {"jpeg larger than the first read", jpeg + tail},
            {"tiff", photoBytes(s, PhotoFormat::Tiff)},
            {"png eXIf", photoBytes(s, PhotoFormat::PngExif)},
            {"png text chunks", photoBytes(s, PhotoFormat::Png)},
            {"heic", photoBytes(s, PhotoFormat::Heic)},
            {"mp4", movieBytes(m)},
            {"mov", movieBytes(mov)},
            {"mp4 larger than the first read", movieBytes(large)}};
}

// One mangling of the seed's first KiB: its kind and where are drawn at random.
QByteArray mangled(const QByteArray &seed, std::mt19937 &random) {
    QByteArray bytes = seed;
    const auto below = [&random](qsizetype n) {
        return std::uniform_int_distribution<qsizetype>(0, std::max<qsizetype>(n, 1) - 1)(random);
    };
    const int rounds = 1 + static_cast<int>(below(3));
    for (int r = 0; r < rounds && !bytes.isEmpty(); ++r) {
        const qsizetype head = std::min(bytes.size(), kHead);
        // Length fields are mostly on 2- or 4-byte boundaries.
        const auto field = [&](int width) {
            const qsizetype at = below(head - width + 1);
            return below(2) == 0 ? at - at % width : at;
        };
        switch (below(6)) {
        case 0: // bit flips
            for (qsizetype k = 1 + below(8); k > 0; --k) {
                const qsizetype at = below(head);
                bytes[at] = static_cast<char>(bytes[at] ^ (1 << below(8)));
            }
            break;
        case 1: // cut short
            bytes.truncate(below(bytes.size()));
            break;
        case 2: { // a 32-bit length made huge
            static const std::uint32_t huge[] = {0xffffffffu, 0x7fffffffu, 0x80000000u,
                                                 0xfffffff0u, 0x00010000u, 0x40000000u};
            const std::uint32_t value = huge[below(std::size(huge))];
            const qsizetype at = field(4);
            for (int i = 0; i < 4 && at + i < bytes.size(); ++i)
                bytes[at + i] = static_cast<char>(value >> (8 * (below(2) ? i : 3 - i)));
            break;
        }
        case 3: { // a 16-bit length made huge or zero
            const qsizetype at = field(2);
            const char value = below(2) ? '\xff' : '\0';
            for (int i = 0; i < 2 && at + i < bytes.size(); ++i)
                bytes[at + i] = value;
            break;
        }
        case 4: { // random bytes
            const qsizetype at = below(head);
            for (qsizetype i = below(32); i >= 0 && at + i < bytes.size(); --i)
                bytes[at + i] = static_cast<char>(below(256));
            break;
        }
        case 5: // a 64-bit size: QuickTime and BMFF boxes have them (size 1)
            if (bytes.size() > 16) {
                const qsizetype at = field(4);
                bytes.replace(at, std::min<qsizetype>(16, bytes.size() - at),
                              QByteArray::fromHex("00000001") + bytes.mid(at + 4, 4) +
                                  QByteArray::fromHex("7fffffffffffffff"));
            }
            break;
        }
    }
    return bytes;
}

// What any date must be, whatever the file says.
bool plausible(const PhotoDate &d, std::int64_t modifiedSecs) {
    if (d.error != 0)
        return false;
    if (d.source == DateSource::Modified)
        return d.shownSecs == modifiedSecs && d.key == modifiedSecs * 1'000'000;
    const std::int64_t first = -5364662400; // 1800-01-01
    const std::int64_t last = 253402300799; // 9999-12-31 23:59:59
    const std::int64_t utc = d.shownSecs - (d.hasOffset ? d.offsetSecs : 0);
    return d.shownSecs >= first && d.shownSecs <= last && d.key >= utc * 1'000'000 &&
           d.key < (utc + 1) * 1'000'000;
}

const std::int64_t kModified = 1262401445; // 2010-01-02 03:04:05 UTC

// Rewrites the one file of the cases in place: a file cut to nothing and
// written again is flushed to the disk on close by ext4, which makes
// thousands of cases wait on the disk.
bool rewrite(const QByteArray &path, const QByteArray &bytes) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const timespec times[2] = {{0, UTIME_OMIT}, {kModified, 0}};
    const bool ok = ::pwrite(fd, bytes.constData(), static_cast<size_t>(bytes.size()), 0) ==
                        static_cast<ssize_t>(bytes.size()) &&
                    ::ftruncate(fd, bytes.size()) == 0 && ::futimens(fd, times) == 0;
    return ::close(fd) == 0 && ok;
}

} // namespace

class TestPhotoFuzz : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void mangledHeaders() {
        Watchdog watchdog;
        const platform::FolderHandle dir(m_dir.path());
        const QByteArray path = QFile::encodeName(m_dir.path()) + "/caso";
        std::mt19937 random(20240613);
        for (const Seed &seed : seeds()) {
            for (int n = 0; n < kCasesPerSeed; ++n) {
                const QByteArray bytes = mangled(seed.bytes, random);
                QVERIFY(rewrite(path, bytes));
                const QByteArray what = QByteArray(seed.name) + ", case " + QByteArray::number(n);
                watchdog.start(what + " (left in " + path + ")");
                const PhotoDate d = media::photoDate(dir.fd(), "caso");
                watchdog.stop();
                QVERIFY2(plausible(d, kModified), what.constData());
            }
        }
    }

    // Several threads through damaged files at once: the same dates as one by one.
    void mangledAtOnce() {
        Watchdog watchdog;
        std::mt19937 random(7);
        QList<QByteArray> names;
        const QByteArray folder = QFile::encodeName(m_dir.path());
        for (const Seed &seed : seeds()) {
            for (int n = 0; n < 30; ++n) {
                names << "m" + QByteArray::number(names.size());
                QVERIFY(writeFileAt(folder + "/" + names.back(), mangled(seed.bytes, random),
                                    kModified));
            }
        }
        std::vector<PhotoDate> dates(names.size());
        watchdog.start("mangledAtOnce");
        QVERIFY(media::readPhotoDates(
            m_dir.path(), names.size(), [&](qsizetype i) { return QByteArrayView(names[i]); },
            dates.data(), nullptr, 8));
        watchdog.stop();
        const platform::FolderHandle dir(m_dir.path());
        for (qsizetype i = 0; i < names.size(); ++i) {
            const PhotoDate one = media::photoDate(dir.fd(), names[i].constData());
            QVERIFY2(dates[i].key == one.key && dates[i].source == one.source,
                     names[i].constData());
        }
    }
};

QTEST_GUILESS_MAIN(TestPhotoFuzz)
#include "test_photo_fuzz.moc"
