#include "catalogue/file_table.h"

#include "platform/file_system.h"
#include "platform/radix_sort.h"

#include <fcntl.h>

bool FileTable::fill(const platform::FileList &list, platform::Work *work) {
    clear();
    m_names = list.names();
    m_folder = list.folder();
    m_folderId = list.folderId();
    m_otherNames = list.otherNames();
    m_rows.reserve(static_cast<size_t>(list.count()));
    if (work)
        work->setTotal(list.count());
    const platform::FolderHandle folder(list.folder());
    for (qsizetype i = 0; i < list.count(); ++i) {
        if ((i & 1023) == 0 && work) {
            if (work->stopRequested()) {
                clear();
                return false;
            }
            work->setDone(i);
        }
        FileRow row{list.id(i), platform::kZeroDateTime, 0, 0, 0};
        // A file that vanished since the listing stays in the table with the
        // zero date; its rename will say that it no longer exists.
        if (folder.isOpen()) {
            const QByteArrayView name = list.nativeName(i);
            if (const auto facts = platform::fileFacts(folder.fd(), name.data())) {
                row.created = facts->createdSecs;
                row.size = facts->size;
                row.inode = facts->inode;
                row.birth = facts->birth;
            }
        }
        m_rows.push_back(row);
    }
    return true;
}

void FileTable::clear() {
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_names = std::make_shared<platform::NameStore>();
    m_folder.clear();
    m_folderId = {};
    m_otherNames.clear();
    m_generation.reset();
}

void FileTable::add(QByteArrayView name, std::int64_t created, std::int64_t size,
                    std::uint64_t inode) {
    m_rows.push_back({m_names->add(name), created, size, inode, 0});
}

namespace {

// Keeps integer order when signed values are compared as unsigned.
std::uint64_t orderedKey(std::int64_t v, bool descending) {
    const std::uint64_t key = static_cast<std::uint64_t>(v) ^ (std::uint64_t(1) << 63);
    return descending ? ~key : key;
}

} // namespace

FileRows
FileTable::rowsRenamed(const std::vector<std::pair<qsizetype, QByteArrayView>> &renamed) const {
    FileRows rows = m_rows;
    for (const auto &[i, name] : renamed)
        rows[static_cast<size_t>(i)].name = m_names->add(name);
    return rows;
}

FileRows FileTable::sortedRows(FileOrder order) const {
    const bool descending = isDescending(order);
    const bool byName = sortKeyOf(order) == SortKey::Name;
    const bool byDate = sortKeyOf(order) == SortKey::Created;
    using platform::SortItem;
    const platform::NameStore &names = *m_names;
    const auto chunk = [&](std::uint32_t row, qsizetype offset) {
        const std::uint64_t c = platform::byteChunk(names.view(m_rows[row].name), offset);
        return descending ? ~c : c;
    };
    platform::SortItems items(m_rows.size());
    for (std::uint32_t i = 0; i < items.size(); ++i) {
        items[i].row = i;
        if (byName) {
            items[i].key = chunk(i, 0);
            items[i].next = chunk(i, 8);
        } else {
            items[i].key = orderedKey(byDate ? m_rows[i].created : m_rows[i].size, descending);
        }
    }
    platform::SortItems buffer;
    if (byName)
        platform::sortStrings(
            items.data(), items.data() + items.size(), 0, descending, chunk,
            [](SortItem *, SortItem *) {}, buffer);
    else
        platform::radixSort(items.data(), items.data() + items.size(), buffer);
    buffer = {};

    FileRows sorted;
    sorted.reserve(m_rows.size());
    for (const SortItem &item : items)
        sorted.push_back(m_rows[item.row]);
    return sorted;
}
