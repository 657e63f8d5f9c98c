#include "platform/file_list.h"

#include "platform/file_system.h"
#include "platform/native_names.h"
#include "platform/parallel.h"
#include "platform/radix_sort.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace platform {

namespace {

// A-Z to a-z in eight bytes at once; other bytes unchanged.
std::uint64_t foldAscii(std::uint64_t chunk) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    const std::uint64_t low7 = chunk & (0x7f * ones);
    const std::uint64_t fromA = low7 + (0x80 - 'A') * ones;     // high bit: >= 'A'
    const std::uint64_t pastZ = low7 + (0x80 - 'Z' - 1) * ones; // high bit: > 'Z'
    const std::uint64_t upper = (fromA ^ pastZ) & ~chunk & (0x80 * ones);
    return chunk | (upper >> 2);
}

// Up to eight bytes in one number, zeros after them: no name holds a zero
// byte, so two texts of different lengths never give one number.
std::uint64_t packed(QByteArrayView bytes) {
    std::uint64_t value = 0;
    if (!bytes.isEmpty()) // an empty view may have no data to copy from
        std::memcpy(&value, bytes.data(), static_cast<size_t>(bytes.size()));
    return value;
}

class PatternMatcher {
public:
    // types: listed in place of the pattern, where given.
    PatternMatcher(const QByteArray &pattern, const QList<QByteArray> *types) {
        if (types) {
            // Several types (a camera's and a phone's) are matched on every
            // name of the folder: most keys are short ASCII, compared as numbers.
            m_several = true;
            for (const QByteArray &key : *types) {
                if (isAscii(key) && key.size() <= 8)
                    m_shortKeys.push_back(packed(key));
                else
                    m_longKeys.push_back(key);
            }
        } else if (pattern == "*.*" || pattern == "*") {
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
        if (m_several)
            return matchesOneOf(extensionOf(name));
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
    bool matchesOneOf(QByteArrayView ext) const {
        if (ext.size() <= 8 && isAscii(ext)) {
            const std::uint64_t key = foldAscii(packed(ext));
            return std::find(m_shortKeys.begin(), m_shortKeys.end(), key) != m_shortKeys.end();
        }
        if (m_longKeys.empty())
            return false;
        const QByteArray key = extensionKey(ext);
        return std::find(m_longKeys.begin(), m_longKeys.end(), key) != m_longKeys.end();
    }

    bool m_all = false;
    bool m_keyIsAscii = true;
    QByteArray m_key;
    QByteArray m_exact;
    bool m_several = false;
    std::vector<std::uint64_t> m_shortKeys;
    std::vector<QByteArray> m_longKeys;
};

enum class EntryKind { File, Other, Gone };

EntryKind kindOf(int dirFd, const dirent64 *e) {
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

// Whether the entry is a folder itself, never through a link.
bool isFolder(int dirFd, const dirent64 *e) {
    if (e->d_type != DT_UNKNOWN)
        return e->d_type == DT_DIR;
    struct stat st {};
    return ::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// A folder's entries in blocks as the kernel gives them, read on a thread of
// its own where there is one: the kernel's reading is most of a listing, and
// taking the names out of the blocks goes on beside it.
class EntryBlocks {
public:
    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t size = 0;
    };

    EntryBlocks(int fd, const Work *work) : m_fd(fd), m_work(work) {
        try {
            m_thread = std::thread([this] { readAll(); });
        } catch (const std::system_error &) { // no thread to be had: read as asked
            m_inline = true;
        }
    }
    ~EntryBlocks() {
        {
            const std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        if (m_thread.joinable())
            m_thread.join();
    }
    EntryBlocks(const EntryBlocks &) = delete;
    EntryBlocks &operator=(const EntryBlocks &) = delete;

    // The next block; false at the end of the folder, or where reading
    // failed or was asked to stop (error() then says why).
    bool next(Block &block) {
        if (m_inline)
            return readOne(block);
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return !m_blocks.empty() || m_ended; });
        if (m_blocks.empty())
            return false;
        block = std::move(m_blocks.front());
        m_blocks.pop_front();
        return true;
    }
    int error() const { return m_error; }

private:
    static constexpr size_t kBlockBytes = 32768; // what readdir asks for at a time

    bool readOne(Block &block) {
        if (stopRequested(m_work)) {
            m_error = ECANCELED;
            return false;
        }
        if (!block.bytes)
            block.bytes.reset(new char[kBlockBytes]);
        const ssize_t read = ::getdents64(m_fd, block.bytes.get(), kBlockBytes);
        if (read < 0)
            m_error = errno;
        block.size = read > 0 ? static_cast<size_t>(read) : 0;
        return read > 0;
    }
    void readAll() {
        for (bool more = true; more;) {
            Block block;
            try {
                more = readOne(block);
            } catch (const std::bad_alloc &) {
                m_error = ENOMEM;
                more = false;
            }
            const std::lock_guard lock(m_mutex);
            try {
                if (more && !m_quit)
                    m_blocks.push_back(std::move(block));
            } catch (const std::bad_alloc &) {
                m_error = ENOMEM;
                more = false;
            }
            more = more && !m_quit;
            m_ended = !more;
            m_ready.notify_one();
        }
    }

    const int m_fd;
    const Work *m_work;
    bool m_inline = false;
    int m_error = 0; // written before m_ended is set, read after it is seen
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Block> m_blocks;
    bool m_ended = false;
    bool m_quit = false;
    std::thread m_thread;
};

// Calls visit(entry) for each entry of a block as the kernel gave it, until
// visit says false.
template <class Visit> void forEachEntry(const EntryBlocks::Block &block, const Visit &visit) {
    for (size_t at = 0; at < block.size;) {
        const auto *e = reinterpret_cast<const dirent64 *>(block.bytes.get() + at);
        at += e->d_reclen;
        if (!visit(e))
            return;
    }
}

// The folders of a tree, read on as many threads as there are cores: a
// reader takes a folder, reads its entries whole, queues the subfolders it
// finds there (never hidden ones, never through a link) and hands the
// folder on; the caller takes the folders in the order they are read.
class TreeReader {
public:
    struct Folder {
        QByteArray prefix; // its path with a "/" after it; "" for the folder itself
        int fd = -1;       // open until the caller closes it; the root's is the caller's
        std::vector<EntryBlocks::Block> blocks;
        int error = 0; // why it could not be read to its end
    };

    // From the folder itself, or from these of its subfolders ("a/", "b/").
    TreeReader(int rootFd, FileOps &ops, const Work *work, int maxDepth,
               const std::vector<QByteArray> &from = {QByteArray()})
        : m_rootFd(rootFd), m_ops(ops), m_work(work), m_maxDepth(maxDepth) {
        for (const QByteArray &prefix : from)
            m_pending.push_back({prefix, static_cast<int>(prefix.count('/'))});
        const unsigned cores = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
        try {
            for (unsigned t = 0; t < cores; ++t)
                m_threads.emplace_back([this] { readFolders(); });
        } catch (const std::system_error &) { // fewer threads: those there do it all
        }
        m_inline = m_threads.empty();
    }
    ~TreeReader() {
        {
            const std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        for (std::thread &t : m_threads)
            t.join();
        for (Folder &f : m_ready)
            if (f.fd >= 0 && f.fd != m_rootFd)
                ::close(f.fd);
    }
    TreeReader(const TreeReader &) = delete;
    TreeReader &operator=(const TreeReader &) = delete;

    // The next folder read; false once every folder of the tree was handed on.
    bool next(Folder &folder) {
        std::unique_lock lock(m_mutex);
        while (m_ready.empty() && !finished()) {
            if (m_inline) {
                lock.unlock();
                readOne();
                lock.lock();
            } else {
                m_changed.wait(lock);
            }
        }
        if (m_ready.empty())
            return false;
        folder = std::move(m_ready.front());
        m_ready.pop_front();
        m_changed.notify_all();
        return true;
    }
    // A folder's blocks, read: the next folders are read into them, so no
    // fresh memory is touched for each.
    void giveBack(std::vector<EntryBlocks::Block> &blocks) {
        const std::lock_guard lock(m_mutex);
        for (EntryBlocks::Block &b : blocks)
            if (m_free.size() < 4 * kReadAhead)
                m_free.push_back(std::move(b));
        blocks.clear();
    }
    // The folders left out: by path, with why (see FileList::Skipped).
    std::vector<FileList::Skipped> takeSkipped() {
        const std::lock_guard lock(m_mutex);
        return std::move(m_skipped);
    }

private:
    struct Pending {
        QByteArray prefix;
        int depth = 0;
    };
    // Folders read ahead of the caller: each holds its fd and its entries.
    static constexpr size_t kReadAhead = 16;

    bool finished() const { return m_quit || (m_pending.empty() && m_busy == 0); }

    void readFolders() {
        while (readOne()) {
        }
    }

    // Reads one folder; false when there is none left to read.
    bool readOne() {
        Pending folder;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] {
                return m_quit || finished() ||
                       (!m_pending.empty() && (m_inline || m_ready.size() < kReadAhead));
            });
            if (m_quit || m_pending.empty())
                return false;
            folder = std::move(m_pending.back());
            m_pending.pop_back();
            ++m_busy;
        }
        Folder read;
        read.prefix = std::move(folder.prefix);
        std::vector<Pending> found;
        std::vector<FileList::Skipped> skipped;
        const QByteArray at = read.prefix.chopped(read.prefix.isEmpty() ? 0 : 1);
        read.fd = read.prefix.isEmpty() ? m_rootFd : m_ops.openFolder(m_rootFd, at.constData());
        if (read.fd < 0) {
            skipped.push_back({at, -read.fd});
        } else {
            readEntries(read, folder.depth, found, skipped);
        }
        const std::lock_guard lock(m_mutex);
        for (Pending &p : found)
            m_pending.push_back(std::move(p));
        for (FileList::Skipped &s : skipped)
            m_skipped.push_back(std::move(s));
        if (read.fd >= 0)
            m_ready.push_back(std::move(read));
        --m_busy;
        m_changed.notify_all();
        return true;
    }

