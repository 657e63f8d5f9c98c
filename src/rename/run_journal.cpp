/*
 * Writes, reads back and clears away the on-disk journals of renaming runs, one file per run in a
 * state folder the user owns. Creating one takes the lock of the folder to be renamed in, draws a
 * sequence number, writes head, steps and checksum under a temporary name and then renames it into
 * place; after that the run appends small checked records saying how far it got. One parser reads
 * them back, filling a plan when a journal is opened and merely classifying it when the state
 * folder is listed. The file name carries order and folder identity, so sorting and filtering need
 * no reading; its ending mirrors the finished state, but an undo or finish record overrules it.
 * Each renamed folder has a lock file, whose content doubles as that folder's generation count.
 */
#include "rename/run_journal.h"

#include "platform/file_system.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Sixteen characters and no terminating zero. Writer and parser both go by sizeof, so another
// length would shift whatever follows in the format.
constexpr char kMagic[16] = {'T', 'O', 'V', 'I', 'M', 'A', 'R', ' ',
                             'J', 'O', 'U', 'R', 'N', 'A', 'L', '\n'};
constexpr std::uint32_t kFirstVersion = 1; // no sequence, no birth times
// What create() writes. The parser still reads kFirstVersion, and a number above this one is
// reported as unknown, not as damage.
constexpr std::uint32_t kVersion = 2;
// The tags are stored as native integers, so on a little-endian machine the letters lie reversed
// in the file: this one shows as "GORP" in a dump.
constexpr std::uint32_t kProgress = 0x50524f47;     // "PROG"
constexpr std::uint32_t kTemporary = 0x54454d50;    // "TEMP"
constexpr std::uint32_t kUndoing = 0x554e444f;      // "UNDO"
constexpr std::uint32_t kFinished = 0x444f4e45;     // "DONE"
constexpr std::uint32_t kLinks = 0x4c4e4b53;        // "LNKS"
constexpr std::uint32_t kNeverStarted = 0x4e535452; // "NSTR"
// Tag 4 bytes, value 8, check 4, packed without gaps by appendRecord().
constexpr size_t kRecordSize = 16;
constexpr qsizetype kMaxName = 255;
// In bytes of the encoded path, not characters. It also limits how much summary() has to read.
constexpr qsizetype kMaxPath = 4096;
constexpr std::uint64_t kCountCheck = 0x5a17c0de5a17c0deull;
// Some 15 million files: a journal past this is not one of a run, and is
// never read into memory.
constexpr off_t kMaxJournal = off_t(1) << 30;

// Entries of the state folder beside the journals. None starts with "run-", so isJournalName()
// passes over them when the folder is listed.
const char *const kLocks = "locks";
const char *const kForgotten = "olvidados";
const char *const kSequence = "sequence";

using Damage = JournalEntry::Damage;

// A check of the journal's bytes, eight at a time: it must notice a torn or
// damaged file, not resist an attacker. The same bytes give the same value
// however they are split between calls.
class Hash {
public:
    // Works in three phases: complete a pending word, take whole words, keep the rest pending.
    // Adding 3 bytes and then 13 completes the first word with 5 and takes the other 8 as one
    // word, just as a single call with 16 would. push() puts the first byte lowest to match what
    // memcpy yields on a little-endian machine.
    void add(const void *data, size_t n) {
        const auto *p = static_cast<const unsigned char *>(data);
        while (n > 0 && m_fill > 0) { // finish a word begun before
            push(*p++);
            --n;
        }
        for (; n >= 8; p += 8, n -= 8) {
            // Copied out because p may stand at an address not aligned for a 64-bit read.
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            mix(word);
        }
        // At most seven bytes are left and m_fill is 0 here, so they stay pending until a later
        // add() or value().
        while (n-- > 0)
            push(*p++);
    }
    // Leaves the state alone, so more can be added afterwards. m_fill is mixed in because pending
    // zero bytes do not show in m_pending: one zero byte and two would otherwise give the same
    // value.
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
    // For a given state each step is reversible (xor, multiplication by an odd number, xor with
    // the shifted self), so two different words cannot lead to the same next state.
    void mix(std::uint64_t word) {
        m_h = (m_h ^ word) * 0x9e3779b97f4a7c15ull;
        m_h ^= m_h >> 29;
    }
    std::uint64_t m_h = 1469598103934665603ull;
    // Bytes that do not make a word yet; 0 whenever m_fill is 0.
    std::uint64_t m_pending = 0;
    // How many bytes are pending, 0 to 7; at 8 the word is mixed and the count starts over.
    unsigned m_fill = 0;
};

