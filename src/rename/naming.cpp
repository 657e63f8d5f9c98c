/*
 * Builds the new file names of a run and finds the row a given name belongs to. The typed counter
 * text becomes a start number, and a NamePattern is built from it with the base name, letter case,
 * extension and, where given, the dates and folders of the rows. Its constructors fill the
 * prefixes, the number width and the group tables; the const methods then read them. Callers pass
 * start + row as the number, which a grouped pattern turns into the row's place in its own
 * sequence. Writing and looking up share those tables, so a change to the form of a name must be
 * made on both sides.
 */
#include "rename/naming.h"

#include "platform/file_system.h"
#include "platform/native_names.h"
#include "rename/name_helpers.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// ASCII digits alone count, because digitsValue subtracts '0' from each character; digits of other
// scripts would give wrong values there.
bool isDigits(QStringView text) {
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// Digits only, leading zeros ignored; very long texts saturate rather than wrap.
double digitsValue(QStringView digits) {
    double value = 0;
    for (const QChar c : digits)
        value = value * 10 + (c.unicode() - u'0');
    return value;
}

// Hyphen and underscore are no breaks, so under proper case "foto-viaje" becomes "Foto-viaje".
bool isWordBreak(QChar c) {
    switch (c.unicode()) {
    case u' ':
    case u'\t':
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case u'\0':
        return true;
    default:
        return false;
    }
}

} // namespace

// Tells whether the text is a number at all, which is wider than what counterValue takes from it:
// "1,5" is accepted here through the Spanish locale, though its value is later read as 1.
bool readsAsNumber(const QString &counterText) {
    const QString text = counterText.trimmed();
    if (text.isEmpty())
        return false;
    if (isDigits(text))
        return true;
    // The user's locale, the program's own Spanish (decimal comma), or a point.
    for (const QLocale &locale :
         {QLocale::system(), QLocale(QLocale::Spanish, QLocale::Spain), QLocale::c()}) {
        bool ok = false;
        locale.toDouble(text, &ok);
        if (ok)
            return true;
    }
    return false;
}

// No value means the text is no number. Otherwise plain digits are read whole, and other forms are
// cut to the leading part that a point-decimal reading understands: "-2.5" gives -2.5 and "1,5"
// gives 1.
std::optional<double> counterValue(const QString &counterText) {
    if (!readsAsNumber(counterText))
        return std::nullopt;
    const QString text = counterText.trimmed();
    if (isDigits(text))
        return digitsValue(text);
    // Leading sign, digits and a "." fraction; a decimal comma ends the reading.
    qsizetype end = 0;
    if (end < text.size() && (text[end] == QLatin1Char('-') || text[end] == QLatin1Char('+')))
        ++end;
    while (end < text.size() && text[end].isDigit() && text[end].unicode() < 128)
        ++end;
    if (end < text.size() && text[end] == QLatin1Char('.')) {
        ++end;
        while (end < text.size() && text[end].isDigit() && text[end].unicode() < 128)
            ++end;
    }
    bool ok = false;
    // The C locale matches the "." accepted above, whatever the user's locale. The part kept can
    // be empty, as with ",5", and the conversion then fails and the value is 0.
    const double value = QLocale::c().toDouble(text.left(end), &ok);
    return ok ? value : 0.0;
}

// Rounds by the current floating-point mode. Under the default one halves go to the even
// neighbour: 2.5 gives 2 and 3.5 gives 4.
std::int64_t startNumber(double value) {
    return static_cast<std::int64_t>(std::nearbyint(value));
}

QString toLetterCase(const QString &text, LetterCase letterCase) {
    switch (letterCase) {
    case LetterCase::Lower:
        return text.toLower();
    case LetterCase::Upper:
        return text.toUpper();
    case LetterCase::Proper:
        break;
    }
    // Lowering the whole text first leaves just the word starts to raise. A brace at a word start
    // has no upper case and ends that start, so "{fecha}" passes through unchanged.
    QString out = text.toLower();
    bool wordStart = true;
    for (QChar &c : out) {
        if (wordStart)
            c = c.toUpper();
        wordStart = isWordBreak(c);
    }
    return out;
}

