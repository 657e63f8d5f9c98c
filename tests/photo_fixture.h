#pragma once

#include "media/photo_date.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <exiv2/exiv2.hpp>

#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Real photos and movies for tests and benchmarks. A photo is a small image
// written by Exiv2 (a 1x1 JPEG or PNG any viewer opens, or a TIFF) and
// stamped through Exiv2's API with the dates a test asks for; a movie is a
// hand-built QuickTime/MP4 header. Tests that include this link Exiv2.

struct PhotoStamp {
    // Exif tags as the file writes them ("2021:05:06 07:08:09", "123",
    // "+02:00"); an empty one is left out, a blank one is written blank.
    QByteArray dateTimeOriginal;
    QByteArray subSecTimeOriginal;
    QByteArray offsetTimeOriginal;
    QByteArray dateTimeDigitized;
    QByteArray subSecTimeDigitized;
    QByteArray offsetTimeDigitized;
    // XMP properties, ISO 8601 ("2021-05-06T07:08:09.5+02:00").
    QByteArray xmpDateTimeOriginal; // exif:DateTimeOriginal
    QByteArray xmpCreateDate;       // xmp:CreateDate
    QByteArray xmpDateCreated;      // photoshop:DateCreated
    // IFD0's DateTime, Exif text as above.
    QByteArray imageDateTime;
    // IFD0's camera: "Canon", "Canon EOS 6D".
    QByteArray make;
    QByteArray model;
    // IPTC DateCreated ("2005-03-13") and TimeCreated ("02:01:44-06:00").
    QByteArray iptcDate;
    QByteArray iptcTime;
    // The file's modification time, seconds since 1970 UTC; none: the time
    // it was written.
    std::optional<std::int64_t> modifiedSecs;
};

// A photo taken at `original` (Exif text), with its UTC offset if given.
inline PhotoStamp taken(const char *original, const char *offset = "") {
    PhotoStamp s;
    s.dateTimeOriginal = original;
    s.offsetTimeOriginal = offset;
    return s;
}

enum class PhotoFormat {
    Jpeg,
    Png,     // Exiv2's own way: Exif as a "Raw profile type exif" text chunk
    PngExif, // an eXIf chunk, and XMP in iTXt
    Tiff,
    Heic, // HEIF as phones write it: Exif and XMP items beside the image's
};

