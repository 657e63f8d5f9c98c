#pragma once

#include <QByteArray>
#include <QString>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

class FileTable;
namespace platform {
class FileList;
}

// Folders of empty files for the benchmarks. They are made once and kept
// under $TOVIMAR_BENCH_DIR (default /tmp/tovimar-bench), so that each
// benchmark can run in its own process without making a million files
// again; scripts/bench.sh removes them at the end.

// The folder `name` under the bench root, made by make(folder) the first
// time and kept: it counts as made once make has returned.
QString keptFolder(const QString &name, const std::function<void(const QString &)> &make);

// `count` files IMG_<n>.<type> of five types (jpg, JPG, png, txt, raw).
QString mixedFolder(std::int64_t count);
// `count` files IMG_<n>.jpg: every file is of the type a user picks.
QString jpgFolder(std::int64_t count);
// A trip from a camera and a phone: `count` files IMG_<n>.<type>, where six
// types in eight are photos and videos in both letter cases (JPG, jpg, CR2,
// dng, HEIC, MOV, mp4) and the rest are sidecars (xmp, AAE).
QString tripFolder(std::int64_t count);
// A trip where a third of the shots have companions: `count` files
// IMG_<n>.<type>, shots alone (JPG, HEIC, mp4, jpg) and every third shot a
// group (JPG + CR2, JPG + CR2 + CR2.xmp, HEIC + MOV, jpg + dng + xmp,
// HEIC + MOV + AAE).
QString companionFolder(std::int64_t count);

// Creates `count` empty files named prefix + number + "." + ext in folder.
void makeNumberedFiles(const QString &folder, std::int64_t count, const char *prefix,
                       const char *ext);

// The floors: what any listing of the folder needs (readdir, names only),
// and what any table of dates and sizes needs (readdir, and statx of every
// file whose name ends in ".jpg" in any case). Each returns what it counted.
std::int64_t floorList(const QString &folder);

// A card's worth of trips: count files (companions among them, as
// companionFolder) in 1,000 folders three levels deep ("a3/b7/c1"); the
// folders, by their paths from the tree's root.
QString treeFolder(std::int64_t count, std::vector<QByteArray> *folders = nullptr);
// The photo entry of a folder's tree chosen: its photos and videos with
// their companions, listed by their paths and grouped into the table's rows.
void listTreePhotos(const QString &root, platform::FileList &list, FileTable &table);
// Each folder opened below rootFd and read whole (openat + getdents64) on
// `threads` threads: what any listing of the tree does; the entries read.
std::int64_t floorListTree(int rootFd, const std::vector<QByteArray> &folders, int threads);

// Whose photos: a small JPEG stamped here with the usual 27 camera tags, or
// a real camera's from bench/photos (Exiv2's test data): a Nikon D300S
// (12.8 KB of Exif with maker notes, and XMP), a Canon EOS 6D (11 KB of Exif
// with maker notes), an iPhone XR's Exif with a phone's XMP packet.
enum class Camera { Synthetic, Nikon, Canon, Phone };
QByteArray cameraPhoto(Camera camera);
// `count` such photos IMG_<n>.jpg, a minute apart, each with its own date.
QString photoFolder(std::int64_t count, Camera camera = Camera::Synthetic);
QByteArray photoName(std::int64_t i);
// What any reader of photos' headers does: open each file, read its first
// 64 KiB, close it, one after the other or on `threads` threads. The bytes
// read.
std::int64_t floorHeaders(int dirFd, const std::vector<QByteArray> &names);
std::int64_t floorHeadersOnThreads(int dirFd, const std::vector<QByteArray> &names, int threads);
std::int64_t floorStat(const QString &folder);

using BenchClock = std::chrono::steady_clock;
inline double secondsSince(BenchClock::time_point start) {
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

// The peak resident memory of this process from the moment it is made:
// the kernel's peak is reset, so what came before does not count.
class PeakMemory {
public:
    PeakMemory();
    // Between pause() and resume() peaks do not count: there the benchmark
    // sets the window up for the next click, which is not what it measures.
    void pause();
    void resume();
    // peak_mb, and the peak above the resident memory at the start in bytes a file.
    void report(benchmark::State &state, std::int64_t files) const;

private:
    std::int64_t m_startKb = 0;
    std::int64_t m_peakKb = 0; // the highest of the counted stretches before the last pause
    bool m_paused = false;
};
