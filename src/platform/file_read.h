#pragma once

#include <cstddef>
#include <cstdint>

// Reading the bytes of one file inside an open folder, for readers of file
// headers. The file is reached with openat, so a whole folder is read
// without resolving its path again for every file.
namespace platform {

class ReadOnlyFile {
public:
    // Opened without blocking: a FIFO put in the place of a listed file must
    // not stop the reader. Only a regular file is read.
    ReadOnlyFile(int dirFd, const char *name);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile &) = delete;
    ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // The errno of the open or of its fstat; 0 when open.
    int error() const { return m_error; }
    bool isRegular() const { return m_regular; }
    std::int64_t size() const { return m_size; }
    // Nanoseconds since 1970-01-01 UTC.
    std::int64_t modifiedNs() const { return m_modifiedNs; }
    int fd() const { return m_fd; }

    // Reads up to `length` bytes at `offset` (short reads retried); the
    // count read, which is less at the end of the file, or -1 on an error.
    std::int64_t read(void *into, std::int64_t length, std::int64_t offset) const;
    // Asks the kernel to start reading these bytes into its cache, without
    // waiting for them. Only a hint: nothing is said when it is not taken.
    void readAhead(std::int64_t offset, std::int64_t length) const;

private:
    int m_fd = -1;
    int m_error = 0;
    bool m_regular = false;
    std::int64_t m_size = 0;
    std::int64_t m_modifiedNs = 0;
};

// The whole of an open file mapped read-only, for a reader that may look
// anywhere in it: only the pages it touches are read from the disk.
class MappedFile {
public:
    explicit MappedFile(const ReadOnlyFile &file);
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    bool isMapped() const { return m_data != nullptr; }
    const std::byte *data() const { return m_data; }
    std::int64_t size() const { return m_size; }

private:
    const std::byte *m_data = nullptr;
    std::int64_t m_size = 0;
};

// The modification time of a file that could not be opened for reading
// (stat needs no read permission); error is its errno, 0 when read.
struct ModifiedTime {
    std::int64_t ns = 0;
    int error = 0;
};
ModifiedTime modifiedTime(int dirFd, const char *name);

} // namespace platform
