/*
 * Turns a folder listing into rows and derives from it the facts, dates and row orders a list can
 * be shown by. A row is only a name id and the file's index in the listing, and that index, not
 * the row's position, looks up facts, dates and companions, so rows can be reordered without
 * moving anything else. fill() comes first; readFileFacts() and readFileDates() then read from the
 * listing alone, and their results are handed to the table or passed to sortedRows(). Date lists
 * are not edited in place: shiftedDates() and groupDates() return either the list they got or a
 * changed copy.
 */
#include "catalogue/file_table.h"

#include "platform/file_system.h"
#include "platform/huge_pages.h"
#include "platform/native_names.h"
#include "platform/parallel.h"
#include "platform/radix_sort.h"

#include <algorithm>
#include <thread>

bool FileTable::fill(const platform::FileList &list, platform::Work *work) {
    // Clearing first drops the facts and dates of the previous listing, whose indexes would mean
    // other files here. It also resets the generation, so setGeneration() has to follow fill(),
    // not precede it.
    clear();
    m_names = list.names();
    m_folder = list.folder();
    m_folderId = list.folderId();
    m_folderBirth = list.folderBirth();
    m_folderMount = list.folderMount();
    m_traits = list.traits();
    m_otherNames = list.otherNames();
    m_tree = list.subfolders();
    m_skipped = list.skipped();
    if (CompanionFinder *finder = companionFinder(list)) {
        const FileIndexes files = finder->place(list.arrivals(), m_companions);
        // place() takes no stop request, so a stop made while it ran is noticed here, after the
        // companions were set; clear() drops those too.
        if (platform::stopRequested(work)) {
            clear();
            return false;
        }
        // Only files that stand for a group or themselves become rows, so row and file numbers
        // drift apart: with files {0, 2}, row 1 holds file 2 and its facts are at index 2.
        m_rows.resize(files.size());
        for (size_t k = 0; k < files.size(); ++k)
            m_rows[k] = {list.id(files[k]), files[k]};
        return true;
    }
    m_rows.resize(static_cast<size_t>(list.count()));
    for (qsizetype i = 0; i < list.count(); ++i) {
        // Polled at row 0 and then once every 65,536 rows.
        if ((i & 0xffff) == 0 && platform::stopRequested(work)) {
            clear();
            return false;
        }
        m_rows[static_cast<size_t>(i)] = {list.id(i), static_cast<std::uint32_t>(i)};
    }
    return true;
}

void FileTable::clear() {
    platform::giveBack(m_rows);
    m_facts.reset();
    m_ownFacts.reset();
    m_dates.reset();
    // A new store instead of emptying the old one: names() hands out shared ownership, and ids
    // held elsewhere must still find their names.
    m_names = std::make_shared<platform::NameStore>();
    m_folder.clear();
    m_folderId = {};
    m_folderBirth = 0;
    m_folderMount = 0;
    m_traits = {};
    m_otherNames.clear();
    m_tree = false;
    m_skipped.clear();
    m_companions.clear();
    m_generation.reset();
}

void FileTable::add(QByteArrayView name, std::int64_t created, std::int64_t size,
                    std::uint64_t inode, std::uint64_t birth) {
    // By hand the facts come with the name, into facts of the table's own.
    if (!m_ownFacts || m_ownFacts != m_facts) {
        // Facts set from outside are shared and const, so they are copied once before the first
        // row is added. Without any, default entries are made for the rows already there, so that
        // the new entry does not take one of their places.
        m_ownFacts = m_facts ? std::make_shared<FileFactsList>(*m_facts)
                             : std::make_shared<FileFactsList>(m_rows.size());
        m_facts = m_ownFacts;
    }
    m_ownFacts->push_back({size, created, inode, birth, platform::kNoContentMark});
    m_rows.push_back({m_names->add(name), static_cast<std::uint32_t>(m_ownFacts->size() - 1)});
}

