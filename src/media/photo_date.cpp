#include "media/photo_date.h"

#include "media/date_text.h"
#include "platform/file_read.h"
#include "platform/file_system.h"
#include "platform/parallel.h"

#include <exiv2/exiv2.hpp>
#include <libexif/exif-data.h>
#include <libexif/exif-mem.h>
// Exiv2 0.27 marks its movie readers deprecated (0.28 reworks them), but it
// has no other way to read a QuickTime/MP4 movie header.
#include <exiv2/quicktimevideo.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace media {

namespace {

// Read first, and for a JPEG most often all that is read: its metadata
// segments (each under 64 KiB) come before the image data.
constexpr std::int64_t kHeadBytes = 64 * 1024;
// Seconds from 1904-01-01 (QuickTime's epoch) to 1970-01-01.
constexpr std::int64_t kQuickTimeEpoch = 2082844800;
// 9999-12-31 23:59:59 UTC: later than any date text can write.
constexpr std::int64_t kLastSecond = 253402300799;
// Longer values are no date: not worth turning into text.
constexpr long kLongestText = 64;

// Exif tags of the Photo (Exif) IFD that dates are read from.
enum DateTag : std::uint16_t {
    kMake = 0x010f, // IFD0's, as the camera's own
    kModel = 0x0110,
    kImageDateTime = 0x0132,    // IFD0's: when the file was written
    kDateTimeOriginal = 0x9003, // also in IFD0 of TIFF/EP raw files
    kDateTimeDigitized = 0x9004,
    kOffsetTimeOriginal = 0x9011,
    kOffsetTimeDigitized = 0x9012,
    kSubSecTimeOriginal = 0x9291,
    kSubSecTimeDigitized = 0x9292,
};

struct Keys {
    Exiv2::XmpKey xmpDates[3] = {Exiv2::XmpKey("Xmp.exif.DateTimeOriginal"),
                                 Exiv2::XmpKey("Xmp.xmp.CreateDate"),
                                 Exiv2::XmpKey("Xmp.photoshop.DateCreated")};
    // Exiv2's QuickTime reader puts the movie header's (mvhd) creation time
    // here: seconds since 1904, UTC. Its track and media times are left
    // alone: cameras set the movie's, and 0.27 files the others under video
    // or audio by a handler box it may not find (then by an unset member).
    Exiv2::XmpKey movieCreated{"Xmp.video.DateUTC"};
    Exiv2::IptcKey iptcDate{"Iptc.Application2.DateCreated"};
    Exiv2::IptcKey iptcTime{"Iptc.Application2.TimeCreated"};
};

const Keys *g_keys = nullptr;

// Exiv2 0.27's XMP toolkit is not safe on several threads at once: its
// namespace table is shared, and a packet decoded beside another one (with
// other prefixes for the same namespaces) comes out empty now and then.
// Every read through Exiv2 holds this lock, so a file's date never depends
// on what other threads read; Exiv2 takes it too around the namespaces it
// registers, given at initialisation (hence recursive). The Exif of JPEG
// and TIFF files, most photos, is read by libexif, outside it.
std::recursive_mutex g_exiv2Mutex;

void lockXmp(void *data, bool lock) {
    auto *mutex = static_cast<std::recursive_mutex *>(data);
    if (lock)
        mutex->lock();
    else
        mutex->unlock();
}

// A datum's text; none where there is none, or where it is too long to be a date.
template <class Datum> std::optional<std::string> textOf(const Datum *d) {
    if (!d || d->size() > kLongestText)
        return std::nullopt;
    return d->toString();
}

template <class Data, class Key>
std::optional<std::string> textAt(const Data &data, const Key &key) {
    const auto it = data.findKey(key);
    return it == data.end() ? std::nullopt : textOf(&*it);
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - (a % b < 0 ? 1 : 0);
}

// Cameras by name, numbered as they are first met; 0 is none.
class CameraNames {
public:
    std::uint16_t idOf(std::string_view make, std::string_view model) {
        const std::string_view name = trimmed(model.empty() ? make : model);
        if (name.empty())
            return 0;
        // A folder is mostly one camera's: each reader thread keeps the last
        // one it met, and takes no lock for it.
        thread_local std::string lastName;
        thread_local std::uint16_t lastId = 0;
        if (lastId != 0 && name == lastName)
            return lastId;
        lastId = lookUp(std::string(name));
        lastName = name;
        return lastId;
    }
    std::string nameOf(std::uint16_t id) {
        const std::lock_guard hold(m_mutex);
        return id == 0 || id > m_names.size() ? std::string() : m_names[id - 1];
    }

private:
    std::uint16_t lookUp(std::string name) {
        const std::lock_guard hold(m_mutex);
        if (const auto it = m_ids.find(name); it != m_ids.end())
            return it->second;
        if (m_names.size() >= 0xffff)
            return 0; // a folder of that many cameras: the rest go as none
        m_names.push_back(name);
        const auto id = static_cast<std::uint16_t>(m_names.size());
        m_ids.emplace(std::move(name), id);
        return id;
    }
    static std::string_view trimmed(std::string_view text) {
        const auto blank = [](char c) { return c == ' ' || c == '\0' || c == '\t'; };
        while (!text.empty() && blank(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && blank(text.back()))
            text.remove_suffix(1);
        return text;
    }
    std::mutex m_mutex;
    std::vector<std::string> m_names;
    std::unordered_map<std::string, std::uint16_t> m_ids;
};

CameraNames &cameraNames() {
    static CameraNames names;
    return names;
}

PhotoDate modifiedDate(std::int64_t ns) {
    PhotoDate d;
    d.key = floorDiv(ns, 1000);
    d.shownSecs = floorDiv(ns, 1'000'000'000);
    return d;
}

PhotoDate writtenDate(const WrittenTime &t, DateSource source) {
    PhotoDate d;
    d.shownSecs = t.secs;
    d.hasOffset = t.hasOffset;
    d.offsetSecs = t.hasOffset ? t.offsetSecs : 0;
    d.key = (t.secs - d.offsetSecs) * 1'000'000 + t.micros;
    d.source = source;
    return d;
}

// The Exif tags of one date. Found in one pass by tag number: a lookup by
// key compares a copy of every datum's key text.
struct ExifTime {
    const Exiv2::Exifdatum *date = nullptr;
    const Exiv2::Exifdatum *dateInImage = nullptr;
    const Exiv2::Exifdatum *subSec = nullptr;
    const Exiv2::Exifdatum *offset = nullptr;
};

// What IFD0 says beside the dates: the image's own time and the camera.
struct ImageTags {
    const Exiv2::Exifdatum *time = nullptr;
    const Exiv2::Exifdatum *make = nullptr;
    const Exiv2::Exifdatum *model = nullptr;
};

void exifTimes(const Exiv2::ExifData &exif, ExifTime &original, ExifTime &digitized,
               ImageTags &image) {
    for (const Exiv2::Exifdatum &d : exif) {
        const Exiv2::Exifdatum **slot = nullptr;
        switch (d.tag()) {
        case kImageDateTime:
        case kMake:
        case kModel: {
            const Exiv2::Exifdatum *&tag =
                d.tag() == kMake ? image.make : (d.tag() == kModel ? image.model : image.time);
            if (!tag && d.groupName() == "Image")
                tag = &d;
            continue;
        }
        case kDateTimeOriginal:
            slot = &original.date;
            break;
        case kDateTimeDigitized:
            slot = &digitized.date;
            break;
        case kSubSecTimeOriginal:
            slot = &original.subSec;
            break;
        case kSubSecTimeDigitized:
            slot = &digitized.subSec;
            break;
        case kOffsetTimeOriginal:
            slot = &original.offset;
            break;
        case kOffsetTimeDigitized:
            slot = &digitized.offset;
            break;
        default:
            continue;
        }
        // The same numbers mean other things in maker notes.
        const std::string group = d.groupName();
        if (group != "Photo") {
            if (group != "Image" || d.tag() != kDateTimeOriginal)
                continue;
            slot = &original.dateInImage;
        }
        if (!*slot)
            *slot = &d;
    }
}

std::optional<PhotoDate> exifDate(const ExifTime &tags, DateSource source) {
    std::optional<WrittenTime> t;
    for (const Exiv2::Exifdatum *date : {tags.date, tags.dateInImage}) {
        if (const auto text = textOf(date))
            t = parseDateTime(*text);
        if (t)
            break;
    }
    if (!t)
        return std::nullopt;
    // The tags of their own win over a fraction or offset inside the date.
    if (const auto text = textOf(tags.subSec))
        if (const auto micros = parseSubSeconds(*text))
            t->micros = *micros;
    if (const auto text = textOf(tags.offset)) {
        if (const auto secs = parseUtcOffset(*text)) {
            t->offsetSecs = *secs;
            t->hasOffset = true;
        }
    }
    return writtenDate(*t, source);
}

std::optional<PhotoDate> movieDate(const Exiv2::XmpData &xmp) {
    const auto text = textAt(xmp, g_keys->movieCreated);
    if (!text)
        return std::nullopt;
    std::int64_t since1904 = 0;
    const char *end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, since1904);
    // An unset clock counts from 1904: before 1970 is no date.
    const std::int64_t utc = since1904 - kQuickTimeEpoch;
    if (error != std::errc() || stop != end || utc < 0 || utc > kLastSecond)
        return std::nullopt;
    PhotoDate d;
    d.key = utc * 1'000'000;
    d.shownSecs = utc;
    d.hasOffset = true;
    d.source = DateSource::Video;
    return d;
}

// IPTC's date ("2005-03-13") with its time ("02:01:44-06:00") when it has one.
std::optional<PhotoDate> iptcDate(const Exiv2::IptcData &iptc) {
    if (iptc.empty())
        return std::nullopt;
    auto text = textAt(iptc, g_keys->iptcDate);
    if (!text)
        return std::nullopt;
    if (const auto time = textAt(iptc, g_keys->iptcTime))
        *text += 'T' + *time;
    auto t = parseDateTime(*text);
    if (!t) // a time that does not parse leaves the date
        t = parseDateTime(text->substr(0, text->find('T')));
    return t ? std::optional(writtenDate(*t, DateSource::Iptc)) : std::nullopt;
}

std::optional<PhotoDate> dateFoundIn(const Exiv2::Image &image, const ImageTags &tags,
                                     const ExifTime &original, const ExifTime &digitized);

std::optional<PhotoDate> dateIn(const Exiv2::Image &image) {
    // Exiv2 gives a sidecar Exif and IPTC copied from its XMP, photoshop:
    // DateCreated made DateTimeOriginal: its XMP is read as it is read inside
    // a photo, so both date the photo alike.
    ExifTime original, digitized;
    ImageTags tags;
    if (image.imageType() != Exiv2::ImageType::xmp)
        exifTimes(image.exifData(), original, digitized, tags);
    auto d = dateFoundIn(image, tags, original, digitized);
    if (d && d->source != DateSource::Video) {
        const auto make = textOf(tags.make), model = textOf(tags.model);
        d->camera = cameraNames().idOf(make.value_or(""), model.value_or(""));
    }
    return d;
}

std::optional<PhotoDate> dateFoundIn(const Exiv2::Image &image, const ImageTags &tags,
                                     const ExifTime &original, const ExifTime &digitized) {
    const bool sidecar = image.imageType() == Exiv2::ImageType::xmp;
    if (!sidecar) {
        if (auto d = exifDate(original, DateSource::ExifOriginal))
            return d;
        if (auto d = exifDate(digitized, DateSource::ExifDigitized))
            return d;
    }
    const Exiv2::XmpData &xmp = image.xmpData();
    for (const Exiv2::XmpKey &key : g_keys->xmpDates)
        if (const auto text = xmp.empty() ? std::nullopt : textAt(xmp, key))
            if (const auto t = parseDateTime(*text))
                return writtenDate(*t, DateSource::Xmp);
    if (!sidecar) {
        if (auto d = iptcDate(image.iptcData()))
            return d;
        if (const auto text = textOf(tags.time))
            if (const auto t = parseDateTime(*text))
                return writtenDate(*t, DateSource::ExifImage);
    }
    return xmp.empty() ? std::nullopt : movieDate(xmp);
}

// The file's bytes as the library reads them, in place, with a limit on
// reading past their end. Exiv2 0.27's QuickTime reader loops over the
// size a box claims, four bytes a turn, and at the end of the file goes on
// reading nothing: a damaged size (4 GiB) keeps it going for many minutes.
// No reader needs to knock at the end more than a few times.
class BoundedIo : public Exiv2::MemIo {
public:
    BoundedIo(const Exiv2::byte *data, std::int64_t size) : MemIo(data, static_cast<long>(size)) {}

