/*
 * Serves a view its lines from one of two shared sources. Each show method works inside a model
 * reset and drops the source it does not set, so at most one is held at a time.
 */
#include "app/file_list_model.h"

void FileListModel::showListing(std::shared_ptr<const platform::FileList> listing) {
    beginResetModel();
    m_table.reset();
    m_listing = std::move(listing);
    endResetModel();
}

void FileListModel::showTable(std::shared_ptr<const FileTable> table) {
    beginResetModel();
    m_listing.reset();
    m_table = std::move(table);
    endResetModel();
}

void FileListModel::showNothing() {
    beginResetModel();
    m_listing.reset();
    m_table.reset();
    endResetModel();
}

void FileListModel::tableChanged() {
    beginResetModel();
    endResetModel();
}

int FileListModel::rowCount(const QModelIndex &parent) const {
    if (parent.isValid())
        return 0;
    const qsizetype n = m_table ? m_table->size() : m_listing ? m_listing->count() : 0;
    // Qt counts rows in int; a longer source is cut at that limit instead of overflowing.
    return static_cast<int>(std::min<qsizetype>(n, std::numeric_limits<int>::max()));
}

QVariant FileListModel::data(const QModelIndex &index, int role) const {
    // With no source rowCount() is 0, so past this check one pointer is set and m_listing needs no
    // test.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return m_table ? m_table->name(index.row()) : m_listing->name(index.row());
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole: // a screen reader says what the tool tip shows
        if (m_table && m_toolTip)
            return m_toolTip(index.row());
        return {};
    default:
        return {};
    }
}