SharedFacts readFileFacts(const platform::FileList &list, platform::Work *work) {
    const auto n = static_cast<size_t>(list.fileCount());
    auto facts = std::make_shared<FileFactsList>(n);
    const platform::FolderHandle folder(list.folder());
    // A file gone since the listing keeps the zero date-time; its rename will
    // say that it no longer exists.
    if (!folder.isOpen()) {
        // Progress is reported as complete though nothing was read. The result is a full list of
        // defaults, since null is kept for a stop.
        if (work) {
            work->setTotal(list.fileCount());
            work->setDone(list.fileCount());
        }
        return facts;
    }
    // Small listings are not worth a thread.
    const int threads =
        n < 4096 ? 1 : std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 8);
    // Each call writes only the element of its own index in a list sized beforehand, so the
    // threads need no lock.
    const bool read =
        platform::forEachOnThreads(list.fileCount(), threads, 1024, work, [&](qsizetype i) {
            if (const auto one = platform::fileFacts(folder.fd(), list.fileName(i).data()))
                (*facts)[static_cast<size_t>(i)] = {one->size, one->createdSecs, one->inode,
                                                    one->birth, one->modifiedNs};
        });
    return read ? facts : nullptr;
}

SharedDates readFileDates(const platform::FileList &list, platform::Work *work) {
    auto dates = std::make_shared<PhotoDates>(static_cast<size_t>(list.fileCount()));
    const bool read = media::readPhotoDates(
        list.folder(), list.fileCount(), [&list](qsizetype i) { return list.fileName(i); },
        dates->data(), work);
    return read ? dates : nullptr;
}

SharedDates shiftedDates(const SharedDates &dates, const CameraShifts &shifts) {
    // The shift that applies to one date, 0 where there is no readable date, no camera time or no
    // entry for the camera.
    const auto shiftOf = [&shifts](const media::PhotoDate &d) -> std::int32_t {
        if (d.error != 0 || d.source == media::DateSource::Modified)
            return 0;
        const auto it = shifts.find(d.camera);
        return it == shifts.end() ? 0 : it->second;
    };
    // Testing the dates, not just the map, also avoids a copy when the shifts are zero or belong
    // to cameras that took none of these files.
    if (!dates || shifts.empty() ||
        std::none_of(dates->begin(), dates->end(), [&](const auto &d) { return shiftOf(d) != 0; }))
        return dates;
    auto shifted = std::make_shared<PhotoDates>(*dates);
    for (media::PhotoDate &d : *shifted) {
        const std::int32_t secs = shiftOf(d);
        // The key counts a million to the second: a shift of 3,600 s adds 3,600,000,000, too much
        // for 32 bits, hence the widening before the multiplication. The shift is added to what is
        // there, so the dates passed in must be unshifted ones.
        d.key += std::int64_t(secs) * 1'000'000;
        d.shownSecs += secs;
        d.shiftSecs = secs;
    }
    return shifted;
}

std::vector<CameraSummary> camerasOf(const FileTable &table, const PhotoDates &dates) {
    std::map<std::uint16_t, CameraSummary> found;
    const auto count = [&](std::uint32_t file) {
        if (file >= dates.size())
            return;
        const media::PhotoDate &d = dates[file];
        if (d.error != 0 || d.source == media::DateSource::Modified)
            return;
        CameraSummary &c = found[d.camera];
        // The count goes up in this test, so the check for the last date below sees 1, not 0, for
        // a camera's first file. Both ends start from that file.
        if (c.files++ == 0 || d.key < c.first.key)
            c.first = d;
        if (c.files == 1 || d.key > c.last.key)
            c.last = d;
    };
    for (qsizetype row = 0; row < table.size(); ++row) {
        count(table.row(row).file);
        for (const Companion &c : table.companions(row))
            count(c.file);
    }
    std::vector<CameraSummary> cameras;
    for (auto &[camera, summary] : found) {
        summary.camera = camera;
        cameras.push_back(summary);
    }
    // The map yields cameras by ascending number and the sort is stable, so cameras 3 and 7 with
    // 12 files each stay in that order.
    std::stable_sort(cameras.begin(), cameras.end(),
                     [](const auto &a, const auto &b) { return a.files > b.files; });
    return cameras;
}