// The width follows the last number of the run, so that all its numbers are padded alike. From
// 1,000 to 99,999 it is five, never four: a run ending at 1,200 writes 00001 to 01200. One ending
// at 100,000 gets six.
int numberWidth(std::int64_t lastNumber) {
    if (lastNumber <= 9)
        return 1;
    if (lastNumber <= 99)
        return 2;
    if (lastNumber <= 999)
        return 3;
    // Above 99,999 cutting to five characters would give two files one name.
    return std::max(5, static_cast<int>(QString::number(lastNumber).size()));
}

// Start 1 with 9 files ends at 9 and takes one digit; with 10 files it ends at 10 and takes two. A
// count of 0 gives a last number one below the start.
Numbering numbering(std::int64_t start, std::int64_t count) {
    const std::int64_t last = start + count - 1;
    return {start, last, numberWidth(last)};
}

namespace {

// An extension as a type's name shows it in the letter case chosen: lower
// case, upper case, or as the type list shows it (its key) under proper case.
QByteArray extensionIn(QByteArrayView key, LetterCase letterCase) {
    return letterCase == LetterCase::Upper ? platform::upperCase(key) : key.toByteArray();
}

} // namespace

// Replaces each field by zero-padded digits, so 7 March 2024 turns "{fecha}" into "2024-03-07". An
// unclosed brace, or a pair that names no field, is copied as it stands. The fixed width of the
// fields is what lets the look-up methods find where the number begins.
QString withDateFields(const QString &baseName, const NameDate &d) {
    const auto digits = [](int value, int width) {
        return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
    };
    QString out;
    out.reserve(baseName.size() + 16);
    for (qsizetype i = 0; i < baseName.size(); ++i) {
        if (baseName[i] == QLatin1Char('{')) {
            const qsizetype close = baseName.indexOf(QLatin1Char('}'), i + 1);
            const auto field =
                close > i ? dateFieldNamed(QStringView(baseName).sliced(i + 1, close - i - 1))
                          : std::nullopt;
            if (field) {
                switch (*field) {
                case DateField::Date:
                    out += digits(d.year, 4) + QLatin1Char('-') + digits(d.month, 2) +
                           QLatin1Char('-') + digits(d.day, 2);
                    break;
                case DateField::Time:
                    out += digits(d.hour, 2) + QLatin1Char('-') + digits(d.minute, 2) +
                           QLatin1Char('-') + digits(d.second, 2);
                    break;
                case DateField::Year:
                    out += digits(d.year, 4);
                    break;
                case DateField::Month:
                    out += digits(d.month, 2);
                    break;
                case DateField::Day:
                    out += digits(d.day, 2);
                    break;
                }
                // The loop's own increment then steps past the closing brace.
                i = close;
                continue;
            }
        }
        out += baseName[i];
    }
    return out;
}

// The plain pattern: one prefix for all rows and no group tables. Date fields are not filled in
// here; a base name that holds them needs one of the constructors that take dates.
NamePattern::NamePattern(const NamingOptions &options, Numbering numbering)
    : m_numbering(numbering) {
    QString head = toLetterCase(options.baseName, options.letterCase);
    if (options.separatorOn)
        head += options.separator;
    m_prefix = platform::encodePath(head);
    setSuffixes(options);
}

// Dates without folders: with folderOf left empty, group() puts all rows in folder 0 and adds no
// path to their names.
NamePattern::NamePattern(const NamingOptions &options, std::int64_t start,
                         const std::vector<NameDate> &rowDates) {
    RowNaming rows;
    rows.dates = rowDates;
    group(options, start, rows);
}

NamePattern::NamePattern(const NamingOptions &options, std::int64_t start, const RowNaming &rows) {
    group(options, start, rows);
}

