#include "platform/radix_sort.h"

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
    buffer.resize(std::max(buffer.size(), n));
    SortItem *from = first;
    SortItem *to = buffer.data();
    for (int shift = 0; shift < 64; shift += 8) {
        size_t counts[257] = {};
        for (size_t i = 0; i < n; ++i)
            ++counts[((from[i].key >> shift) & 0xff) + 1];
        if (counts[((from[0].key >> shift) & 0xff) + 1] == n)
            continue; // every key has the same byte here
        for (int b = 0; b < 256; ++b)
            counts[b + 1] += counts[b];
        for (size_t i = 0; i < n; ++i)
            to[counts[(from[i].key >> shift) & 0xff]++] = from[i];
        std::swap(from, to);
    }
    if (from != first)
        std::copy(from, from + n, first);
}

} // namespace platform
