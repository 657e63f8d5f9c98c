#include "rename/naming.h"

#include "platform/file_system.h"
#include "platform/native_names.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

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
    const double value = QLocale::c().toDouble(text.left(end), &ok);
    return ok ? value : 0.0;
}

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
    QString out = text.toLower();
    bool wordStart = true;
    for (QChar &c : out) {
        if (wordStart)
            c = c.toUpper();
        wordStart = isWordBreak(c);
    }
    return out;
}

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

NamePattern::NamePattern(const NamingOptions &options, Numbering numbering)
    : m_numbering(numbering) {
    QString head = toLetterCase(options.baseName, options.letterCase);
    if (options.separatorOn)
        head += options.separator;
    m_prefix = platform::encodePath(head);
    m_upperTails = options.letterCase == LetterCase::Upper;
    m_ownExtension = !options.types.isEmpty();
    if (m_ownExtension) {
        m_upperExtension = options.letterCase == LetterCase::Upper;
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

void NamePattern::writeNumbered(std::int64_t number, std::string &out) const {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    const auto length = static_cast<int>(end - digits);
    out.assign(m_prefix.constData(), static_cast<size_t>(m_prefix.size()));
    if (length < m_numbering.width)
        out.append(static_cast<size_t>(m_numbering.width - length), '0');
    out.append(digits, end);
}

void NamePattern::writeName(std::int64_t number, QByteArrayView current, std::string &out) const {
    writeNumbered(number, out);
    appendSuffix(current, out);
}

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
    if (name.size() != prefix.size() + numbering.width + suffix.size() || !name.endsWith(suffix))
        return -1;
    return numberedRow(name, prefix, numbering, rows);
}

} // namespace

std::int64_t NamePattern::numberedRowOf(QByteArrayView name, std::int64_t rows,
                                        bool ignoreCase) const {
    const std::int64_t row = numberedRow(name, m_prefix, m_numbering, rows);
    if (row >= 0 || !ignoreCase)
        return row;
    return numberedRow(platform::caseKey(name), platform::caseKey(m_prefix), m_numbering, rows);
}

std::int64_t
NamePattern::rowOf(QByteArrayView name, std::int64_t rows, bool ignoreCase,
                   const std::function<QByteArrayView(std::int64_t)> &currentOf) const {
    if (m_ownExtension) {
        // The number tells the row (where the folder ignores case, also in
        // the case-folded name); the row's own extension whether the name is its.
        std::int64_t row = numberedRow(name, m_prefix, m_numbering, rows);
        if (row < 0 && ignoreCase)
            row = numberedRow(platform::caseKey(name), platform::caseKey(m_prefix), m_numbering,
                              rows);
        if (row < 0 || !currentOf)
            return -1;
        const QByteArray own = nameAt(row, currentOf(row));
        return (ignoreCase ? platform::sameIgnoringCase(name, own) : name == own) ? row : -1;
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

qsizetype NamePattern::nameLength() const {
    return m_prefix.size() + m_numbering.width + m_longestSuffix;
}

qsizetype NamePattern::shortestNameLength() const {
    return m_prefix.size() + m_numbering.width + m_shortestSuffix;
}

qsizetype NamePattern::nameLength(QByteArrayView current) const {
    if (!m_ownExtension)
        return nameLength();
    std::string suffix;
    appendSuffix(current, suffix);
    return m_prefix.size() + m_numbering.width + static_cast<qsizetype>(suffix.size());
}
