#pragma once

#include "catalogue/file_table.h"
#include "platform/file_list.h"
#include "platform/huge_pages.h"
#include "platform/name_store.h"
#include "platform/native_names.h"
#include "rename/naming.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// One file of a run: the name it has and the name it is to get, and what
// tells the file apart as listed, by which a journal finds it again
// whatever happened: its inode and birth time, and, where those do not last
// (a card mounted again), its size and modification time.
struct PlannedStep {
    platform::NameStore::Id from = 0;
    platform::NameStore::Id to = 0;
    std::uint64_t inode = 0;
    std::uint64_t birth = 0; // nanoseconds; 0: unknown
    std::int64_t size = platform::kNoContentMark;
    std::int64_t modifiedNs = platform::kNoContentMark; // kNoContentMark: unknown
};

// What a journal knows a file by, beside its names.
struct FileMarks {
    std::uint64_t inode = 0;
    std::uint64_t birth = 0;
    std::int64_t size = platform::kNoContentMark;
    std::int64_t modifiedNs = platform::kNoContentMark;
};

// Why a file will not get its new name before the run.
enum class NameBlock : std::uint8_t { None, HeldOutside, TooLong };

// Every (old -> new) pair of one run, in the order of the list, inside one
// folder known by its path and its identity.
class RenamePlan {
public:
    QString folder;
    platform::FolderId folderId;
    // The folder's birth time (0: unknown): with folderId, another folder
    // that got the same inode number later is told apart.
    std::uint64_t folderBirth = 0;
    // The mount it was listed on (platform::folderMount; 0: unknown).
    std::uint64_t folderMount = 0;
    // What the folder's file system does, as the listing asked it.
    platform::FolderTraits traits;
    // The folder's run generation the listing was made at; none: unchecked.
    std::optional<std::uint64_t> generation;

    RenamePlan() = default;
    // A plan whose names live in names, beside those of a table.
    explicit RenamePlan(platform::SharedNames names) : m_names(std::move(names)) {}

    void add(QByteArrayView from, QByteArrayView to, std::uint64_t inode = 0,
             std::uint64_t birth = 0);
    void add(QByteArrayView from, QByteArrayView to, const FileMarks &marks);
    // A step whose names are already in the plan's store.
    void add(const PlannedStep &step) { m_steps.push_back(step); }
    const platform::SharedNames &names() const { return m_names; }
    qsizetype size() const { return static_cast<qsizetype>(m_steps.size()); }
    bool isEmpty() const { return m_steps.empty(); }
    const PlannedStep &step(qsizetype i) const { return m_steps[static_cast<size_t>(i)]; }
    QByteArrayView from(qsizetype i) const { return m_names->view(step(i).from); }
    QByteArrayView to(qsizetype i) const { return m_names->view(step(i).to); }
    FileMarks marks(qsizetype i) const {
        const PlannedStep &s = step(i);
        return {s.inode, s.birth, s.size, s.modifiedNs};
    }
    // Files that go together (a photo and its companions) are renamed whole
    // or not at all: groupOf[step] is the step standing for step's group.
    // None: every step alone.
    void setGroups(std::vector<std::uint32_t> groupOf) { m_groupOf = std::move(groupOf); }
    bool hasGroups() const { return !m_groupOf.empty(); }
    qsizetype groupOf(qsizetype step) const {
        return m_groupOf.empty() ? step : m_groupOf[static_cast<size_t>(step)];
    }
    // A group the plan leaves as it is before any rename: `step`'s new name
    // is held by `holder`, a file that is not the run's, or is too long.
    struct LeftGroup {
        qsizetype group = 0; // its standing step
        qsizetype step = 0;
        NameBlock why = NameBlock::None;
        QByteArray holder;
    };
    // Sorted by group.
    void setLeftGroups(std::vector<LeftGroup> left) { m_left = std::move(left); }
    const std::vector<LeftGroup> &leftGroups() const { return m_left; }
    // The left group step is of; null when it is not left.
    const LeftGroup *leftGroupOf(qsizetype step) const;
    // A plan of no steps for the same folder, as this one knows it.
    RenamePlan emptyLike() const;
    void reserve(qsizetype n) { m_steps.reserve(static_cast<size_t>(n)); }

private:
    std::shared_ptr<platform::NameStore> m_names = std::make_shared<platform::NameStore>();
    std::vector<PlannedStep, platform::LargeAllocator<PlannedStep>> m_steps;
    std::vector<std::uint32_t> m_groupOf;
    std::vector<LeftGroup> m_left;
};

