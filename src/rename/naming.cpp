#include "rename/naming.h"

#include "platform/file_system.h"
#include "platform/native_names.h"

#include <QLocale>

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

NamePattern::NamePattern(const NamingOptions &options, Numbering numbering)
    : m_numbering(numbering) {
    QString head = toLetterCase(options.baseName, options.letterCase);
    if (options.separatorOn)
        head += options.separator;
    m_prefix = platform::encodePath(head);
    m_suffix = "." + [&] {
        switch (options.letterCase) {
        case LetterCase::Lower:
            return platform::extensionKey(options.extension);
        case LetterCase::Upper:
            return platform::upperCase(options.extension);
        case LetterCase::Proper:
            break;
        }
        return options.extension;
    }();
}

QByteArray NamePattern::nameFor(std::int64_t number) const {
    std::string name;
    writeName(number, name);
    return QByteArray(name.data(), static_cast<qsizetype>(name.size()));
}

void NamePattern::writeName(std::int64_t number, std::string &out) const {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    const auto length = static_cast<int>(end - digits);
    out.assign(m_prefix.constData(), static_cast<size_t>(m_prefix.size()));
    if (length < m_numbering.width)
        out.append(static_cast<size_t>(m_numbering.width - length), '0');
    out.append(digits, end);
    out.append(m_suffix.constData(), static_cast<size_t>(m_suffix.size()));
}

namespace {

// The row of `name` among names prefix + number of `width` digits + suffix.
std::int64_t rowIn(QByteArrayView name, QByteArrayView prefix, QByteArrayView suffix,
                   const Numbering &numbering, std::int64_t rows) {
    if (name.size() != prefix.size() + numbering.width + suffix.size() ||
        !name.startsWith(prefix) || !name.endsWith(suffix))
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

} // namespace

std::int64_t NamePattern::rowOf(QByteArrayView name, std::int64_t rows, bool ignoreCase) const {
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
    return m_prefix.size() + m_numbering.width + m_suffix.size();
}
