#pragma once

#include <QString>

#include <optional>

// Cleaning the base name the user types. It touches no file and never fails.

// The letters a-z, ñ, A-Z, Ñ, the digits, "-" and "_" that text holds, in
// order, and its date fields ({fecha}, {hora}, {año}, {mes}, {día}) in
// lower case; any other text between braces is dropped.
QString soloValidos(const QString &text);

// The date fields a base name may hold, filled from each file's date.
enum class DateField { Date, Time, Year, Month, Day };
// The field `inside` a pair of braces names, in any letter case ("día" also
// without its accent); none for any other text.
std::optional<DateField> dateFieldNamed(QStringView inside);
// The field as the name box writes it: "{fecha}".
QString dateFieldText(DateField field);
// Whether a cleaned base name holds a date field.
bool hasDateFields(QStringView baseName);
