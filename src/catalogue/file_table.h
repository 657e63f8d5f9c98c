#pragma once

#include "catalogue/companions.h"
#include "media/photo_date.h"
#include "platform/file_list.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// What a step needs to know of a file beyond its name: read with one statx
// a file, after the list is shown, since the default order and the list
// itself need none of it.
struct FileFacts {
    std::int64_t size = 0;
    // Birth time in UTC, to the second; the modification time where the file
    // system keeps no birth time, the zero date-time where the file is gone.
    std::int64_t created = platform::kZeroDateTime;
    // Tell the file apart from another that later takes its name, or its
    // inode number; a symbolic link's own, as it is renamed as itself.
    std::uint64_t inode = 0;
    std::uint64_t birth = 0; // nanoseconds; 0 where the file system keeps none
    // A regular file's modification time in nanoseconds, which with its size
    // knows the file again after a re-mount; platform::kNoContentMark for a
    // symbolic link, whose size above is its target's.
    std::int64_t modifiedNs = platform::kNoContentMark;
};
using FileFactsList = std::vector<FileFacts, platform::LargeAllocator<FileFacts>>;
using SharedFacts = std::shared_ptr<const FileFactsList>;

// The dates the photos were taken, read only for an order by them.
using PhotoDates = std::vector<media::PhotoDate, platform::LargeAllocator<media::PhotoDate>>;
using SharedDates = std::shared_ptr<const PhotoDates>;

// One file of the chosen type: its name, which lives once in the listing's
// name store, and which file of the listing it is (where its facts are).
struct FileRow {
    platform::NameStore::Id name = 0;
    std::uint32_t file = 0;
};

using FileRows = std::vector<FileRow, platform::LargeAllocator<FileRow>>;

// The orders of the list, as the window offers them: each key ascending,
// then descending.
enum class FileOrder : std::uint8_t {
    NameAscending,
    NameDescending,
    CreatedAscending,
    CreatedDescending,
    SizeAscending,
    SizeDescending,
    TakenAscending, // the date the photo was taken
    TakenDescending,
};
enum class SortKey : std::uint8_t { Name, Created, Size, Taken };
constexpr SortKey sortKeyOf(FileOrder order) {
    return static_cast<SortKey>(static_cast<int>(order) / 2);
}
constexpr bool isDescending(FileOrder order) {
    return static_cast<int>(order) % 2 == 1;
}
constexpr FileOrder fileOrder(SortKey key, bool descending) {
    return static_cast<FileOrder>(static_cast<int>(key) * 2 + (descending ? 1 : 0));
}
// Whether the order goes by facts that are read after the list is shown.
constexpr bool needsFacts(FileOrder order) {
    return sortKeyOf(order) == SortKey::Created || sortKeyOf(order) == SortKey::Size;
}
// Whether it goes by the dates inside the photos.
constexpr bool needsDates(FileOrder order) {
    return sortKeyOf(order) == SortKey::Taken;
}

// The facts of every file a listing holds, in its order, read from its folder
// on as many threads as there are cores; null when work asked to stop. The
// listing is only read, so the window may show it meanwhile.
SharedFacts readFileFacts(const platform::FileList &list, platform::Work *work = nullptr);

// The date every photo or video of a listing was taken, in its order, read on
// several threads (the modification time of a file without one); null when
// work asked to stop.
SharedDates readFileDates(const platform::FileList &list, platform::Work *work = nullptr);

// How far the user moved each camera's clock: seconds by camera number
// (media::cameraName); a camera not named keeps its time.
using CameraShifts = std::map<std::uint16_t, std::int32_t>;

// The dates with each one's camera moved by its shift, as the orders and the
// names use them; a modification time is no camera's and stays. The same
// dates where no shift applies.
SharedDates shiftedDates(const SharedDates &dates, const CameraShifts &shifts);

// A camera among the listed files: how many it dated, and its first and
// last dates as it wrote them.
struct CameraSummary {
    std::uint16_t camera = 0;
    qsizetype files = 0;
    media::PhotoDate first, last;
};

// The working list: the files of the chosen type in display order. It has no
// fixed capacity. The names come with the listing; the facts follow when
// read (readFileFacts, then setFacts), and an order by them waits for them.
class FileTable {
public:
    // Clears the table and takes every file that list holds, in its order,
    // by name only. False when work asked to stop; the table is then empty.
    // Where the list kept possible companions apart (keepCompanions), each
    // file takes its own, and a file of the list that goes with another is
    // that one's companion, not a row.
    bool fill(const platform::FileList &list, platform::Work *work = nullptr);
    void clear();
    // Adds a row by hand, with its facts (tests, benchmarks).
    void add(QByteArrayView name, std::int64_t created = 0, std::int64_t size = 0,
             std::uint64_t inode = 0, std::uint64_t birth = 0);

