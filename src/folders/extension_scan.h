#pragma once

#include "platform/file_list.h"

#include <QStringList>

// The distinct extensions of the listed files, in lower case and in the order
// first met; the empty extension (no "." or a trailing ".") is one of them.
QStringList scanExtensions(const platform::FileList &list);