SharedDates FileTable::groupDates(SharedDates dates) const {
    if (!dates || m_companions.isEmpty())
        return dates;
    auto grouped = std::make_shared<PhotoDates>(*dates);
    // Raw, JPEG or HEIC, video, other photos; then an XMP sidecar.
    const auto rank = [](QByteArrayView name) {
        // The enum's own order serves as the rank: Raw 0 to OtherMedia 3. None is 5, which like a
        // sidecar other than XMP is never chosen below.
        const MemberKind kind = memberKind(platform::extensionOf(name));
        if (kind != MemberKind::Sidecar)
            return static_cast<int>(kind);
        return platform::extensionOf(name).compare("xmp", Qt::CaseInsensitive) == 0 ? 4 : 5;
    };
    for (const FileRow &row : m_rows) {
        const std::span<const Companion> members = m_companions.of(row.file);
        if (members.empty())
            continue;
        // Starting from the row's own file means that a group without a usable date leaves the
        // row's date as it was.
        std::uint32_t best = row.file;
        int bestRank = 6;
        const auto consider = [&](std::uint32_t file, QByteArrayView name) {
            const media::PhotoDate &d = (*dates)[file];
            const int r = rank(name);
            // A JPEG row (1) with a dated raw file (0) takes the raw file's date; if that one has
            // an error, the JPEG keeps its own. Equal ranks go to the file considered first, the
            // row before its companions.
            if (d.error == 0 && d.source != media::DateSource::Modified && r < 5 && r < bestRank) {
                best = file;
                bestRank = r;
            }
        };
        consider(row.file, m_names->view(row.name));
        for (const Companion &c : members)
            consider(c.file, m_names->view(c.name));
        (*grouped)[row.file] = (*dates)[best];
    }
    return grouped;
}

namespace {

// Keeps integer order when signed values are compared as unsigned.
std::uint64_t orderedKey(std::int64_t v, bool descending) {
    // Flipping the sign bit puts negatives first: -1 becomes 0x7FFF…FF and 0 becomes 0x8000…00.
    // The complement reverses the order yet leaves equal keys equal, so ties are not reversed with
    // it.
    const std::uint64_t key = static_cast<std::uint64_t>(v) ^ (std::uint64_t(1) << 63);
    return descending ? ~key : key;
}

} // namespace

FileRows FileTable::sortedRows(FileOrder order, const FileFactsList *facts,
                               const PhotoDates *dates) const {
    const bool descending = isDescending(order);
    const SortKey key = sortKeyOf(order);
    if ((needsFacts(order) && !facts) || (needsDates(order) && !dates))
        return m_rows; // nothing to sort by yet
    using platform::SortItem;
    const platform::NameStore &names = *m_names;
    // Bytes of a row's name from an offset as one number, complemented for descending order so
    // that the sort itself can always ascend.
    const auto chunk = [&](std::uint32_t row, qsizetype offset) {
        const std::uint64_t c = platform::byteChunk(names.view(m_rows[row].name), offset);
        return descending ? ~c : c;
    };
    platform::SortItems items(m_rows.size());
    for (std::uint32_t i = 0; i < items.size(); ++i) {
        items[i].row = i;
        switch (key) {
        case SortKey::Name:
            // The first sixteen bytes are kept in the item; the sort gets chunk to fetch more
            // where names agree further.
            items[i].key = chunk(i, 0);
            items[i].next = chunk(i, 8);
            break;
        case SortKey::Created:
            items[i].key = orderedKey((*facts)[m_rows[i].file].created, descending);
            break;
        case SortKey::Size:
            items[i].key = orderedKey((*facts)[m_rows[i].file].size, descending);
            break;
        case SortKey::Taken:
            items[i].key = orderedKey((*dates)[m_rows[i].file].key, descending);
            break;
        }
    }
    if (key == SortKey::Name) {
        platform::sortStringsAcrossCores(items, descending, chunk, [](SortItem *, SortItem *) {});
    } else {
        platform::SortItems buffer;
        platform::radixSort(items.data(), items.data() + items.size(), buffer);
    }
    if (key == SortKey::Taken) { // photos of one moment, by name
        const auto byName = [&](const SortItem &a, const SortItem &b) {
            const QByteArrayView x = names.view(m_rows[a.row].name);
            const QByteArrayView y = names.view(m_rows[b.row].name);
            return descending ? y < x : x < y;
        };
        // Equal keys are now adjacent, so each run is sorted by itself: keys 5, 5, 9 give a run of
        // two to sort and a run of one to skip. A run holds at least its own first item, so the
        // loop always advances.
        for (auto run = items.begin(); run != items.end();) {
            const auto end = std::find_if(run, items.end(),
                                          [&](const SortItem &i) { return i.key != run->key; });
            if (end - run > 1)
                std::sort(run, end, byName);
            run = end;
        }
    }

    FileRows sorted;
    sorted.reserve(m_rows.size());
    for (const SortItem &item : items)
        sorted.push_back(m_rows[item.row]);
    return sorted;
}
