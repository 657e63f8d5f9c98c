/*
 * Opens a file by name inside an open folder, takes its type, size and modification time from the
 * descriptor itself, and serves positioned reads or a read-only mapping from it. A constructor
 * that fails leaves the descriptor at -1 or the mapping null, which the destructors test before
 * releasing anything. MappedFile uses the descriptor only while it is constructed; the mapping
 * stays valid after the ReadOnlyFile is gone.
 */
#include "platform/file_read.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::int64_t nanoseconds(const timespec &t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

} // namespace

ReadOnlyFile::ReadOnlyFile(int dirFd, const char *name) {
    m_fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (m_fd < 0) {
        m_error = errno;
        return;
    }
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        // Saved before close, which may set errno itself.
        m_error = errno;
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_regular = S_ISREG(st.st_mode);
    m_size = st.st_size;
    m_modifiedNs = nanoseconds(st.st_mtim);
}

ReadOnlyFile::~ReadOnlyFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

std::int64_t ReadOnlyFile::read(void *into, std::int64_t length, std::int64_t offset) const {
    auto *out = static_cast<char *>(into);
    std::int64_t done = 0;
    while (done < length) {
        // Each turn continues where the last stopped: of 100 bytes at offset 10, a first read of
        // 60 leaves 40 to read at offset 70.
        const ssize_t n = ::pread(m_fd, out + done, static_cast<size_t>(length - done),
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

void ReadOnlyFile::readAhead(std::int64_t offset, std::int64_t length) const {
    if (m_fd >= 0)
        ::posix_fadvise(m_fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                        POSIX_FADV_WILLNEED);
}

MappedFile::MappedFile(const ReadOnlyFile &file) {
    // mmap refuses a length of 0, so an empty file stays unmapped.
    if (!file.isOpen() || !file.isRegular() || file.size() <= 0)
        return;
    void *p =
        ::mmap(nullptr, static_cast<size_t>(file.size()), PROT_READ, MAP_PRIVATE, file.fd(), 0);
    if (p == MAP_FAILED)
        return;
    m_data = static_cast<const std::byte *>(p);
    m_size = file.size();
}

MappedFile::~MappedFile() {
    if (m_data)
        ::munmap(const_cast<std::byte *>(m_data), static_cast<size_t>(m_size));
}

ModifiedTime modifiedTime(int dirFd, const char *name) {
    struct stat st {};
    if (::fstatat(dirFd, name, &st, 0) != 0)
        return {0, errno};
    return {nanoseconds(st.st_mtim), 0};
}

} // namespace platform
