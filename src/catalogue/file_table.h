#pragma once

#include "platform/file_list.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <vector>

// One file of the chosen type. The name keeps its native bytes for the file
// operations; created and size are kept as values, converted once, so that a
// sort never parses text.
struct FileRow {
    QByteArray nativeName;
    QString name;
    std::int64_t created = 0; // seconds since 1970-01-01 UTC
    std::int64_t size = 0;
};

// The working list: the files of the chosen type in display order. It has no
// fixed capacity.
class FileTable {
public:
    // Clears the table and takes every file that list holds, with its
    // creation time and size read from the folder the list looks at.
    void fill(const platform::FileList &list);
    void clear() { m_rows.clear(); }

    std::vector<FileRow> &rows() { return m_rows; }
    const std::vector<FileRow> &rows() const { return m_rows; }
    qsizetype size() const { return static_cast<qsizetype>(m_rows.size()); }

    // Stable sorts by "nombre" (character codes), "fecha" (to the second) or
    // "tamanio" (as numbers); ties keep their order in both directions. Any
    // other key leaves the table as it is.
    void sortAscending(const QString &key);
    void sortDescending(const QString &key);

private:
    std::vector<FileRow> m_rows;
};

// The creation date-time of the file at path, in UTC to the second; the zero
// date-time (30 December 1899, 00:00:00) when the file cannot be reached.
QDateTime creationDate(const QString &path);
