#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Dates and times as photo metadata writes them, read into numbers. Exif
// writes "YYYY:MM:DD HH:MM:SS" with the fraction and the UTC offset in tags
// of their own; XMP writes ISO 8601 ("YYYY-MM-DDThh:mm:ss.sss+hh:mm").
namespace media {

struct WrittenTime {
    std::int64_t secs = 0;       // the wall-clock time, in seconds since 1970 as if it were UTC
    std::int32_t micros = 0;     // the fraction of the second
    std::int32_t offsetSecs = 0; // east of UTC, when hasOffset
    bool hasOffset = false;
};

// The date and time in text; none when it is blank, all zeros, malformed or
// out of range (years 1800 to 9999, real days of the month). A date without
// a time is midnight; a year or a month alone is no date. Surrounding spaces
// and NULs are ignored.
std::optional<WrittenTime> parseDateTime(std::string_view text);

// Exif sub-second digits ("5" is half a second, "123456789" keeps
// microseconds); none when blank or not only digits.
std::optional<std::int32_t> parseSubSeconds(std::string_view text);

// A UTC offset, "+hh:mm", "-hh:mm", "+hhmm", "+hh" or "Z", in seconds east of
// UTC; none when blank, malformed or beyond 18 hours.
std::optional<std::int32_t> parseUtcOffset(std::string_view text);

} // namespace media
