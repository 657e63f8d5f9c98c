/*
 * Opens files of the state folder through StateFiles, then reads them whole or keeps a checked
 * counter in them. The descriptor from openOwn is what the other calls work on, and failures
 * travel as errno values, except in readCount, which answers 0.
 */
#include "journal/state_io.h"

#include "platform/file_system.h"

#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace state_io {

namespace {

constexpr std::uint64_t kCountCheck = 0x5a17c0de5a17c0deull;

// A file of the state folder that is the user's own regular file.
int ownFile(platform::StateFiles &files, int fd, struct stat &st) {
    if (const int error = files.status(fd, &st); error != 0)
        return error;
    // Asked once per process: a later change of effective user is not noticed.
    static const uid_t user = ::geteuid();
    return S_ISREG(st.st_mode) && st.st_uid == user ? 0 : EBADMSG;
}

} // namespace

int openOwn(platform::StateFiles &files, int dirFd, const char *name, int flags, int &fd,
            struct stat *st) {
    // O_NONBLOCK keeps a FIFO from hanging the open before its type can be checked. O_NOFOLLOW
    // fails with ELOOP on a link, reported as EBADMSG like other files that are not the user's
    // own.
    if (const int error = files.open(dirFd, name, flags | O_NOFOLLOW | O_NONBLOCK, 0600, fd);
        error != 0)
        return error == ELOOP ? EBADMSG : error;
    struct stat own {};
    if (const int error = ownFile(files, fd, st ? *st : own); error != 0) {
        files.close(fd);
        fd = -1;
        return error;
    }
    return 0;
}

bool readWhole(platform::StateFiles &files, int fd, off_t size, QByteArray &out, int &error) {
    try {
        out.resize(static_cast<qsizetype>(size));
    } catch (const std::bad_alloc &) {
        error = ENOMEM;
        return false;
    }
    size_t got = 0;
    if ((error = files.readAt(fd, out.data(), size_t(out.size()), 0, got)) != 0)
        return false;
    // The file may have shrunk since `size` was taken.
    out.truncate(static_cast<qsizetype>(got));
    return true;
}

std::uint64_t readCount(platform::StateFiles &files, int fd) {
    std::uint64_t pair[2] = {0, 0};
    size_t got = 0;
    // A zero-filled file fails as well, since 0 ^ kCountCheck is not 0. A stored 0 looks the same
    // as a failure.
    if (files.readAt(fd, pair, sizeof pair, 0, got) != 0 || got != sizeof pair ||
        (pair[0] ^ kCountCheck) != pair[1])
        return 0;
    return pair[0];
}

int writeCount(platform::StateFiles &files, int fd, std::uint64_t value) {
    const std::uint64_t pair[2] = {value, value ^ kCountCheck};
    return files.writeAt(fd, pair, sizeof pair, 0);
}

QByteArray nativeName(const QString &path) {
    return platform::encodePath(QFileInfo(path).fileName());
}

} // namespace state_io
