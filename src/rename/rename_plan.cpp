#include "rename/rename_plan.h"

#include "catalogue/file_table.h"

#include <algorithm>

void RenamePlan::add(QByteArrayView from, QByteArrayView to, std::uint64_t inode,
                     std::uint64_t birth) {
    m_steps.push_back({m_names->add(from), m_names->add(to), inode, birth});
}

void RenamePlan::add(QByteArrayView from, QByteArrayView to, const FileMarks &marks) {
    m_steps.push_back({m_names->add(from), m_names->add(to), marks.inode, marks.birth, marks.size,
                       marks.modifiedNs});
}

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

RenamePlan planRun(const FileTable &table, const NamePattern &pattern, const FileFactsList &facts) {
    RenamePlan plan(table.names());
    platform::NameStore &names = *table.names();
    plan.folder = table.folder();
    plan.folderId = table.folderId();
    plan.folderBirth = table.folderBirth();
    plan.folderMount = table.folderMount();
    plan.traits = table.traits();
    plan.generation = table.generation();
    plan.reserve(table.size());
    std::string name;
    for (qsizetype k = 0; k < table.size(); ++k) {
        pattern.writeName(pattern.numbering().start + k, name);
        const FileRow &row = table.row(k);
        const FileFacts &f = facts[row.file];
        plan.add({row.name,
                  names.add(QByteArrayView(name.data(), static_cast<qsizetype>(name.size()))),
                  f.inode, f.birth,
                  f.modifiedNs == platform::kNoContentMark ? platform::kNoContentMark : f.size,
                  f.modifiedNs});
    }
    return plan;
}

PlanPreview::PlanPreview(const FileTable &table, const NamePattern &pattern)
    : m_rows(table.size()) {
    if (pattern.nameLength() > kMaxNameBytes) {
        m_tooLong = true;
        return;
    }
    const bool ignoreCase = table.traits().caseInsensitive.value_or(false);
    std::vector<qsizetype> pending;
    for (const QByteArray &other : table.otherNames())
        if (const auto row = pattern.rowOf(other, m_rows, ignoreCase); row >= 0)
            pending.push_back(row);
    // A file that keeps its name keeps the new name of the file waiting for
    // that name: the blocked rows are few, so each is followed by parsing.
    std::vector<qsizetype> blocked;
    while (!pending.empty()) {
        const qsizetype row = pending.back();
        pending.pop_back();
        if (std::find(blocked.begin(), blocked.end(), row) != blocked.end())
            continue;
        blocked.push_back(row);
        const auto waiter = pattern.rowOf(table.nativeName(row), m_rows, ignoreCase);
        if (waiter >= 0 && waiter != row)
            pending.push_back(waiter);
    }
    std::sort(blocked.begin(), blocked.end());
    m_heldOutside = std::move(blocked);
}

qsizetype PlanPreview::lastRenamed() const {
    if (m_tooLong)
        return -1;
    // Blocked rows at the end of the table are the last of the sorted ones.
    qsizetype row = m_rows - 1;
    for (auto it = m_heldOutside.rbegin(); it != m_heldOutside.rend() && *it == row; ++it)
        --row;
    return row;
}

PlanPreview::Block PlanPreview::block(qsizetype row) const {
    if (m_tooLong)
        return Block::TooLong;
    return std::binary_search(m_heldOutside.begin(), m_heldOutside.end(), row) ? Block::HeldOutside
                                                                               : Block::None;
}