    // The folder's run generation read just before the listing the table was
    // filled from (see JournalStore::generationAt); a plan made from the
    // table carries it, and a run refuses a listing another run made stale.
    // None: not read, not checked.
    const std::optional<std::uint64_t> &generation() const { return m_generation; }
    void setGeneration(std::optional<std::uint64_t> generation) { m_generation = generation; }

    qsizetype size() const { return static_cast<qsizetype>(m_rows.size()); }
    const FileRows &rows() const { return m_rows; }
    const FileRow &row(qsizetype i) const { return m_rows[static_cast<size_t>(i)]; }
    QString name(qsizetype i) const { return m_names->text(row(i).name); }
    QByteArrayView nativeName(qsizetype i) const { return m_names->view(row(i).name); }
    // The store the rows' names live in; one thread at a time may add names
    // to it while others read the names they were handed before.
    const platform::SharedNames &names() const { return m_names; }
    // The rows, for setRows, with the new name newName(row, names()) gives
    // for some: an id in the table's name store, or none to keep the name.
    // Empty when no row gets a new name. The table itself is not touched.
    template <class NewName> FileRows rowsRenamed(const NewName &newName) const {
        FileRows rows;
        for (size_t k = 0; k < m_rows.size(); ++k) {
            const std::optional<platform::NameStore::Id> id =
                newName(static_cast<qsizetype>(k), *m_names);
            if (!id)
                continue;
            if (rows.empty())
                rows = m_rows;
            rows[k].name = *id;
        }
        return rows;
    }
    void setRows(FileRows &&rows) { m_rows = std::move(rows); }

    // Where the rows were listed, and what else holds a name of their type there.
    const QString &folder() const { return m_folder; }
    platform::FolderId folderId() const { return m_folderId; }
    std::uint64_t folderBirth() const { return m_folderBirth; }
    std::uint64_t folderMount() const { return m_folderMount; }
    const platform::FolderTraits &traits() const { return m_traits; }
    const std::vector<QByteArray> &otherNames() const { return m_otherNames; }
    // Whether the rows come from the folder's whole tree: a row's name is
    // then its path from the folder, and the folders left out are told.
    bool isTree() const { return m_tree; }
    const std::vector<platform::FileList::Skipped> &skipped() const { return m_skipped; }

    // The companions of row i, which follow it under its number.
    std::span<const Companion> companions(qsizetype i) const {
        return m_companions.of(row(i).file);
    }
    qsizetype companionCount() const { return m_companions.count(); }
    // The names of files that may be companions but go with no row: a
    // companion's new name may be one of them.
    const NameIds &outsideNames() const { return m_companions.outside(); }
    // The dates with each row's file taking its group's: the first date
    // found inside its files, raw first, then JPEG or HEIC, video, XMP.
    SharedDates groupDates(SharedDates dates) const;

    void setFacts(SharedFacts facts) { m_facts = std::move(facts); }
    const SharedFacts &facts() const { return m_facts; }
    // The facts of the file of row i; the table must have them.
    const FileFacts &facts(qsizetype i) const { return (*m_facts)[row(i).file]; }

    void setDates(SharedDates dates) { m_dates = std::move(dates); }
    const SharedDates &dates() const { return m_dates; }

    // Stable sorts by name (character codes), creation time (to the second)
    // or size; ties keep their order in both directions. By the date a photo
    // was taken, ties go by name, so the result never depends on the order
    // before; descending is the exact reverse. An order by facts or dates
    // needs them: the table's own, or those given.
    void sort(FileOrder order) { m_rows = sortedRows(order); }
    // The rows in that order, the table untouched (for a sort off the window's thread).
    FileRows sortedRows(FileOrder order) const {
        return sortedRows(order, m_facts.get(), m_dates.get());
    }
    FileRows sortedRows(FileOrder order, const FileFactsList *facts,
                        const PhotoDates *dates = nullptr) const;

private:
    platform::SharedNames m_names = std::make_shared<platform::NameStore>();
    FileRows m_rows;
    SharedFacts m_facts;
    std::shared_ptr<FileFactsList> m_ownFacts; // those of rows added by hand
    SharedDates m_dates;
    QString m_folder;
    platform::FolderId m_folderId;
    std::uint64_t m_folderBirth = 0;
    std::uint64_t m_folderMount = 0;
    platform::FolderTraits m_traits;
    std::vector<QByteArray> m_otherNames;
    bool m_tree = false;
    std::vector<platform::FileList::Skipped> m_skipped;
    CompanionGroups m_companions;
    std::optional<std::uint64_t> m_generation;
};

// Every camera of the files the table lists (rows and their companions), by
// the dates read for them (unshifted, not grouped), most files first; files
// dated by their modification time are no camera's and are left out.
std::vector<CameraSummary> camerasOf(const FileTable &table, const PhotoDates &dates);
