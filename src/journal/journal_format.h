#pragma once

#include "journal/move_log.h"
#include "platform/file_system.h"
#include "platform/state_files.h"
#include "rename/rename_plan.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <cstring>
#include <sys/types.h>

class RenamePlan;
struct FileMarks;

// A journal's file name: the order of its run, and the folder it is for.
struct JournalName {
    bool valid = false;
    bool sequenced = false;   // "run-s<sequence>-": format 2 onwards
    std::uint64_t number = 0; // the sequence, or the time of a format 1 run
    std::uint64_t runId = 0;
    platform::FolderId folder;
    bool finished = false; // ".done"
    static JournalName parse(QByteArrayView name);
    // Later runs sort after.
    bool operator<(const JournalName &other) const {
        return sequenced != other.sequenced ? !sequenced : number < other.number;
    }
};

// The bytes of a run's journal: a head (the folder, path and identity),
// every (old -> new) pair with the file's inode and birth time, a check of
// all that, then short records of the run's progress, each checked on its
// own. Every length read is bounded by the bytes there are.
namespace journal {

// Why a journal counts as damaged.
enum class Damage : std::uint8_t {
    None,
    Unreadable, // error: the errno
    NotOwnFile, // not a regular file of the user's own
    Bounds,     // cut short, or a length past the end
    Checksum,
    Name,     // a name that is not one plain component, or a folder that is not absolute
    Identity, // the folder it names is not the one in the file's name
};

constexpr char kMagic[16] = {'T', 'O', 'V', 'I', 'M', 'A', 'R', ' ',
                             'J', 'O', 'U', 'R', 'N', 'A', 'L', '\n'};
constexpr std::uint32_t kFirstVersion = 1; // no sequence, no birth times
// Version 3 adds a check of its own to the head, the folder's birth time, the
// mount it was on and what its file system does, and each file's size and modification time.
// Every later version keeps its first 32 bytes as version 3 has them: the
// magic, the version, the head's length and the head's check.
// Version 4 adds the boot of the system the run was made in and, where inode
// numbers do not last, a record of every move (MoveLog).
// Version 5 lets a name be a path below the folder ("100CANON/IMG_0001.JPG"):
// a run over a folder's tree, each file renamed inside its own folder.
constexpr std::uint32_t kVersion = 5;
constexpr std::uint32_t kProgress = 0x50524f47;     // "PROG"
constexpr std::uint32_t kTemporary = 0x54454d50;    // "TEMP"
constexpr std::uint32_t kUndoing = 0x554e444f;      // "UNDO"
constexpr std::uint32_t kFinished = 0x444f4e45;     // "DONE"
constexpr std::uint32_t kLinks = 0x4c4e4b53;        // "LNKS"
constexpr std::uint32_t kNeverStarted = 0x4e535452; // "NSTR"
constexpr std::uint32_t kMove = 0x4d4f5645;         // "MOVE": a move about to be made
constexpr std::uint32_t kPlace = 0x504c4345;        // "PLCE": where a file is for sure
constexpr size_t kRecordSize = 16;
constexpr qsizetype kMaxName = 255;
constexpr qsizetype kMaxPath = 4096;
// The head ends at the number of steps: never longer than this.
constexpr qsizetype kMaxHead = qsizetype(sizeof kMagic) + 16 + 64 + kMaxPath + 16 + 8;
constexpr qsizetype kBootIdSize = 16;
// Some 15 million files: a journal past this is not one of a run, and is
// never read into memory.
constexpr off_t kMaxJournal = off_t(1) << 30;

// One plain component: never a path, never "." or "..", never empty, never
// longer than a file system takes, no byte a C string would end at.
bool plainName(QByteArrayView name);
// A name of a run's file: a plain name, or from version 5 on a path of plain
// names below the run's folder, never leaving it.
bool runName(QByteArrayView name, std::uint32_t version = kVersion);
bool absoluteFolder(QByteArrayView path);

// A journal's name in the state folder: "run-" and ".journal" or ".done".
bool isJournalName(QByteArrayView name);
// The folder's part of the names of its journals and of its lock.
QByteArray folderTag(const platform::FolderId &id);
// The temporary names of a run begin with this: ".tovimar-", its id, "-".
QByteArray tempPrefix(std::uint64_t runId);
// A new journal's name without its ending, as JournalName reads it.
QByteArray stem(std::uint64_t sequence, std::uint64_t runId, const platform::FolderId &folder);

// Writes the journal of `plan` in this version's format, its check last.
// `movesTold`: every move of the run will be recorded. 0 or the errno.
int write(platform::StateFiles &files, int fd, std::uint64_t runId, std::int64_t createdMsecs,
          std::uint64_t sequence, const RenamePlan &plan, const QByteArray &bootId, bool movesTold);
// The check of a head (version 3 on): of its version and length, then the
// bytes that follow the check up to the number of steps.
std::uint64_t headCheck(std::uint32_t version, std::uint32_t length, QByteArrayView head);
// One record after the body: its tag, its value and their check.
std::array<char, kRecordSize> record(std::uint32_t tag, std::uint64_t value);

// Reads only within the bytes it was given.
class Reader {
public:
    explicit Reader(QByteArrayView data) : m_data(data) {}
    template <class T> bool get(T &value) {
        if (left() < qsizetype(sizeof value))
            return false;
        std::memcpy(&value, m_data.data() + m_at, sizeof value);
        m_at += sizeof value;
        return true;
    }
    bool bytes(qsizetype n, QByteArrayView &out) {
        if (n < 0 || left() < n)
            return false;
        out = m_data.sliced(m_at, n);
        m_at += n;
        return true;
    }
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

// What a journal's bytes say, as far as they can be read.
struct Parsed {
    std::uint32_t version = 0;
    std::uint64_t runId = 0;
    std::int64_t createdMsecs = 0;
    std::uint64_t sequence = 0;
    bool folderIdRead = false;
    platform::FolderId folderId;
    std::uint64_t folderBirth = 0;
    std::uint64_t folderMount = 0;
    platform::FolderTraits traits; // as version 2 knew every folder: inodes that last
    QByteArray bootId;             // version 4 on; empty before
    bool movesTold = false;        // every move is on record (MoveLog)
    bool folderRead = false;
    QByteArrayView folder;
    bool stepsRead = false;
    std::uint64_t steps = 0;
    // From the records after the body.
    std::int64_t progress = 0;
    bool tempUsed = false;
    bool linksUsed = false;
    bool neverStarted = false;
    std::uint32_t lastMark = 0; // kFinished or kUndoing, whichever came last
};

// The plan's folder as the head says it: path, identity, birth time, mount
// and what its file system does.
void placeFolder(const Parsed &p, RenamePlan &plan);

// Reads the head of a journal: everything up to the number of steps, which
// `fileSize` bounds. A version newer than this program's is only told.
Damage parseHead(Reader &r, Parsed &p, qsizetype fileSize);
// Reads what follows the last step: the body's check, then the records;
// the moves into `log` where one is given.
Damage parseTail(QByteArrayView data, Reader &r, Parsed &p, MoveLog *log = nullptr);

// Reads a journal of any known version; `step(marks, from, to)` for each
// pair, with what the journal knows its file by (FileMarks).
template <class Step>
Damage parse(QByteArrayView data, Parsed &p, const Step &step, MoveLog *log = nullptr) {
    Reader r(data);
    if (const Damage head = parseHead(r, p, data.size());
        head != Damage::None || p.version > kVersion)
        return head;
    for (std::uint64_t i = 0; i < p.steps; ++i) {
        FileMarks marks;
        QByteArrayView from, to;
        if (!r.get(marks.inode) || (p.version >= 2 && !r.get(marks.birth)) ||
            (p.version >= 3 && (!r.get(marks.size) || !r.get(marks.modifiedNs))) || !r.name(from) ||
            !r.name(to))
            return Damage::Bounds;
        if (!runName(from, p.version) || !runName(to, p.version))
            return Damage::Name;
        step(marks, from, to);
    }
    if (log)
        log->start(qsizetype(p.steps));
    return parseTail(data, r, p, log);
}

} // namespace journal
