#include "catalogue/file_table.h"

#include "platform/file_system.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <fcntl.h>

void FileTable::fill(const platform::FileList &list) {
    m_rows.clear();
    m_rows.reserve(static_cast<size_t>(list.count()));
    const platform::FolderHandle folder(list.folder());
    for (qsizetype i = 0; i < list.count(); ++i) {
        FileRow row{list.nativeName(i), list.name(i), platform::kZeroDateTime, 0};
        // A file that vanished since the listing stays in the table with the
        // zero date; its rename will say that it no longer exists.
        if (folder.isOpen()) {
            if (const auto facts = platform::fileFacts(folder.fd(), row.nativeName.constData())) {
                row.created = facts->createdSecs;
                row.size = facts->size;
            }
        }
        m_rows.push_back(std::move(row));
    }
}

namespace {

// Sorting works on (key, row) pairs and moves every row once at the end: a
// stable LSD radix sort on 64-bit keys, and for names an MSD pass over
// 8-byte chunks of the name, so no sort compares text more than it must.
struct Item {
    std::uint64_t key;
    std::uint64_t next; // names: the following 8 bytes, read in the same pass
    std::uint32_t row;
};

void radixSort(Item *first, Item *last, std::vector<Item> &buffer) {
    const size_t n = static_cast<size_t>(last - first);
    if (n < 2) // an empty table has no storage: first + 1 would not be a pointer
        return;
    if (n < 48) { // insertion sort: stable, and cheaper than radix passes here
        for (Item *i = first + 1; i < last; ++i) {
            const Item item = *i;
            Item *j = i;
            for (; j != first && item.key < (j - 1)->key; --j)
                *j = *(j - 1);
            *j = item;
        }
        return;
    }
    buffer.resize(std::max(buffer.size(), n));
    Item *from = first;
    Item *to = buffer.data();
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

// Bytes offset..offset+7 of name, big-endian, padded with zeros (no name holds
// a NUL, so a shorter name sorts first), inverted for a descending order.
std::uint64_t nameChunk(const QByteArray &name, qsizetype offset, bool descending) {
    std::uint64_t key = 0;
    if (name.size() - offset >= 8) {
        std::memcpy(&key, name.constData() + offset, 8);
        key = qFromBigEndian(key);
        return descending ? ~key : key;
    }
    for (qsizetype i = 0; i < 8; ++i) {
        const qsizetype at = offset + i;
        const auto byte = at < name.size() ? static_cast<unsigned char>(name[at]) : 0u;
        key = (key << 8) | byte;
    }
    return descending ? ~key : key;
}

void sortNames(Item *first, Item *last, qsizetype offset, bool descending,
               const std::vector<FileRow> &rows, std::vector<Item> &buffer) {
    radixSort(first, last, buffer);
    // Runs that agree on these 8 bytes, none of them ended, go on with the next 8.
    for (Item *run = first; run != last;) {
        Item *end = run + 1;
        while (end != last && end->key == run->key)
            ++end;
        const std::uint64_t lastByte = (descending ? ~run->key : run->key) & 0xff;
        if (end - run > 1 && lastByte != 0) {
            // The second chunk came with the first; later ones are read only
            // for the few names that agree that far.
            for (Item *it = run; it != end; ++it)
                it->key = offset == 0 ? it->next
                                      : nameChunk(rows[it->row].nativeName, offset + 8, descending);
            sortNames(run, end, offset + 8, descending, rows, buffer);
        }
        run = end;
    }
}

// Keeps integer order when signed values are compared as unsigned.
std::uint64_t orderedKey(std::int64_t v, bool descending) {
    const std::uint64_t key = static_cast<std::uint64_t>(v) ^ (std::uint64_t(1) << 63);
    return descending ? ~key : key;
}

void sortRows(std::vector<FileRow> &rows, const QString &key, bool descending) {
    const bool byName = key == QLatin1String("nombre");
    const bool byDate = key == QLatin1String("fecha");
    if (!byName && !byDate && key != QLatin1String("tamanio"))
        return;
    std::vector<Item> items(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        items[i].row = static_cast<std::uint32_t>(i);
        if (byName) {
            items[i].key = nameChunk(rows[i].nativeName, 0, descending);
            items[i].next = nameChunk(rows[i].nativeName, 8, descending);
        } else {
            items[i].key = orderedKey(byDate ? rows[i].created : rows[i].size, descending);
        }
    }
    std::vector<Item> buffer;
    if (byName)
        sortNames(items.data(), items.data() + items.size(), 0, descending, rows, buffer);
    else
        radixSort(items.data(), items.data() + items.size(), buffer);

    std::vector<FileRow> sorted;
    sorted.reserve(rows.size());
    for (const Item &item : items)
        sorted.push_back(std::move(rows[item.row]));
    rows = std::move(sorted);
}

} // namespace

void FileTable::sortAscending(const QString &key) {
    sortRows(m_rows, key, false);
}

void FileTable::sortDescending(const QString &key) {
    sortRows(m_rows, key, true);
}

QDateTime creationDate(const QString &path) {
    const auto facts = platform::fileFacts(AT_FDCWD, platform::encodePath(path).constData());
    return QDateTime::fromSecsSinceEpoch(facts ? facts->createdSecs : platform::kZeroDateTime,
                                         Qt::UTC);
}
