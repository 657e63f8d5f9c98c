/*
 * Turns a table of files and a naming pattern into the steps of a rename run, and works out
 * beforehand which files cannot take their new names. namePatternFor collects each row's folder
 * and date for the pattern; planRun then writes one step per row, followed by the companions'
 * steps, and marks the groups to leave whole. PlanPreview and GroupPreview reach their verdicts
 * from the table and pattern without building steps, and GroupPreview needs a finished PlanPreview
 * of the same table and pattern. They share one rule with leftGroups: a file that keeps its name
 * holds it against whoever waits for it, so a block spreads along the chain. The lists of blocked
 * rows and groups are sorted once when built, because the lookups search them by halves.
 */
#include "rename/rename_plan.h"

#include "catalogue/file_table.h"
#include "platform/native_names.h"
#include "rename/name_helpers.h"

#include <ctime>

#include <algorithm>

// The bytes go into the plan's name store and the step keeps only their ids. Size and modification
// time stay at the step's defaults here; the overload taking FileMarks fills them in.
void RenamePlan::add(QByteArrayView from, QByteArrayView to, std::uint64_t inode,
                     std::uint64_t birth) {
    m_steps.push_back({m_names->add(from), m_names->add(to), inode, birth});
}

void RenamePlan::add(QByteArrayView from, QByteArrayView to, const FileMarks &marks) {
    m_steps.push_back({m_names->add(from), m_names->add(to), marks.inode, marks.birth, marks.size,
                       marks.modifiedNs});
}

// Copies what identifies the folder, its traits and the generation, but no steps, groups or left
// groups. The new plan is not handed this one's name store, so names have to be added to it as
// bytes, not carried over as ids.
RenamePlan RenamePlan::emptyLike() const {
    RenamePlan plan;
    plan.folder = folder;
    plan.folderId = folderId;
    plan.folderBirth = folderBirth;
    plan.folderMount = folderMount;
    plan.traits = traits;
    plan.generation = generation;
    return plan;
}

// Relies on m_left being in ascending group order, as leftGroups returns it. The pointer leads
// into m_left, so it must not be kept across a change of that list; null means the step's group is
// not left.
const RenamePlan::LeftGroup *RenamePlan::leftGroupOf(qsizetype step) const {
    if (m_left.empty())
        return nullptr;
    const qsizetype group = groupOf(step);
    const auto at = std::lower_bound(m_left.begin(), m_left.end(), group,
                                     [](const LeftGroup &l, qsizetype g) { return l.group < g; });
    return at != m_left.end() && at->group == group ? &*at : nullptr;
}

