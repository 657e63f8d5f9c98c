#pragma once

#include "platform/file_system.h"
#include "platform/state_files.h"

#include <cstdint>
#include <utility>

class JournalStore;

// One folder held for one run, recovery or undo at a time, in this process
// or another: an exclusive flock on "locks/<device>_<inode>" in the state
// folder, taken before any journal of the folder is read and kept until its
// journal is final. The same file keeps the folder's generation: a number
// bumped by every run, recovery and undo that changed names there, so that a
// listing made before is never used for a run. The folder itself is held
// too (JournalStore::holdFolder), whichever user or state folder another
// run goes by; a kill lets go of both.
class FolderLock {
public:
    FolderLock() = default;
    FolderLock(FolderLock &&other) noexcept { *this = std::move(other); }
    FolderLock &operator=(FolderLock &&other) noexcept;
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    ~FolderLock() { release(); }

    bool held() const { return m_fd >= 0; }
    // The folder itself is held (an exclusive flock on it).
    bool holdsFolder() const { return m_folderFd >= 0; }
    // Takes over the hold `other` has on the folder open as `folder`'s
    // descriptor, where it is that folder (a journal made another
    // folder's, found at the same place).
    void takeFolderFrom(FolderLock &other, const platform::FolderId &folder);
    const platform::FolderId &folder() const { return m_folder; }
    // The folder's generation, as read when the lock was taken or last bumped.
    std::uint64_t generation() const { return m_generation; }
    // Names changed in the folder: the next generation. 0 or the errno.
    [[nodiscard]] int bumpGeneration();
    void release();

private:
    friend class JournalStore;
    platform::StateFiles *m_files = nullptr;
    int m_fd = -1;
    int m_folderFd = -1;
    platform::FolderId m_folder;
    std::uint64_t m_generation = 0;
};
