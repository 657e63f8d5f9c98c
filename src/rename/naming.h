#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

enum class LetterCase { Lower, Upper, Proper };

// The naming inputs as the window's controls hold them at one moment.
struct NamingOptions {
    QString baseName;
    QString counterText;
    bool separatorOn = true;
    QChar separator = QLatin1Char('_');
    LetterCase letterCase = LetterCase::Lower;
    QByteArray extension; // the type's own bytes, without the ".", in lower case
};

// The whole text, blanks around it allowed, is a number (in the user's
// locale, in Spanish with a decimal comma, or with "." as the decimal
// point). The empty text is not.
bool readsAsNumber(const QString &counterText);

// For digits, their decimal value (leading zeros ignored); for any other text
// that reads as a number, its leading part with "." as the decimal point
// ("1,5" is 1). Empty when the text does not read as a number.
std::optional<double> counterValue(const QString &counterText);

// The largest first number of a run: larger ones would leave the 64-bit
// range of the running number.
inline constexpr std::int64_t kMaxStart = 1000000000000000;

// The first number of a run: the value rounded to the nearest whole number,
// a half to the even neighbour.
std::int64_t startNumber(double value);

QString toLetterCase(const QString &text, LetterCase letterCase);

// How many digits every number of a run gets, decided by its last number:
// 1, 2 or 3 up to 999, then 5 (not 4); wider only where the number needs it.
int numberWidth(std::int64_t lastNumber);

// The numbers of a run of `count` files from `start`; the last decides the width.
struct Numbering {
    std::int64_t start = 1;
    std::int64_t last = 0;
    int width = 1;
};
Numbering numbering(std::int64_t start, std::int64_t count);

// The names of one run: the base name in its letter case and the separator,
// the number padded to the run's width, "." and the extension in lower case,
// upper case, or as the type list shows it under proper case. The run, the
// preview and every check of a name use this one composition.
class NamePattern {
public:
    NamePattern(const NamingOptions &options, Numbering numbering);

    const Numbering &numbering() const { return m_numbering; }
    // The name of the file numbered `number`, as bytes for the file system.
    QByteArray nameFor(std::int64_t number) const;
    // The same written into `out`, which is reused: no allocation per name.
    void writeName(std::int64_t number, std::string &out) const;
    // The new name of the row-th file of the run (from 0).
    QByteArray nameAt(std::int64_t row) const { return nameFor(m_numbering.start + row); }
    // The row of the run whose new name is `name`; -1 when no row gets it.
    // ignoreCase: the row whose new name `name` is in a folder that ignores
    // letter case (platform::sameIgnoringCase).
    std::int64_t rowOf(QByteArrayView name, std::int64_t rows, bool ignoreCase = false) const;
    // Every name of a run has this many bytes.
    qsizetype nameLength() const;

private:
    QByteArray m_prefix;
    QByteArray m_suffix;
    Numbering m_numbering;
};
