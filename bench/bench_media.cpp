// Reading the dates 10,000 photos were taken, beside the floor: opening each
// file, reading its first 64 KiB and closing it, which any reader of their
// headers does, timed in the same iteration just before: on a warm cache,
// and cold, with the page cache dropped before each (as root).
#include "bench_folder.h"

#include "media/photo_date.h"
#include "photo_fixture.h"
#include "platform/parallel.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>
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

QByteArray benchPhoto(const char *name) {
    QFile file(QStringLiteral(TOVIMAR_BENCH_PHOTOS "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

auto openBytes(const QByteArray &bytes) {
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(bytes.constData()),
                                           static_cast<long>(bytes.size()));
    image->readMetadata();
    return image;
}

// A phone's photo: the Exif of an iPhone XR (its maker note among 46 tags),
// with the XMP packet phones write beside it, in a small JPEG.
QByteArray phoneJpeg() {
    const QByteArray plain = photoBytes(PhotoStamp{});
    auto image = openBytes(plain);
    image->setExifData(openBytes(benchPhoto("iphone-xr.exv"))->exifData());
    Exiv2::XmpData &xmp = image->xmpData();
    xmp["Xmp.xmp.CreateDate"] = "2020-04-17T10:03:40.031-06:00";
    xmp["Xmp.xmp.ModifyDate"] = "2020-04-17T10:03:40-06:00";
    xmp["Xmp.xmp.CreatorTool"] = "13.4.1";
    xmp["Xmp.photoshop.DateCreated"] = "2020-04-17T10:03:40.031-06:00";
    image->writeMetadata();
    return photo_fixture_detail::bytesOf(image->io());
}

} // namespace

QByteArray cameraPhoto(Camera camera) {
    switch (camera) {
    case Camera::Synthetic:
        return cameraJpeg();
    case Camera::Nikon:
        return benchPhoto("nikon-d300s.jpg");
    case Camera::Canon:
        return benchPhoto("canon-eos-6d.jpg");
    case Camera::Phone:
        return phoneJpeg();
    }
    return {};
}

QByteArray photoName(std::int64_t i) {
    return "IMG_" + QByteArray::number(i) + ".jpg";
}

// `count` photos IMG_<n>.jpg a minute apart: one camera's photo, written
// again with each file's own date bytes.
QString photoFolder(std::int64_t count, Camera camera) {
    static const char *const names[] = {"photos", "photos-nikon", "photos-canon", "photos-phone"};
    const QString name = QStringLiteral("%1-%2").arg(names[int(camera)]).arg(count);
    return keptFolder(name, [count, camera](const QString &folder) {
        const QByteArray model = cameraPhoto(camera);
        QByteArray date = kDatePlaceholder;
        if (camera != Camera::Synthetic)
            date = QByteArray::fromStdString(
                openBytes(model)->exifData()["Exif.Photo.DateTimeOriginal"].toString());
        const QDateTime first(QDate(2015, 6, 1), QTime(8, 0), Qt::UTC);
        const QByteArray base = QFile::encodeName(folder) + "/";
        for (std::int64_t i = 0; i < count; ++i) {
            QByteArray bytes = model;
            replaceAll(bytes, date,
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

std::int64_t floorHeadersOnThreads(int dirFd, const std::vector<QByteArray> &names, int threads) {
    std::atomic<std::int64_t> bytes{0};
    (void)platform::forEachOnThreads(
        static_cast<qsizetype>(names.size()), threads, 16, nullptr, [&](qsizetype i) noexcept {
            thread_local std::vector<char> buffer(64 * 1024);
            const int fd =
                ::openat(dirFd, names[static_cast<size_t>(i)].constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return;
            bytes += ::pread(fd, buffer.data(), buffer.size(), 0);
            ::close(fd);
        });
    return bytes;
}

namespace {

// Writes back every dirty page and drops the page cache: the next reads
// come from the disk. False when this process may not (not root).
bool dropPageCache() {
    ::sync();
    std::ofstream drop("/proc/sys/vm/drop_caches");
    drop << "3\n";
    drop.flush();
    return drop.good();
}

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// floor_ms is the floor on one thread, as any reader of the headers one by
// one; floor_threads_ms the same reads on as many threads as the work, and
// ratio_threads the work beside it. cpu_us_photo is the CPU time of every
// thread, a photo, and floor_cpu_us_photo that of the floor (on one
// thread warm, on all cold). Cold: the page cache is dropped before the floor and
// again before the work.
void photoDates(benchmark::State &state, Camera camera, int threads, bool cold) {
    const std::int64_t n = state.range(0);
    const QString folder = photoFolder(n, camera);
    std::vector<QByteArray> names;
    for (std::int64_t i = 0; i < n; ++i)
        names.push_back(photoName(i));
    std::vector<media::PhotoDate> dates(static_cast<size_t>(n));
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    const int readers = threads > 0 ? threads : media::defaultReaderThreads();
    const PeakMemory memory;
    double work = 0, floor = 0, floorThreads = 0, cpu = 0, floorCpu = 0;
    std::vector<double> runs;
    for (auto _ : state) {
        if (cold && !dropPageCache()) {
            state.SkipWithError("dropping the page cache needs root");
            break;
        }
        const double floorCpuStart = cpuSeconds();
        auto start = BenchClock::now();
        if (cold)
            benchmark::DoNotOptimize(floorHeadersOnThreads(dirFd, names, readers));
        else
            benchmark::DoNotOptimize(floorHeaders(dirFd, names));
        (cold ? floorThreads : floor) += secondsSince(start);
        floorCpu += cpuSeconds() - floorCpuStart;
        if (cold) {
            (void)dropPageCache();
        } else {
            start = BenchClock::now();
            benchmark::DoNotOptimize(floorHeadersOnThreads(dirFd, names, readers));
            floorThreads += secondsSince(start);
        }

        const double cpuStart = cpuSeconds();
        start = BenchClock::now();
        platform::Work progress;
        const bool finished = media::readPhotoDates(
            folder, n, [&](qsizetype i) { return QByteArrayView(names[static_cast<size_t>(i)]); },
            dates.data(), &progress, threads);
        const double elapsed = secondsSince(start);
        cpu += cpuSeconds() - cpuStart;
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
    if (!cold) {
        state.counters["floor_ms"] = floor / count * 1000;
        state.counters["ratio"] = work / floor;
    }
    state.counters["floor_threads_ms"] = floorThreads / count * 1000;
    state.counters["ratio_threads"] = work / floorThreads;
    state.counters["cpu_us_photo"] = cpu / count / static_cast<double>(n) * 1e6;
    state.counters["floor_cpu_us_photo"] = floorCpu / count / static_cast<double>(n) * 1e6;
    state.counters["first_ms"] = first * 1000;
    state.counters["median_ms"] = runs.empty() ? 0 : runs[runs.size() / 2] * 1000;
    state.counters["threads"] = readers;
    state.SetItemsProcessed(state.iterations() * n);
    memory.report(state, n);
}

// With the default number of threads (every core), and with one; cold with
// the default.
void photo_dates(benchmark::State &state, Camera camera) {
    photoDates(state, camera, 0, false);
}
void photo_dates_one_thread(benchmark::State &state, Camera camera) {
    photoDates(state, camera, 1, false);
}
void photo_dates_cold(benchmark::State &state, Camera camera) {
    photoDates(state, camera, 0, true);
}

} // namespace

#define TOVIMAR_PHOTO_BENCH(name, camera, seconds)                                                 \
    BENCHMARK_CAPTURE(name, camera, Camera::camera)                                                \
        ->Arg(10000)                                                                               \
        ->MinTime(seconds)                                                                         \
        ->UseManualTime()                                                                          \
        ->Unit(benchmark::kMillisecond)

TOVIMAR_PHOTO_BENCH(photo_dates, Synthetic, 3);
TOVIMAR_PHOTO_BENCH(photo_dates, Nikon, 3);
TOVIMAR_PHOTO_BENCH(photo_dates, Canon, 3);
TOVIMAR_PHOTO_BENCH(photo_dates, Phone, 3);
TOVIMAR_PHOTO_BENCH(photo_dates_one_thread, Synthetic, 3);
TOVIMAR_PHOTO_BENCH(photo_dates_one_thread, Nikon, 3);
TOVIMAR_PHOTO_BENCH(photo_dates_one_thread, Canon, 3);
TOVIMAR_PHOTO_BENCH(photo_dates_one_thread, Phone, 3);
TOVIMAR_PHOTO_BENCH(photo_dates_cold, Nikon, 1);
TOVIMAR_PHOTO_BENCH(photo_dates_cold, Canon, 1);
TOVIMAR_PHOTO_BENCH(photo_dates_cold, Phone, 1);