// Buffers the journal's body and hashes what it writes.
class Writer {
public:
    // Borrows the descriptor: whoever opened it closes it. The reserved megabyte is also the size
    // at which bytes() writes out.
    Writer(platform::StateFiles &files, int fd) : m_files(files), m_fd(fd) {
        m_buffer.reserve(1 << 20);
    }
    // Writes the bytes of the value as they lie in memory, so it suits fixed-width integers:
    // Reader::get() takes back the same number of bytes in the same order.
    template <class T> void put(const T &value) { bytes(&value, sizeof value); }
    void bytes(const void *data, size_t n) {
        m_hash.add(data, n);
        const auto *p = static_cast<const char *>(data);
        m_buffer.insert(m_buffer.end(), p, p + n);
        if (m_buffer.size() >= (1 << 20))
            flush();
    }
    // The length goes into 16 bits. create() has already limited names to kMaxName, so the cast
    // loses nothing.
    void name(QByteArrayView n) {
        put(static_cast<std::uint16_t>(n.size()));
        bytes(n.data(), static_cast<size_t>(n.size()));
    }
    // Ends the body, to be called once after the last put(). The sum goes straight into the buffer
    // and not through bytes(), since it covers what stands before it and not itself. Returns the
    // first write error of the whole body, or 0.
    int finish() {
        const std::uint64_t sum = m_hash.value();
        m_buffer.insert(m_buffer.end(), reinterpret_cast<const char *>(&sum),
                        reinterpret_cast<const char *>(&sum) + sizeof sum);
        flush();
        return m_error;
    }

private:
    void flush() {
        // After a first error nothing more is written, so no later bytes can land behind a gap and
        // the first errno is kept. The buffer is emptied all the same, which keeps its size
        // bounded.
        if (m_error == 0)
            m_error = m_files.writeAll(m_fd, m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }
    platform::StateFiles &m_files;
    int m_fd;
    std::vector<char> m_buffer;
    Hash m_hash;
    int m_error = 0;
};

// Reads only within the bytes it was given.
class Reader {
public:
    // Keeps a view and copies nothing: the views that bytes() and name() hand out point into data,
    // which has to outlive them.
    explicit Reader(QByteArrayView data) : m_data(data) {}
    template <class T> bool get(T &value) {
        // Compared as signed numbers against what is left. On failure neither the position nor
        // value changes.
        if (left() < qsizetype(sizeof value))
            return false;
        std::memcpy(&value, m_data.data() + m_at, sizeof value);
        m_at += sizeof value;
        return true;
    }
    bool bytes(qsizetype n, QByteArrayView &out) {
        // n is held against what is left instead of adding it to m_at, so a huge length read from
        // the file cannot overflow the sum.
        if (n < 0 || left() < n)
            return false;
        out = m_data.sliced(m_at, n);
        m_at += n;
        return true;
    }
    // When the length can be read but the bytes are missing, the position has already moved past
    // the length; the caller is expected to give up, as parse() does.
    bool name(QByteArrayView &out) {
        std::uint16_t n = 0;
        return get(n) && bytes(n, out);
    }
    qsizetype at() const { return m_at; }
    qsizetype left() const { return m_data.size() - m_at; }

private:
    QByteArrayView m_data;
    qsizetype m_at = 0;
};

// One plain component: never a path, never "." or "..", never empty, never
// longer than a file system takes, no byte a C string would end at.
bool plainName(QByteArrayView name) {
    // The empty test comes first, so memchr has at least one byte to look at. create() applies
    // this before writing and parse() again on reading, so a step from a journal stays within its
    // folder.
    return !name.isEmpty() && name.size() <= kMaxName && name != "." && name != ".." &&
           std::memchr(name.data(), '/', size_t(name.size())) == nullptr &&
           std::memchr(name.data(), '\0', size_t(name.size())) == nullptr;
}

// Judges the spelling alone: "/" passes and "photos" does not, and whether such a folder exists is
// not asked.
bool absoluteFolder(QByteArrayView path) {
    return !path.isEmpty() && path.size() <= kMaxPath && path.front() == '/' &&
           std::memchr(path.data(), '\0', size_t(path.size())) == nullptr;
}

// What a journal's bytes say, as far as they can be read.
struct Parsed {
    // Fields are filled in the order of the file and kept when parsing stops, so a damaged journal
    // can still name its folder. The flags ending in Read say which of them got that far.
    std::uint32_t version = 0;
    std::uint64_t runId = 0;
    std::int64_t createdMsecs = 0;
    std::uint64_t sequence = 0;
    bool folderIdRead = false;
    platform::FolderId folderId;
    bool folderRead = false;
    // Points into the bytes that were parsed, so it lasts as long as that buffer. It may be set
    // while folderRead is false, when the path was refused.
    QByteArrayView folder;
    bool stepsRead = false;
    // What the head claims, held only against the file's size until the steps themselves have been
    // read.
    std::uint64_t steps = 0;
    // From the records after the body.
    std::int64_t progress = 0;
    // These three flags stay set for the rest of the parse once their record was met; a later undo
    // mark resets the progress but not them.
    bool tempUsed = false;
    bool linksUsed = false;
    bool neverStarted = false;
    std::uint32_t lastMark = 0; // kFinished or kUndoing, whichever came last
};

// Covers one record by itself, so a torn record spoils no earlier one. The two halves of the
// 64-bit hash are xored together to fit the 4 bytes a record has for it.
std::uint32_t recordCheck(std::uint32_t tag, std::uint64_t value) {
    Hash h;
    h.add(&tag, sizeof tag);
    h.add(&value, sizeof value);
    return static_cast<std::uint32_t>(h.value() ^ (h.value() >> 32));
}

// Reads the head of a journal: everything up to the number of steps, which
// `fileSize` bounds. A version newer than this program's is only told.
Damage parseHead(Reader &r, Parsed &p, qsizetype fileSize) {
    QByteArrayView magic;
    if (!r.bytes(sizeof kMagic, magic) || std::memcmp(magic.data(), kMagic, sizeof kMagic) != 0)
        return Damage::Bounds;
    if (!r.get(p.version))
        return Damage::Bounds;
    // The layout behind a newer version number is unknown, so nothing more is read. Callers get
    // Damage::None and have to compare p.version themselves.
    if (p.version > kVersion)
        return Damage::None;
    if (p.version < kFirstVersion)
        return Damage::Checksum; // no version ever written: a flipped byte
    std::uint64_t device = 0, inode = 0;
    std::uint32_t folderLength = 0;
    // The first version has no sequence number, which then stays 0. The order of these reads
    // mirrors the writes in create().
    if (!r.get(p.runId) || !r.get(p.createdMsecs) || (p.version >= 2 && !r.get(p.sequence)) ||
        !r.get(device) || !r.get(inode))
        return Damage::Bounds;
    p.folderId = {static_cast<dev_t>(device), static_cast<ino_t>(inode)};
    p.folderIdRead = true;
    // The claimed length is held against kMaxPath first and then against the bytes left.
    if (!r.get(folderLength) || folderLength > kMaxPath || !r.bytes(folderLength, p.folder))
        return Damage::Bounds;
    if (!absoluteFolder(p.folder))
        return Damage::Name;
    p.folderRead = true;
    // The least a step can take: inode 8, birth time 8, and two names of a 2-byte length and one
    // byte each, 22 bytes together; 14 in the first version, which has no birth time.
    const qsizetype smallestStep = p.version >= 2 ? 8 + 8 + 3 + 3 : 8 + 3 + 3;
    // With 220 bytes left at most 10 steps are believed. Dividing the size avoids multiplying an
    // untested count, which could overflow, and makes p.steps usable for a reserve(). fileSize is
    // separate from the reader's data because summary() hands in the head alone.
    if (!r.get(p.steps) || p.steps > std::uint64_t((fileSize - r.at()) / smallestStep))
        return Damage::Bounds;
    p.stepsRead = true;
    return Damage::None;
}

// Reads a journal of any known version, every length bounded by the bytes
// there are; `step(inode, birth, from, to)` for each pair.
template <class Step> Damage parse(QByteArrayView data, Parsed &p, const Step &step) {
    // step() is called as the pairs are read, before the checksum has been compared. A caller that
    // collects them must throw them away when the result is not Damage::None.
    Reader r(data);
    if (const Damage head = parseHead(r, p, data.size());
        head != Damage::None || p.version > kVersion)
        return head;
    for (std::uint64_t i = 0; i < p.steps; ++i) {
        std::uint64_t stepInode = 0, birth = 0;
        QByteArrayView from, to;
        // The && and || order keeps the reads in file order. For the first version birth stays 0,
        // which means unknown.
        if (!r.get(stepInode) || (p.version >= 2 && !r.get(birth)) || !r.name(from) || !r.name(to))
            return Damage::Bounds;
        if (!plainName(from) || !plainName(to))
            return Damage::Name;
        step(stepInode, birth, from, to);
    }
    // Covers the file from its first byte to the last step. It must be computed before the stored
    // sum is read, as r.at() would then include that too.
    Hash h;
    h.add(data.data(), static_cast<size_t>(r.at()));
    std::uint64_t sum = 0;
    if (!r.get(sum))
        return Damage::Bounds;
    if (sum != h.value())
        return Damage::Checksum;
    // Records after the body; a torn last one is only a record less.
    for (;;) {
        // Stops at the first record that is short or fails its check, and whatever follows it is
        // not looked at, since record boundaries are no longer certain. What was gathered up to
        // there stands.
        std::uint32_t tag = 0, check = 0;
        std::uint64_t value = 0;
        if (!r.get(tag) || !r.get(value) || !r.get(check) || check != recordCheck(tag, value))
            break;
        switch (tag) {
        case kProgress:
            p.progress = static_cast<std::int64_t>(value);
            break;
        case kTemporary:
            p.tempUsed = true;
            break;
        case kLinks:
            p.linksUsed = true;
            break;
        case kUndoing:
            p.lastMark = kUndoing;
            // The undo counts its own way from the start, so progress recorded going forward must
            // not be carried over; markUndoing() does the same in memory.
            p.progress = 0;
            break;
        case kFinished:
            p.lastMark = kFinished;
            break;
        case kNeverStarted:
            p.neverStarted = true;
            break;
        // A record with a sound check but an unknown tag is skipped, and those behind it still
        // count.
        default:
            break;
        }
    }
    return Damage::None;
}

// Device 2049 and inode 255 give "801_ff". It names the folder's lock file and ends its journals'
// names, where JournalName::parse() reads it back. Two 64-bit numbers in hex, the underscore and
// the final zero take 34 of the 40 bytes.
QByteArray folderTag(const platform::FolderId &id) {
    char tag[40];
    std::snprintf(tag, sizeof tag, "%llx_%llx", static_cast<unsigned long long>(id.device),
                  static_cast<unsigned long long>(id.inode));
    return tag;
}

// The last component alone, in file system bytes, for calls relative to the open state folder.
QByteArray nativeName(const QString &path) {
    return platform::encodePath(QFileInfo(path).fileName());
}

// A file of the state folder that is the user's own regular file.
int ownFile(platform::StateFiles &files, int fd) {
    // Asks the open descriptor and not the path, so what is examined is the very file used
    // afterwards. EBADMSG means "not ours"; inspectAt() shows it as NotOwnFile.
    struct stat st {};
    if (const int error = files.status(fd, &st); error != 0)
        return error;
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() ? 0 : EBADMSG;
}

// Opens a file of the state folder, never through a link and never
// blocking on something that is not a file.
int openOwn(platform::StateFiles &files, int dirFd, const char *name, int flags, int &fd) {
    // With O_NOFOLLOW a link makes the open fail with ELOOP, turned into the same EBADMSG as a
    // file of the wrong kind or owner. The mode counts only when flags has O_CREAT.
    if (const int error = files.open(dirFd, name, flags | O_NOFOLLOW | O_NONBLOCK, 0600, fd);
        error != 0)
        return error == ELOOP ? EBADMSG : error;
    if (const int error = ownFile(files, fd); error != 0) {
        // fd goes back to -1 because callers pass Fd::out(), whose destructor would otherwise
        // close the same number a second time.
        files.close(fd);
        fd = -1;
        return error;
    }
    return 0;
}

// A folder inside the state folder, made when missing, the user's alone.
int openSubfolder(platform::StateFiles &files, int stateFd, const char *name, int &fd) {
    // Making it first and accepting EEXIST leaves no gap between asking and making when two
    // processes start together.
    const int made = files.makeFolder(stateFd, name, 0700);
    if (made != 0 && made != EEXIST)
        return made;
    if (const int error = files.open(stateFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, fd);
        error != 0)
        return error;
    struct stat st {};
    int error = files.status(fd, &st);
    if (error == 0 && st.st_uid != ::geteuid())
        error = kStateFolderNotOwned;
    // Drops what group and others may do: 0755 & 077 is 055, so the mode becomes 0700. Comes after
    // the owner test, so a folder of somebody else is refused and not changed.
    if (error == 0 && (st.st_mode & 077) != 0)
        error = files.changeMode(fd, 0700);
    if (error != 0) {
        files.close(fd);
        fd = -1;
    }
    return error;
}

// A counter kept as its value and a check, so that a torn or damaged file
// reads as none rather than as a wrong number.
std::uint64_t readCount(platform::StateFiles &files, int fd) {
    // 0 also stands for a file just created, a short one and one whose check does not match, so a
    // count begins at 0 and the first number given out is 1.
    std::uint64_t pair[2] = {0, 0};
    size_t got = 0;
    if (files.readAt(fd, pair, sizeof pair, 0, got) != 0 || got != sizeof pair ||
        (pair[0] ^ kCountCheck) != pair[1])
        return 0;
    return pair[0];
}

// Value and check go out in one write at offset 0, over the old pair, so the file stays 16 bytes
// long.
int writeCount(platform::StateFiles &files, int fd, std::uint64_t value) {
    const std::uint64_t pair[2] = {value, value ^ kCountCheck};
    return files.writeAt(fd, pair, sizeof pair, 0);
}

// Owns one descriptor and closes it on every way out of a scope. Closing also drops a lock taken
// on it, which nextSequence() and unfinished() rely on.
class Fd {
public:
    Fd(platform::StateFiles &files, int fd = -1) : m_files(files), m_fd(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { m_files.close(m_fd); }
    int get() const { return m_fd; }
    // The slot an open call writes to. A descriptor already in it would not be closed, so it is
    // meant for an empty Fd.
    int &out() { return m_fd; }
    // Hands the descriptor on without closing it; lockFolder() needs this so that the lock
    // outlives the function.
    int release() { return std::exchange(m_fd, -1); }

private:
    platform::StateFiles &m_files;
    int m_fd;
};

// The whole file, as long as it is now; false with the errno (ENOMEM where
// no memory could be had for it).
bool readWhole(platform::StateFiles &files, int fd, off_t size, QByteArray &out, int &error) {
    // Running out of memory becomes an error of this one journal, so a listing can report it and
    // go on with the next.
    try {
        out.resize(static_cast<qsizetype>(size));
    } catch (const std::bad_alloc &) {
        error = ENOMEM;
        return false;
    }
    size_t got = 0;
    if ((error = files.readAt(fd, out.data(), size_t(out.size()), 0, got)) != 0)
        return false;
    // The file may have shrunk since its size was asked; what was not read must not be parsed as
    // if it were content.
    out.truncate(static_cast<qsizetype>(got));
    return true;
}

// Looser than JournalName::parse() on purpose: "run-x.journal" passes here, so it is listed as
// damaged instead of going unseen. The ".tmp" names do not pass.
bool isJournalName(QByteArrayView name) {
    return name.startsWith("run-") && (name.endsWith(".journal") || name.endsWith(".done"));
}

} // namespace

// --- Names ---

JournalName JournalName::parse(QByteArrayView name) {
    // valid is set at the very end. An early return may leave finished or number filled in, so
    // callers must test valid first. A name starting "run-s00000000000000000007-" and ending
    // "-801_ff.done" gives number 7, sequenced, finished, and folder device 0x801, inode 0xff.
    JournalName n;
    if (!name.startsWith("run-"))
        return n;
    if (name.endsWith(".done"))
        n.finished = true;
    else if (!name.endsWith(".journal"))
        return n;
    // Cuts 4 characters for "run-" and 5 for ".done" or 8 for ".journal".
    const QByteArrayView stem = name.sliced(4, name.size() - 4 - (n.finished ? 5 : 8));
    // run-s<20 digits>-<16 hex>-<hex>_<hex>, or run-<13 digits>-<16 hex>-<hex>_<hex>
    const qsizetype dash = stem.indexOf('-');
    if (dash <= 0)
        return n;
    QByteArrayView key = stem.first(dash);
    if (key.startsWith('s')) {
        n.sequenced = true;
        key = key.sliced(1);
    }
    bool ok = false;
    n.number = QByteArray(key.data(), key.size()).toULongLong(&ok, 10);
    // A lone "s" leaves an empty key and ends here, as does a key with anything but digits.
    if (!ok || key.isEmpty())
        return n;
    const QByteArrayView rest = stem.sliced(dash + 1);
    const qsizetype dash2 = rest.indexOf('-');
    // The run id is not decoded: its 16 characters must fill the space up to the dash, and the id
    // itself is read from the journal's content.
    if (dash2 != 16)
        return n;
    const QByteArrayView tag = rest.sliced(dash2 + 1);
    const qsizetype under = tag.indexOf('_');
    if (under <= 0)
        return n;
    bool okDevice = false, okInode = false;
    const auto device = QByteArray(tag.first(under).data(), under).toULongLong(&okDevice, 16);
    const auto inode =
        QByteArray(tag.sliced(under + 1).data(), tag.size() - under - 1).toULongLong(&okInode, 16);
    if (!okDevice || !okInode)
        return n;
    n.folder = {static_cast<dev_t>(device), static_cast<ino_t>(inode)};
    n.valid = true;
    return n;
}

// --- FolderLock ---

FolderLock &FolderLock::operator=(FolderLock &&other) noexcept {
    // Assigning a lock to itself would release it. Otherwise the lock held so far goes first, and
    // other is left at -1 so that one object alone closes the descriptor.
    if (this != &other) {
        release();
        m_files = other.m_files;
        m_fd = std::exchange(other.m_fd, -1);
        m_folder = other.m_folder;
        m_generation = other.m_generation;
    }
    return *this;
}

void FolderLock::release() {
    if (m_fd >= 0)
        m_files->close(m_fd); // and the lock with it
    m_fd = -1;
}

// The count was read under the lock and bumping needs the lock, so no other run's number is
// overwritten. Holding 4, this writes 5, and m_generation follows after a successful write; a
// listing made at 4 then no longer matches.
int FolderLock::bumpGeneration() {
    if (m_fd < 0)
        return EBADF;
    // Not flushed: a listing does not outlive the machine, so the number
    // only has to hold while processes do.
    if (const int error = writeCount(*m_files, m_fd, m_generation + 1); error != 0)
        return error;
    ++m_generation;
    return 0;
}

// --- JournalStore ---

QString JournalStore::defaultFolder() {
    // A relative XDG_STATE_HOME is ignored like an empty one, as it would depend on the working
    // directory. Nothing is created here; openFolder() does that.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/tovimar");
}

// Returns a descriptor the caller must close, or -1 with error set. It is the common first step of
// the store's methods, so ownership and mode are settled before a file inside is touched.
int JournalStore::openFolder(bool create, int &error) const {
    platform::StateFiles &f = files();
    const QByteArray path = platform::encodePath(m_folder);
    if (create) {
        // Makes the parents one after another: "/a/b/c" is tried as "/a", "/a/b" and "/a/b/c". The
        // search starts at 1 to step over the leading slash.
        for (qsizetype slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
            const QByteArray part = slash < 0 ? path : path.left(slash);
            const int made = f.makeFolder(AT_FDCWD, part.constData(), 0700);
            if (made != 0 && made != EEXIST) {
                error = made;
                return -1;
            }
            if (slash < 0)
                break;
        }
    }
    int fd = -1;
    // O_NOFOLLOW is left out, unlike in openSubfolder(): the state folder itself may be reached
    // through a link, and the owner test looks at where it leads.
    if ((error = f.open(AT_FDCWD, path.constData(), O_RDONLY | O_DIRECTORY, 0, fd)) != 0)
        return -1;
    struct stat st {};
    error = f.status(fd, &st);
    if (error == 0 && st.st_uid != ::geteuid())
        error = kStateFolderNotOwned;
    if (error == 0 && (st.st_mode & 077) != 0)
        error = f.changeMode(fd, 0700);
    if (error != 0) {
        f.close(fd);
        return -1;
    }
    return fd;
}

// On failure the lock returned is not held and error says why, EWOULDBLOCK when someone else kept
// it for the whole wait. The state folder is created if need be, so locking works before the first
// journal exists.
FolderLock JournalStore::lockFolder(const platform::FolderId &folder, int &error) const {
    FolderLock lock;
    platform::StateFiles &f = files();
    Fd state(f, openFolder(true, error));
    if (state.get() < 0)
        return lock;
    Fd locks(f);
    if ((error = openSubfolder(f, state.get(), kLocks, locks.out())) != 0)
        return lock;
    Fd fd(f);
    // The lock file stays when the lock goes. Were it unlinked, two processes could each lock a
    // different file of the same name and both believe they hold the folder.
    if ((error = openOwn(f, locks.get(), folderTag(folder).constData(), O_RDWR | O_CREAT,
                         fd.out())) != 0)
        return lock;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_lockWaitMs);
    for (;;) {
        // Tried before the clock is looked at, so a wait of 0 still makes one attempt. Errors
        // other than a busy lock end the loop at once.
        error = f.lock(fd.get(), LOCK_EX | LOCK_NB);
        if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (error != 0)
        return lock;
    lock.m_files = &f;
    // Taken out of fd, whose destructor would close it on return and give the lock up.
    lock.m_fd = fd.release();
    lock.m_folder = folder;
    // Read after the lock is had, so no run can raise the count between reading and holding.
    lock.m_generation = readCount(f, lock.m_fd);
    return lock;
}

// Just looks: it creates nothing and takes no lock, so it answers while a run holds the folder. A
// read that falls into a write is caught by the pair's check and gives 0.
std::uint64_t JournalStore::generation(const platform::FolderId &folder) const {
    platform::StateFiles &f = files();
    int error = 0;
    Fd state(f, openFolder(false, error));
    if (state.get() < 0)
        return 0;
    Fd lockFile(f);
    const QByteArray name = QByteArray(kLocks) + '/' + folderTag(folder);
    if (openOwn(f, state.get(), name.constData(), O_RDONLY, lockFile.out()) != 0)
        return 0; // no run ever held the folder
    return readCount(f, lockFile.get());
}

// The identity comes from the open folder and not from its path, so it is the folder found there
// now. When it cannot be opened the default value is returned.
JournalStore::FolderGeneration JournalStore::generationAt(const QString &folder) const {
    FolderGeneration g;
    const platform::FolderHandle handle(folder);
    if (!handle.isOpen())
        return g;
    g.folder = handle.id();
    g.value = generation(g.folder);
    return g;
}

// Gives out the number that orders runs, across the folders they act on. The counter is locked
// until fd closes on return, so two runs starting together cannot draw the same one. 0 means
// failure, as real numbers start at 1.
std::uint64_t JournalStore::nextSequence(int stateFd, int &error) const {
    platform::StateFiles &f = files();
    Fd fd(f);
    if ((error = openOwn(f, stateFd, kSequence, O_RDWR | O_CREAT, fd.out())) != 0)
        return 0;
    if ((error = f.lock(fd.get(), LOCK_EX)) != 0)
        return 0;
    // The names on disk count too: the counter itself is not flushed.
    std::uint64_t last = readCount(f, fd.get());
    std::vector<QByteArray> names;
    if ((error = f.list(stateFd, names)) != 0)
        return 0;
    // If the counter reads 0 after a power cut while a journal numbered 12 is there, the next run
    // still gets 13. The ".tmp" names do not parse and so do not count.
    for (const QByteArray &name : names)
        if (const JournalName n = JournalName::parse(name); n.valid && n.sequenced)
            last = std::max(last, n.number);
    if ((error = writeCount(f, fd.get(), last + 1)) != 0)
        return 0;
    return last + 1;
}

// --- RunJournal ---

RunJournal::~RunJournal() {
    // The folder's lock is a member and goes after this body, so the journal's descriptors are
    // closed while the folder is still held.
    if (m_files) {
        m_files->close(m_fd);
        m_files->close(m_stateFd);
    }
}

// The run id is read back from the journal by open(), so a recovery builds the same prefix as the
// run did. An id of 255 shows as "ff", without leading zeros.
QByteArray RunJournal::tempPrefix() const {
    return ".tovimar-" + QByteArray::number(static_cast<qulonglong>(m_runId), 16) + "-";
}

std::unique_ptr<RunJournal> RunJournal::create(const QString &stateFolder, const RenamePlan &plan,
                                               int &error) {
    JournalStore store(stateFolder);
    // One attempt and no waiting: a folder in use gives nullptr with the lock's error.
    store.setLockWaitMs(0);
    FolderLock lock = store.lockFolder(plan.folderId, error);
    if (!lock.held())
        return nullptr;
    return create(store, plan, std::move(lock), error);
}

bool RunJournal::holdsName(QByteArrayView name) {
    return plainName(name);
}

// Expects the held lock of plan.folderId and keeps it for the journal's life. On failure the
// result is nullptr and the lock is gone with it.
std::unique_ptr<RunJournal> RunJournal::create(const JournalStore &store, const RenamePlan &plan,
                                               FolderLock lock, int &error) {
    platform::StateFiles &f = store.files();
    // Only what it will read back: else a run cut short would be "damaged".
    error = absoluteFolder(platform::encodePath(plan.folder)) ? 0 : EINVAL;
    for (qsizetype i = 0; i < plan.size() && error == 0; ++i)
        if (!plainName(plan.from(i)) || !plainName(plan.to(i)))
            error = EINVAL;
    if (error != 0)
        return nullptr;
    // From here on j owns the lock and the descriptors, so each early return closes them.
    std::unique_ptr<RunJournal> j(new RunJournal);
    j->m_files = &f;
    j->m_lock = std::move(lock);
    j->m_stateFd = store.openFolder(true, error);
    if (j->m_stateFd < 0)
        return nullptr;
    // Drawn once the state folder is open and before the name is built, which starts with it.
    j->m_sequence = store.nextSequence(j->m_stateFd, error);
    if (error != 0)
        return nullptr;
    j->m_runId = QRandomGenerator::system()->generate64();
    j->m_createdMsecs = QDateTime::currentMSecsSinceEpoch();
    char stem[96];
    // Padding to 20 digits, enough for the largest 64-bit number, makes names sort as their
    // numbers do. The longest result is 5 + 20 + 1 + 16 + 1 + 33 = 76 characters, within stem.
    std::snprintf(stem, sizeof stem, "run-s%020llu-%016llx-%s",
                  static_cast<unsigned long long>(j->m_sequence),
                  static_cast<unsigned long long>(j->m_runId),
                  folderTag(plan.folderId).constData());
    const QByteArray temp = QByteArray(stem) + ".tmp";
    j->m_name = QByteArray(stem) + ".journal";
    j->m_path = platform::joinPath(store.folder(), platform::decodeName(j->m_name));
    // O_EXCL refuses a file already there. O_APPEND matters later: this descriptor survives the
    // rename, and the run's records go through it to the end of the file.
    if ((error = f.open(j->m_stateFd, temp.constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW, 0600, j->m_fd)) != 0)
        return nullptr;
    // Held while the file lives: a ".tmp" nobody holds was never acted on.
    (void)f.lock(j->m_fd, LOCK_EX | LOCK_NB);

    // The order and widths from here to the last name are the format; parseHead() and parse() read
    // them the same way, so a change on one side needs the other and a new version number.
    Writer w(f, j->m_fd);
    w.bytes(kMagic, sizeof kMagic);
    w.put(kVersion);
    w.put(j->m_runId);
    w.put(j->m_createdMsecs);
    w.put(j->m_sequence);
    w.put(static_cast<std::uint64_t>(plan.folderId.device));
    w.put(static_cast<std::uint64_t>(plan.folderId.inode));
    const QByteArray folder = platform::encodePath(plan.folder);
    w.put(static_cast<std::uint32_t>(folder.size()));
    w.bytes(folder.constData(), static_cast<size_t>(folder.size()));
    w.put(static_cast<std::uint64_t>(plan.size()));
    for (qsizetype i = 0; i < plan.size(); ++i) {
        w.put(static_cast<std::uint64_t>(plan.step(i).inode));
        w.put(static_cast<std::uint64_t>(plan.step(i).birth));
        w.name(plan.from(i));
        w.name(plan.to(i));
    }
    error = w.finish();
    // The content reaches the disk before the final name exists, so a crash cannot leave that name
    // on a half-written body.
    if (error == 0)
        error = f.sync(j->m_fd);
    if (error == 0) {
        error = f.rename(j->m_stateFd, temp.constData(), j->m_name.constData(), RENAME_NOREPLACE);
        if (error == EINVAL) // a state folder that cannot refuse to replace; the name is new
            error = f.rename(j->m_stateFd, temp.constData(), j->m_name.constData(), 0);
        if (error != 0) {
            (void)f.unlink(j->m_stateFd, temp.constData());
            return nullptr;
        }
    } else {
        (void)f.unlink(j->m_stateFd, temp.constData());
        return nullptr;
    }
    // Until its name is on disk the journal would explain nothing after a
    // crash: the run does not start, and leaves nothing recovery acts on.
    if ((error = f.sync(j->m_stateFd)) != 0) {
        // If the journal cannot be taken away again, a flushed record says that its run never
        // began, and listings, open() and blockingJournal() pass it over.
        if (f.unlink(j->m_stateFd, j->m_name.constData()) != 0)
            (void)j->appendRecord(kNeverStarted, 0, true);
        return nullptr;
    }
    // The steps are not copied: the caller has the plan. After open(), by contrast, m_plan holds
    // them.
    j->m_plan.folder = plan.folder;
    j->m_plan.folderId = plan.folderId;
    return j;
}

std::unique_ptr<RunJournal> RunJournal::open(const QString &path, int &error) {
    JournalStore store(QFileInfo(path).path());
    store.setLockWaitMs(0);
    return open(store, path, error);
}

std::unique_ptr<RunJournal> RunJournal::open(const JournalStore &store, const QString &path,
                                             int &error, FolderLock lock) {
    platform::StateFiles &f = store.files();
    std::unique_ptr<RunJournal> j(new RunJournal);
    j->m_files = &f;
    j->m_path = path;
    j->m_name = nativeName(path);
    // The name is parsed before the file is opened because it tells which folder to lock, and the
    // content must be read under that lock or a running run could still be appending.
    const JournalName name = JournalName::parse(j->m_name);
    if (!name.valid) {
        error = EBADMSG;
        return nullptr;
    }
    // A lock passed in must be for the folder in the name. On that path error is tested as it came
    // in, so the caller starts it at 0.
    if (!lock.held())
        lock = store.lockFolder(name.folder, error);
    else if (lock.folder() != name.folder)
        error = EBADMSG;
    if (!lock.held() || error != 0)
        return nullptr;
    j->m_lock = std::move(lock);
    // The lock comes from store, but the journal is opened in the folder its path names, which
    // need not be store's.
    JournalStore here(QFileInfo(path).path(), &f);
    j->m_stateFd = here.openFolder(false, error);
    if (j->m_stateFd < 0)
        return nullptr;
    // Opened for appending as well, since a recovery or undo goes on writing records to the same
    // journal.
    if ((error = openOwn(f, j->m_stateFd, j->m_name.constData(), O_RDWR | O_APPEND, j->m_fd)) != 0)
        return nullptr;
    struct stat st {};
    if ((error = f.status(j->m_fd, &st)) != 0)
        return nullptr;
    if (st.st_size > kMaxJournal) {
        error = EBADMSG;
        return nullptr;
    }
    QByteArray data;
    if (!readWhole(f, j->m_fd, st.st_size, data, error))
        return nullptr;

    Parsed p;
    RenamePlan &plan = j->m_plan;
    const Damage damage = parse(
        data, p,
        [&](std::uint64_t inode, std::uint64_t birth, QByteArrayView from, QByteArrayView to) {
            // Done at the first step, when parseHead() has already bounded p.steps by the file's
            // size, so a damaged count cannot ask for absurd memory.
            if (plan.isEmpty())
                plan.reserve(static_cast<qsizetype>(p.steps));
            plan.add(from, to, inode, birth);
        });
    // Tested before damage, as a newer journal may be sound; EPROTONOSUPPORT lets the caller tell
    // the two apart.
    if (damage == Damage::None && p.version > kVersion) {
        error = EPROTONOSUPPORT;
        return nullptr;
    }
    // The folder it acts on is the one its name is for, or it is not ours.
    if (damage != Damage::None || p.folderId != name.folder) {
        error = EBADMSG;
        return nullptr;
    }
    if (p.neverStarted) {
        error = ENOENT; // nothing to recover: its run never began
        return nullptr;
    }
    plan.folder = platform::decodeName(p.folder);
    plan.folderId = p.folderId;
    j->m_runId = p.runId;
    j->m_createdMsecs = p.createdMsecs;
    j->m_sequence = p.sequence;
    j->m_progress = p.progress;
    j->m_tempUsed = p.tempUsed;
    j->m_linksUsed = p.linksUsed;
    // An undo mark as the last one means the run was being taken back, and going on means going
    // further back.
    j->m_direction = p.lastMark == kUndoing ? Direction::Back : Direction::Forward;
    // A ".done" name without marks is finished; with an undo mark last it is not; a ".journal"
    // name with a finish mark last is. inspectAt() applies the same rule and must be kept in step.
    j->m_finished = p.lastMark == kFinished || (name.finished && p.lastMark != kUndoing);
    error = 0;
    return j;
}

// Builds tag at byte 0, value at 4 and check at 12, and writes them in one call. With flush it
// returns once the data is on disk, which callers ask for when files must not be touched before
// the record holds.
int RunJournal::appendRecord(std::uint32_t tag, std::uint64_t value, bool flush) {
    char record[kRecordSize];
    const std::uint32_t check = recordCheck(tag, value);
    std::memcpy(record, &tag, 4);
    std::memcpy(record + 4, &value, 8);
    std::memcpy(record + 12, &check, 4);
    // After remove() there is no descriptor, and the answer is EBADF instead of a write.
    int error = m_fd >= 0 ? m_files->writeAll(m_fd, record, sizeof record) : EBADF;
    if (error == 0 && flush)
        error = m_files->syncData(m_fd);
    return error;
}

void RunJournal::progress(std::int64_t settled) {
    // A hint only: the inodes say where each file is.
    (void)appendRecord(kProgress, static_cast<std::uint64_t>(settled), false);
    // Set even when the record could not be written, as the error is dropped.
    m_progress = settled;
}

// To be called before the first temporary name is made: the record is flushed, so after a crash a
// recovery knows to look for such names. If writing fails the flag stays false and the next call
// tries again.
int RunJournal::temporaryNamesInUse() {
    if (m_tempUsed)
        return 0;
    const int error = appendRecord(kTemporary, 0, true);
    m_tempUsed = error == 0;
    return error;
}

int RunJournal::linksInUse() {
    // Flushed once, before the first second name, so that it holds across a
    // power cut too; a record a link would not be, unless flushed each time.
    if (m_linksUsed)
        return 0;
    const int error = appendRecord(kLinks, 0, true);
    m_linksUsed = error == 0;
    return error;
}

// suffix includes its dot and replaces the last one of the name with what follows. m_name and
// m_path change only after the rename succeeded, so after a failure they still name the file on
// disk; markUndoing() depends on that.
int RunJournal::renameTo(const char *suffix) {
    const qsizetype dot = m_name.lastIndexOf('.');
    const QByteArray name = m_name.left(dot) + suffix;
    if (const int error = m_files->rename(m_stateFd, m_name.constData(), name.constData(), 0);
        error != 0)
        return error;
    m_name = name;
    m_path = platform::joinPath(QFileInfo(m_path).path(), platform::decodeName(name));
    return 0;
}

int RunJournal::markFinished() {
    if (const int error = appendRecord(kFinished, 0, false); error != 0)
        return error;
    // Set before the name is changed: if the rename fails its error is returned, yet the run
    // counts as finished, here and when the journal is read again.
    m_finished = true;
    m_direction = Direction::Forward;
    // The record is what counts; the name only lets the finished be found
    // without reading them.
    return m_name.endsWith(".done") ? 0 : renameTo(".done");
}

int RunJournal::markUndoing() {
    // Flushed before any file is moved back, so that a crash in the middle is seen as an undo cut
    // short and not as a finished run.
    if (const int error = appendRecord(kUndoing, 0, true); error != 0)
        return error;
    m_direction = Direction::Back;
    m_progress = 0;
    m_finished = false;
    if (!m_name.endsWith(".done"))
        return 0;
    // Listings of unfinished runs skip ".done" names unread, so the name has to change, and the
    // change be on disk, before the undo moves anything.
    int error = renameTo(".journal");
    if (error == 0)
        error = m_files->sync(m_stateFd);
    // Still ".done" means the rename itself failed. A new finish record then outweighs the undo
    // mark, as the last one counts. If just the sync failed, the name has changed and the journal
    // stays an undo.
    if (error != 0 && m_name.endsWith(".done") && appendRecord(kFinished, 0, true) == 0) {
        m_finished = true; // nothing was moved: still the finished run it was
        m_direction = Direction::Forward;
    }
    return error;
}

// Unlinks and then closes. With m_fd at -1 a second call unlinks nothing and returns 0.
int RunJournal::remove() {
    const int error = m_fd >= 0 ? m_files->unlink(m_stateFd, m_name.constData()) : 0;
    m_files->close(m_fd);
    m_fd = -1;
    return error;
}

// --- Reading the state folder ---

namespace {

// Inspects one journal of the state folder open as stateFd.
JournalEntry inspectAt(platform::StateFiles &f, int stateFd, const QByteArray &name,
                       const QString &path, QByteArray &buffer, bool *neverStarted = nullptr) {
    // Fills in whatever can be known, step by step, so even a damaged entry tells its folder and
    // count where those were read. buffer belongs to the caller and is reused from one journal to
    // the next.
    JournalEntry e;
    e.path = path;
    const JournalName n = JournalName::parse(name);
    // The folder is taken from the name first, so a journal with unreadable content can still be
    // matched to its folder.
    if (n.valid) {
        e.folderId = n.folder;
        e.folderIdKnown = true;
    }
    // Returns a copy of e as filled so far, with the reason added.
    const auto damaged = [&](Damage why, int error = 0) {
        e.state = JournalEntry::State::Damaged;
        e.damage = why;
        e.error = error;
        return e;
    };
    Fd fd(f);
    if (const int error = openOwn(f, stateFd, name.constData(), O_RDONLY, fd.out()); error != 0)
        return damaged(error == EBADMSG ? Damage::NotOwnFile : Damage::Unreadable, error);
    struct stat st {};
    if (const int error = f.status(fd.get(), &st); error != 0)
        return damaged(Damage::Unreadable, error);
    if (st.st_size > kMaxJournal)
        return damaged(Damage::Bounds);
    int error = 0;
    if (!readWhole(f, fd.get(), st.st_size, buffer, error))
        return damaged(Damage::Unreadable, error);
    const size_t got = size_t(buffer.size());
    Parsed p;
    // The step callback does nothing: names and checksum are tested, but no pair is kept, which
    // makes listing cheaper than open().
    const Damage damage =
        parse(QByteArrayView(buffer.constData(), qsizetype(got)), p,
              [](std::uint64_t, std::uint64_t, QByteArrayView, QByteArrayView) {});
    e.version = static_cast<int>(p.version);
    if (p.createdMsecs > 0)
        e.createdMsecs = p.createdMsecs;
    if (p.folderRead)
        e.folder = platform::decodeName(p.folder);
    if (p.folderIdRead && !e.folderIdKnown) {
        e.folderId = p.folderId;
        e.folderIdKnown = true;
    }
    if (p.stepsRead)
        e.files = static_cast<qsizetype>(p.steps);
    if (damage == Damage::None && p.version > kVersion) {
        e.state = JournalEntry::State::UnknownVersion;
        return e;
    }
    if (damage != Damage::None)
        return damaged(damage);
    // Sound content under a name that does not parse, or that is for another folder, is not
    // accepted as that folder's journal.
    if (!n.valid || p.folderId != n.folder)
        return damaged(Damage::Identity);
    if (neverStarted)
        *neverStarted = p.neverStarted;
    e.undoing = p.lastMark == kUndoing;
    e.finished = p.lastMark == kFinished || (n.finished && p.lastMark != kUndoing);
    e.state = e.finished ? JournalEntry::State::Finished : JournalEntry::State::Unfinished;
    return e;
}

// Whether a run, recovery or undo holds the folder now.
bool folderHeld(platform::StateFiles &f, int stateFd, const platform::FolderId &folder) {
    // Finds out by trying the lock and giving it back at once. No lock file means no run has held
    // the folder. The lock belongs to the open file, so one held elsewhere in this same process
    // shows as held too.
    Fd fd(f);
    const QByteArray name = QByteArray(kLocks) + '/' + folderTag(folder);
    if (openOwn(f, stateFd, name.constData(), O_RDONLY, fd.out()) != 0)
        return false;
    // Other errors than a busy lock count as held as well, the cautious answer.
    if (f.lock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return true;
    (void)f.lock(fd.get(), LOCK_UN);
    return false;
}

// Keeps the parsed name beside the bytes, so that sorting does not parse again at each comparison.
struct Named {
    JournalName order;
    QByteArray name;
};

// The journals' names, oldest run first; names that do not parse first.
std::vector<Named> journalNames(platform::StateFiles &f, int stateFd, int &error,
                                bool finishedOnly = false, bool unfinishedOnly = false) {
    std::vector<QByteArray> names;
    std::vector<Named> out;
    if ((error = f.list(stateFd, names)) != 0)
        return out;
    for (QByteArray &name : names) {
        if (!isJournalName(name))
            continue;
        const JournalName n = JournalName::parse(name);
        const bool done = name.endsWith(".done");
        // Decided by the ending alone, without opening the file. A run whose finish was recorded
        // but whose name stayed ".journal" therefore passes as unfinished here, and callers look
        // at the entry's finished.
        if ((finishedOnly && !done) || (unfinishedOnly && done))
            continue;
        // The name is moved away here, so n and done have to be worked out before.
        out.push_back({n, std::move(name)});
    }
    // Names that parse are ordered by JournalName's own comparison, and ties by their bytes, so
    // the order does not depend on how the system lists the folder.
    std::stable_sort(out.begin(), out.end(), [](const Named &a, const Named &b) {
        if (a.order.valid != b.order.valid)
            return !a.order.valid;
        if (a.order < b.order || b.order < a.order)
            return a.order < b.order;
        return a.name < b.name;
    });
    return out;
}

// Readable journals whose folder is not the one at their path any more.
void checkFolder(JournalEntry &e) {
    if (!e.readable())
        return;
    // Another folder now standing at the same path has a different identity and counts as gone.
    // The state changes but e.finished is left, so how the run ended is still known.
    const platform::FolderHandle dir(e.folder);
    if (!dir.isOpen() || dir.id() != e.folderId)
        e.state = JournalEntry::State::FolderGone;
}

} // namespace

JournalEntry JournalStore::inspect(const QString &path) const {
    platform::StateFiles &f = files();
    int error = 0;
    JournalStore here(QFileInfo(path).path(), &f);
    Fd state(f, here.openFolder(false, error));
    JournalEntry e;
    e.path = path;
    // The journal could not even be looked for; the entry carries the path and the error of
    // opening its folder.
    if (state.get() < 0) {
        e.damage = Damage::Unreadable;
        e.error = error;
        return e;
    }
    QByteArray buffer;
    e = inspectAt(f, state.get(), nativeName(path), path, buffer);
    checkFolder(e);
    if (e.folderIdKnown)
        e.live = folderHeld(f, state.get(), e.folderId);
    return e;
}

namespace {

std::vector<JournalEntry> listEntries(const JournalStore &store, int &error, bool unfinishedOnly) {
    std::vector<JournalEntry> out;
    platform::StateFiles &f = store.files();
    Fd state(f, store.openFolder(false, error));
    if (state.get() < 0) {
        // No state folder is the normal case before a first run, so it is an empty list and not an
        // error.
        if (error == ENOENT) // no run was ever journalled
            error = 0;
        return out;
    }
    QByteArray buffer;
    for (const Named &n : journalNames(f, state.get(), error, false, unfinishedOnly)) {
        bool neverStarted = false;
        JournalEntry e = inspectAt(f, state.get(), n.name,
                                   platform::joinPath(store.folder(), platform::decodeName(n.name)),
                                   buffer, &neverStarted);
        if (neverStarted)
            continue; // says itself that it explains nothing
        checkFolder(e);
        if (e.folderIdKnown)
            e.live = folderHeld(f, state.get(), e.folderId);
        out.push_back(std::move(e));
    }
    return out;
}

} // namespace

std::vector<JournalEntry> JournalStore::entries(int &error) const {
    return listEntries(*this, error, false);
}

// Errors are dropped, so an unreadable state folder looks like one without runs. The choice is by
// file name, so an entry may still come with finished set.
std::vector<JournalEntry> JournalStore::unfinishedEntries() const {
    int error = 0;
    return listEntries(*this, error, true);
}

std::vector<JournalEntry> JournalStore::entries() const {
    int error = 0;
    return entries(error);
}

std::vector<JournalEntry> JournalStore::entriesOf(const QString &folder, int &error) const {
    const QString path = QDir::cleanPath(folder);
    const platform::FolderHandle dir(path);
    const std::optional<platform::FolderId> id =
        dir.isOpen() ? std::optional(dir.id()) : std::nullopt;
    std::vector<JournalEntry> here;
    // The identity finds a folder that was moved since; the path finds journals of one that was
    // replaced or whose identity could not be read. cleanPath() makes "/a/b/" and "/a/b" compare
    // equal.
    for (JournalEntry &e : entries(error))
        if ((id && e.folderIdKnown && e.folderId == *id) ||
            (!e.folder.isEmpty() && QDir::cleanPath(e.folder) == path))
            here.push_back(std::move(e));
    return here;
}

// Narrower than unfinishedEntries(): readable, not finished and with the folder free at this
// moment, which is what a recovery could take up. Also sweeps away leftover ".tmp" files.
QStringList JournalStore::unfinished() const {
    QStringList free;
    platform::StateFiles &f = files();
    int error = 0;
    Fd state(f, openFolder(false, error));
    if (state.get() < 0)
        return free;
    QByteArray buffer;
    for (const Named &n : journalNames(f, state.get(), error, false, true)) {
        const QString path = platform::joinPath(m_folder, platform::decodeName(n.name));
        bool neverStarted = false;
        JournalEntry e = inspectAt(f, state.get(), n.name, path, buffer, &neverStarted);
        if (!neverStarted && e.readable() && !e.finished && !folderHeld(f, state.get(), e.folderId))
            free << path;
    }
    // A journal never renamed into place was never acted on.
    std::vector<QByteArray> names;
    (void)f.list(state.get(), names);
    for (const QByteArray &name : names) {
        if (!name.startsWith("run-") || !name.endsWith(".tmp"))
            continue;
        Fd fd(f);
        // create() keeps its ".tmp" locked while it writes. When the lock can be had here the
        // writer is gone, and the file is unlinked with the lock still held.
        if (openOwn(f, state.get(), name.constData(), O_RDONLY, fd.out()) == 0 &&
            f.lock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            (void)f.unlink(state.get(), name.constData());
    }
    return free;
}

QStringList JournalStore::unfinishedIn(const platform::FolderId &folder) const {
    QStringList here;
    // Compares the end of the name as text. The leading dash matters: without it "801_ff" would
    // also match the folder "1801_ff".
    const QByteArray tag = '-' + folderTag(folder) + ".journal";
    for (const QString &path : unfinished())
        if (platform::encodePath(path).endsWith(tag))
            here << path;
    return here;
}

std::optional<JournalStore::Summary> JournalStore::summary(const QString &path) {
    platform::StateFiles &f = platform::systemStateFiles();
    Fd fd(f);
    if (openOwn(f, AT_FDCWD, platform::encodePath(path).constData(), O_RDONLY, fd.out()) != 0)
        return std::nullopt;
    struct stat st {};
    if (f.status(fd.get(), &st) != 0)
        return std::nullopt;
    // The head ends at the number of steps: never more than this.
    const qsizetype head = std::min<qsizetype>(st.st_size, sizeof kMagic + 48 + kMaxPath + 8);
    // The 48 is version 4, run id 8, creation time 8, sequence 8, device 8, inode 8 and path
    // length 4. With the magic, the longest path and the number of steps, at most 16 + 48 + 4096 +
    // 8 = 4168 bytes are read, however long the journal.
    QByteArray data(head, Qt::Uninitialized);
    size_t got = 0;
    if (f.readAt(fd.get(), data.data(), size_t(head), 0, got) != 0)
        return std::nullopt;
    Parsed p;
    Reader r(QByteArrayView(data.constData(), qsizetype(got)));
    // The whole file's size is passed, as the steps it bounds were not read. stepsRead has to be
    // asked too, because a newer version gives Damage::None with nothing filled in. The checksum
    // is not compared here.
    if (parseHead(r, p, static_cast<qsizetype>(st.st_size)) != Damage::None || !p.stepsRead)
        return std::nullopt;
    return Summary{platform::decodeName(p.folder), static_cast<qsizetype>(p.steps)};
}

namespace {

QString newestFinished(const JournalStore &store, const std::optional<platform::FolderId> &folder) {
    platform::StateFiles &f = store.files();
    int error = 0;
    Fd state(f, store.openFolder(false, error));
    if (state.get() < 0)
        return {};
    const std::vector<Named> names = journalNames(f, state.get(), error);
    QByteArray buffer;
    // From the newest back, so the first match is the answer and older journals are not opened.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (folder && (!it->order.valid || it->order.folder != *folder))
            continue;
        const QString path = platform::joinPath(store.folder(), platform::decodeName(it->name));
        // A ".done" ending is enough, so usually no journal has to be read.
        if (it->name.endsWith(".done"))
            return path;
        // A run whose finish was recorded but whose name could not change.
        if (const JournalEntry e = inspectAt(f, state.get(), it->name, path, buffer); e.finished)
            return path;
    }
    return {};
}

} // namespace

QString JournalStore::lastFinished() const {
    return newestFinished(*this, std::nullopt);
}

QString JournalStore::lastFinishedIn(const platform::FolderId &folder) const {
    return newestFinished(*this, folder);
}

// Tells whether an earlier run in this folder stands in the way of a new one, and sets journal to
// the oldest such. A return of None leaves journal as it was.
RunReport::Refusal JournalStore::blockingJournal(const platform::FolderId &folder,
                                                 QString &journal) const {
    platform::StateFiles &f = files();
    int error = 0;
    Fd state(f, openFolder(false, error));
    if (state.get() < 0)
        return RunReport::Refusal::None; // no journal at all
    QByteArray buffer;
    for (const Named &n : journalNames(f, state.get(), error, false, true)) {
        // A name that does not parse belongs to no known folder and so blocks none.
        if (!n.order.valid || n.order.folder != folder)
            continue;
        const QString path = platform::joinPath(m_folder, platform::decodeName(n.name));
        bool neverStarted = false;
        const JournalEntry e = inspectAt(f, state.get(), n.name, path, buffer, &neverStarted);
        // Its run moved nothing, so it is cleared away here instead of blocking the folder.
        if (neverStarted) {
            (void)f.unlink(state.get(), n.name.constData());
            continue;
        }
        if (e.finished)
            continue;
        journal = path;
        switch (e.state) {
        case JournalEntry::State::UnknownVersion:
            return RunReport::Refusal::NewerJournal;
        case JournalEntry::State::Damaged:
            return RunReport::Refusal::DamagedJournal;
        default:
            return RunReport::Refusal::Unfinished;
        }
    }
    return RunReport::Refusal::None;
}

// Moves the journal aside instead of deleting it, so it stops blocking its folder but can still be
// looked at by hand.
int JournalStore::forget(const QString &path) const {
    platform::StateFiles &f = files();
    const QByteArray name = nativeName(path);
    // Keeps a wrong path from moving other things of the state folder, such as its locks or the
    // sequence counter.
    if (!isJournalName(name))
        return EINVAL;
    int error = 0;
    FolderLock lock;
    // The folder's lock keeps a journal in use from being moved from under its run. A name that
    // does not parse tells no folder to lock, and is moved without.
    if (const JournalName n = JournalName::parse(name); n.valid) {
        lock = lockFolder(n.folder, error);
        if (!lock.held())
            return error;
    }
    JournalStore here(QFileInfo(path).path(), &f);
    Fd state(f, here.openFolder(false, error));
    if (state.get() < 0)
        return error;
    Fd forgotten(f);
    if ((error = openSubfolder(f, state.get(), kForgotten, forgotten.out())) != 0)
        return error;
    for (int n = 1; n < 1000; ++n) {
        // A name already taken is kept: the second try ends in ".2", the third in ".3", up to
        // ".999". If those are taken too, EEXIST is returned.
        const QByteArray to = QByteArray(kForgotten) + '/' + name +
                              (n == 1 ? QByteArray() : '.' + QByteArray::number(n));
        error = f.rename(state.get(), name.constData(), to.constData(), RENAME_NOREPLACE);
        if (error != EEXIST)
            break;
    }
    if (error == 0)
        error = f.sync(state.get());
    return error;
}

// Pass the lock the caller holds, if any: taking that folder's lock again through another
// descriptor would be refused even within the same process, and its journals would be skipped.
void JournalStore::pruneFinished(const FolderLock *held) const {
    platform::StateFiles &f = files();
    int error = 0;
    Fd state(f, openFolder(false, error));
    if (state.get() < 0)
        return;
    const std::vector<Named> done = journalNames(f, state.get(), error, true);
    if (done.size() <= size_t(kKeepRuns))
        return;
    const auto now = QDateTime::currentSecsSinceEpoch();
    // The list is oldest first, and the last kKeepRuns are left out whatever their age. If that
    // were 3, five finished journals would make 0 and 1 candidates.
    for (size_t k = 0; k + kKeepRuns < done.size(); ++k) {
        struct stat st {};
        // The age counts from the last write to the journal, and one younger than kKeepDays stays
        // even when there are more than enough. A failed status call also leaves the file alone.
        if (!done[k].order.valid || f.statusAt(state.get(), done[k].name.constData(), &st) != 0 ||
            now - st.st_mtime < std::int64_t(kKeepDays) * 24 * 3600)
            continue;
        int busy = 0;
        // A second store with no wait, so that a folder in use is passed over at once and tidying
        // up does not hold up the caller.
        JournalStore waitless(m_folder, m_files);
        waitless.setLockWaitMs(0);
        const bool mine = held && held->held() && held->folder() == done[k].order.folder;
        const FolderLock lock =
            mine ? FolderLock() : waitless.lockFolder(done[k].order.folder, busy);
        // lock lives to the end of this turn of the loop, so the journal is unlinked while its
        // folder is held.
        if (mine || lock.held())
            (void)f.unlink(state.get(), done[k].name.constData());
    }
}
