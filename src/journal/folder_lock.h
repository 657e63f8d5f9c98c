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
// listing made before is never used for a run.
class FolderLock {
public:
    FolderLock() = default;
    FolderLock(FolderLock &&other) noexcept { *this = std::move(other); }
    FolderLock &operator=(FolderLock &&other) noexcept;
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    ~FolderLock() { release(); }

    bool held() const { return m_fd >= 0; }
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
    platform::FolderId m_folder;
    std::uint64_t m_generation = 0;
};