    long read(Exiv2::byte *buf, long count) override {
        const long got = MemIo::read(buf, count);
        if (got < count)
            pastTheEnd();
        return got;
    }
    // No buffer larger than what is left: a damaged length asks for gigabytes.
    Exiv2::DataBuf read(long count) override {
        const long left = std::max(0L, static_cast<long>(size()) - tell());
        Exiv2::DataBuf buf(std::clamp(count, 0L, left));
        buf.size_ = read(buf.pData_, buf.size_);
        if (buf.size_ < count)
            pastTheEnd();
        return buf;
    }
    int getb() override {
        const int c = MemIo::getb();
        if (c == EOF)
            pastTheEnd();
        return c;
    }

private:
    void pastTheEnd() {
        if (++m_pastTheEnd > 64)
            throw Exiv2::Error(Exiv2::kerInputDataReadFailed);
    }
    int m_pastTheEnd = 0;
};

// Exiv2 0.27 hands its objects over in std::auto_ptr, deprecated since C++11.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
Exiv2::BasicIo::AutoPtr boundedIo(const Exiv2::byte *data, std::int64_t size) {
    return Exiv2::BasicIo::AutoPtr(new BoundedIo(data, size));
}
#pragma GCC diagnostic pop

// Runs a read of the library: whatever it throws, the file has no date.
template <class Read> std::optional<PhotoDate> guarded(const Read &read) noexcept {
    try {
        return read();
    } catch (const Exiv2::AnyError &) {
    } catch (const std::exception &) {
    } catch (...) {
    }
    return std::nullopt;
}

// The date in a file's bytes, which must stay put while the library reads
// them: it reads them in place.
std::optional<PhotoDate> dateInBytes(const Exiv2::byte *data, std::int64_t size) {
    auto image = Exiv2::ImageFactory::open(boundedIo(data, size));
    if (!image.get())
        return std::nullopt;
    if (image->imageType() != Exiv2::ImageType::bmff) {
        image->readMetadata();
        return dateIn(*image);
    }
    // With BMFF on, Exiv2 takes every MP4 for a HEIF-like image: it reads no
    // movie header, and takes a 32-bit box size past 2 GiB (a long video's
    // media data) for corrupt. Its QuickTime reader does better.
    const auto still = guarded([&] {
        image->readMetadata();
        return dateIn(*image);
    });
    if (still)
        return still;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    auto movie = Exiv2::newQTimeInstance(boundedIo(data, size), false);
#pragma GCC diagnostic pop
    if (!movie.get())
        return std::nullopt;
    movie->readMetadata();
    return movieDate(movie->xmpData());
}

constexpr unsigned char kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};

// The first bytes of a file, with room before them for the header that
// makes a TIFF file an Exif block to libexif.
Exiv2::byte *headBuffer() {
    thread_local const auto buffer =
        std::make_unique_for_overwrite<Exiv2::byte[]>(sizeof kExifHeader + kHeadBytes);
    return buffer.get() + sizeof kExifHeader;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVIMAR_ADDRESS_SANITIZER
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(TOVIMAR_ADDRESS_SANITIZER)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// libexif allocates every entry, maker-note entry and thumbnail of a
// camera's Exif on its own, which costs about as much as its parse: here
// they come one after another from one block a thread, taken back whole
// once the date is read. What does not fit comes from the heap.
class ExifArena {
public:
    // Starts again at the beginning: nothing from before is in use.
    static ExifMem *fresh() {
        ExifArena &arena = mine();
        arena.m_used = 0;
        return exif_mem_new(alloc, realloc, free);
    }

private:
    // The sanitizer sees an overrun only between pieces of its own.
    static constexpr std::size_t kBlock = kAddressSanitizer ? 0 : 256 * 1024;
    // Before each piece: its size, and whether it came from the heap.
    struct alignas(16) Header {
        std::uint32_t size;
        bool heap;
    };

    static ExifArena &mine() {
        thread_local ExifArena arena;
        return arena;
    }
    static Header *headerOf(void *p) { return static_cast<Header *>(p) - 1; }

    static void *alloc(ExifLong size) {
        ExifArena &arena = mine();
        const std::size_t whole = sizeof(Header) + (std::size_t(size) + 15) / 16 * 16;
        Header *h = nullptr;
        if (arena.m_block && kBlock - arena.m_used >= whole) {
            h = reinterpret_cast<Header *>(arena.m_block.get() + arena.m_used);
            arena.m_used += whole;
            std::memset(h, 0, whole);
        } else {
            h = static_cast<Header *>(std::calloc(1, whole));
            if (!h)
                return nullptr;
            h->heap = true;
        }
        h->size = size;
        return h + 1;
    }
    static void *realloc(void *p, ExifLong size) {
        void *to = alloc(size);
        if (to && p)
            std::memcpy(to, p, std::min<std::size_t>(headerOf(p)->size, size));
        if (to || size == 0)
            free(p);
        return to;
    }
    static void free(void *p) {
        if (p && headerOf(p)->heap)
            std::free(headerOf(p));
    }

    std::unique_ptr<std::byte[]> m_block{kBlock ? new (std::nothrow) std::byte[kBlock] : nullptr};
    std::size_t m_used = 0;
};

// An Exif datum as text, up to its first NUL as Exiv2 gives it; none
// unless it is text, or where it is too long to be a date.
std::optional<std::string_view> asciiOf(const ExifEntry *e) {
    if (!e || !e->data || e->format != EXIF_FORMAT_ASCII || e->size > kLongestText)
        return std::nullopt;
    const auto *text = reinterpret_cast<const char *>(e->data);
    return std::string_view(text, ::strnlen(text, e->size));
}

// The date of DateTimeOriginal in the Exif block of a JPEG or a TIFF file
// (most raw formats are TIFF), read with libexif: ten to twenty times less
// work than Exiv2 on a camera's Exif, maker notes and all. None when the
// block, or that date in it, is not found in `head`; then Exiv2 reads the
// file as before, so every other source keeps its place in the order.
// `head` has room for the Exif header before it.
std::optional<PhotoDate> originalByLibexif(Exiv2::byte *head, std::int64_t size) {
    const unsigned char *block = head;
    std::int64_t blockSize = size;
    const bool jpeg = size >= 4 && head[0] == 0xff && head[1] == 0xd8;
    const bool tiff =
        size >= 8 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0);
    if (tiff) {
        block = head - sizeof kExifHeader;
        std::memcpy(head - sizeof kExifHeader, kExifHeader, sizeof kExifHeader);
        blockSize += sizeof kExifHeader;
    } else if (!jpeg) {
        return std::nullopt;
    }
    ExifMem *mem = ExifArena::fresh();
    const std::unique_ptr<ExifData, void (*)(ExifData *)> exif(exif_data_new_mem(mem),
                                                               exif_data_unref);
    exif_mem_unref(mem);
    if (!exif)
        return std::nullopt;
    // Only read: nothing to add or fix.
    exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(exif.get(), block, static_cast<unsigned int>(blockSize));
    ExifContent *photo = exif->ifd[EXIF_IFD_EXIF];
    const auto tag = [](ExifContent *ifd, std::uint16_t t) {
        return asciiOf(exif_content_get_entry(ifd, static_cast<::ExifTag>(t)));
    };
    // As Exiv2 is read: the Exif IFD's, else the first IFD's (TIFF/EP raw files).
    std::optional<WrittenTime> t;
    for (ExifContent *ifd : {photo, exif->ifd[EXIF_IFD_0]}) {
        if (const auto text = tag(ifd, kDateTimeOriginal))
            t = parseDateTime(*text);
        if (t)
            break;
    }
    if (!t)
        return std::nullopt;
    if (const auto text = tag(photo, kSubSecTimeOriginal))
        if (const auto micros = parseSubSeconds(*text))
            t->micros = *micros;
    if (const auto text = tag(photo, kOffsetTimeOriginal)) {
        if (const auto secs = parseUtcOffset(*text)) {
            t->offsetSecs = *secs;
            t->hasOffset = true;
        }
    }
    PhotoDate d = writtenDate(*t, DateSource::ExifOriginal);
    d.camera = cameraNames().idOf(tag(exif->ifd[EXIF_IFD_0], kMake).value_or(""),
                                  tag(exif->ifd[EXIF_IFD_0], kModel).value_or(""));
    return d;
}

// Everything Exiv2 reads, under its lock.
template <class Read> std::optional<PhotoDate> byExiv2(const Read &read) {
    const std::lock_guard hold(g_exiv2Mutex);
    return guarded(read);
}

// Where a file may keep its metadata anywhere, the reader waiting for the
// lock has the kernel read its first pages meanwhile: on a cold disk or a
// share, files then still arrive several at a time.
constexpr std::int64_t kAheadBytes = 256 * 1024;

// headRead is called once the head is read, before any parse.
template <class HeadRead>
std::optional<PhotoDate> dateInFile(const platform::ReadOnlyFile &file, ExifReader reader,
                                    const HeadRead &headRead) {
    Exiv2::byte *head = headBuffer();
    const std::int64_t got = file.read(head, std::min(file.size(), kHeadBytes), 0);
    headRead();
    if (got <= 0)
        return std::nullopt;
    if (reader == ExifReader::Fastest)
        if (const auto d = originalByLibexif(head, got))
            return d;
    if (got < kHeadBytes || file.size() <= kHeadBytes)
        return byExiv2([&] { return dateInBytes(head, got); });
    // Every format the library knows shows in its first bytes: nothing else
    // is worth mapping.
    int type = Exiv2::ImageType::none;
    try {
        type = Exiv2::ImageFactory::getType(head, static_cast<long>(got));
    } catch (...) {
    }
    if (type == Exiv2::ImageType::none)
        return std::nullopt;
    if (type == Exiv2::ImageType::jpeg) {
        // Anything but the best source may have a better one past the head
        // (behind large segments), and a segment cut short throws.
        const auto d = byExiv2([&] { return dateInBytes(head, got); });
        if (d && d->source == DateSource::ExifOriginal)
            return d;
    }
    // Raw files, HEIF and movies keep their metadata anywhere in the file.
    const platform::MappedFile whole(file);
    if (!whole.isMapped())
        return std::nullopt;
    file.readAhead(0, kAheadBytes);
    return byExiv2([&] {
        return dateInBytes(reinterpret_cast<const Exiv2::byte *>(whole.data()), whole.size());
    });
}

} // namespace