namespace photo_fixture_detail {

inline Exiv2::ExifData exifOf(const PhotoStamp &s) {
    Exiv2::ExifData exif;
    const auto put = [&exif](const char *key, const QByteArray &value) {
        if (!value.isEmpty())
            exif[key] = std::string(value.constData(), static_cast<size_t>(value.size()));
    };
    put("Exif.Photo.DateTimeOriginal", s.dateTimeOriginal);
    put("Exif.Photo.SubSecTimeOriginal", s.subSecTimeOriginal);
    put("Exif.Photo.OffsetTimeOriginal", s.offsetTimeOriginal);
    put("Exif.Photo.DateTimeDigitized", s.dateTimeDigitized);
    put("Exif.Photo.SubSecTimeDigitized", s.subSecTimeDigitized);
    put("Exif.Photo.OffsetTimeDigitized", s.offsetTimeDigitized);
    put("Exif.Image.DateTime", s.imageDateTime);
    put("Exif.Image.Make", s.make);
    put("Exif.Image.Model", s.model);
    return exif;
}

inline Exiv2::IptcData iptcOf(const PhotoStamp &s) {
    Exiv2::IptcData iptc;
    if (!s.iptcDate.isEmpty())
        iptc["Iptc.Application2.DateCreated"] = s.iptcDate.toStdString();
    if (!s.iptcTime.isEmpty())
        iptc["Iptc.Application2.TimeCreated"] = s.iptcTime.toStdString();
    return iptc;
}

inline Exiv2::XmpData xmpOf(const PhotoStamp &s) {
    Exiv2::XmpData xmp;
    const auto put = [&xmp](const char *key, const QByteArray &value) {
        if (!value.isEmpty())
            xmp[key] = std::string(value.constData(), static_cast<size_t>(value.size()));
    };
    put("Xmp.exif.DateTimeOriginal", s.xmpDateTimeOriginal);
    put("Xmp.xmp.CreateDate", s.xmpCreateDate);
    put("Xmp.photoshop.DateCreated", s.xmpDateCreated);
    return xmp;
}

inline std::string xmpPacket(const Exiv2::XmpData &xmp) {
    std::string packet;
    if (!xmp.empty())
        Exiv2::XmpParser::encode(packet, xmp, Exiv2::XmpParser::useCompactFormat);
    return packet;
}

inline QByteArray bytesOf(Exiv2::BasicIo &io) {
    io.open();
    const Exiv2::DataBuf bytes = io.read(static_cast<long>(io.size()));
    io.close();
    return QByteArray(reinterpret_cast<const char *>(bytes.pData_), bytes.size_);
}

// A 1x1 TIFF: an Exif block is one. Exiv2 creates no TIFF, but rewrites one
// with the XMP packet in its tag.
inline QByteArray tiffOf(const PhotoStamp &s) {
    Exiv2::ExifData exif = exifOf(s);
    exif["Exif.Image.ImageWidth"] = uint32_t(1);
    exif["Exif.Image.ImageLength"] = uint32_t(1);
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    auto image = Exiv2::ImageFactory::open(blob.data(), static_cast<long>(blob.size()));
    image->readMetadata();
    image->setXmpData(xmpOf(s));
    image->writeMetadata();
    return bytesOf(image->io());
}

inline std::uint32_t crc32(const QByteArray &bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray bigEndian(std::uint64_t value, int bytes) {
    QByteArray out(bytes, '\0');
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        out[i] = static_cast<char>(value & 0xff);
    return out;
}

inline QByteArray pngChunk(const char *type, const QByteArray &data) {
    const QByteArray body = QByteArray(type) + data;
    return bigEndian(static_cast<std::uint64_t>(data.size()), 4) + body + bigEndian(crc32(body), 4);
}

// A 1x1 grey PNG with an eXIf chunk and XMP in an iTXt chunk.
inline QByteArray pngWithExifChunk(const PhotoStamp &s) {
    const Exiv2::ExifData exif = exifOf(s);
    const std::string xmp = xmpPacket(xmpOf(s));
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png += pngChunk("IHDR", bigEndian(1, 4) + bigEndian(1, 4) + QByteArray("\x08\0\0\0\0", 5));
    if (!exif.empty()) {
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
        png += pngChunk("eXIf", QByteArray(reinterpret_cast<const char *>(blob.data()),
                                           static_cast<qsizetype>(blob.size())));
    }
    if (!xmp.empty())
        png += pngChunk("iTXt", QByteArray("XML:com.adobe.xmp\0\0\0\0\0", 22) +
                                    QByteArray::fromStdString(xmp));
    png += pngChunk("IDAT", qCompress(QByteArray(2, '\0')).mid(4)); // zlib, without Qt's length
    png += pngChunk("IEND", {});
    return png;
}

inline QByteArray box(const char *type, const QByteArray &payload) {
    return bigEndian(static_cast<std::uint64_t>(payload.size() + 8), 4) + QByteArray(type, 4) +
           payload;
}

inline QByteArray fullBox(const char *type, int version, const QByteArray &payload) {
    return box(type, bigEndian(static_cast<std::uint64_t>(version) << 24, 4) + payload);
}

// A HEIF image: ftyp, meta (handler, primary item, item infos, item
// locations), mdat with the Exif item (a 4-byte offset to its TIFF header,
// then "Exif\0\0") and the XMP item. The image item has no pixels.
inline QByteArray heifOf(const PhotoStamp &s) {
    struct Item {
        int id;
        QByteArray info; // item_type, item_name and what follows
        QByteArray data;
    };
    std::vector<Item> items = {{1, QByteArray("hvc1\0", 5), {}}};
    const Exiv2::ExifData exif = exifOf(s);
    if (!exif.empty()) {
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
        items.push_back({2, QByteArray("Exif\0", 5),
                         bigEndian(6, 4) + QByteArray("Exif\0\0", 6) +
                             QByteArray(reinterpret_cast<const char *>(blob.data()),
                                        static_cast<qsizetype>(blob.size()))});
    }
    const std::string xmp = xmpPacket(xmpOf(s));
    if (!xmp.empty())
        items.push_back(
            {3, QByteArray("mime\0application/rdf+xml\0", 26), QByteArray::fromStdString(xmp)});
    QByteArray infos, data;
    for (const Item &item : items) {
        infos += fullBox("infe", 2,
                         bigEndian(static_cast<std::uint64_t>(item.id), 2) + bigEndian(0, 2) +
                             item.info);
        data += item.data;
    }
    // Item locations are offsets in the file: they follow the boxes before mdat.
    const auto meta = [&](std::uint64_t dataStart) {
        QByteArray locations;
        int located = 0;
        for (const Item &item : items) {
            if (item.data.isEmpty())
                continue;
            ++located;
            locations += bigEndian(static_cast<std::uint64_t>(item.id), 2) + bigEndian(0, 2) +
                         bigEndian(1, 2) + bigEndian(dataStart, 4) +
                         bigEndian(static_cast<std::uint64_t>(item.data.size()), 4);
            dataStart += static_cast<std::uint64_t>(item.data.size());
        }
        return fullBox("meta", 0,
                       fullBox("hdlr", 0, bigEndian(0, 4) + "pict" + QByteArray(13, '\0')) +
                           fullBox("pitm", 0, bigEndian(1, 2)) +
                           fullBox("iinf", 0, bigEndian(items.size(), 2) + infos) +
                           fullBox("iloc", 0,
                                   QByteArray("\x44\0", 2) +
                                       bigEndian(static_cast<std::uint64_t>(located), 2) +
                                       locations));
    };
    const QByteArray ftyp = box("ftyp", QByteArray("heic") + bigEndian(0, 4) + "mif1heic");
    const std::uint64_t dataStart = static_cast<std::uint64_t>(ftyp.size() + meta(0).size() + 8);
    return ftyp + meta(dataStart) + box("mdat", data);
}

// A photo Exiv2 makes in memory and writes the stamp into.
inline QByteArray writtenByExiv2(int type, const PhotoStamp &s) {
    auto image = Exiv2::ImageFactory::create(type);
    image->setExifData(exifOf(s));
    image->setXmpData(xmpOf(s));
    if (type == Exiv2::ImageType::jpeg)
        image->setIptcData(iptcOf(s));
    image->writeMetadata();
    return bytesOf(image->io());
}

} // namespace photo_fixture_detail

// The bytes of a small photo in `format` carrying the stamp's dates.
inline QByteArray photoBytes(const PhotoStamp &stamp, PhotoFormat format = PhotoFormat::Jpeg) {
    namespace d = photo_fixture_detail;
    media::initMediaReading(); // first: it makes Exiv2's XMP parser thread-safe
    switch (format) {
    case PhotoFormat::Jpeg:
        return d::writtenByExiv2(Exiv2::ImageType::jpeg, stamp);
    case PhotoFormat::Png:
        return d::writtenByExiv2(Exiv2::ImageType::png, stamp);
    case PhotoFormat::PngExif:
        return d::pngWithExifChunk(stamp);
    case PhotoFormat::Tiff:
        return d::tiffOf(stamp);
    case PhotoFormat::Heic:
        return d::heifOf(stamp);
    }
    return {};
}

// An XMP sidecar carrying the stamp's XMP dates, as editors write one.
inline QByteArray sidecarBytes(const PhotoStamp &stamp) {
    namespace d = photo_fixture_detail;
    media::initMediaReading();
    return QByteArray::fromStdString(d::xmpPacket(d::xmpOf(stamp)));
}

// Writes bytes to path (native bytes: any name works) and, when given, sets
// its modification time. False when the file could not be written.
inline bool writeFileAt(const QByteArray &path, const QByteArray &bytes,
                        std::optional<std::int64_t> modifiedSecs = std::nullopt) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) ==
                         static_cast<ssize_t>(bytes.size());
    bool timed = true;
    if (modifiedSecs) {
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*modifiedSecs), 0}};
        timed = ::futimens(fd, times) == 0;
    }
    return ::close(fd) == 0 && written && timed;
}

