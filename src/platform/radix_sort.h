#pragma once

#include "platform/huge_pages.h"
#include "platform/parallel.h"

#include <QByteArrayView>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

// Stable sorts of large tables by 64-bit keys and by byte strings, without
// comparing text more than it must: an LSD radix sort on keys, and for
// strings an MSD pass over 8-byte chunks that goes deeper only for the runs
// that still agree.
namespace platform {

struct SortItem {
    std::uint64_t key;
    std::uint64_t next; // strings: the following chunk, read in the same pass
    std::uint32_t row;
};

using SortItems = std::vector<SortItem, LargeAllocator<SortItem>>;

void radixSort(SortItem *first, SortItem *last, SortItems &buffer);

// Bytes offset..offset+7 of text, big-endian, padded with zeros: a string
// holding no NUL sorts before every string it is the beginning of.
inline std::uint64_t byteChunk(QByteArrayView text, qsizetype offset) {
    std::uint64_t key = 0;
    if (text.size() - offset >= 8) {
        std::memcpy(&key, text.data() + offset, 8);
        return qFromBigEndian(key);
    }
    for (qsizetype i = 0; i < 8; ++i) {
        const qsizetype at = offset + i;
        const auto byte = at < text.size() ? static_cast<unsigned char>(text[at]) : 0u;
        key = (key << 8) | byte;
    }
    return key;
}

// Sorts items whose key and next hold chunks 0 and 1 of their string (as
// chunk(row, offset) gives them, inverted when `inverted`, for a descending
// order). Strings that hold no NUL. ties(first, last) is called on every run
// of two or more equal strings.
template <class Chunk, class Ties>
void sortStrings(SortItem *first, SortItem *last, qsizetype offset, bool inverted,
                 const Chunk &chunk, const Ties &ties, SortItems &buffer) {
    radixSort(first, last, buffer);
    for (SortItem *run = first; run != last;) {
        SortItem *end = run + 1;
        while (end != last && end->key == run->key)
            ++end;
        if (end - run > 1) {
            const std::uint64_t lastByte = (inverted ? ~run->key : run->key) & 0xff;
            if (lastByte == 0) {
                ties(run, end); // the strings ended here, all alike
            } else {
                for (SortItem *it = run; it != end; ++it)
                    it->key = offset == 0 ? it->next : chunk(it->row, offset + 8);
                sortStrings(run, end, offset + 8, inverted, chunk, ties, buffer);
            }
        }
        run = end;
    }
}

// sortStrings over a whole table, on two threads where it is large: a stable
// split around a sampled middle of the first chunks gives each thread one
// part, which holds whole runs of equal first chunks, so the parts sorted
// one after the other are the table sorted. chunk and ties must be safe to
// call from two threads at once.
template <class Chunk, class Ties>
void sortStringsAcrossCores(SortItems &items, bool inverted, const Chunk &chunk, const Ties &ties) {
    constexpr size_t kSplitFrom = 1 << 16; // below, a thread costs more than it saves
    const size_t n = items.size();
    SortItems buffer;
    const auto sortAll = [&] {
        sortStrings(items.data(), items.data() + n, 0, inverted, chunk, ties, buffer);
    };
    if (n < kSplitFrom || std::thread::hardware_concurrency() < 2)
        return sortAll();
    std::array<std::uint64_t, 63> sample;
    for (size_t i = 0; i < sample.size(); ++i)
        sample[i] = items[(i + 1) * n / (sample.size() + 1)].key;
    std::nth_element(sample.begin(), sample.begin() + 31, sample.end());
    const std::uint64_t middle = sample[31];
    const auto low = static_cast<size_t>(std::count_if(
        items.begin(), items.end(), [middle](const SortItem &i) { return i.key < middle; }));
    if (low == 0) // most keys alike: no split worth a thread
        return sortAll();
    buffer.resize(n);
    for (size_t i = 0, a = 0, b = low; i < n; ++i)
        buffer[items[i].key < middle ? a++ : b++] = items[i];
    items.swap(buffer); // the split table, and room for the first part's passes
    besideThis(
        [&] {
            SortItems own;
            sortStrings(items.data() + low, items.data() + n, 0, inverted, chunk, ties, own);
        },
        [&] { sortStrings(items.data(), items.data() + low, 0, inverted, chunk, ties, buffer); });
}

} // namespace platform
