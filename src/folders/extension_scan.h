#pragma once

#include "platform/file_list.h"
#include "platform/work.h"

#include <QByteArray>
#include <QList>

// The distinct extensions of the listed files, in lower case and in the order
// first met; the empty extension (no "." or a trailing ".") is one of them.
// Extensions are bytes: two that are not valid UTF-8 and differ are two types.
QList<QByteArray> scanExtensions(const platform::FileList &list,
                                 const platform::Work *work = nullptr);
