#pragma once

#include "platform/state_files.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

// How the store, the folder locks and the run journals open and read the
// files of the state folder. Internal to src/journal.
namespace state_io {

// Opens a file of the state folder, never through a link and never
// blocking on something that is not a file. EBADMSG for a file that is not
// the user's own regular file.
// `st`: what the file is, as checked.
int openOwn(platform::StateFiles &files, int dirFd, const char *name, int flags, int &fd,
            struct stat *st = nullptr);

// The whole file, as long as it is now; false with the errno (ENOMEM where
// no memory could be had for it).
bool readWhole(platform::StateFiles &files, int fd, off_t size, QByteArray &out, int &error);

// A counter kept as its value and a check, so that a torn or damaged file
// reads as none rather than as a wrong number.
std::uint64_t readCount(platform::StateFiles &files, int fd);
int writeCount(platform::StateFiles &files, int fd, std::uint64_t value);

// The file name of a path, as the system has it.
QByteArray nativeName(const QString &path);

} // namespace state_io