    void readEntries(Folder &read, int depth, std::vector<Pending> &found,
                     std::vector<FileList::Skipped> &skipped) {
        for (;;) {
            if (stopRequested(m_work)) {
                read.error = ECANCELED;
                return;
            }
            EntryBlocks::Block block;
            {
                const std::lock_guard lock(m_mutex);
                if (!m_free.empty()) {
                    block = std::move(m_free.back());
                    m_free.pop_back();
                }
            }
            try {
                if (!block.bytes)
                    block.bytes.reset(new char[kBlockBytes]);
            } catch (const std::bad_alloc &) {
                read.error = ENOMEM;
                return;
            }
            const ssize_t got = ::getdents64(read.fd, block.bytes.get(), kBlockBytes);
            if (got <= 0) {
                read.error = got < 0 ? errno : 0;
                return;
            }
            block.size = static_cast<size_t>(got);
            forEachEntry(block, [&](const dirent64 *e) {
                if (e->d_name[0] == '.' || !isFolder(read.fd, e))
                    return true;
                QByteArray path = read.prefix + e->d_name;
                if (depth + 1 > m_maxDepth)
                    skipped.push_back({std::move(path), 0});
                else
                    found.push_back({path + '/', depth + 1});
                return true;
            });
            read.blocks.push_back(std::move(block));
        }
    }

