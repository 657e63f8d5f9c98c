#include "platform/file_list.h"

#include "platform/file_system.h"
#include "platform/native_names.h"
#include "platform/radix_sort.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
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

// A-Z to a-z in eight bytes at once; other bytes unchanged.
std::uint64_t foldAscii(std::uint64_t chunk) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    const std::uint64_t low7 = chunk & (0x7f * ones);
    const std::uint64_t fromA = low7 + (0x80 - 'A') * ones;     // high bit: >= 'A'
    const std::uint64_t pastZ = low7 + (0x80 - 'Z' - 1) * ones; // high bit: > 'Z'
    const std::uint64_t upper = (fromA ^ pastZ) & ~chunk & (0x80 * ones);
    return chunk | (upper >> 2);
}

// The distinct extensions met while listing, each kept once as its key.
class TypeCollector {
public:
    std::uint32_t typeOf(QByteArrayView name) {
        const QByteArrayView ext = extensionOf(name);
        if (m_lastType != kNone && ext == m_lastExt)
            return m_lastType; // most names in a row share theirs
        std::string_view raw(ext.data(), static_cast<size_t>(ext.size()));
        auto it = m_byRaw.find(raw);
        if (it == m_byRaw.end()) {
            const QByteArray key = extensionKey(ext);
            auto known = std::find(m_keys.begin(), m_keys.end(), key);
            const auto type = static_cast<std::uint32_t>(known - m_keys.begin());
            if (known == m_keys.end())
                m_keys.push_back(key);
            m_raws.emplace_back(raw);
            it = m_byRaw.emplace(m_raws.back(), type).first;
        }
        m_lastExt = QByteArrayView(it->first.data(), static_cast<qsizetype>(it->first.size()));
        m_lastType = it->second;
        return m_lastType;
    }
    std::vector<QByteArray> takeKeys() { return std::move(m_keys); }

private:
    static constexpr std::uint32_t kNone = ~0u;
    std::deque<std::string> m_raws; // they never move
    std::unordered_map<std::string_view, std::uint32_t> m_byRaw;
    std::vector<QByteArray> m_keys;
    QByteArrayView m_lastExt;
    std::uint32_t m_lastType = kNone;
};

} // namespace

QList<QByteArray> FileList::typesInOrder() const {
    QList<QByteArray> found;
    std::vector<bool> seen(m_typeKeys.size());
    for (const std::uint32_t type : m_types) {
        if (!seen[type]) {
            seen[type] = true;
            found.append(m_typeKeys[type]);
            if (found.size() == static_cast<qsizetype>(m_typeKeys.size()))
                break;
        }
    }
    return found;
}

void FileList::setPattern(const QString &pattern) {
    m_pattern = encodePath(pattern);
}

void FileList::setPattern(const QByteArray &nativePattern) {
    m_pattern = nativePattern;
}

QString FileList::pattern() const {
    return decodeName(m_pattern);
}

bool FileList::refresh(Work *work, Order order) {
    const bool folding = order == Order::CaseInsensitive;
    m_entries.clear();
    m_types.clear();
    m_typeKeys.clear();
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
    TypeCollector types;
    std::vector<NameStore::Id, LargeAllocator<NameStore::Id>> found;
    std::vector<std::uint32_t, LargeAllocator<std::uint32_t>> foundTypes;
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
            if (folding && !isAscii(name))
                folded.emplace(static_cast<std::uint32_t>(found.size()), foldedForSort(name));
            found.push_back(m_names->add(name));
            foundTypes.push_back(types.typeOf(name));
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

    // Case-insensitive order, ties by character code; or character codes alone.
    const auto chunk = [&](std::uint32_t row, qsizetype offset) {
        const std::uint64_t bytes = byteChunk(m_names->view(found[row]), offset);
        if (!folding)
            return bytes;
        if (const auto f = folded.find(row); f != folded.end())
            return byteChunk(f->second, offset);
        return foldAscii(bytes);
    };
    const auto ties = [&](SortItem *first, SortItem *last) {
        std::stable_sort(first, last, [&](const SortItem &a, const SortItem &b) {
            return m_names->view(found[a.row]) < m_names->view(found[b.row]);
        });
    };
    SortItems items(found.size());
    for (std::uint32_t i = 0; i < items.size(); ++i)
        items[i] = {chunk(i, 0), chunk(i, 8), i};
    SortItems buffer;
    sortStrings(items.data(), items.data() + items.size(), 0, false, chunk, ties, buffer);
    m_entries.resize(items.size());
    m_types.resize(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        m_entries[i] = found[items[i].row];
        m_types[i] = foundTypes[items[i].row];
    }
    m_typeKeys = types.takeKeys();
    return true;
}

} // namespace platform
