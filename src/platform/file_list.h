#pragma once

#include "platform/file_ops.h"
#include "platform/file_system.h"
#include "platform/huge_pages.h"
#include "platform/name_store.h"
#include "platform/work.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <span>
#include <sys/types.h>
#include <vector>

namespace platform {

// The files of one folder that match a pattern, in a stable order: names
// compared without regard to letter case, ties by character code. Lists
// regular files only (links to them included); never folders, hidden names
// (a leading ".") or system entries (sockets, FIFOs, devices, dangling links).
//
// Patterns: "*.*" lists every file; "*." + ext lists the files whose
// extension (the text after the last ".") equals ext without regard to case;
// "*." alone lists the files with an empty extension. A pattern given as
// bytes may hold an extension that is not valid UTF-8. Several types at
// once are given as their extension keys (setTypes), in place of a pattern.
class FileList {
public:
    void setFolder(const QString &folder) { m_folder = folder; }
    const QString &folder() const { return m_folder; }
    void setPattern(const QString &pattern);
    void setPattern(const QByteArray &nativePattern);
    void setPattern(const char *pattern) { setPattern(QByteArray(pattern)); }
    // Lists the files whose extension, in any letter case, is one of these
    // (each as "*." + key would list them); none: no file. A pattern set
    // later replaces them.
    void setTypes(const QList<QByteArray> &extensionKeys);
    const QList<QByteArray> &types() const { return m_wantedTypes; }
    // Also keeps, apart, the files of these types the pattern or the types
    // above do not list, in no order (the companions a photo may have);
    // none: no file apart. Kept until set again. With `key`, every file
    // listed or kept apart also gets key(its name), worked out as the name
    // is read, while it is at hand (fileKeys()).
    using NameKey = std::uint64_t (*)(QByteArrayView name);
    void setAlsoTypes(const QList<QByteArray> &extensionKeys, NameKey key = nullptr) {
        m_alsoTypes = extensionKeys;
        m_keyOf = key;
    }
    QString pattern() const;
    const QByteArray &nativePattern() const { return m_pattern; }

    // How the names are ordered: without regard to letter case (ties by
    // character code), or by character code alone, the order of a table of
    // files by name.
    enum class Order { CaseInsensitive, CharacterCode };

    // Reads the folder again. False when it cannot be read, or when work asked
    // to stop (ECANCELED); the list is then empty and lastError() holds the errno.
    bool refresh(Work *work = nullptr, Order order = Order::CaseInsensitive);
    int lastError() const { return m_error; }
    FolderId folderId() const { return m_folderId; }
    std::uint64_t folderBirth() const { return m_folderBirth; }
    std::uint64_t folderMount() const { return m_folderMount; }
    const FolderTraits &traits() const { return m_traits; }
    // The calls that ask it: the system's unless set (a test plays another
    // file system).
    void setFileOps(FileOps *ops) { m_ops = ops; }

    qsizetype count() const { return static_cast<qsizetype>(m_entries.size()); }
    QString name(qsizetype i) const { return m_names->text(id(i)); }
    QByteArrayView nativeName(qsizetype i) const { return m_names->view(id(i)); }
    NameStore::Id id(qsizetype i) const { return m_entries[static_cast<size_t>(i)]; }
    std::span<const NameStore::Id> ids() const { return {m_entries.data(), m_entries.size()}; }
    const SharedNames &names() const { return m_names; }

    // The files kept apart (setAlsoTypes): their names are in names() too.
    qsizetype alsoCount() const { return static_cast<qsizetype>(m_also.size()); }
    NameStore::Id alsoId(qsizetype i) const { return m_also[static_cast<size_t>(i)]; }
    std::span<const NameStore::Id> alsoIds() const { return {m_also.data(), m_also.size()}; }
    QByteArrayView alsoName(qsizetype i) const { return m_names->view(alsoId(i)); }
    // Every file, those listed then those apart: file i's name.
    qsizetype fileCount() const { return count() + alsoCount(); }
    QByteArrayView fileName(qsizetype i) const {
        return i < count() ? nativeName(i) : alsoName(i - count());
    }
    // By file, as fileName(): the keys asked for with setAlsoTypes; empty
    // when none was.
    std::span<const std::uint64_t> fileKeys() const { return {m_keys.data(), m_keys.size()}; }

    // The extensions of the listed files in lower case (the type each file
    // is of), in the order first met in the listing.
    QList<QByteArray> typesInOrder() const;

    // Entries the listing passes over (folders, system entries) whose names
    // match the pattern: a rename cannot take those names either.
    const std::vector<QByteArray> &otherNames() const { return m_otherNames; }

private:
    QString m_folder;
    QByteArray m_pattern = "*.*";
    QList<QByteArray> m_wantedTypes; // several types in place of the pattern
    bool m_byTypes = false;
    QList<QByteArray> m_alsoTypes;
    NameKey m_keyOf = nullptr;
    std::vector<std::uint64_t, LargeAllocator<std::uint64_t>> m_keys;
    std::vector<NameStore::Id, LargeAllocator<NameStore::Id>> m_also;
    SharedNames m_names = std::make_shared<NameStore>();
    std::vector<NameStore::Id, LargeAllocator<NameStore::Id>> m_entries;
    std::vector<std::uint32_t, LargeAllocator<std::uint32_t>> m_types; // index in m_typeKeys
    std::vector<QByteArray> m_typeKeys;
    std::vector<QByteArray> m_otherNames;
    FolderId m_folderId;
    std::uint64_t m_folderBirth = 0;
    std::uint64_t m_folderMount = 0;
    FolderTraits m_traits;
    FileOps *m_ops = nullptr;
    int m_error = 0;
};

} // namespace platform
