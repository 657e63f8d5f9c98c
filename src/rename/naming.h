#pragma once

#include <QString>

#include <cstdint>
#include <optional>

enum class LetterCase { Lower, Upper, Proper };

// The naming inputs as the window's controls hold them at one moment.
struct NamingOptions {
    QString baseName;
    QString counterText;
    bool separatorOn = true;
    QChar separator = QLatin1Char('_');
    LetterCase letterCase = LetterCase::Lower;
    QString extension; // without its ".", as the type list shows it
};

// The whole text, blanks around it allowed, is a number (in the user's
// locale, in Spanish with a decimal comma, or with "." as the decimal
// point). The empty text is not.
bool readsAsNumber(const QString &counterText);

// For digits, their decimal value (leading zeros ignored); for any other text
// that reads as a number, its leading part with "." as the decimal point
// ("1,5" is 1). Empty when the text does not read as a number.
std::optional<double> counterValue(const QString &counterText);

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

// base name in its letter case, separator, the number padded to width, ".",
// extension in lower case, upper case, or as shown under proper case.
QString composeName(const NamingOptions &options, std::int64_t number, int width);