// Gives each row a prefix and a place in a number sequence, then indexes both for the look-ups.
// The row count comes from the dates if there are any, else from folderOf. Where both are given,
// folderOf needs an entry for each dated row, and folders, unless empty, an entry for each folder
// index used.
void NamePattern::group(const NamingOptions &options, std::int64_t start, const RowNaming &rows) {
    setSuffixes(options);
    // Field names are read in any case: the case is applied first.
    const QString head = toLetterCase(options.baseName, options.letterCase);
    const QString separator = options.separatorOn ? QString(options.separator) : QString();
    const bool dated = !rows.dates.empty();
    const size_t count = dated ? rows.dates.size() : rows.folderOf.size();
    // Which parts of a date the name shows: rows alike in those share a name.
    bool shows[6] = {};
    for (qsizetype open = dated ? head.indexOf(QLatin1Char('{')) : -1; open >= 0;
         open = head.indexOf(QLatin1Char('{'), open + 1)) {
        const qsizetype close = head.indexOf(QLatin1Char('}'), open + 1);
        if (close < 0)
            break;
        switch (dateFieldNamed(QStringView(head).sliced(open + 1, close - open - 1))
                    .value_or(DateField::Date)) {
        case DateField::Date:
            shows[0] = shows[1] = shows[2] = true;
            break;
        case DateField::Time:
            shows[3] = shows[4] = shows[5] = true;
            break;
        case DateField::Year:
            shows[0] = true;
            break;
        case DateField::Month:
            shows[1] = true;
            break;
        case DateField::Day:
            shows[2] = true;
            break;
        }
    }
    // Packs the shown parts of the date into one key, with the others as 0. With "{mes}" alone,
    // March 2023 and March 2024 get the same key. They must, since both write "03": separate
    // sequences would give two files the same name.
    const auto keyOf = [&](size_t row) {
        if (!dated)
            return std::uint64_t(0);
        const NameDate &d = rows.dates[row];
        const int parts[6] = {d.year, d.month, d.day, d.hour, d.minute, d.second};
        std::uint64_t key = 0;
        for (int k = 0; k < 6; ++k)
            key = key * 10000 + static_cast<std::uint64_t>(shows[k] ? parts[k] : 0);
        return key;
    };
    const auto folderOf = [&](size_t row) {
        return rows.folderOf.empty() ? std::uint32_t(0) : rows.folderOf[row];
    };
    const auto baseOf = [&](size_t row) {
        return platform::encodePath((dated ? withDateFields(head, rows.dates[row]) : head) +
                                    separator);
    };
    // A name's group is its folder and its date; the numbers run by date,
    // and by folder too where each folder is numbered apart.
    using Key = std::pair<std::uint32_t, std::uint64_t>;
    QHash<Key, std::uint32_t> groupOfKey, sequenceOfKey;
    std::vector<std::uint32_t> counts, sizes;
    m_groupOf.resize(count);
    m_placeIn.resize(count);
    for (size_t row = 0; row < count; ++row) {
        const std::uint64_t key = keyOf(row);
        const std::uint32_t folder = folderOf(row);
        auto it = groupOfKey.constFind({folder, key});
        if (it == groupOfKey.cend()) {
            it = groupOfKey.insert({folder, key}, std::uint32_t(m_prefixes.size()));
            m_prefixes.push_back((rows.folders.empty() ? QByteArray() : rows.folders[folder]) +
                                 baseOf(row));
            sizes.push_back(0);
        }
        // The group decides the prefix, the sequence decides the number. For three rows in folders
        // 0, 1, 0 with equal dates, one shared sequence gives places 0, 1, 2; numbering per folder
        // gives 0, 0, 1. Several groups can therefore draw on one sequence, but a group never
        // draws on two.
        const Key sequenceKey{options.perFolder ? folder : 0, key};
        auto sequence = sequenceOfKey.constFind(sequenceKey);
        if (sequence == sequenceOfKey.cend()) {
            sequence = sequenceOfKey.insert(sequenceKey, std::uint32_t(counts.size()));
            counts.push_back(0);
        }
        m_groupOf[row] = *it;
        ++sizes[*it];
        m_placeIn[row] = counts[*sequence]++;
    }
    // Every field has one width: every start has one length, its folder left out.
    m_prefix = !dated  ? platform::encodePath(head + separator)
               : count ? baseOf(0)
                       : platform::encodePath(withDateFields(head, {}) + separator);
    // Kept apart from the plain length because folding the case can change the number of bytes.
    m_foldedPrefixLength = platform::caseKey(m_prefix).size();
    // The longest sequence sets the width for all of them. With sequences of 3 and 12 rows
    // starting at 1, both are written with two digits, and a look-up can cut the number before it
    // knows the group.
    const std::uint32_t widest =
        counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
    m_numbering = {start, start + std::int64_t(widest) - 1,
                   numberWidth(start + std::int64_t(widest) - 1)};
    // Running totals mark where each group's rows lie in m_groupRows: sizes 3 and 2 give 0, 3, 5.
    // The extra last entry closes the last group, so group g is the range from entry g to entry g
    // + 1.
    m_groupStart.assign(sizes.size() + 1, 0);
    for (size_t g = 0; g < sizes.size(); ++g) {
        m_groupStart[g + 1] = m_groupStart[g] + sizes[g];
        m_groupByPrefix.insert(m_prefixes[g], std::uint32_t(g));
        m_groupByFolded.insert(platform::caseKey(m_prefixes[g]), std::uint32_t(g));
    }
    // Each group's rows in order, so in the order of their numbers.
    m_groupRows.resize(count);
    // A write position per group, starting at the group's first slot. Rows are placed in rising
    // order, so their places rise within a group too; the binary search in numberedRow depends on
    // that.
    std::vector<std::uint32_t> filled(m_groupStart.begin(), m_groupStart.end() - 1);
    for (size_t row = 0; row < count; ++row)
        m_groupRows[filled[m_groupOf[row]]++] = std::uint32_t(row);
}

