#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace platform {

// The files of one folder that match a pattern, in a stable order: names
// compared without regard to letter case, ties by character code. Lists
// regular files only (links to them included); never folders, hidden names
// (a leading ".") or system entries (sockets, FIFOs, devices, dangling links).
//
// Patterns: "*.*" lists every file; "*." + ext lists the files whose
// extension (the text after the last ".") equals ext without regard to case;
// "*." alone lists the files with an empty extension.
class FileList {
public:
    void setFolder(const QString &folder) { m_folder = folder; }
    const QString &folder() const { return m_folder; }
    void setPattern(const QString &pattern) { m_pattern = pattern; }
    const QString &pattern() const { return m_pattern; }

    // Reads the folder again. False when it cannot be read; the list is then
    // empty and lastError() holds the errno.
    bool refresh();
    int lastError() const { return m_error; }

    qsizetype count() const { return static_cast<qsizetype>(m_entries.size()); }
    const QString &name(qsizetype i) const { return m_entries[static_cast<size_t>(i)].text; }
    const QByteArray &nativeName(qsizetype i) const {
        return m_entries[static_cast<size_t>(i)].native;
    }

private:
    struct Entry {
        QByteArray native;
        QString text;
    };
    QString m_folder;
    QString m_pattern = QStringLiteral("*.*");
    std::vector<Entry> m_entries;
    int m_error = 0;
};

} // namespace platform