// Makes folder/name a photo carrying the stamp; false when it could not.
inline bool makePhoto(const QString &folder, const QString &name, const PhotoStamp &stamp,
                      PhotoFormat format = PhotoFormat::Jpeg) {
    return writeFileAt(QFile::encodeName(folder + QLatin1Char('/') + name),
                       photoBytes(stamp, format), stamp.modifiedSecs);
}

// A QuickTime/MP4 movie: ftyp, then moov with the movie header (mvhd) and
// one video track (tkhd, mdia with mdhd and hdlr), then mdat. Times are seconds since 1970 UTC,
// written as the format counts them, from 1904; 0 writes 0 (an unset clock).
struct MovieStamp {
    std::int64_t movieCreated = 0;
    std::int64_t trackCreated = 0;
    std::int64_t mediaCreated = 0;
    QByteArray brand = "isom";     // "qt  " for a .mov
    int movieHeaderVersion = 0;    // 1: 64-bit times
    qsizetype mediaDataBytes = 16; // the size of mdat's content
};

inline QByteArray movieBytes(const MovieStamp &m) {
    namespace d = photo_fixture_detail;
    using d::box;
    const auto since1904 = [](std::int64_t secs) -> std::uint64_t {
        return secs == 0 ? 0 : static_cast<std::uint64_t>(secs + 2082844800);
    };
    const QByteArray matrix = d::bigEndian(0x10000, 4) + QByteArray(12, '\0') +
                              d::bigEndian(0x10000, 4) + QByteArray(12, '\0') +
                              d::bigEndian(0x40000000, 4);
    const int timeBytes = m.movieHeaderVersion == 1 ? 8 : 4;
    const QByteArray mvhd =
        box("mvhd", d::bigEndian(static_cast<std::uint64_t>(m.movieHeaderVersion) << 24, 4) +
                        d::bigEndian(since1904(m.movieCreated), timeBytes) +
                        d::bigEndian(since1904(m.movieCreated), timeBytes) + d::bigEndian(1000, 4) +
                        d::bigEndian(5000, timeBytes) + d::bigEndian(0x10000, 4) +
                        d::bigEndian(0x100, 2) + QByteArray(10, '\0') + matrix +
                        QByteArray(24, '\0') + d::bigEndian(2, 4));
    const QByteArray tkhd =
        box("tkhd", d::bigEndian(7, 4) + d::bigEndian(since1904(m.trackCreated), 4) +
                        d::bigEndian(since1904(m.trackCreated), 4) + d::bigEndian(1, 4) +
                        QByteArray(4, '\0') + d::bigEndian(5000, 4) + QByteArray(16, '\0') +
                        matrix + d::bigEndian(16 << 16, 4) + d::bigEndian(16 << 16, 4));
    const QByteArray mdhd =
        box("mdhd", QByteArray(4, '\0') + d::bigEndian(since1904(m.mediaCreated), 4) +
                        d::bigEndian(since1904(m.mediaCreated), 4) + d::bigEndian(1000, 4) +
                        d::bigEndian(5000, 4) + d::bigEndian(0x55c4, 2) + QByteArray(2, '\0'));
    const QByteArray ftyp = box("ftyp", m.brand + d::bigEndian(0x200, 4) + m.brand + "mp41");
    const QByteArray hdlr = d::fullBox("hdlr", 0,
                                       QByteArray(4, '\0') + "vide" + QByteArray(12, '\0') +
                                           QByteArray("VideoHandler\0", 13));
    return ftyp + box("moov", mvhd + box("trak", tkhd + box("mdia", mdhd + hdlr))) +
           box("mdat", QByteArray(m.mediaDataBytes, '\0'));
}
