#pragma once

#include "catalogue/file_table.h"
#include "platform/file_list.h"

#include <QAbstractListModel>

#include <functional>
#include <memory>

// What Lista1 shows: a folder's listing or the file table, read in place.
// No object per line; names are decoded when a line is drawn.
class FileListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using ToolTip = std::function<QString(qsizetype row)>;

    explicit FileListModel(QObject *parent = nullptr) : QAbstractListModel(parent) {}

    void showListing(std::shared_ptr<const platform::FileList> listing);
    void showTable(std::shared_ptr<const FileTable> table);
    void showNothing();
    // The table changed in place (names after a run, a new order).
    void tableChanged();
    // Tool tips for the table's lines, also their accessible descriptions;
    // none while it is not set.
    void setToolTip(ToolTip toolTip) { m_toolTip = std::move(toolTip); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    std::shared_ptr<const platform::FileList> m_listing;
    std::shared_ptr<const FileTable> m_table;
    ToolTip m_toolTip;
};