// Chooses between one suffix for all names and each file's own extension, used when types are
// listed. Both constructor paths need it before any name is written or measured.
void NamePattern::setSuffixes(const NamingOptions &options) {
    // Set ahead of the early return below, since companion names need it in both modes.
    m_upperTails = options.letterCase == LetterCase::Upper;
    m_ownExtension = !options.types.isEmpty();
    if (m_ownExtension) {
        m_upperExtension = options.letterCase == LetterCase::Upper;
        // -1 marks that no type has been measured yet. Lengths are taken after the change of case,
        // as that can alter the byte count, and include the dot.
        m_shortestSuffix = -1;
        for (const QByteArray &type : options.types) {
            const qsizetype length =
                1 + extensionIn(platform::extensionKey(type), options.letterCase).size();
            m_longestSuffix = std::max(m_longestSuffix, length);
            m_shortestSuffix = m_shortestSuffix < 0 ? length : std::min(m_shortestSuffix, length);
        }
        return;
    }
    m_suffix = "." + (options.letterCase == LetterCase::Lower
                          ? platform::extensionKey(options.extension)
                          : extensionIn(options.extension, options.letterCase));
    m_longestSuffix = m_shortestSuffix = m_suffix.size();
}

QByteArray NamePattern::nameFor(std::int64_t number, QByteArrayView current) const {
    std::string name;
    writeName(number, current, name);
    return QByteArray(name.data(), static_cast<qsizetype>(name.size()));
}

// Replaces what `out` held, so one buffer can be reused over a whole run.
void NamePattern::writeNumbered(std::int64_t number, std::string &out) const {
    const QByteArray *prefix = &m_prefix;
    // The number passed in stands for a row. With start 1, number 5 is row 4; if that row is the
    // first of its sequence, it is written with its group's prefix and number 1. A number outside
    // the rows keeps the common prefix and its own value.
    if (const std::int64_t row = number - m_numbering.start;
        isGrouped() && row >= 0 && row < std::int64_t(m_groupOf.size())) {
        prefix = &m_prefixes[m_groupOf[size_t(row)]];
        number = m_numbering.start + m_placeIn[size_t(row)];
    }
    // Room for any 64-bit number with its sign, at most 20 characters, so the conversion cannot
    // run out of space. It writes no terminating zero, hence the explicit length.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    const auto length = static_cast<int>(end - digits);
    out.assign(prefix->constData(), static_cast<size_t>(prefix->size()));
    if (length < m_numbering.width)
        out.append(static_cast<size_t>(m_numbering.width - length), '0');
    out.append(digits, end);
}

void NamePattern::writeName(std::int64_t number, QByteArrayView current, std::string &out) const {
    writeNumbered(number, out);
    appendSuffix(current, out);
}

// The tail is appended right after the number and no dot is added, so it must bring its own.
void NamePattern::writeCompanionName(std::int64_t number, QByteArrayView tail,
                                     std::string &out) const {
    writeNumbered(number, out);
    // A companion's extensions are known types, ASCII: only those letters change.
    for (const char c : tail)
        out.push_back(m_upperTails ? (c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c)
                                   : (c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c));
}

