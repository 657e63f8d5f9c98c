#include "journal/folder_lock.h"

#include "journal/state_io.h"

#include <cerrno>
#include <sys/stat.h>

FolderLock &FolderLock::operator=(FolderLock &&other) noexcept {
    if (this != &other) {
        release();
        m_files = other.m_files;
        m_fd = std::exchange(other.m_fd, -1);
        m_folderFd = std::exchange(other.m_folderFd, -1);
        m_folder = other.m_folder;
        m_generation = other.m_generation;
    }
    return *this;
}

void FolderLock::takeFolderFrom(FolderLock &other, const platform::FolderId &folder) {
    struct stat st {};
    if (m_folderFd >= 0 || other.m_folderFd < 0 ||
        other.m_files->status(other.m_folderFd, &st) != 0 ||
        platform::FolderId{st.st_dev, st.st_ino} != folder)
        return;
    m_folderFd = std::exchange(other.m_folderFd, -1);
}

void FolderLock::release() {
    if (m_folderFd >= 0)
        m_files->close(m_folderFd);
    if (m_fd >= 0)
        m_files->close(m_fd); // and the lock with it
    m_fd = -1;
    m_folderFd = -1;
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
