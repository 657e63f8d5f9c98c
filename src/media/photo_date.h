#pragma once

#include "platform/work.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>

// The date a photo or video was taken, read from its metadata with libexif
// and Exiv2,
// and the modification time of a file that has none.
namespace media {

// Where a date came from. Read in the order Exif original, Exif digitized,
// XMP, IPTC, the image's Exif DateTime, a movie's header.
enum class DateSource : std::uint8_t {
    Modified,      // the file's modification time: no usable date inside it
    ExifOriginal,  // Exif DateTimeOriginal (SubSecTimeOriginal, OffsetTimeOriginal)
    ExifDigitized, // Exif DateTimeDigitized (SubSecTimeDigitized, OffsetTimeDigitized)
    Xmp,           // XMP exif:DateTimeOriginal, xmp:CreateDate or photoshop:DateCreated
    Video,         // the creation time of a QuickTime/MP4 movie
    Iptc,          // IPTC DateCreated with TimeCreated: what news and stock photos carry
    ExifImage,     // Exif DateTime of the image: when its file was last written
};

struct PhotoDate {
    // What orders files: microseconds since 1970. A written time with a UTC
    // offset counts in UTC; one without is taken as if it were UTC.
    std::int64_t key = 0;
    // The wall-clock time as the file writes it, in seconds as if it were
    // UTC, to be shown as it is. For Modified and Video it is an instant in
    // UTC (a movie's time is UTC by definition), to be shown in local time.
    std::int64_t shownSecs = 0;
    std::int32_t offsetSecs = 0; // the written UTC offset, east positive, when hasOffset
    bool hasOffset = false;      // the written time carried a UTC offset (always for Video)
    DateSource source = DateSource::Modified;
    // The camera whose Exif make and model the file carries (cameraName());
    // 0: none.
    std::uint16_t camera = 0;
    // The errno when not even the modification time could be read (the file
    // is gone): key and shownSecs are then 0.
    int error = 0;
    // Seconds the user moved this camera's clock by, already in key and
    // shownSecs; 0: as the file writes it.
    std::int32_t shiftSecs = 0;

    // The whole second key falls in, and the microseconds past it; before
    // 1970 as after.
    std::int64_t keySecond() const;
    std::int32_t keyMicros() const;
};

// A camera as the files name it: its Exif model ("Canon EOS 6D"), else its
// make; empty for 0, a file that names none. The same name is the same
// number in the whole process.
QString cameraName(std::uint16_t camera);

// Sets up the metadata library once: safe from any thread, and done by the
// functions below on their first call. Whoever else uses Exiv2 in the same
// process (tests writing photos) calls it first, since XMP is made
// thread-safe only by the first initialisation of the library's XMP parser.
void initMediaReading();

// Which library reads the Exif of a JPEG or a TIFF-based file: libexif,
// much the faster, with Exiv2 for everything it does not find; or Exiv2
// alone, which tests hold the other against.
enum class ExifReader : std::uint8_t { Fastest, Exiv2Only };

// The date the photo or video `name` in the folder open as dirFd was taken.
// Never throws: a file the libraries reject, damaged or hostile, takes its
// modification time. Safe to call from several threads at once, and the
// same whatever other threads read meanwhile.
[[nodiscard]] PhotoDate photoDate(int dirFd, const char *name,
                                  ExifReader reader = ExifReader::Fastest) noexcept;

// How many threads readPhotoDates uses by default: twice the cores, 4 to 16.
int defaultReaderThreads();

// Fills dates[i] for every i in [0, count) with photoDate of the file nameOf(i)
// in folder, on `threads` threads (0: defaultReaderThreads()), the calling
// thread among them. nameOf is called from those threads at once: it must
// only read. Reports progress through work (setTotal, advance) and stops
// early when work->stopRequested(): false then, and dates are left partly
// unset. A folder that cannot be opened gives every date its errno.
[[nodiscard]] bool readPhotoDates(const QString &folder, qsizetype count,
                                  const std::function<QByteArrayView(qsizetype)> &nameOf,
                                  PhotoDate *dates, platform::Work *work = nullptr,
                                  int threads = 0);

} // namespace media