QByteArray NamePattern::companionName(std::int64_t number, QByteArrayView tail) const {
    std::string name;
    writeCompanionName(number, tail, name);
    return QByteArray(name.data(), static_cast<qsizetype>(name.size()));
}

// With own extensions, `current` supplies the extension and the rest of it is ignored: "FOTO.JPG"
// gives ".jpg" under lower or proper case and ".JPG" under upper. Otherwise `current` is not read
// at all.
void NamePattern::appendSuffix(QByteArrayView current, std::string &out) const {
    if (!m_ownExtension) {
        out.append(m_suffix.constData(), static_cast<size_t>(m_suffix.size()));
        return;
    }
    const QByteArrayView ext = platform::extensionOf(current);
    out.push_back('.');
    if (platform::isAscii(ext)) { // the common case: no allocation
        for (const char c : ext)
            out.push_back(m_upperExtension ? (c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c)
                                           : (c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c));
        return;
    }
    const QByteArray shown = extensionIn(platform::extensionKey(ext),
                                         m_upperExtension ? LetterCase::Upper : LetterCase::Lower);
    out.append(shown.constData(), static_cast<size_t>(shown.size()));
}

namespace {

// The row of the number that follows prefix in name, with `width` digits;
// -1 where name has no such number, or no row has it.
std::int64_t numberedRow(QByteArrayView name, QByteArrayView prefix, const Numbering &numbering,
                         std::int64_t rows) {
    // The length is checked first because sliced() needs its range to exist. With prefix "foto-",
    // width 2 and start 1, "foto-07.jpg" is row 6, while "foto-7.jpg" fails on the dot. What
    // follows the digits is not looked at.
    if (name.size() < prefix.size() + numbering.width || !name.startsWith(prefix))
        return -1;
    const QByteArrayView digits = name.sliced(prefix.size(), numbering.width);
    std::int64_t number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        number = number * 10 + (c - '0');
    }
    const std::int64_t row = number - numbering.start;
    return row >= 0 && row < rows ? row : -1;
}

// The row of `name` among names prefix + number of `width` digits + suffix.
std::int64_t rowIn(QByteArrayView name, QByteArrayView prefix, QByteArrayView suffix,
                   const Numbering &numbering, std::int64_t rows) {
    // The exact total length leaves no room for extra characters between the number and the
    // suffix.
    if (name.size() != prefix.size() + numbering.width + suffix.size() || !name.endsWith(suffix))
        return -1;
    return numberedRow(name, prefix, numbering, rows);
}

} // namespace

// The grouped look-up: the start of the name finds the group, the digits give a place, and a
// search in the group gives the row. With `folded` set, the name and any suffix must already be
// case-folded. Without a suffix, any ending is accepted after the number.
std::int64_t NamePattern::numberedRow(QByteArrayView name, std::int64_t rows, bool folded,
                                      std::optional<QByteArrayView> suffix) const {
    // A tree's names carry their folder: the start is the folder's path and
    // the base name, which has one length.
    const qsizetype length =
        platform::folderOfName(name).size() + (folded ? m_foldedPrefixLength : m_prefix.size());
    const int width = m_numbering.width;
    if (name.size() < length + width ||
        (suffix && (name.size() != length + width + suffix->size() || !name.endsWith(*suffix))))
        return -1;
    const auto &groups = folded ? m_groupByFolded : m_groupByPrefix;
    const auto group = groups.constFind(name.first(length).toByteArray());
    if (group == groups.cend())
        return -1;
    std::int64_t number = 0;
    for (const char c : name.sliced(length, width)) {
        if (c < '0' || c > '9')
            return -1;
        number = number * 10 + (c - '0');
    }
    // Places are stored in 32 bits. Without this limit the casts below would wrap a large number
    // round onto some other row.
    const std::int64_t place = number - m_numbering.start;
    if (place < 0 || place > std::int64_t(UINT32_MAX))
        return -1;
    // A group's numbers rise with its rows; where one sequence runs across
    // folders they skip the other folders' numbers.
    const auto first = m_groupRows.begin() + m_groupStart[*group];
    const auto last = m_groupRows.begin() + m_groupStart[*group + 1];
    // If a group holds places 0, 2 and 5, place 2 is found, while place 1 stops at the row of 2
    // and is rejected by the check that follows: that number went to another folder.
    const auto at = std::lower_bound(
        first, last, std::uint32_t(place),
        [this](std::uint32_t row, std::uint32_t wanted) { return m_placeIn[row] < wanted; });
    if (at == last || m_placeIn[*at] != std::uint32_t(place))
        return -1;
    const std::int64_t row = *at;
    return row < rows ? row : -1;
}