namespace {

// The groups a run must leave whole: a member's new name is held by a file
// not of the run, or too long; then every group waiting for a name one of
// them keeps. `firstCompanion[k]` is row k's first companion step.
std::vector<RenamePlan::LeftGroup> leftGroups(const RenamePlan &plan, const FileTable &table,
                                              const std::vector<std::uint32_t> &firstCompanion) {
    // Step k is row k for the first `rows` steps, and a row's number is also its group's number;
    // the companions' steps come after them. The code below uses one number for all three.
    const qsizetype n = plan.size();
    const qsizetype rows = table.size();
    const bool ignoreCase = table.traits().caseInsensitive.value_or(false);
    std::vector<QByteArrayView> outside;
    outside.reserve(table.otherNames().size() + table.outsideNames().size());
    for (const QByteArray &name : table.otherNames())
        outside.push_back(name);
    for (const platform::NameStore::Id id : table.outsideNames())
        outside.push_back(table.names()->view(id));
    const auto outsideAt = [&](qsizetype i) { return outside[static_cast<size_t>(i)]; };
    NameIndex byOutside;
    byOutside.build(static_cast<qsizetype>(outside.size()), outsideAt, ignoreCase);
    // Indexed by new name, so that a name somebody keeps leads straight to the steps waiting for
    // it.
    const auto newName = [&plan](qsizetype i) { return plan.to(i); };
    NameIndex byNew;
    byNew.build(n, newName, ignoreCase);

    // One flag per group: the first reason found stands, and each group enters `waiting` at most
    // once, which is what ends the loop below even when files wait for each other in a circle.
    std::vector<bool> kept(static_cast<size_t>(rows), false);
    std::vector<RenamePlan::LeftGroup> left;
    std::vector<qsizetype> waiting;
    const auto keep = [&](qsizetype step, NameBlock why, QByteArrayView holder) {
        const qsizetype group = plan.groupOf(step);
        if (kept[static_cast<size_t>(group)])
            return;
        // A row without companions is flagged and followed too, though it is not listed in `left`:
        // its old name may be the one that a member of a larger group waits for.
        kept[static_cast<size_t>(group)] = true;
        waiting.push_back(group);
        // A file alone fails on its own in the run, as it always did.
        if (firstCompanion[static_cast<size_t>(group)] !=
            firstCompanion[static_cast<size_t>(group) + 1])
            left.push_back({group, step, why, holder.toByteArray()});
    };
    for (qsizetype i = 0; i < n; ++i) {
        if (plan.to(i).size() > PlanPreview::kMaxNameBytes) {
            keep(i, NameBlock::TooLong, {});
            continue;
        }
        const qsizetype holder = byOutside.find(plan.to(i), outsideAt);
        if (holder >= 0)
            keep(i, NameBlock::HeldOutside, outsideAt(holder));
    }
    // Each name a kept group keeps is held for whoever waits for it.
    while (!waiting.empty()) {
        // Suppose group 0 keeps "a.jpg" and a step of group 1 was to become "a.jpg": group 1 is
        // kept with "a.jpg" as the holder, then its own old names are visited in turn. The number
        // is copied before the pop because keep() may add to `waiting` during the visit.
        const qsizetype group = waiting.back();
        waiting.pop_back();
        const auto visit = [&](qsizetype member) {
            byNew.forEach(plan.from(member), newName, [&](qsizetype w) {
                if (plan.groupOf(w) != group)
                    keep(w, NameBlock::HeldOutside, plan.from(member));
            });
        };
        visit(group);
        for (std::uint32_t c = firstCompanion[static_cast<size_t>(group)];
             c < firstCompanion[static_cast<size_t>(group) + 1]; ++c)
            visit(c);
    }
    // leftGroupOf searches by group, while the groups were found in the order of the chains.
    std::sort(left.begin(), left.end(),
              [](const auto &a, const auto &b) { return a.group < b.group; });
    return left;
}

} // namespace

// Gives the default date, 1970-01-01 00:00:00, when the date has an error or cannot be broken
// down. A file's modification time and a video's date are instants, shown in local time: 12:00 UTC
// reads 14:00 in a zone two hours ahead. Any other source is broken down as UTC, so a camera's
// 12:00 stays 12:00 in every zone.
NameDate nameDateOf(const media::PhotoDate &date) {
    if (date.error != 0)
        return {};
    // The wall clock a camera wrote is kept as if it were UTC.
    const bool instant =
        date.source == media::DateSource::Modified || date.source == media::DateSource::Video;
    const time_t secs = static_cast<time_t>(date.shownSecs);
    tm parts{};
    if (!(instant ? localtime_r(&secs, &parts) : gmtime_r(&secs, &parts)))
        return {};
    // Four digits for a year, whatever a file's time says: every name of a
    // run keeps one length.
    NameDate d;
    // tm counts years from 1900 and months from 0, so 124 and 7 become 2024 and 8. The clamp turns
    // a year such as 12024 into 9999.
    d.year = std::clamp(parts.tm_year + 1900, 0, 9999);
    d.month = parts.tm_mon + 1;
    d.day = parts.tm_mday;
    d.hour = parts.tm_hour;
    d.minute = parts.tm_min;
    d.second = parts.tm_sec;
    return d;
}

