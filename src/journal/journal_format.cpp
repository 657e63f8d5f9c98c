/*
 * Turns a rename plan into the bytes of a journal and reads such bytes back, telling damage apart
 * from a version too new to read. Writing builds the head in memory first, because its length and
 * check stand before it, then streams the steps through one hash whose value closes the body.
 * Reading goes in the same order: parseHead, the steps, then parseTail, all moving one Reader
 * along and filling one Parsed. Integers are copied in the machine's own byte order, so the width
 * and order of the fields are the format. A journal's file name is built and taken apart here too.
 */
#include "journal/journal_format.h"

#include "rename/rename_plan.h"

#include <cstdio>
#include <vector>

namespace journal {

namespace {

// A check of the journal's bytes, eight at a time: it must notice a torn or
// damaged file, not resist an attacker. The same bytes give the same value
// however they are split between calls.
class Hash {
public:
    // Bytes left over from one call wait in m_pending until the next. After a call of 4 bytes, one
    // of 8 gives its first 4 to finish the word and leaves its last 4 pending.
    void add(const void *data, size_t n) {
        const auto *p = static_cast<const unsigned char *>(data);
        while (n > 0 && m_fill > 0) { // finish a word begun before
            push(*p++);
            --n;
        }
        // Here either no word is begun or no bytes are left, so whole words can skip push. memcpy
        // is used because p may not be aligned; on a little-endian machine it gives the same word
        // push builds.
        for (; n >= 8; p += 8, n -= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            mix(word);
        }
        while (n-- > 0)
            push(*p++);
    }
    // Changes no state, so it can be asked for midway. m_fill is mixed in because zero bytes leave
    // m_pending as it was: one zero byte and two differ only in their count.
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
    // Both steps can be reversed (an odd multiplier, a shift folded back in), so two inputs that
    // differ in a single word never end in the same m_h.
    void mix(std::uint64_t word) {
        m_h = (m_h ^ word) * 0x9e3779b97f4a7c15ull;
        m_h ^= m_h >> 29;
    }
    std::uint64_t m_h = 1469598103934665603ull;
    std::uint64_t m_pending = 0;
    unsigned m_fill = 0;
};

// Buffers the journal's body and hashes what it writes.
class Writer {
public:
    // The descriptor stays the caller's: nothing here closes it. Bytes still in the buffer reach
    // the file only through finish.
    Writer(platform::StateFiles &files, int fd) : m_files(files), m_fd(fd) {
        m_buffer.reserve(1 << 20);
    }
    // Writes the value's bytes as they lie in memory, so T must be a plain type without padding,
    // and its width must be the one the reader asks for.
    template <class T> void put(const T &value) { bytes(&value, sizeof value); }
    void bytes(const void *data, size_t n) {
        m_hash.add(data, n);
        const auto *p = static_cast<const char *>(data);
        m_buffer.insert(m_buffer.end(), p, p + n);
        if (m_buffer.size() >= (1 << 20))
            flush();
    }
    // The shape Reader::name takes apart: a two-byte length, then the bytes. A name must be
    // shorter than 65536 bytes for its length to fit.
    void name(QByteArrayView n) {
        put(static_cast<std::uint16_t>(n.size()));
        bytes(n.data(), static_cast<size_t>(n.size()));
    }
    // The sum goes into the buffer directly and not through bytes(), as parseTail hashes only what
    // stands before it. Nothing may be put after this.
    int finish() {
        const std::uint64_t sum = m_hash.value();
        m_buffer.insert(m_buffer.end(), reinterpret_cast<const char *>(&sum),
                        reinterpret_cast<const char *>(&sum) + sizeof sum);
        flush();
        return m_error;
    }

private:
    // The first error is kept and later bytes are dropped, so callers can go on putting and look
    // at the result of finish alone.
    void flush() {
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

// The tag is hashed with the value, so a record whose tag was damaged into another known one does
// not pass. The 64-bit hash is folded in half to fit the record.
std::uint32_t recordCheck(std::uint32_t tag, std::uint64_t value) {
    Hash h;
    h.add(&tag, sizeof tag);
    h.add(&value, sizeof value);
    return static_cast<std::uint32_t>(h.value() ^ (h.value() >> 32));
}

} // namespace

// The test for an empty name comes first, so that memchr is never handed a view without data.
bool plainName(QByteArrayView name) {
    return !name.isEmpty() && name.size() <= kMaxName && name != "." && name != ".." &&
           std::memchr(name.data(), '/', size_t(name.size())) == nullptr &&
           std::memchr(name.data(), '\0', size_t(name.size())) == nullptr;
}

// A path over kMaxPath goes to plainName as well, whose lower limit of 255 refuses it.
bool runName(QByteArrayView name, std::uint32_t version) {
    if (version < 5 || name.size() > kMaxPath)
        return plainName(name);
    // Each component is tested alone: "100CANON/IMG_0001.JPG" gives the 8 bytes before the slash,
    // then the 12 from position 9. A leading, trailing or doubled slash makes an empty component
    // and is refused.
    for (qsizetype at = 0;;) {
        const qsizetype slash = name.indexOf('/', at);
        if (!plainName(name.sliced(at, (slash < 0 ? name.size() : slash) - at)))
            return false;
        if (slash < 0)
            return true;
        at = slash + 1;
    }
}

bool absoluteFolder(QByteArrayView path) {
    return !path.isEmpty() && path.size() <= kMaxPath && path.front() == '/' &&
           std::memchr(path.data(), '\0', size_t(path.size())) == nullptr;
}

bool isJournalName(QByteArrayView name) {
    return name.startsWith("run-") && (name.endsWith(".journal") || name.endsWith(".done"));
}

// Device 2049 and inode 12 give "801_c". Two numbers of 16 digits, the "_" and the closing zero
// take 34 bytes, so the buffer holds the longest tag.
QByteArray folderTag(const platform::FolderId &id) {
    char tag[40];
    std::snprintf(tag, sizeof tag, "%llx_%llx", static_cast<unsigned long long>(id.device),
                  static_cast<unsigned long long>(id.inode));
    return tag;
}

QByteArray tempPrefix(std::uint64_t runId) {
    return ".tovimar-" + QByteArray::number(static_cast<qulonglong>(runId), 16) + "-";
}

// The run's id is padded to 16 digits because JournalName::parse accepts no other length. The
// longest name takes 77 bytes with its closing zero.
QByteArray stem(std::uint64_t sequence, std::uint64_t runId, const platform::FolderId &folder) {
    char name[96];
    std::snprintf(name, sizeof name, "run-s%020llu-%016llx-%s",
                  static_cast<unsigned long long>(sequence), static_cast<unsigned long long>(runId),
                  folderTag(folder).constData());
    return name;
}

namespace {

// Bits of one word in the head, stored in journals: a bit keeps its meaning for as long as old
// journals are read.
constexpr std::uint32_t kCaseInsensitive = 1;
constexpr std::uint32_t kStableInodes = 2;
constexpr std::uint32_t kMovesTold = 4;

template <class T> void append(QByteArray &out, const T &value) {
    out.append(reinterpret_cast<const char *>(&value), sizeof value);
}

} // namespace

std::uint64_t headCheck(std::uint32_t version, std::uint32_t length, QByteArrayView head) {
    Hash h;
    h.add(&version, sizeof version);
    h.add(&length, sizeof length);
    h.add(head.data(), static_cast<size_t>(head.size()));
    return h.value();
}

int write(platform::StateFiles &files, int fd, std::uint64_t runId, std::int64_t createdMsecs,
          std::uint64_t sequence, const RenamePlan &plan, const QByteArray &bootId,
          bool movesTold) {
    QByteArray head;
    append(head, runId);
    append(head, createdMsecs);
    append(head, sequence);
    append(head, static_cast<std::uint64_t>(plan.folderId.device));
    append(head, static_cast<std::uint64_t>(plan.folderId.inode));
    append(head, plan.folderBirth);
    append(head, plan.folderMount);
    // A folder known to tell case apart and one never asked both leave the bit clear, so the
    // reader cannot tell them from each other.
    append(head, (plan.traits.caseInsensitive.value_or(false) ? kCaseInsensitive : 0u) |
                     (plan.traits.stableInodes ? kStableInodes : 0u) |
                     (movesTold ? kMovesTold : 0u));
    const QByteArray folder = platform::encodePath(plan.folder);
    append(head, static_cast<std::uint32_t>(folder.size()));
    head += folder;
    // Cut or filled with zero bytes to exactly kBootIdSize, as the head stores no length for it.
    QByteArray boot = bootId.left(kBootIdSize);
    boot.resize(kBootIdSize, '\0');
    head += boot;
    append(head, static_cast<std::uint64_t>(plan.size()));
    // Counts only what follows the head's check: 88 bytes of fixed fields and the path, so 95 for
    // a path of 7 bytes.
    const auto length = static_cast<std::uint32_t>(head.size());

    Writer w(files, fd);
    w.bytes(kMagic, sizeof kMagic);
    w.put(kVersion);
    w.put(length);
    w.put(headCheck(kVersion, length, head));
    w.bytes(head.constData(), static_cast<size_t>(head.size()));
    for (qsizetype i = 0; i < plan.size(); ++i) {
        const PlannedStep &step = plan.step(i);
        w.put(static_cast<std::uint64_t>(step.inode));
        w.put(static_cast<std::uint64_t>(step.birth));
        w.put(step.size);
        w.put(step.modifiedNs);
        w.name(plan.from(i));
        w.name(plan.to(i));
    }
    return w.finish();
}

// The parts are copied to offsets 0, 4 and 12 one by one; a struct of them could be padded past
// the 16 bytes parseTail steps by.
std::array<char, kRecordSize> record(std::uint32_t tag, std::uint64_t value) {
    std::array<char, kRecordSize> bytes{};
    const std::uint32_t check = recordCheck(tag, value);
    std::memcpy(bytes.data(), &tag, 4);
    std::memcpy(bytes.data() + 4, &value, 8);
    std::memcpy(bytes.data() + 12, &check, 4);
    return bytes;
}

// Fills p as it goes, also when it then reports damage: folderIdRead, folderRead and stepsRead
// tell which parts were reached.
Damage parseHead(Reader &r, Parsed &p, qsizetype fileSize) {
    QByteArrayView magic;
    if (!r.bytes(sizeof kMagic, magic))
        return Damage::Bounds;
    // Not what any version writes: a damaged byte.
    if (std::memcmp(magic.data(), kMagic, sizeof kMagic) != 0)
        return Damage::Checksum;
    if (!r.get(p.version))
        return Damage::Bounds;
    // No version is believed before its head checks out: one flipped byte of
    // the version is damage, never a newer version. Versions 1 and 2 have no
    // check of their head, and are never taken for newer ones.
    // A head of this version that does not check out is still read as far as
    // it goes, for what it can tell (its folder), and is damaged all the same.
    QByteArrayView checkedHead;
    bool sound = true;
    if (p.version >= 3) {
        std::uint32_t length = 0;
        std::uint64_t check = 0;
        if (!r.get(length) || !r.get(check))
            return Damage::Bounds;
        if (length > kMaxHead)
            return Damage::Checksum;
        if (!r.bytes(length, checkedHead))
            return p.version == kVersion ? Damage::Bounds : Damage::Checksum;
        sound = check == headCheck(p.version, length, checkedHead);
        if (!sound && p.version != kVersion)
            return Damage::Checksum;
        // A newer head is sound but its fields are left unread, so None alone does not mean p is
        // filled: the caller must look at p.version too, as parse does.
        if (p.version > kVersion)
            return Damage::None;
    }
    if (p.version < kFirstVersion)
        return Damage::Checksum; // no version ever written: a flipped byte
    // From version 3 on the fields are read from the head's own bytes, so a wrong length inside
    // cannot run on into the steps; r already stands behind the head.
    Reader checked(checkedHead);
    Reader &h = p.version >= 3 ? checked : r;
    const Damage fields = [&] {
        std::uint64_t device = 0, inode = 0;
        // Versions 1 and 2 store no traits, so the starting value stands for them.
        std::uint32_t folderLength = 0, traits = kStableInodes;
        if (!h.get(p.runId) || !h.get(p.createdMsecs) || (p.version >= 2 && !h.get(p.sequence)) ||
            !h.get(device) || !h.get(inode) ||
            (p.version >= 3 && (!h.get(p.folderBirth) || !h.get(p.folderMount) || !h.get(traits))))
            return Damage::Bounds;
        p.folderId = {static_cast<dev_t>(device), static_cast<ino_t>(inode)};
        p.folderIdRead = true;
        // Only a yes is taken at its word: a no may be a folder never asked,
        // and the run that goes by the journal asks again.
        if ((traits & kCaseInsensitive) != 0)
            p.traits.caseInsensitive = true;
        p.traits.stableInodes = (traits & kStableInodes) != 0;
        p.movesTold = p.version >= 4 && (traits & kMovesTold) != 0;
        if (!h.get(folderLength) || folderLength > kMaxPath || !h.bytes(folderLength, p.folder))
            return Damage::Bounds;
        if (!absoluteFolder(p.folder))
            return Damage::Name;
        p.folderRead = true;
        QByteArrayView boot;
        if (p.version >= 4 && !h.bytes(kBootIdSize, boot))
            return Damage::Bounds;
        p.bootId = boot.toByteArray();
        // The least a step can take: its 8-byte fields, and for each of two names a length and one
        // byte. With 380 bytes left, a version 3 journal can claim 10 steps at most, so an absurd
        // count fails before the steps are read.
        const qsizetype smallestStep = p.version >= 3   ? 32 + 3 + 3
                                       : p.version >= 2 ? 16 + 3 + 3
                                                        : 8 + 3 + 3;
        if (!h.get(p.steps) || p.steps > std::uint64_t((fileSize - r.at()) / smallestStep))
            return Damage::Bounds;
        p.stepsRead = true;
        return p.version >= 3 && h.left() != 0 ? Damage::Bounds : Damage::None;
    }();
    return sound ? fields : Damage::Checksum;
}

// p.folder is a view into the journal's bytes, so those must still be there when this is called.
void placeFolder(const Parsed &p, RenamePlan &plan) {
    plan.folder = platform::decodeName(p.folder);
    plan.folderId = p.folderId;
    plan.folderBirth = p.folderBirth;
    plan.folderMount = p.folderMount;
    plan.traits = p.traits;
}

// r must stand right behind the last step of the same data: its position is taken as the length of
// the body to hash.
Damage parseTail(QByteArrayView data, Reader &r, Parsed &p, MoveLog *log) {
    Hash h;
    h.add(data.data(), static_cast<size_t>(r.at()));
    std::uint64_t sum = 0;
    if (!r.get(sum))
        return Damage::Bounds;
    if (sum != h.value())
        return Damage::Checksum;
    // Records after the body; a torn last one is only a record less.
    for (;;) {
        // Records have no marker to find the next one by, so the first that fails its check ends
        // the reading, and whatever follows it is ignored.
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
        // An undo counts its progress afresh: progress 40, undoing, progress 5 leaves 5, with
        // kUndoing as the last mark.
        case kUndoing:
            p.lastMark = kUndoing;
            p.progress = 0;
            break;
        case kFinished:
            p.lastMark = kFinished;
            break;
        case kNeverStarted:
            p.neverStarted = true;
            break;
        case kMove:
            if (const auto move = MoveLog::moveOf(value); move && log)
                log->moving(*move);
            break;
        case kPlace:
            if (const auto place = MoveLog::placeOf(value); place && log)
                log->placed(place->first, place->second);
            break;
        // A tag not known here, but with a sound check, is passed over and the records after it
        // still count.
        default:
            break;
        }
    }
    return Damage::None;
}

} // namespace journal

// Look at valid before anything else: a name refused halfway leaves the fields read so far filled.
// "run-s00000000000000000007-00000000000000ff-801_c.done" gives sequence 7, run id 255, device
// 2049, inode 12, finished.
JournalName JournalName::parse(QByteArrayView name) {
    JournalName n;
    if (!name.startsWith("run-"))
        return n;
    if (name.endsWith(".done"))
        n.finished = true;
    else if (!name.endsWith(".journal"))
        return n;
    // The length cannot be negative: "run-" ends in "-" and both endings begin with ".", so they
    // never overlap.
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
    // A number too large for 64 bits clears ok, as does any character that is not a digit.
    n.number = QByteArray(key.data(), key.size()).toULongLong(&ok, 10);
    if (!ok || key.isEmpty())
        return n;
    const QByteArrayView rest = stem.sliced(dash + 1);
    const qsizetype dash2 = rest.indexOf('-');
    if (dash2 != 16)
        return n;
    n.runId = QByteArray(rest.data(), 16).toULongLong(&ok, 16);
    if (!ok)
        return n;
    const QByteArrayView tag = rest.sliced(dash2 + 1);
    const qsizetype under = tag.indexOf('_');
    if (under <= 0)
        return n;
    // An inode part left empty after the "_" fails its conversion, so it needs no test of its own.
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
