/*
 * Reads dates, fractions and UTC offsets strictly from left to right, with small helpers that
 * advance a shared position. parseDateTime takes the date, then an optional time and fraction, and
 * hands what is left to offsetAt, which must use up the text. Ranges are checked once the syntax
 * has passed. The two other parsers trim their text and use the same helpers, so a value from a
 * tag of its own equals one written inside a date.
 */
#include "media/date_text.h"

#include <QDate>

namespace media {

namespace {

std::string_view trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\0' || c == '\t'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads exactly `count` digits at `pos`, moving past them.
bool digits(std::string_view s, size_t &pos, int count, int &value) {
    if (pos + static_cast<size_t>(count) > s.size())
        return false;
    value = 0;
    for (int i = 0; i < count; ++i) {
        const char c = s[pos + static_cast<size_t>(i)];
        if (!isDigit(c))
            return false;
        value = value * 10 + (c - '0');
    }
    // Moved only on success; after a failure `value` may hold part of a number.
    pos += static_cast<size_t>(count);
    return true;
}

bool take(std::string_view s, size_t &pos, std::string_view oneOf) {
    if (pos < s.size() && oneOf.find(s[pos]) != std::string_view::npos) {
        ++pos;
        return true;
    }
    return false;
}

// Digits of a fraction of a second, kept to microseconds.
std::int32_t microsOf(std::string_view digitsText) {
    std::int32_t micros = 0;
    // Missing places count as zeros and further ones are cut, not rounded: "25" gives 250000,
    // "1234567" gives 123456. Callers pass digits only.
    for (size_t i = 0; i < 6; ++i)
        micros = micros * 10 + (i < digitsText.size() ? digitsText[i] - '0' : 0);
    return micros;
}

// An offset at pos to the end of s.
std::optional<std::int32_t> offsetAt(std::string_view s, size_t pos) {
    // substr throws when pos is beyond the end, so callers pass s.size() at most; there the rest
    // is empty and the next check gives none.
    if (s.substr(pos) == "Z")
        return 0;
    if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-'))
        return std::nullopt;
    const int sign = s[pos++] == '-' ? -1 : 1;
    int hours = 0, minutes = 0;
    if (!digits(s, pos, 2, hours))
        return std::nullopt;
    if (pos < s.size()) {
        // The colon is optional, but whatever follows the hours must end in two minute digits:
        // "+05:" is refused.
        take(s, pos, ":");
        if (!digits(s, pos, 2, minutes))
            return std::nullopt;
    }
    if (pos != s.size() || hours > 18 || minutes > 59 || (hours == 18 && minutes > 0))
        return std::nullopt;
    // The sign covers the minutes too: "-03:30" is -(10800 + 1800) = -12600.
    return sign * (hours * 3600 + minutes * 60);
}

} // namespace

std::optional<WrittenTime> parseDateTime(std::string_view text) {
    const std::string_view s = trimmed(text);
    size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Each separator is matched by itself, so "2005:03-13" passes too.
    if (!digits(s, pos, 4, year) || !take(s, pos, ":-") || !digits(s, pos, 2, month) ||
        !take(s, pos, ":-") || !digits(s, pos, 2, day))
        return std::nullopt;
    WrittenTime t;
    if (pos < s.size() && (s[pos] == 'T' || s[pos] == ' ')) {
        ++pos;
        if (!digits(s, pos, 2, hour) || !take(s, pos, ":") || !digits(s, pos, 2, minute))
            return std::nullopt;
        if (take(s, pos, ":")) {
            if (!digits(s, pos, 2, second))
                return std::nullopt;
            if (take(s, pos, ".,")) {
                const size_t first = pos;
                while (pos < s.size() && isDigit(s[pos]))
                    ++pos;
                if (pos == first)
                    return std::nullopt;
                t.micros = microsOf(s.substr(first, pos - first));
            }
        }
        // Seconds may be left out before an offset ("12:30Z"), but a space before it is refused.
        if (pos < s.size()) {
            const auto offset = offsetAt(s, pos);
            if (!offset)
                return std::nullopt;
            t.offsetSecs = *offset;
            t.hasOffset = true;
        }
    } else if (pos != s.size()) {
        return std::nullopt;
    }
    const QDate date(year, month, day);
    // Second 60 admits a leap second; it counts as the first second of the next minute.
    if (year < 1800 || !date.isValid() || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    constexpr std::int64_t kJulianDay1970 = 2440588; // 1970-01-01
    // Whole days, then the time of day: 1970-01-02 01:00:00 gives 86400 + 3600 = 90000. Earlier
    // dates come out negative.
    t.secs = (date.toJulianDay() - kJulianDay1970) * 86400 + hour * 3600 + minute * 60 + second;
    return t;
}

std::optional<std::int32_t> parseSubSeconds(std::string_view text) {
    const std::string_view s = trimmed(text);
    // Without this, blank text would pass the digit loop and read as a fraction of 0.
    if (s.empty())
        return std::nullopt;
    for (const char c : s)
        if (!isDigit(c))
            return std::nullopt;
    return microsOf(s);
}

std::optional<std::int32_t> parseUtcOffset(std::string_view text) {
    const std::string_view s = trimmed(text);
    return offsetAt(s, 0);
}

} // namespace media
