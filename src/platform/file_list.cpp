#include "platform/file_list.h"

#include "platform/file_system.h"
#include "platform/native_names.h"
#include "platform/radix_sort.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unordered_map>

namespace platform {

namespace {

class PatternMatcher {
public:
    explicit PatternMatcher(const QByteArray &pattern) {
        if (pattern == "*.*" || pattern == "*") {
            m_all = true;
        } else if (pattern.startsWith("*.")) {
            m_key = extensionKey(QByteArrayView(pattern).sliced(2));
            m_keyIsAscii = isAscii(m_key);
        } else {
            m_exact = extensionKey(pattern);
        }
    }
    bool matches(QByteArrayView name) const {
        if (m_all)
            return true;
        if (!m_exact.isNull()) // one name, in any letter case
            return extensionKey(name) == m_exact;
        const QByteArrayView ext = extensionOf(name);
        if (isAscii(ext)) // the common case: no conversion, no allocation
            return m_keyIsAscii && ext.size() == m_key.size() &&
                   std::equal(ext.begin(), ext.end(), m_key.begin(), [](char a, char b) {
                       return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
                   });
        return extensionKey(ext) == m_key;
    }

private:
    bool m_all = false;
    bool m_keyIsAscii = true;
    QByteArray m_key;
    QByteArray m_exact;
};

enum class EntryKind { File, Other, Gone };

EntryKind kindOf(int dirFd, const dirent *e) {
    if (e->d_type == DT_REG)
        return EntryKind::File;
    if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN)
        return EntryKind::Other;
    struct stat st {};
    if (::fstatat(dirFd, e->d_name, &st, 0) == 0)
        return S_ISREG(st.st_mode) ? EntryKind::File : EntryKind::Other;
    // A dangling link still holds its name.
    return ::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? EntryKind::Other
                                                                      : EntryKind::Gone;
}

std::uint64_t foldAscii(std::uint64_t chunk) {
    std::uint64_t out = 0;
    for (int shift = 56; shift >= 0; shift -= 8) {
        std::uint64_t b = (chunk >> shift) & 0xff;
        if (b >= 'A' && b <= 'Z')
            b += 'a' - 'A';
        out |= b << shift;
    }
    return out;
}

} // namespace

void FileList::setPattern(const QString &pattern) {
    m_pattern = encodePath(pattern);
}

void FileList::setPattern(const QByteArray &nativePattern) {
    m_pattern = nativePattern;
}

QString FileList::pattern() const {
    return decodeName(m_pattern);
}

bool FileList::refresh(Work *work) {
    m_entries.clear();
    m_otherNames.clear();
    m_names = std::make_shared<NameStore>();
    m_folderId = {};
    m_error = 0;
    DIR *dir = ::opendir(encodePath(m_folder).constData());
    if (!dir) {
        m_error = errno;
        return false;
    }
    const int dirFd = ::dirfd(dir);
    struct stat self {};
    if (::fstat(dirFd, &self) == 0)
        m_folderId = {self.st_dev, self.st_ino};
    const PatternMatcher matcher(m_pattern);
    std::vector<NameStore::Id> found;
    std::unordered_map<std::uint32_t, QByteArray> folded; // only names beyond ASCII
    for (std::uint32_t seen = 0;; ++seen) {
        if ((seen & 1023) == 0 && work) {
            if (work->stopRequested()) {
                m_error = ECANCELED;
                break;
            }
            work->setDone(seen);
        }
        errno = 0; // readdir says an error only through errno
        const dirent *e = ::readdir(dir);
        if (!e) {
            m_error = errno;
            break;
        }
        const QByteArrayView name(e->d_name, static_cast<qsizetype>(std::strlen(e->d_name)));
        if (name.startsWith('.') || !matcher.matches(name))
            continue;
        switch (kindOf(dirFd, e)) {
        case EntryKind::File:
            if (!isAscii(name))
                folded.emplace(static_cast<std::uint32_t>(found.size()), foldedForSort(name));
            found.push_back(m_names->add(name));
            break;
        case EntryKind::Other:
            m_otherNames.push_back(name.toByteArray());
            break;
        case EntryKind::Gone:
            break;
        }
    }
    ::closedir(dir);
    if (m_error != 0) {
        m_names = std::make_shared<NameStore>();
        return false;
    }

    // Case-insensitive order, ties by character code.
    const auto chunk = [&](std::uint32_t row, qsizetype offset) {
        if (const auto f = folded.find(row); f != folded.end())
            return byteChunk(f->second, offset);
        return foldAscii(byteChunk(m_names->view(found[row]), offset));
    };
    const auto ties = [&](SortItem *first, SortItem *last) {
        std::stable_sort(first, last, [&](const SortItem &a, const SortItem &b) {
            return m_names->view(found[a.row]) < m_names->view(found[b.row]);
        });
    };
    std::vector<SortItem> items(found.size());
    for (std::uint32_t i = 0; i < items.size(); ++i)
        items[i] = {chunk(i, 0), chunk(i, 8), i};
    std::vector<SortItem> buffer;
    sortStrings(items.data(), items.data() + items.size(), 0, false, chunk, ties, buffer);
    m_entries.resize(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        m_entries[i] = found[items[i].row];
    return true;
}

} // namespace platform
