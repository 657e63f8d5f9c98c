#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace platform {

// Asks for the line at `at` ahead of a read, without waiting for it. Kept
// out of the compiler's sight: a loop that only fetches ahead is otherwise
// taken for one without effect and dropped.
inline void fetchAhead(const void *at) {
#if defined(__x86_64__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char *>(at)));
#else
    __builtin_prefetch(at);
    asm volatile("" : : "r"(at) : "memory");
#endif
}

// File names kept once, back to back in large blocks, each known by a small
// id. A million names cost their bytes and little more: no object per name.
// Blocks never move and the table of blocks never grows, so one thread may
// add names while others read the names they were handed before.
class NameStore {
public:
    using Id = std::uint64_t;

    Id add(QByteArrayView name);
    // The name's bytes; a NUL follows them, so data() can go to the system.
    QByteArrayView view(Id id) const {
        const char *at = m_blocks[id >> kBlockBits] + (id & kBlockMask);
        std::uint16_t length;
        std::memcpy(&length, at, sizeof length);
        return QByteArrayView(at + sizeof length, length);
    }
    QByteArray bytes(Id id) const { return view(id).toByteArray(); }
    // Asks for the name's bytes ahead of a view(), without waiting for them.
    void prefetch(Id id) const { fetchAhead(m_blocks[id >> kBlockBits] + (id & kBlockMask)); }
    // For display; names that are not valid UTF-8 show replacement characters.
    QString text(Id id) const;

    ~NameStore();
    NameStore() = default;
    NameStore(const NameStore &) = delete;
    NameStore &operator=(const NameStore &) = delete;

private:
    static constexpr int kBlockBits = 21; // 2 MiB: one huge page
    static constexpr Id kBlockMask = (Id(1) << kBlockBits) - 1;
    static constexpr size_t kMaxBlocks = 4096; // 8 GiB of names
    std::array<char *, kMaxBlocks> m_blocks{};
    size_t m_blockCount = 0;
    Id m_used = Id(1) << kBlockBits; // full: the first add opens a block
};

using SharedNames = std::shared_ptr<NameStore>;

} // namespace platform