// Finds a row by prefix and number alone, whatever ending the name has. The exact spelling is
// tried first, and the folded one only where case is ignored.
std::int64_t NamePattern::numberedRowOf(QByteArrayView name, std::int64_t rows,
                                        bool ignoreCase) const {
    if (isGrouped()) {
        const std::int64_t row = numberedRow(name, rows, false, std::nullopt);
        return row >= 0 || !ignoreCase ? row : numberedRow(platform::caseKey(name), rows, true, {});
    }
    const std::int64_t row = ::numberedRow(name, m_prefix, m_numbering, rows);
    if (row >= 0 || !ignoreCase)
        return row;
    return ::numberedRow(platform::caseKey(name), platform::caseKey(m_prefix), m_numbering, rows);
}

std::int64_t
NamePattern::rowOf(QByteArrayView name, std::int64_t rows, bool ignoreCase,
                   const std::function<QByteArrayView(std::int64_t)> &currentOf) const {
    if (m_ownExtension) {
        // The number tells the row (where the folder ignores case, also in
        // the case-folded name); the row's own extension whether the name is its.
        std::int64_t row = isGrouped() ? numberedRow(name, rows, false, std::nullopt)
                                       : ::numberedRow(name, m_prefix, m_numbering, rows);
        if (row < 0 && ignoreCase)
            row = isGrouped() ? numberedRow(platform::caseKey(name), rows, true, std::nullopt)
                              : ::numberedRow(platform::caseKey(name), platform::caseKey(m_prefix),
                                              m_numbering, rows);
        // Without currentOf the row's own extension is unknown, so no match can be confirmed.
        if (row < 0 || !currentOf)
            return -1;
        // The number look-up ignored the ending, so the row's full name is rebuilt and compared. A
        // name with the right number but another extension gives -1.
        const QByteArray own = nameAt(row, currentOf(row));
        return (ignoreCase ? platform::sameIgnoringCase(name, own) : name == own) ? row : -1;
    }
    if (isGrouped()) {
        const std::int64_t row = numberedRow(name, rows, false, QByteArrayView(m_suffix));
        if (row >= 0 || !ignoreCase)
            return row;
        // The folded suffix is a temporary that lives until the end of this statement. Keeping
        // just the view in a variable of its own would leave it pointing at freed bytes.
        const std::int64_t folded = numberedRow(platform::caseKey(name), rows, true,
                                                QByteArrayView(platform::caseKey(m_suffix)));
        return folded >= 0 && platform::sameIgnoringCase(name, nameAt(folded)) ? folded : -1;
    }
    const std::int64_t row = rowIn(name, m_prefix, m_suffix, m_numbering, rows);
    if (row >= 0 || !ignoreCase)
        return row;
    // The number where the case-folded name has it; then the name itself,
    // compared as the run compares it.
    const std::int64_t folded = rowIn(platform::caseKey(name), platform::caseKey(m_prefix),
                                      platform::caseKey(m_suffix), m_numbering, rows);
    return folded >= 0 && platform::sameIgnoringCase(name, nameAt(folded)) ? folded : -1;
}

// In encoded bytes, not letters, for the longest extension of the run. A grouped pattern's folder
// path is not counted, because m_prefix leaves it out.
qsizetype NamePattern::nameLength() const {
    return m_prefix.size() + m_numbering.width + m_longestSuffix;
}

qsizetype NamePattern::shortestNameLength() const {
    return m_prefix.size() + m_numbering.width + m_shortestSuffix;
}

qsizetype NamePattern::nameLength(QByteArrayView current) const {
    if (!m_ownExtension)
        return nameLength();
    // The suffix is really built and then measured, so a change of length through the letter case
    // is counted.
    std::string suffix;
    appendSuffix(current, suffix);
    return m_prefix.size() + m_numbering.width + static_cast<qsizetype>(suffix.size());
}
