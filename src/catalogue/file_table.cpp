#include "catalogue/file_table.h"

#include "platform/file_system.h"

#include <algorithm>
#include <fcntl.h>

void FileTable::fill(const platform::FileList &list)
{
    m_rows.clear();
    m_rows.reserve(static_cast<size_t>(list.count()));
    const platform::FolderHandle folder(list.folder());
    for (qsizetype i = 0; i < list.count(); ++i) {
        FileRow row{list.nativeName(i), list.name(i), platform::kZeroDateTime, 0};
        // A file that vanished since the listing stays in the table with the
        // zero date; its rename will say that it no longer exists.
        if (folder.isOpen()) {
            if (const auto facts = platform::fileFacts(folder.fd(), row.nativeName.constData())) {
                row.created = facts->createdSecs;
                row.size = facts->size;
            }
        }
        m_rows.push_back(std::move(row));
    }
}

namespace {

template <class Compare> void sortRows(std::vector<FileRow> &rows, const QString &key, Compare cmp)
{
    if (key == QLatin1String("nombre"))
        std::stable_sort(rows.begin(), rows.end(), [&](const FileRow &a, const FileRow &b) {
            return cmp(a.nativeName, b.nativeName);
        });
    else if (key == QLatin1String("fecha"))
        std::stable_sort(rows.begin(), rows.end(),
                         [&](const FileRow &a, const FileRow &b) { return cmp(a.created, b.created); });
    else if (key == QLatin1String("tamanio"))
        std::stable_sort(rows.begin(), rows.end(),
                         [&](const FileRow &a, const FileRow &b) { return cmp(a.size, b.size); });
}

} // namespace

// Names compare as native bytes: for UTF-8 that is the order of character codes.
void FileTable::sortAscending(const QString &key) { sortRows(m_rows, key, std::less<>()); }

void FileTable::sortDescending(const QString &key) { sortRows(m_rows, key, std::greater<>()); }

QDateTime creationDate(const QString &path)
{
    const auto facts = platform::fileFacts(AT_FDCWD, platform::encodePath(path).constData());
    return QDateTime::fromSecsSinceEpoch(facts ? facts->createdSecs : platform::kZeroDateTime,
                                         Qt::UTC);
}
