#include "platform/huge_pages.h"

#include <cstdint>
#include <sys/mman.h>

namespace platform {

namespace {

constexpr std::size_t kHuge = std::size_t(2) << 20;
std::size_t rounded(std::size_t bytes) {
    return (bytes + kHuge - 1) / kHuge * kHuge;
}

} // namespace

void *allocateLarge(std::size_t bytes) {
    const std::size_t size = rounded(bytes);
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
    // Given back at once: a freed region kept for a listing that may never
    // come would still count against the machine.
    ::munmap(memory, rounded(bytes));
}

} // namespace platform