// The distinct folders the plan's old names lie in, in byte order. `last` is a view into the
// plan's names, so the plan must not change during the loop.
std::vector<QByteArray> planFolders(const RenamePlan &plan) {
    std::vector<QByteArray> folders;
    QByteArrayView last;
    for (qsizetype i = 0; i < plan.size(); ++i) {
        const QByteArrayView folder = platform::folderOfName(plan.from(i));
        // Without the test on i, a first step lying in the chosen folder itself, whose path is "",
        // would equal the still empty `last` and that folder would never be listed.
        if (i > 0 && folder == last) // most steps follow one of their folder
            continue;
        last = folder;
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder.toByteArray());
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

// A flat table without date fields needs only one run of numbers. Otherwise every row gets its
// date, its folder or both, and the pattern groups the rows by them.
NamePattern namePatternFor(const NamingOptions &options, std::int64_t start,
                           const FileTable &table) {
    const bool dated = hasDateFields(options.baseName);
    if (!dated && !table.isTree())
        return NamePattern(options, numbering(start, table.size()));
    RowNaming rows;
    if (dated) {
        // Sized for every row even when no dates have been read yet; those rows keep the default
        // date, so their names already have their final length. The dates are indexed by file, not
        // by row, hence the step through table.row(row).file.
        rows.dates.resize(static_cast<size_t>(table.size()));
        if (const SharedDates &read = table.dates())
            for (qsizetype row = 0; row < table.size(); ++row)
                rows.dates[size_t(row)] = nameDateOf((*read)[table.row(row).file]);
    }
    if (table.isTree()) {
        // Each row is named inside its own folder, the path its name begins with.
        QHash<QByteArray, std::uint32_t> folderIndex;
        rows.folderOf.resize(static_cast<size_t>(table.size()));
        for (qsizetype row = 0; row < table.size(); ++row) {
            const QByteArray folder = platform::folderOfName(table.nativeName(row)).toByteArray();
            auto it = folderIndex.constFind(folder);
            if (it == folderIndex.cend()) {
                // Folders are numbered as they first appear, the number being the list's size
                // before the push. Rows in "a/", "b/", "a/" give folders {"a/", "b/"} and folderOf
                // {0, 1, 0}.
                it = folderIndex.insert(folder, std::uint32_t(rows.folders.size()));
                rows.folders.push_back(folder);
            }
            rows.folderOf[size_t(row)] = *it;
        }
    }
    return NamePattern(options, start, rows);
}

// `pattern` must have been made for this table, and `facts` is indexed by file number. The plan
// shares the table's name store: old names are passed on as ids, and the new names are added to
// that same store although the table is const.
RenamePlan planRun(const FileTable &table, const NamePattern &pattern, const FileFactsList &facts) {
    RenamePlan plan(table.names());
    platform::NameStore &names = *table.names();
    plan.folder = table.folder();
    plan.folderId = table.folderId();
    plan.folderBirth = table.folderBirth();
    plan.folderMount = table.folderMount();
    plan.traits = table.traits();
    plan.generation = table.generation();
    plan.reserve(table.size() + table.companionCount());
    std::string name;
    const bool ownExtension = pattern.keepsExtensions();
    for (qsizetype k = 0; k < table.size(); ++k) {
        const FileRow &row = table.row(k);
        // Only a file that keeps its own extension needs its name read.
        pattern.writeName(pattern.numbering().start + k,
                          ownExtension ? names.view(row.name) : QByteArrayView(), name);
        const FileFacts &f = facts[row.file];
        // Where the modification time carries no content mark, the size is replaced by the mark as
        // well, so a step never holds a size without a time to go with it.
        plan.add({row.name,
                  names.add(QByteArrayView(name.data(), static_cast<qsizetype>(name.size()))),
                  f.inode, f.birth,
                  f.modifiedNs == platform::kNoContentMark ? platform::kNoContentMark : f.size,
                  f.modifiedNs});
    }
    // Without companions no groups are set and leftGroups is not needed: it lists only groups that
    // have companions.
    if (table.companionCount() == 0)
        return plan;
    // The companions, row after row, each under its row's number.
    std::vector<std::uint32_t> groupOf(static_cast<size_t>(table.size()));
    // One entry more than there are rows, so that row k's companions are the steps from
    // firstCompanion[k] up to, not including, firstCompanion[k + 1]. Three rows with 2, 0 and 1
    // companions give {3, 5, 5, 6}.
    std::vector<std::uint32_t> firstCompanion(static_cast<size_t>(table.size()) + 1);
    groupOf.reserve(static_cast<size_t>(table.size() + table.companionCount()));
    for (qsizetype k = 0; k < table.size(); ++k) {
        groupOf[static_cast<size_t>(k)] = static_cast<std::uint32_t>(k);
        // groupOf grows by one for each companion step added, so its size is the number of the
        // next step. Adding a step without its push_back would shift every later range.
        firstCompanion[static_cast<size_t>(k)] = static_cast<std::uint32_t>(groupOf.size());
        for (const Companion &c : table.companions(k)) {
            // This view is last used before the new name is added below, so it does not have to
            // outlast a growing store.
            const QByteArrayView old = names.view(c.name);
            pattern.writeCompanionName(pattern.numbering().start + k, stemTail(old), name);
            const FileFacts &f = facts[c.file];
            plan.add({c.name,
                      names.add(QByteArrayView(name.data(), static_cast<qsizetype>(name.size()))),
                      f.inode, f.birth,
                      f.modifiedNs == platform::kNoContentMark ? platform::kNoContentMark : f.size,
                      f.modifiedNs});
            groupOf.push_back(static_cast<std::uint32_t>(k));
        }
    }
    // Closes the last row's range.
    firstCompanion.back() = static_cast<std::uint32_t>(groupOf.size());
    // The groups have to be in place before leftGroups runs, since it asks the plan for each
    // step's group.
    plan.setGroups(std::move(groupOf));
    plan.setLeftGroups(leftGroups(plan, table, firstCompanion));
    return plan;
}

PlanPreview::PlanPreview(const FileTable &table, const NamePattern &pattern)
    : m_rows(table.size()) {
    // When even the shortest new name exceeds the limit, no row can be renamed: nothing is
    // recorded as held, and block() answers TooLong for every row.
    if (pattern.shortestNameLength() > kMaxNameBytes) {
        m_tooLong = true;
        m_lastRenamed = -1;
        return;
    }
    const bool ignoreCase = table.traits().caseInsensitive.value_or(false);
    const auto currentOf = [&table](std::int64_t row) { return table.nativeName(row); };
    // The row is read out of the name itself, so no index of all the new names has to be built for
    // the few names looked up.
    const auto rowOf = [&](QByteArrayView name) {
        return pattern.rowOf(name, m_rows, ignoreCase, currentOf);
    };
    // Where files keep their own extensions a name may be too long for some
    // types only (a base name near the limit): those files keep their names.
    m_someTooLong = pattern.nameLength() > kMaxNameBytes;
    const auto tooLong = [&](qsizetype row) {
        return m_someTooLong && pattern.nameLength(table.nativeName(row)) > kMaxNameBytes;
    };
    // Each blocked row with the name that holds its new one, as the folder
    // spells it: where case is ignored, it may differ from the new name.
    std::vector<std::pair<qsizetype, QByteArray>> pending;
    for (const QByteArray &other : table.otherNames())
        if (const auto row = rowOf(other); row >= 0)
            pending.emplace_back(row, other);
    // A row whose new name is too long keeps its present one, which blocks the row that was to get
    // it. Runs only when some names are too long.
    for (qsizetype row = 0; m_someTooLong && row < m_rows; ++row) {
        if (!tooLong(row))
            continue;
        ++m_tooLongRows;
        if (const auto waiter = rowOf(table.nativeName(row)); waiter >= 0 && waiter != row)
            pending.emplace_back(waiter, table.nativeName(row).toByteArray());
    }
    // A file that keeps its name keeps the new name of the file waiting for
    // that name: the blocked rows are few, so each is followed by parsing.
    std::vector<std::pair<qsizetype, QByteArray>> blocked;
    // With start 1, let an outside file hold "t_2.jpg". Row 1 (from 0) is blocked; if it is now
    // called "t_3.jpg", it keeps that name and blocks row 2, and so on until a kept name is one
    // that no other row waits for.
    while (!pending.empty()) {
        const qsizetype row = pending.back().first;
        QByteArray holder = std::move(pending.back().second);
        pending.pop_back();
        // Also what stops the loop when two blocked rows want each other's names: the second visit
        // to a row adds nothing. Rows that are too long were followed above and are counted apart
        // from the held ones.
        if (tooLong(row) || std::any_of(blocked.begin(), blocked.end(),
                                        [row](const auto &b) { return b.first == row; }))
            continue; // its waiter is followed already
        const auto waiter = rowOf(table.nativeName(row));
        if (waiter >= 0 && waiter != row)
            pending.emplace_back(waiter, table.nativeName(row).toByteArray());
        blocked.emplace_back(row, std::move(holder));
    }
    std::sort(blocked.begin(), blocked.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    // Two parallel lists: m_holders[i] is the name that stands in the way of row m_heldOutside[i].
    m_heldOutside.reserve(blocked.size());
    m_holders.reserve(blocked.size());
    for (auto &[row, holder] : blocked) {
        m_heldOutside.push_back(row);
        m_holders.push_back(std::move(holder));
    }
    // The last row that gets its new name.
    m_lastRenamed = m_rows - 1;
    // Of five rows with 3 and 4 blocked this ends at 2; with all of them blocked it ends at -1.
    while (m_lastRenamed >= 0 &&
           (tooLong(m_lastRenamed) ||
            std::binary_search(m_heldOutside.begin(), m_heldOutside.end(), m_lastRenamed)))
        --m_lastRenamed;
}

// Empty when the row is not held by another file, which includes rows whose names are too long.
// The view points into m_holders and is valid only as long as the preview.
QByteArrayView PlanPreview::heldBy(qsizetype row) const {
    const auto at = std::lower_bound(m_heldOutside.begin(), m_heldOutside.end(), row);
    if (at == m_heldOutside.end() || *at != row)
        return {};
    return m_holders[static_cast<size_t>(at - m_heldOutside.begin())];
}

// `newName` is only measured; whether the name is held is decided by the row alone, so the caller
// must pass the two that belong together. Being too long takes precedence over being held.
PlanPreview::Block PlanPreview::block(qsizetype row, QByteArrayView newName) const {
    if (m_tooLong || (m_someTooLong && newName.size() > kMaxNameBytes))
        return Block::TooLong;
    return std::binary_search(m_heldOutside.begin(), m_heldOutside.end(), row) ? Block::HeldOutside
                                                                               : Block::None;
}

// Comes to its groups as leftGroups does, but by parsing names with the pattern rather than
// indexing a finished plan.
GroupPreview::GroupPreview(const FileTable &table, const NamePattern &pattern,
                           const PlanPreview &rows) {
    // Starts from all companions; those of the groups left behind are taken off at the end.
    m_following = table.companionCount();
    if (table.companionCount() == 0)
        return;
    const qsizetype n = table.size();
    const bool ignoreCase = table.traits().caseInsensitive.value_or(false);
    const platform::NameStore &names = *table.names();
    const std::int64_t start = pattern.numbering().start;
    const auto same = [ignoreCase](QByteArrayView a, QByteArrayView b) {
        return ignoreCase ? platform::sameIgnoringCase(a, b) : a == b;
    };
    std::vector<bool> kept(static_cast<size_t>(n), false);
    std::vector<qsizetype> waiting;
    // `member` is the companion's place in table.companions(row), or -1 for the row's own file.
    // Rows without companions are listed here too, and the count at the end passes over them.
    const auto keep = [&](qsizetype row, qsizetype member, NameBlock why, QByteArrayView holder) {
        if (kept[static_cast<size_t>(row)])
            return;
        kept[static_cast<size_t>(row)] = true;
        waiting.push_back(row);
        m_left.push_back({row, member, why, holder.toByteArray()});
    };
    // The companion whose new name `name` is, keeping its group.
    const auto keepCompanionNamed = [&](QByteArrayView name, NameBlock why) {
        // The number in the name picks the only row that could be meant; its companions' new names
        // are then compared whole, since the same number may be followed by a tail that none of
        // them has.
        const std::int64_t row = pattern.numberedRowOf(name, n, ignoreCase);
        if (row < 0)
            return;
        const std::span<const Companion> members = table.companions(row);
        for (size_t c = 0; c < members.size(); ++c)
            if (same(name,
                     pattern.companionName(start + row, stemTail(names.view(members[c].name)))))
                return keep(row, static_cast<qsizetype>(c), why, name);
    };
    for (const QByteArray &other : table.otherNames())
        keepCompanionNamed(other, NameBlock::HeldOutside);
    for (const platform::NameStore::Id id : table.outsideNames())
        keepCompanionNamed(names.view(id), NameBlock::HeldOutside);
    // A row that will not get its own name keeps its companions back.
    for (qsizetype row = 0; rows.blocked() > 0 && row < n; ++row) {
        if (table.companions(row).empty())
            continue;
        const QByteArray newName = pattern.nameAt(row, table.nativeName(row));
        if (const NameBlock why = rows.block(row, newName); why != NameBlock::None) {
            // Counted before keep() sets the flag, so a row whose group an outside name has
            // already kept back is not counted here.
            m_blockedAsRows += kept[static_cast<size_t>(row)] ? 0 : 1;
            keep(row, -1, why, why == NameBlock::HeldOutside ? rows.heldBy(row) : QByteArrayView());
        }
    }
    // Tails are a few bytes: only a base name near the limit makes one too long.
    if (pattern.companionNameLength(16) > PlanPreview::kMaxNameBytes)
        for (qsizetype row = 0; row < n; ++row) {
            const std::span<const Companion> members = table.companions(row);
            for (size_t c = 0; c < members.size(); ++c)
                if (pattern.companionNameLength(stemTail(names.view(members[c].name)).size()) >
                    PlanPreview::kMaxNameBytes)
                    keep(row, static_cast<qsizetype>(c), NameBlock::TooLong, {});
        }
    // Each name a kept group keeps is held for whoever waits for it.
    const auto currentOf = [&table](std::int64_t row) { return table.nativeName(row); };
    // A kept name may be awaited by a row or by a companion, so both are looked up. When the one
    // waiting is in a group already kept, keep() returns at once and the chain ends there.
    const auto heldFor = [&](QByteArrayView name) {
        if (const std::int64_t w = pattern.rowOf(name, n, ignoreCase, currentOf); w >= 0)
            keep(w, -1, NameBlock::HeldOutside, name);
        keepCompanionNamed(name, NameBlock::HeldOutside);
    };
    while (!waiting.empty()) {
        const qsizetype row = waiting.back();
        waiting.pop_back();
        heldFor(table.nativeName(row));
        for (const Companion &c : table.companions(row))
            heldFor(names.view(c.name));
    }
    // The order leftOf needs; each row occurs at most once because keep() lets it in only once.
    std::sort(m_left.begin(), m_left.end(),
              [](const Left &a, const Left &b) { return a.row < b.row; });
    for (const Left &l : m_left)
        if (!table.companions(l.row).empty()) {
            // With 10 companions in the table and one kept group of 2, m_groups is 1 and
            // m_following 8.
            ++m_groups;
            m_following -= static_cast<qsizetype>(table.companions(l.row).size());
        }
}

// Null when the row's group goes ahead. The pointer leads into m_left and is valid only as long as
// the preview.
const GroupPreview::Left *GroupPreview::leftOf(qsizetype row) const {
    const auto at = std::lower_bound(m_left.begin(), m_left.end(), row,
                                     [](const Left &l, qsizetype r) { return l.row < r; });
    return at != m_left.end() && at->row == row ? &*at : nullptr;
}
