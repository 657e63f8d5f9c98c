#include "rename/rename_plan.h"

#include "catalogue/file_table.h"

#include <algorithm>

void RenamePlan::add(QByteArrayView from, QByteArrayView to, std::uint64_t inode,
                     std::uint64_t birth) {
    m_steps.push_back({m_names->add(from), m_names->add(to), inode, birth});
}

RenamePlan planRun(const FileTable &table, const NamePattern &pattern, const FileFactsList &facts) {
    RenamePlan plan(table.names());
    platform::NameStore &names = *table.names();
    plan.folder = table.folder();
    plan.folderId = table.folderId();
    plan.generation = table.generation();
    plan.traits = table.traits();
    plan.reserve(table.size());
    std::string name;
    for (qsizetype k = 0; k < table.size(); ++k) {
        pattern.writeName(pattern.numbering().start + k, name);
        const FileRow &row = table.row(k);
        plan.add({row.name,
                  names.add(QByteArrayView(name.data(), static_cast<qsizetype>(name.size()))),
                  facts[row.file].inode, facts[row.file].birth});
    }
    return plan;
}

PlanPreview::PlanPreview(const FileTable &table, const NamePattern &pattern)
    : m_rows(table.size()) {
    if (pattern.nameLength() > kMaxNameBytes) {
        m_tooLong = true;
        return;
    }
    const bool ignoreCase = table.traits() && table.traits()->caseInsensitive;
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

PlanPreview::Block PlanPreview::block(qsizetype row) const {
    if (m_tooLong)
        return Block::TooLong;
    return std::binary_search(m_heldOutside.begin(), m_heldOutside.end(), row) ? Block::HeldOutside
                                                                               : Block::None;
}