std::int64_t PhotoDate::keySecond() const {
    return floorDiv(key, 1'000'000);
}

std::int32_t PhotoDate::keyMicros() const {
    return static_cast<std::int32_t>(key - keySecond() * 1'000'000);
}

QString cameraName(std::uint16_t camera) {
    return QString::fromStdString(cameraNames().nameOf(camera));
}

void initMediaReading() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The library's warnings about damaged files would go to stderr.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        // HEIC, AVIF and CR3 are read only with BMFF switched on.
        Exiv2::enableBMFF(true);
        Exiv2::XmpParser::initialize(lockXmp, &g_exiv2Mutex);
        static const Keys keys;
        g_keys = &keys;
    });
}

namespace {

// The date of the file `name`, opened as `file`. done is called once this
// file is done with the disk (its head read), before any parse.
template <class DiskDone>
PhotoDate dateOfOpened(const platform::ReadOnlyFile &file, int dirFd, const char *name,
                       ExifReader reader, const DiskDone &diskDone) noexcept {
    bool ready = true;
    try {
        initMediaReading();
    } catch (...) {
        ready = false; // no library: the modification time still holds
    }
    if (!file.isOpen()) {
        // No read permission still leaves the modification time.
        const platform::ModifiedTime modified = platform::modifiedTime(dirFd, name);
        diskDone();
        if (modified.error != 0)
            return {.error = modified.error};
        return modifiedDate(modified.ns);
    }
    if (ready && file.isRegular() && file.size() > 0) {
        if (const auto d = dateInFile(file, reader, diskDone))
            return *d;
    } else {
        diskDone();
    }
    return modifiedDate(file.modifiedNs());
}

// Has the kernel start reading the bytes dateInFile reads first.
void startReadingHead(const platform::ReadOnlyFile &file) {
    if (file.isOpen() && file.isRegular() && file.size() > 0)
        file.readAhead(0, std::min(file.size(), kHeadBytes));
}

} // namespace