    static constexpr size_t kBlockBytes = 32768;
    const int m_rootFd;
    FileOps &m_ops;
    const Work *m_work;
    const int m_maxDepth;
    bool m_inline = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Pending> m_pending;
    std::deque<Folder> m_ready;
    std::vector<EntryBlocks::Block> m_free;
    std::vector<FileList::Skipped> m_skipped;
    int m_busy = 0;
    bool m_quit = false;
    std::vector<std::thread> m_threads;
};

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

bool FileList::subfoldersHold(const QList<QByteArray> &extensionKeys, Work *work) const {
    if (m_subfolderNames.empty())
        return false;
    const int dirFd = ::open(encodePath(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return false;
    QList<QByteArray> keys;
    for (const QByteArray &key : extensionKeys)
        keys.append(extensionKey(key));
    const PatternMatcher matcher(QByteArray(), &keys);
    bool found = false;
    {
        TreeReader reader(dirFd, m_ops ? *m_ops : systemFileOps(), work, kMaxDepth,
                          m_subfolderNames);
        TreeReader::Folder folder;
        while (!found && !stopRequested(work) && reader.next(folder)) {
            for (const EntryBlocks::Block &block : folder.blocks)
                forEachEntry(block, [&](const dirent64 *e) {
                    found = e->d_name[0] != '.' && matcher.matches(QByteArrayView(e->d_name)) &&
                            kindOf(folder.fd, e) == EntryKind::File;
                    return !found;
                });
            ::close(folder.fd);
            reader.giveBack(folder.blocks);
        }
    }
    ::close(dirFd);
    return found;
}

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
    m_wantedTypes.clear();
    m_byTypes = false;
}

void FileList::setPattern(const QByteArray &nativePattern) {
    m_pattern = nativePattern;
    m_wantedTypes.clear();
    m_byTypes = false;
}

void FileList::setTypes(const QList<QByteArray> &extensionKeys) {
    m_wantedTypes.clear();
    for (const QByteArray &key : extensionKeys)
        m_wantedTypes.append(extensionKey(key));
    m_byTypes = true;
}

QString FileList::pattern() const {
    return decodeName(m_pattern);
}

bool FileList::refresh(Work *work, Order order) {
    const bool folding = order == Order::CaseInsensitive;
    m_entries.clear();
    m_also.clear();
    m_arrivals.clear();
    m_types.clear();
    m_typeKeys.clear();
    m_otherNames.clear();
    m_names = std::make_shared<NameStore>();
    m_folderId = {};
    m_folderBirth = 0;
    m_folderMount = 0;
    m_traits = {};
    m_error = 0;
    m_skipped.clear();
    m_subfolderNames.clear();
    m_foldersRead = 0;
    const int dirFd = ::open(encodePath(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        m_error = errno;
        return false;
    }
    struct stat self {};
    if (::fstat(dirFd, &self) == 0)
        m_folderId = {self.st_dev, self.st_ino};
    m_folderBirth = platform::folderBirth(dirFd);
    m_folderMount = platform::folderMount(dirFd);
    m_traits = platform::folderTraits(dirFd);
    const PatternMatcher matcher(m_pattern, m_byTypes ? &m_wantedTypes : nullptr);
    const PatternMatcher alsoMatcher(QByteArray(), &m_alsoTypes);
    const bool also = !m_alsoTypes.isEmpty();
    TypeCollector types;
    std::vector<NameStore::Id, LargeAllocator<NameStore::Id>> found;
    std::vector<std::uint32_t, LargeAllocator<std::uint32_t>> foundTypes;
    std::vector<ListingWatcher::Seen> told; // a block's, told at its end
    // A folder's size says about how many entries it holds (ext4 takes some
    // 24 bytes or more an entry): room made now is not copied as it grows.
    const auto expected = static_cast<size_t>(std::clamp<off_t>(self.st_size / 24, 0, 1 << 26));
    found.reserve(expected);
    foundTypes.reserve(expected);
    if (m_watcher)
        m_watcher->begin(expected);
    std::unordered_map<std::uint32_t, QByteArray> folded; // only names beyond ASCII
    // Case-insensitive order, ties by character code; or character codes alone.
    const auto chunk = [&](std::uint32_t row, qsizetype offset) {
        const std::uint64_t bytes = byteChunk(m_names->view(found[row]), offset);
        if (!folding)
            return bytes;
        if (const auto f = folded.find(row); f != folded.end())
            return byteChunk(f->second, offset);
        return foldAscii(bytes);
    };
    // The sort's items are made as the names come, beside the kernel's reading.
    SortItems items;
    items.reserve(expected);
    std::string path; // a listed name with its folder's path, reused
    std::uint32_t seen = 0;
    // Takes one entry of the folder open as fd, whose path is prefix.
    const auto take = [&](int fd, const QByteArray &prefix, const dirent64 *e) {
        if ((seen++ & 1023) == 0 && work) {
            if (work->stopRequested()) {
                m_error = ECANCELED;
                return;
            }
            work->setDone(seen);
        }
        const QByteArrayView name(e->d_name, static_cast<qsizetype>(std::strlen(e->d_name)));
        if (name.startsWith('.'))
            return;
        // Where asked, a folder listed alone notes its own folders for a look
        // into them later (subfoldersHold); asked of entries a file's look
        // does not tell apart (a FUSE card answers each look by a round trip).
        const auto noteFolder = [&] {
            if (m_notesSubfolders && !m_subfolders && isFolder(fd, e))
                m_subfolderNames.push_back(name.toByteArray() + '/');
        };
        const bool listed = matcher.matches(name);
        if (!listed && !(also && alsoMatcher.matches(name))) {
            noteFolder();
            return;
        }
        QByteArrayView full = name;
        if (!prefix.isEmpty()) {
            path.assign(prefix.constData(), static_cast<size_t>(prefix.size()));
            path.append(name.data(), static_cast<size_t>(name.size()));
            full = QByteArrayView(path.data(), static_cast<qsizetype>(path.size()));
        }
        switch (kindOf(fd, e)) {
        case EntryKind::File: {
            if (!listed) {
                m_also.push_back(m_names->add(full));
                if (m_watcher)
                    told.push_back({m_also.back(), static_cast<std::uint32_t>(m_also.size() - 1) |
                                                       ListingWatcher::kApart});
                break;
            }
            const auto row = static_cast<std::uint32_t>(found.size());
            if (folding && !isAscii(full))
                folded.emplace(row, foldedForSort(full));
            found.push_back(m_names->add(full));
            if (m_watcher)
                told.push_back({found.back(), row});
            foundTypes.push_back(types.typeOf(name));
            items.push_back({chunk(row, 0), chunk(row, 8), row});
            break;
        }
        case EntryKind::Other:
            noteFolder();
            m_otherNames.push_back(full.toByteArray());
            break;
        case EntryKind::Gone:
            break;
        }
    };
    const auto takeBlock = [&](int fd, const QByteArray &prefix, const EntryBlocks::Block &block) {
        forEachEntry(block, [&](const dirent64 *e) {
            take(fd, prefix, e);
            return m_error == 0;
        });
        if (!told.empty()) {
            m_watcher->seen(told, *m_names);
            told.clear();
        }
    };
    if (!m_subfolders) {
        m_foldersRead = 1;
        EntryBlocks blocks(dirFd, work);
        EntryBlocks::Block block;
        while (m_error == 0 && blocks.next(block))
            takeBlock(dirFd, QByteArray(), block);
        if (m_error == 0)
            m_error = blocks.error();
    } else {
        TreeReader reader(dirFd, m_ops ? *m_ops : systemFileOps(), work, kMaxDepth);
        TreeReader::Folder folder;
        while (m_error == 0 && reader.next(folder)) {
            ++m_foldersRead;
            // Room for the folder's entries (some 24 bytes each as read and
            // more), so the lists are not copied as they grow.
            size_t bytes = 0;
            for (const EntryBlocks::Block &block : folder.blocks)
                bytes += block.size;
            if (found.size() + bytes / 24 > found.capacity()) {
                const size_t room = std::max(found.size() + bytes / 24, found.capacity() * 2);
                found.reserve(room);
                foundTypes.reserve(room);
                items.reserve(room);
            }
            // A subfolder that cannot be read to its end is left out whole
            // and said; the folder itself is the listing.
            if (folder.error != 0 && !folder.prefix.isEmpty() && folder.error != ECANCELED)
                m_skipped.push_back({folder.prefix.chopped(1), folder.error});
            else
                for (const EntryBlocks::Block &block : folder.blocks)
                    takeBlock(folder.fd, folder.prefix, block);
            if (folder.fd != dirFd)
                ::close(folder.fd);
            reader.giveBack(folder.blocks);
            if (m_error == 0 && folder.error != 0 &&
                (folder.prefix.isEmpty() || folder.error == ECANCELED))
                m_error = folder.error;
        }
        for (Skipped &s : reader.takeSkipped())
            m_skipped.push_back(std::move(s));
        std::sort(m_skipped.begin(), m_skipped.end(),
                  [](const Skipped &a, const Skipped &b) { return a.folder < b.folder; });
    }
    if (m_error == 0) {
        const auto nameAt = [&](qsizetype i) -> QByteArrayView {
            const auto files = static_cast<qsizetype>(found.size());
            return i < files ? m_names->view(found[static_cast<size_t>(i)])
                             : QByteArrayView(m_otherNames[static_cast<size_t>(i - files)]);
        };
        const auto count = static_cast<qsizetype>(found.size() + m_otherNames.size());
        // Asked about one name or two at most: a pass over the names is
        // cheap beside the listing.
        const auto listed = [&](QByteArrayView name) {
            for (qsizetype i = 0; i < count; ++i)
                if (nameAt(i) == name)
                    return true;
            return false;
        };
        m_traits.caseInsensitive =
            ignoresCase(m_ops ? *m_ops : systemFileOps(), dirFd, count, nameAt, listed);
    }
    ::close(dirFd);
    if (m_error != 0) {
        m_also.clear();
        m_names = std::make_shared<NameStore>();
        return false;
    }

    const auto ties = [&](SortItem *first, SortItem *last) {
        std::stable_sort(first, last, [&](const SortItem &a, const SortItem &b) {
            return m_names->view(found[a.row]) < m_names->view(found[b.row]);
        });
    };
    const auto putInOrder = [&] {
        sortStringsAcrossCores(items, false, chunk, ties);
        m_entries.resize(items.size());
        m_types.resize(items.size());
        if (m_watcher)
            m_arrivals.resize(items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            const std::uint32_t row = items[i].row;
            m_entries[i] = found[row];
            m_types[i] = foundTypes[row];
            if (m_watcher)
                m_arrivals[i] = row;
        }
    };
    // The watcher's own work beside the sort, done before the list is whole.
    if (m_watcher)
        besideThis([&] { m_watcher->listed(); }, putInOrder);
    else
        putInOrder();
    m_typeKeys = types.takeKeys();
    return true;
}

} // namespace platform
