#include "journal/folder_lock.h"

#include "journal/state_io.h"

#include <cerrno>

FolderLock &FolderLock::operator=(FolderLock &&other) noexcept {
    if (this != &other) {
        release();
        m_files = other.m_files;
        m_fd = std::exchange(other.m_fd, -1);
        m_folder = other.m_folder;
        m_generation = other.m_generation;
    }
    return *this;
}

void FolderLock::release() {
    if (m_fd >= 0)
        m_files->close(m_fd); // and the lock with it
    m_fd = -1;
}

int FolderLock::bumpGeneration() {
    if (m_fd < 0)
        return EBADF;
    // Not flushed: a listing does not outlive the machine, so the number
    // only has to hold while processes do.
    if (const int error = state_io::writeCount(*m_files, m_fd, m_generation + 1); error != 0)
        return error;
    ++m_generation;
    return 0;
}
