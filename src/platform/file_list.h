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
#include <memory>
#include <span>
#include <sys/types.h>
#include <vector>

namespace platform {

// Told of the files a listing keeps, as the folder is read: a block of
// entries at a time, while their names are at hand. A listed file is told
// by its place among the listed files in the order the folder gives them, a
// file kept apart by its place among those (alsoIds()) with kApart added.
class ListingWatcher {
public:
    static constexpr std::uint32_t kApart = std::uint32_t(1) << 31;
    struct Seen {
        NameStore::Id id;
        std::uint32_t file;
    };
    virtual ~ListingWatcher() = default;
    // A listing starts; about `expected` entries are to come.
    virtual void begin(size_t expected) = 0;
    virtual void seen(std::span<const Seen> files, const NameStore &names) = 0;
    // Every file told, the folder read whole: on a thread of its own where
    // there is one, while the listed files are put in order.
    virtual void listed() = 0;
};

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
    // none: no file apart. Kept until set again. With a watcher, every file
    // listed or kept apart is told to it as the folder is read, while its
    // name is at hand.
    void setAlsoTypes(const QList<QByteArray> &extensionKeys,
                      std::shared_ptr<ListingWatcher> watcher = nullptr) {
        m_alsoTypes = extensionKeys;
        m_watcher = std::move(watcher);
    }
    ListingWatcher *watcher() const { return m_watcher.get(); }
    QString pattern() const;
    const QByteArray &nativePattern() const { return m_pattern; }

    // Also lists the files of every subfolder, each named by its path from
    // the folder ("100CANON/IMG_0001.JPG"). Hidden folders are skipped, a
    // link to a folder is not followed, another file system mounted inside
    // is not entered, and folders deeper than kMaxDepth are left; each
    // such folder but the hidden ones and the links is told in skipped().
    void setSubfolders(bool on) { m_subfolders = on; }
    bool subfolders() const { return m_subfolders; }
    static constexpr int kMaxDepth = 32;
    // A folder of the tree left out of the listing, by its path from the
    // folder, and why: the errno of opening or reading it; EXDEV: another
    // file system; 0: deeper than kMaxDepth.
    struct Skipped {
        QByteArray folder;
        int error = 0;
    };
    const std::vector<Skipped> &skipped() const { return m_skipped; }
    // The folders the listing read, the folder itself included.
    qsizetype foldersRead() const { return m_foldersRead; }
    // Whether a subfolder of a folder listed alone holds a file of one of
    // these types (extension keys), as a listing of its tree would list
    // it; read until one is found. The listing must have noted its folders.
    void setNotesSubfolders(bool on) { m_notesSubfolders = on; }
    bool subfoldersHold(const QList<QByteArray> &extensionKeys, Work *work = nullptr) const;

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
    // By listed file, with a watcher: the number it was told by (its place
    // among the listed files in the order the folder gave them).
    std::span<const std::uint32_t> arrivals() const {
        return {m_arrivals.data(), m_arrivals.size()};
    }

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
    std::shared_ptr<ListingWatcher> m_watcher;
    std::vector<std::uint32_t, LargeAllocator<std::uint32_t>> m_arrivals;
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
    bool m_subfolders = false;
    bool m_notesSubfolders = false;
    std::vector<Skipped> m_skipped;
    std::vector<QByteArray> m_subfolderNames; // listed alone: its folders, each with a "/"
    qsizetype m_foldersRead = 0;
};

} // namespace platform