// The folders a plan's names lie in, each once, in the order of their paths:
// "" for the plan's folder itself, "a/b/" for one below it (a run over a
// folder's tree).
std::vector<QByteArray> planFolders(const RenamePlan &plan);

// The plan of a run over the table: row k gets the pattern's k-th name. The
// facts of the table's files give each step the identity of its file. The
// plan keeps its names in the table's store: the old ones are there already,
// and the new ones are there for the rows after the run. Step k is row k;
// the rows' companions follow, row after row, each a step of its row's
// group, and a group one of whose new names is held or too long is left.
RenamePlan planRun(const FileTable &table, const NamePattern &pattern, const FileFactsList &facts);

// A file's date as its name shows it: a photo's as its camera wrote it, a
// modification time or a movie's (an instant) in local time.
NameDate nameDateOf(const media::PhotoDate &date);

// The names of a run over the table's rows: with date fields in the base
// name, each row's from its date (the table's dates, read beforehand; its
// group's date for a photo with companions), else its modification time.
NamePattern namePatternFor(const NamingOptions &options, std::int64_t start,
                           const FileTable &table);

// Finds a name among many without an object per name: an open-addressing
// table of indexes into the caller's list of names. Each slot keeps part of
// the name's hash beside the index, so a probe reads a name only when it is
// very likely the one looked for.
class NameIndex {
public:
    // ignoreCase: names are found as a folder that ignores letter case finds
    // them (platform::sameIgnoringCase).
    template <class NameOf>
    void build(qsizetype count, const NameOf &nameOf, bool ignoreCase = false) {
        m_ignoreCase = ignoreCase;
        size_t capacity = 16;
        while (capacity < static_cast<size_t>(count) * 2)
            capacity *= 2;
        m_slots.assign(capacity, kEmpty);
        for (qsizetype i = 0; i < count; ++i) {
            const std::uint64_t h = hash(nameOf(i));
            size_t at = h & (capacity - 1);
            while (m_slots[at] != kEmpty)
                at = (at + 1) & (capacity - 1);
            m_slots[at] = (h & kTagMask) | static_cast<std::uint64_t>(i);
        }
    }
    // Every index whose name is `name`, first added first.
    template <class NameOf, class Visit>
    void forEach(QByteArrayView name, const NameOf &nameOf, const Visit &visit) const {
        if (m_slots.empty())
            return;
        const size_t mask = m_slots.size() - 1;
        const std::uint64_t h = hash(name);
        for (size_t at = h & mask; m_slots[at] != kEmpty; at = (at + 1) & mask) {
            const std::uint64_t slot = m_slots[at];
            const auto index = static_cast<qsizetype>(slot & ~kTagMask);
            if ((slot & kTagMask) == (h & kTagMask) && same(nameOf(index), name))
                visit(index);
        }
    }
    template <class NameOf> qsizetype find(QByteArrayView name, const NameOf &nameOf) const {
        qsizetype found = -1;
        forEach(name, nameOf, [&](qsizetype i) {
            if (found < 0)
                found = i;
        });
        return found;
    }

private:
    // The high 24 bits of a slot are the hash's; the rest is the index.
    static constexpr std::uint64_t kTagMask = 0xffffff0000000000ull;
    static constexpr std::uint64_t kEmpty = ~std::uint64_t(0);
    // Of the name's case key where case is ignored: ASCII folded on the way,
    // other names through the key itself.
    std::uint64_t hash(QByteArrayView name) const {
        if (m_ignoreCase && !platform::isAscii(name))
            return fnv(platform::caseKey(name), false);
        return fnv(name, m_ignoreCase);
    }
    static std::uint64_t fnv(QByteArrayView bytes, bool lowerAscii) {
        std::uint64_t h = 1469598103934665603ull; // FNV-1a
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            h = (h ^ (lowerAscii && b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b)) * 1099511628211ull;
        }
        return h ^ (h >> 29);
    }
    bool same(QByteArrayView a, QByteArrayView b) const {
        return m_ignoreCase ? platform::sameIgnoringCase(a, b) : a == b;
    }
    std::vector<std::uint64_t, platform::LargeAllocator<std::uint64_t>> m_slots;
    bool m_ignoreCase = false;
};

