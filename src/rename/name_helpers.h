#pragma once

#include <QString>

// Small pure text helpers for taking file names apart and cleaning the base
// name the user types. They touch no file and never fail.

// The text after the last "." of name; empty when there is none.
QString soloExt(const QString &name);

// The text after the last "/" of path; empty when there is none.
QString Name_ext(const QString &path);

// The letters a-z, ñ, A-Z, Ñ, the digits, "-" and "_" that text holds, in order.
QString soloValidos(const QString &text);
