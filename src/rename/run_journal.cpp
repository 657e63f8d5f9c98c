#include "rename/run_journal.h"

#include "platform/file_system.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kMagic[16] = {'T', 'O', 'V', 'I', 'M', 'A', 'R', ' ',
                             'J', 'O', 'U', 'R', 'N', 'A', 'L', '\n'};
constexpr std::uint32_t kVersion = 1;
constexpr std::uint32_t kProgress = 0x50524f47;  // "PROG"
constexpr std::uint32_t kTemporary = 0x54454d50; // "TEMP"
constexpr std::uint32_t kUndoing = 0x554e444f;   // "UNDO"
constexpr std::uint32_t kFinished = 0x444f4e45;  // "DONE"
constexpr size_t kRecordSize = 16;

// A check of the journal's bytes, eight at a time: it must notice a torn or
// damaged file, not resist an attacker. The same bytes give the same value
// however they are split between calls.
class Hash {
public:
    void add(const void *data, size_t n) {
        const auto *p = static_cast<const unsigned char *>(data);
        while (n > 0 && m_fill > 0) { // finish a word begun before
            push(*p++);
            --n;
        }
        for (; n >= 8; p += 8, n -= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            mix(word);
        }
        while (n-- > 0)
            push(*p++);
    }
    std::uint64_t value() const {
        std::uint64_t h = m_h ^ (m_pending * 0x9e3779b97f4a7c15ull) ^ m_fill;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        return h ^ (h >> 33);
    }

private:
    void push(unsigned char byte) {
        m_pending |= std::uint64_t(byte) << (8 * m_fill);
        if (++m_fill == 8) {
            mix(m_pending);
            m_pending = 0;
            m_fill = 0;
        }
    }
    void mix(std::uint64_t word) {
        m_h = (m_h ^ word) * 0x9e3779b97f4a7c15ull;
        m_h ^= m_h >> 29;
    }
    std::uint64_t m_h = 1469598103934665603ull;
    std::uint64_t m_pending = 0;
    unsigned m_fill = 0;
};

