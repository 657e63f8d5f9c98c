#include "platform/radix_sort.h"

#include <array>

namespace platform {

void radixSort(SortItem *first, SortItem *last, SortItems &buffer) {
    const size_t n = static_cast<size_t>(last - first);
    if (n < 2) // an empty table has no storage: first + 1 would not be a pointer
        return;
    if (n < 48) { // insertion sort: stable, and cheaper than radix passes here
        for (SortItem *i = first + 1; i < last; ++i) {
            const SortItem item = *i;
            SortItem *j = i;
            for (; j != first && item.key < (j - 1)->key; --j)
                *j = *(j - 1);
            *j = item;
        }
        return;
    }
    // Every byte's counts in one reading; a byte that all keys share then
    // costs nothing more (names share their beginnings, dates their years).
    std::array<std::array<size_t, 256>, 8> counts{};
    for (const SortItem *it = first; it != last; ++it) {
        const std::uint64_t key = it->key;
        for (int b = 0; b < 8; ++b)
            ++counts[static_cast<size_t>(b)][(key >> (8 * b)) & 0xff];
    }
    buffer.resize(std::max(buffer.size(), n));
    SortItem *from = first;
    SortItem *to = buffer.data();
    for (int b = 0; b < 8; ++b) {
        std::array<size_t, 256> &count = counts[static_cast<size_t>(b)];
        const int shift = 8 * b;
        if (count[(first->key >> shift) & 0xff] == n)
            continue; // every key has the same byte here
        size_t at = 0;
        for (size_t &c : count) { // counts become where each byte's items go
            const size_t here = c;
            c = at;
            at += here;
        }
        for (size_t i = 0; i < n; ++i)
            to[count[(from[i].key >> shift) & 0xff]++] = from[i];
        std::swap(from, to);
    }
    if (from != first)
        std::copy(from, from + n, first);
}

} // namespace platform