// What the user sees before a run: which files will not get their new name,
// and why, with the inputs as they stand. Where the folder ignores letter
// case, a name held in another case is held, as the run finds it.
class PlanPreview {
public:
    using Block = NameBlock;

    PlanPreview() = default;
    PlanPreview(const FileTable &table, const NamePattern &pattern);

    // Longest name a file system takes, in bytes.
    static constexpr qsizetype kMaxNameBytes = 255;

    // Why row will not get newName, the name the pattern gives it.
    Block block(qsizetype row, QByteArrayView newName) const;
    // For a row held outside, the name that holds its new one, as the
    // folder spells it (another letter case where case is ignored).
    QByteArrayView heldBy(qsizetype row) const;
    // The last row that gets its new name; -1 when none does.
    qsizetype lastRenamed() const { return m_lastRenamed; }
    qsizetype blocked() const { return tooLongCount() + heldOutsideCount(); }
    qsizetype tooLongCount() const { return m_tooLong ? m_rows : m_tooLongRows; }
    qsizetype heldOutsideCount() const { return static_cast<qsizetype>(m_heldOutside.size()); }
    // Every name is too long.
    bool tooLong() const { return m_tooLong; }

private:
    qsizetype m_rows = 0;
    qsizetype m_lastRenamed = -1;
    bool m_tooLong = false;
    // Files that keep their own extensions: some names are too long, not all.
    bool m_someTooLong = false;
    qsizetype m_tooLongRows = 0;
    std::vector<qsizetype> m_heldOutside; // sorted rows
    std::vector<QByteArray> m_holders;    // heldBy() of each
};

// The groups (a row and its companions) a run will leave whole, and the rows
// left for a name such a group keeps, with the inputs as they stand: what
// planRun decides, found from the names outside the run, each read as the
// new name it may be, so no new name is made for every file.
class GroupPreview {
public:
    struct Left {
        qsizetype row = 0;
        // Which file of the group cannot get its new name: the row's own
        // (-1) or its companion `member`.
        qsizetype member = -1;
        NameBlock why = NameBlock::None;
        QByteArray holder; // the name that holds it, as the folder spells it
    };

    GroupPreview() = default;
    GroupPreview(const FileTable &table, const NamePattern &pattern, const PlanPreview &rows);

    // Why row's group is left; null when it is not.
    const Left *leftOf(qsizetype row) const;
    // Groups with companions left whole, and rows alone left for their sake.
    qsizetype groups() const { return m_groups; }
    // Of those groups, the ones whose row will not get its own new name,
    // which PlanPreview counts already.
    qsizetype groupsBlockedAsRows() const { return m_blockedAsRows; }
    qsizetype rowsAlone() const { return static_cast<qsizetype>(m_left.size()) - m_groups; }
    // The companions that follow their rows in the run.
    qsizetype following() const { return m_following; }

private:
    std::vector<Left> m_left; // sorted by row
    qsizetype m_groups = 0;
    qsizetype m_blockedAsRows = 0;
    qsizetype m_following = 0;
};