int writeAll(int fd, const char *data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

// Buffers the journal's body and hashes what it writes.
class Writer {
public:
    explicit Writer(int fd) : m_fd(fd) { m_buffer.reserve(1 << 20); }
    template <class T> void put(const T &value) { bytes(&value, sizeof value); }
    void bytes(const void *data, size_t n) {
        m_hash.add(data, n);
        const auto *p = static_cast<const char *>(data);
        m_buffer.insert(m_buffer.end(), p, p + n);
        if (m_buffer.size() >= (1 << 20))
            flush();
    }
    void name(QByteArrayView n) {
        put(static_cast<std::uint16_t>(n.size()));
        bytes(n.data(), static_cast<size_t>(n.size()));
    }
    int finish() {
        const std::uint64_t sum = m_hash.value();
        m_buffer.insert(m_buffer.end(), reinterpret_cast<const char *>(&sum),
                        reinterpret_cast<const char *>(&sum) + sizeof sum);
        flush();
        return m_error;
    }

private:
    void flush() {
        if (m_error == 0)
            m_error = writeAll(m_fd, m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }
    int m_fd;
    std::vector<char> m_buffer;
    Hash m_hash;
    int m_error = 0;
};

class Reader {
public:
    explicit Reader(const QByteArray &data) : m_data(data) {}
    template <class T> bool get(T &value) {
        if (m_data.size() - m_at < qsizetype(sizeof value))
            return false;
        std::memcpy(&value, m_data.constData() + m_at, sizeof value);
        m_at += sizeof value;
        return true;
    }
    bool name(QByteArrayView &out) {
        std::uint16_t n = 0;
        if (!get(n) || m_data.size() - m_at < n)
            return false;
        out = QByteArrayView(m_data.constData() + m_at, n);
        m_at += n;
        return true;
    }
    qsizetype at() const { return m_at; }

private:
    const QByteArray &m_data;
    qsizetype m_at = 0;
};

std::uint32_t recordCheck(std::uint32_t tag, std::uint64_t value) {
    Hash h;
    h.add(&tag, sizeof tag);
    h.add(&value, sizeof value);
    return static_cast<std::uint32_t>(h.value() ^ (h.value() >> 32));
}

int syncFolder(const QString &folder) {
    const int fd = ::open(platform::encodePath(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// The state folder and any missing parent, readable by the user alone.
int makeFolder(const QString &folder) {
    const QByteArray path = platform::encodePath(folder);
    for (qsizetype slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? path : path.left(slash);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return errno;
        if (slash < 0)
            break;
    }
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

QString folderTag(const platform::FolderId &id) {
    return QStringLiteral("%1_%2")
        .arg(static_cast<qulonglong>(id.device), 0, 16)
        .arg(static_cast<qulonglong>(id.inode), 0, 16);
}

QString stemOf(const QString &path) {
    const auto dot = path.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? path : path.left(dot);
}

} // namespace

RunJournal::~RunJournal() {
    if (m_fd >= 0)
        ::close(m_fd); // and the lock with it
}

QByteArray RunJournal::tempPrefix() const {
    return ".tovimar-" + QByteArray::number(static_cast<qulonglong>(m_runId), 16) + "-";
}

std::unique_ptr<RunJournal> RunJournal::create(const QString &stateFolder, const RenamePlan &plan,
                                               int &error) {
    error = makeFolder(stateFolder);
    if (error != 0)
        return nullptr;
    std::unique_ptr<RunJournal> j(new RunJournal);
    j->m_runId = QRandomGenerator::system()->generate64();
    j->m_createdMsecs = QDateTime::currentMSecsSinceEpoch();
    // Names sort by the time of the run and tell its folder.
    const QString stem = QStringLiteral("%1/run-%2-%3-%4")
                             .arg(stateFolder)
                             .arg(static_cast<qulonglong>(j->m_createdMsecs), 13, 10, QChar('0'))
                             .arg(static_cast<qulonglong>(j->m_runId), 16, 16, QChar('0'))
                             .arg(folderTag(plan.folderId));
    const QByteArray temp = platform::encodePath(stem + QStringLiteral(".tmp"));
    j->m_fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (j->m_fd < 0) {
        error = errno;
        return nullptr;
    }
    ::flock(j->m_fd, LOCK_EX | LOCK_NB);

    Writer w(j->m_fd);
    w.bytes(kMagic, sizeof kMagic);
    w.put(kVersion);
    w.put(j->m_runId);
    w.put(j->m_createdMsecs);
    w.put(static_cast<std::uint64_t>(plan.folderId.device));
    w.put(static_cast<std::uint64_t>(plan.folderId.inode));
    const QByteArray folder = platform::encodePath(plan.folder);
    w.put(static_cast<std::uint32_t>(folder.size()));
    w.bytes(folder.constData(), static_cast<size_t>(folder.size()));
    w.put(static_cast<std::uint64_t>(plan.size()));
    for (qsizetype i = 0; i < plan.size(); ++i) {
        w.put(static_cast<std::uint64_t>(plan.step(i).inode));
        w.name(plan.from(i));
        w.name(plan.to(i));
    }
    error = w.finish();
    if (error == 0 && ::fsync(j->m_fd) != 0)
        error = errno;
    j->m_path = stem + QStringLiteral(".journal");
    if (error == 0 && ::rename(temp.constData(), platform::encodePath(j->m_path).constData()) != 0)
        error = errno;
    if (error == 0)
        error = syncFolder(stateFolder);
    if (error != 0) {
        ::unlink(temp.constData());
        return nullptr;
    }
    return j;
}

std::unique_ptr<RunJournal> RunJournal::open(const QString &path, int &error) {
    std::unique_ptr<RunJournal> j(new RunJournal);
    j->m_path = path;
    j->m_fd = ::open(platform::encodePath(path).constData(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (j->m_fd < 0) {
        error = errno;
        return nullptr;
    }
    if (::flock(j->m_fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        return nullptr;
    }
    QByteArray data;
    {
        struct stat st {};
        if (::fstat(j->m_fd, &st) != 0) {
            error = errno;
            return nullptr;
        }
        data.resize(static_cast<qsizetype>(st.st_size));
        qsizetype got = 0;
        while (got < data.size()) {
            const ssize_t r =
                ::pread(j->m_fd, data.data() + got, static_cast<size_t>(data.size() - got), got);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            got += r;
        }
        data.truncate(got);
    }
    error = EBADMSG;
    Reader r(data);
    char magic[sizeof kMagic];
    std::uint32_t version = 0, folderLength = 0;
    std::uint64_t device = 0, inode = 0, steps = 0;
    if (!r.get(magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0 || !r.get(version) ||
        version != kVersion || !r.get(j->m_runId) || !r.get(j->m_createdMsecs) || !r.get(device) ||
        !r.get(inode) || !r.get(folderLength) || data.size() - r.at() < folderLength)
        return nullptr;
    j->m_plan.folder =
        platform::decodeName(QByteArrayView(data.constData() + r.at(), folderLength));
    j->m_plan.folderId = {static_cast<dev_t>(device), static_cast<ino_t>(inode)};
    for (std::uint32_t i = 0; i < folderLength; ++i) {
        char skip;
        r.get(skip);
    }
    if (!r.get(steps) || steps > static_cast<std::uint64_t>(data.size()))
        return nullptr;
    j->m_plan.reserve(static_cast<qsizetype>(steps));
    for (std::uint64_t i = 0; i < steps; ++i) {
        std::uint64_t stepInode = 0;
        QByteArrayView from, to;
        if (!r.get(stepInode) || !r.name(from) || !r.name(to))
            return nullptr;
        j->m_plan.add(from, to, stepInode);
    }
    Hash h;
    h.add(data.constData(), static_cast<size_t>(r.at()));
    std::uint64_t sum = 0;
    if (!r.get(sum) || sum != h.value())
        return nullptr;
    // Records after the body; a torn last one is ignored.
    for (;;) {
        std::uint32_t tag = 0, check = 0;
        std::uint64_t value = 0;
        if (!r.get(tag) || !r.get(value) || !r.get(check) || check != recordCheck(tag, value))
            break;
        switch (tag) {
        case kProgress:
            j->m_progress = static_cast<std::int64_t>(value);
            break;
        case kTemporary:
            j->m_tempUsed = true;
            break;
        case kUndoing:
            j->m_direction = Direction::Back;
            j->m_progress = 0;
            break;
        default:
            break;
        }
    }
    error = 0;
    return j;
}

int RunJournal::appendRecord(std::uint32_t tag, std::uint64_t value, bool flush) {
    char record[kRecordSize];
    const std::uint32_t check = recordCheck(tag, value);
    std::memcpy(record, &tag, 4);
    std::memcpy(record + 4, &value, 8);
    std::memcpy(record + 12, &check, 4);
    int error = writeAll(m_fd, record, sizeof record);
    if (error == 0 && flush && ::fdatasync(m_fd) != 0)
        error = errno;
    return error;
}

void RunJournal::progress(std::int64_t settled) {
    // A hint only: the inodes say where each file is.
    (void)appendRecord(kProgress, static_cast<std::uint64_t>(settled), false);
    m_progress = settled;
}

int RunJournal::temporaryNamesInUse() {
    if (m_tempUsed)
        return 0;
    const int error = appendRecord(kTemporary, 0, true);
    m_tempUsed = error == 0;
    return error;
}

int RunJournal::renameTo(const QString &path) {
    if (::rename(platform::encodePath(m_path).constData(),
                 platform::encodePath(path).constData()) != 0)
        return errno;
    m_path = path;
    return 0;
}

void RunJournal::markFinished() {
    (void)appendRecord(kFinished, 0, false);
    (void)renameTo(stemOf(m_path) + QStringLiteral(".done"));
}

int RunJournal::markUndoing() {
    if (const int error = appendRecord(kUndoing, 0, true); error != 0)
        return error;
    m_direction = Direction::Back;
    m_progress = 0;
    if (finished()) {
        if (const int error = renameTo(stemOf(m_path) + QStringLiteral(".journal")); error != 0)
            return error;
        return syncFolder(QFileInfo(m_path).path());
    }
    return 0;
}

void RunJournal::remove() {
    ::unlink(platform::encodePath(m_path).constData());
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

QString JournalStore::defaultFolder() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/tovimar");
}

QStringList JournalStore::journals(const char *suffix) const {
    QStringList paths;
    const QStringList names = QDir(m_folder).entryList(
        {QStringLiteral("run-*") + QLatin1String(suffix)}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : names)
        paths << m_folder + QLatin1Char('/') + name;
    return paths;
}

QStringList JournalStore::unfinished() const {
    QStringList free;
    for (const QString &path : journals(".journal")) {
        const int fd = ::open(platform::encodePath(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) // no live run holds it
            free << path;
        ::close(fd);
    }
    // A journal never renamed into place was never acted on.
    for (const QString &path : journals(".tmp")) {
        const int fd = ::open(platform::encodePath(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(platform::encodePath(path).constData());
        if (fd >= 0)
            ::close(fd);
    }
    return free;
}

QStringList JournalStore::unfinishedIn(const platform::FolderId &folder) const {
    QStringList here;
    const QString tag = QLatin1Char('-') + folderTag(folder) + QStringLiteral(".journal");
    for (const QString &path : unfinished())
        if (path.endsWith(tag))
            here << path;
    return here;
}

std::optional<JournalStore::Summary> JournalStore::summary(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Magic, version, run id, time, device, inode, then the folder.
    const QByteArray head = file.read(sizeof kMagic + 4 + 8 + 8 + 8 + 8 + 4);
    if (head.size() < qsizetype(sizeof kMagic + 40) || !head.startsWith(QByteArray(kMagic, 16)))
        return std::nullopt;
    std::uint32_t length = 0;
    std::memcpy(&length, head.constData() + head.size() - 4, 4);
    const QByteArray folder = file.read(length);
    std::uint64_t steps = 0;
    if (folder.size() != qsizetype(length) ||
        file.read(reinterpret_cast<char *>(&steps), sizeof steps) != qint64(sizeof steps))
        return std::nullopt;
    return Summary{platform::decodeName(folder), static_cast<qsizetype>(steps)};
}

QString JournalStore::lastFinished() const {
    const QStringList done = journals(".done");
    return done.isEmpty() ? QString() : done.last();
}

void JournalStore::forgetFinishedIn(const platform::FolderId &folder, const QString &keep) const {
    const QString tag = QLatin1Char('-') + folderTag(folder) + QStringLiteral(".done");
    for (const QString &path : journals(".done"))
        if (path.endsWith(tag) && path != keep)
            ::unlink(platform::encodePath(path).constData());
}
