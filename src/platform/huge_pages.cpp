#include "platform/huge_pages.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <sys/mman.h>
#include <vector>

namespace platform {

namespace {

constexpr std::size_t kHuge = std::size_t(2) << 20;
// Freed regions kept for the next listing: memory already brought in costs
// nothing to take again, where fresh memory must first be cleared.
constexpr std::size_t kKeptRegions = 32;
constexpr std::size_t kKeptBytes = std::size_t(512) << 20;

std::size_t rounded(std::size_t bytes) {
    return (bytes + kHuge - 1) / kHuge * kHuge;
}

struct Region {
    void *memory;
    std::size_t size;
};

class Kept {
public:
    void *take(std::size_t size) {
        const std::lock_guard lock(m_mutex);
        // The smallest region that fits without wasting half of it.
        auto best = m_regions.end();
        for (auto it = m_regions.begin(); it != m_regions.end(); ++it)
            if (it->size >= size && it->size <= 2 * size &&
                (best == m_regions.end() || it->size < best->size))
                best = it;
        if (best == m_regions.end())
            return nullptr;
        void *memory = best->memory;
        m_bytes -= best->size;
        m_regions.erase(best);
        return memory;
    }
    // The region the caller must unmap, if any, to keep within bounds.
    std::vector<Region> keep(Region region) {
        const std::lock_guard lock(m_mutex);
        std::vector<Region> dropped;
        m_regions.push_back(region);
        m_bytes += region.size;
        while (m_regions.size() > kKeptRegions || m_bytes > kKeptBytes) {
            dropped.push_back(m_regions.front());
            m_bytes -= m_regions.front().size;
            m_regions.erase(m_regions.begin());
        }
        return dropped;
    }

private:
    std::mutex m_mutex;
    std::vector<Region> m_regions;
    std::size_t m_bytes = 0;
};

Kept &kept() {
    static Kept k;
    return k;
}

} // namespace

void *allocateLarge(std::size_t bytes) {
    const std::size_t size = rounded(bytes);
    if (void *memory = kept().take(size))
        return memory;
    const std::size_t mapped = size + kHuge; // room to align
    void *start =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED)
        return nullptr;
    // Keep the 2 MiB aligned part, give the rest back.
    const auto at = reinterpret_cast<std::uintptr_t>(start);
    const std::uintptr_t aligned = (at + kHuge - 1) / kHuge * kHuge;
    const std::size_t head = aligned - at;
    if (head > 0)
        ::munmap(start, head);
    if (const std::size_t tail = mapped - head - size; tail > 0)
        ::munmap(reinterpret_cast<void *>(aligned + size), tail);
    ::madvise(reinterpret_cast<void *>(aligned), size, MADV_HUGEPAGE); // a hint only
    return reinterpret_cast<void *>(aligned);
}

void freeLarge(void *memory, std::size_t bytes) {
    if (!memory)
        return;
    for (const Region &region : kept().keep({memory, rounded(bytes)}))
        ::munmap(region.memory, region.size);
}

} // namespace platform
