#pragma once

#include <QString>

// Cleaning the base name the user types. It touches no file and never fails.

// The letters a-z, ñ, A-Z, Ñ, the digits, "-" and "_" that text holds, in order.
QString soloValidos(const QString &text);