PhotoDate photoDate(int dirFd, const char *name, ExifReader reader) noexcept {
    const platform::ReadOnlyFile file(dirFd, name);
    return dateOfOpened(file, dirFd, name, reader, [] {});
}

int defaultReaderThreads() {
    // Warm, the work is the library's parse and every core is busy; on a
    // cold disk or a network share each thread mostly waits for its read, so
    // twice the cores (at least 4) keep the cores fed and the device's queue
    // full. Past 16 a disk or a share gives no more.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::clamp(2 * cores, 4, 16);
}

bool readPhotoDates(const QString &folder, qsizetype count,
                    const std::function<QByteArrayView(qsizetype)> &nameOf, PhotoDate *dates,
                    platform::Work *work, int threads) {
    if (work) {
        work->setTotal(count);
        work->setDone(0);
    }
    const platform::FolderHandle dir(folder);
    if (!dir.isOpen()) {
        for (qsizetype i = 0; i < count; ++i)
            dates[i] = {.error = dir.openError()};
        if (work)
            work->setDone(count);
        return true;
    }
    // Files are handed out a few at a time: a stop is seen within a batch's reads.
    constexpr qsizetype kBatch = 16;
    const auto nameAt = [&](qsizetype i) {
        // A copy: the view need not end with a NUL.
        const QByteArrayView view = nameOf(i);
        return std::string(view.data(), static_cast<size_t>(view.size()));
    };
    return platform::forEachBatchOnThreads(
        count, threads > 0 ? threads : defaultReaderThreads(), kBatch, work,
        [&](qsizetype first, qsizetype last) noexcept {
            // Once a thread has read a file's head, it has the kernel read its
            // next file's while it parses this one: still one read in flight
            // a thread, as for any reader of one file after another, but the
            // disk does not wait for the parse.
            std::unique_ptr<platform::ReadOnlyFile> next;
            std::string nextName;
            for (qsizetype i = first; i < last; ++i) {
                try {
                    const std::string name = next ? std::move(nextName) : nameAt(i);
                    const auto file =
                        next ? std::move(next)
                             : std::make_unique<platform::ReadOnlyFile>(dir.fd(), name.c_str());
                    const auto openNext = [&]() noexcept {
                        if (i + 1 == last)
                            return;
                        try {
                            nextName = nameAt(i + 1);
                            next = std::make_unique<platform::ReadOnlyFile>(dir.fd(),
                                                                            nextName.c_str());
                            startReadingHead(*next);
                        } catch (...) {
                            next.reset(); // opened again in its turn
                        }
                    };
                    dates[i] =
                        dateOfOpened(*file, dir.fd(), name.c_str(), ExifReader::Fastest, openNext);
                } catch (...) {
                    next.reset();
                    dates[i] = {.error = ENOMEM};
                }
            }
        });
}

} // namespace media
