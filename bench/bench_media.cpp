// Reading the dates 10,000 photos were taken, beside the floor: opening each
// file, reading its first 64 KiB and closing it, which any reader of their
// headers does, timed in the same iteration just before, on a warm cache.
#include "bench_folder.h"

#include "media/photo_date.h"
#include "photo_fixture.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kDatePlaceholder[] = "2000:01:01 00:00:00";
constexpr char kSubSecPlaceholder[] = "987654";

// One small photo as a camera writes it: its date in Exif with sub-seconds
// and offset, and the usual camera tags around it.
QByteArray cameraJpeg() {
    PhotoStamp stamp;
    stamp.dateTimeOriginal = kDatePlaceholder;
    stamp.subSecTimeOriginal = kSubSecPlaceholder;
    stamp.offsetTimeOriginal = "+02:00";
    stamp.dateTimeDigitized = kDatePlaceholder;
    stamp.subSecTimeDigitized = kSubSecPlaceholder;
    stamp.offsetTimeDigitized = "+02:00";
    const QByteArray plain = photoBytes(stamp);
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(plain.constData()),
                                           static_cast<long>(plain.size()));
    image->readMetadata();
    Exiv2::ExifData &exif = image->exifData();
    exif["Exif.Image.Make"] = "Tovimar";
    exif["Exif.Image.Model"] = "Banco 1";
    exif["Exif.Image.Orientation"] = uint16_t(1);
    exif["Exif.Image.XResolution"] = Exiv2::URational(72, 1);
    exif["Exif.Image.YResolution"] = Exiv2::URational(72, 1);
    exif["Exif.Image.ResolutionUnit"] = uint16_t(2);
    exif["Exif.Image.Software"] = "1.0";
    exif["Exif.Image.DateTime"] = kDatePlaceholder;
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 125);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
    exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(200);
    exif["Exif.Photo.FocalLength"] = Exiv2::URational(50, 1);
    exif["Exif.Photo.Flash"] = uint16_t(16);
    exif["Exif.Photo.PixelXDimension"] = uint32_t(1);
    exif["Exif.Photo.PixelYDimension"] = uint32_t(1);
    exif["Exif.Photo.ColorSpace"] = uint16_t(1);
    image->writeMetadata();
    return photo_fixture_detail::bytesOf(image->io());
}

void replaceAll(QByteArray &bytes, const QByteArray &from, const QByteArray &to) {
    for (qsizetype at = bytes.indexOf(from); at >= 0; at = bytes.indexOf(from, at + to.size()))
        bytes.replace(at, to.size(), to);
}

} // namespace

QByteArray photoName(std::int64_t i) {
    return "IMG_" + QByteArray::number(i) + ".jpg";
}

// `count` photos IMG_<n>.jpg a minute apart: one stamped photo, written
// again with each file's own date bytes.
QString photoFolder(std::int64_t count) {
    return keptFolder(QStringLiteral("photos-%1").arg(count), [count](const QString &folder) {
        const QByteArray model = cameraJpeg();
        const QDateTime first(QDate(2015, 6, 1), QTime(8, 0), Qt::UTC);
        const QByteArray base = QFile::encodeName(folder) + "/";
        for (std::int64_t i = 0; i < count; ++i) {
            QByteArray bytes = model;
            replaceAll(bytes, kDatePlaceholder,
                       first.addSecs(60 * i).toString("yyyy:MM:dd HH:mm:ss").toLatin1());
            replaceAll(bytes, kSubSecPlaceholder,
                       QByteArray::number(i % 1000000).rightJustified(6, '0'));
            writeFileAt(base + photoName(i), bytes);
        }
    });
}

// What any reader of the headers does: open, read the first 64 KiB, close.
std::int64_t floorHeaders(int dirFd, const std::vector<QByteArray> &names) {
    static char buffer[64 * 1024];
    std::int64_t bytes = 0;
    for (const QByteArray &name : names) {
        const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        bytes += ::pread(fd, buffer, sizeof buffer, 0);
        ::close(fd);
    }
    return bytes;
}

namespace {

void photoDates(benchmark::State &state, int threads) {
    const std::int64_t n = state.range(0);
    const QString folder = photoFolder(n);
    std::vector<QByteArray> names;
    for (std::int64_t i = 0; i < n; ++i)
        names.push_back(photoName(i));
    std::vector<media::PhotoDate> dates(static_cast<size_t>(n));
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    const PeakMemory memory;
    double work = 0, floor = 0;
    std::vector<double> runs;
    for (auto _ : state) {
        auto start = BenchClock::now();
        benchmark::DoNotOptimize(floorHeaders(dirFd, names));
        floor += secondsSince(start);

        start = BenchClock::now();
        platform::Work progress;
        const bool finished = media::readPhotoDates(
            folder, n, [&](qsizetype i) { return QByteArrayView(names[static_cast<size_t>(i)]); },
            dates.data(), &progress, threads);
        const double elapsed = secondsSince(start);
        work += elapsed;
        runs.push_back(elapsed);
        state.SetIterationTime(elapsed);
        const bool allDated = std::all_of(dates.begin(), dates.end(), [](const auto &d) {
            return d.source == media::DateSource::ExifOriginal;
        });
        if (!finished || !allDated) {
            state.SkipWithError("a photo was not dated from its Exif");
            break;
        }
    }
    ::close(dirFd);
    const double first = runs.empty() ? 0 : runs.front();
    std::sort(runs.begin(), runs.end());
    const auto count = static_cast<double>(state.iterations());
    state.counters["floor_ms"] = floor / count * 1000;
    state.counters["ratio"] = work / floor;
    state.counters["first_ms"] = first * 1000;
    state.counters["median_ms"] = runs.empty() ? 0 : runs[runs.size() / 2] * 1000;
    state.counters["threads"] = threads > 0 ? threads : media::defaultReaderThreads();
    state.SetItemsProcessed(state.iterations() * n);
    memory.report(state, n);
}

// With the default number of threads (every core), and with one.
void photo_dates(benchmark::State &state) {
    photoDates(state, 0);
}
void photo_dates_one_thread(benchmark::State &state) {
    photoDates(state, 1);
}

} // namespace

BENCHMARK(photo_dates)->Arg(10000)->MinTime(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(photo_dates_one_thread)
    ->Arg(10000)
    ->MinTime(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
