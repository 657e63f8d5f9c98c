#pragma once

#include <cstddef>
#include <new>

// Large working memory (a listing's names, a sort's buffers) on huge pages
// where the system offers them: a million-file listing otherwise spends a
// fifth of its time bringing 4 KiB pages in one by one.
namespace platform {

// At least `bytes` of memory, 2 MiB aligned; null when there is none.
void *allocateLarge(std::size_t bytes);
void freeLarge(void *memory, std::size_t bytes);

// For std::vector: large blocks through allocateLarge, small ones as usual.
template <class T> class LargeAllocator {
public:
    using value_type = T;
    LargeAllocator() = default;
    template <class U> LargeAllocator(const LargeAllocator<U> &) {}
    T *allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kLarge)
            return static_cast<T *>(::operator new(bytes));
        if (void *memory = allocateLarge(bytes))
            return static_cast<T *>(memory);
        throw std::bad_alloc();
    }
    void deallocate(T *p, std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kLarge)
            ::operator delete(p);
        else
            freeLarge(p, bytes);
    }
    template <class U> bool operator==(const LargeAllocator<U> &) const { return true; }

private:
    static constexpr std::size_t kLarge = std::size_t(1) << 20;
};

// Empties a container and gives its memory back; `v = {}` keeps it (it
// assigns an empty list).
template <class V> void giveBack(V &v) {
    V().swap(v);
}

} // namespace platform
