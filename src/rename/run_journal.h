#pragma once

#include "platform/file_system.h"
#include "platform/state_files.h"
#include "rename/batch_rename.h"
#include "rename/rename_plan.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class JournalStore;

// One folder held for one run, recovery or undo at a time, in this process
// or another: an exclusive flock on "locks/<device>_<inode>" in the state
// folder, taken before any journal of the folder is read and kept until its
// journal is final. The same file keeps the folder's generation: a number
// bumped by every run, recovery and undo that changed names there, so that a
// listing made before is never used for a run.
class FolderLock {
public:
    FolderLock() = default;
    FolderLock(FolderLock &&other) noexcept { *this = std::move(other); }
    FolderLock &operator=(FolderLock &&other) noexcept;
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    ~FolderLock() { release(); }

    bool held() const { return m_fd >= 0; }
    const platform::FolderId &folder() const { return m_folder; }
    // The folder's generation, as read when the lock was taken or last bumped.
    std::uint64_t generation() const { return m_generation; }
    // Names changed in the folder: the next generation. 0 or the errno.
    [[nodiscard]] int bumpGeneration();
    void release();

private:
    friend class JournalStore;
    platform::StateFiles *m_files = nullptr;
    int m_fd = -1;
    platform::FolderId m_folder;
    std::uint64_t m_generation = 0;
};

// The written record of one run, so that no run, however it ends, leaves a
// folder the program cannot explain. One file per run in the state folder:
// the folder (path and identity), every (old -> new) pair as bytes with the
// file's inode and birth time, then short progress records. It is on disk,
// flushed, before the first rename; a file is found again by its identity
// under one of the run's names, whatever the progress record says.
//
// "<name>.journal" is a run going on or cut short; "<name>.done" a finished
// run, kept for undo. Names begin "run-s<sequence>": the sequence, kept in
// the state folder, orders runs without ties. Format 2 adds the sequence and
// the birth times to format 1, which is still read.
class RunJournal : public RunRecorder {
public:
    enum class Direction : std::uint8_t { Forward, Back }; // Back: being undone

    RunJournal(const RunJournal &) = delete;
    RunJournal &operator=(const RunJournal &) = delete;
    ~RunJournal() override;

    // Writes the journal of `plan` into the store, holding `lock` (the plan's
    // folder) from then on, and flushes it and the state folder to disk.
    // Null, with the errno (or kStateFolderNotOwned), when that cannot be
    // done; no journal is then left that recovery would act on.
    static std::unique_ptr<RunJournal> create(const JournalStore &store, const RenamePlan &plan,
                                              FolderLock lock, int &error);
    // The same, taking the folder's lock without waiting (tests, benchmarks).
    static std::unique_ptr<RunJournal> create(const QString &stateFolder, const RenamePlan &plan,
                                              int &error);
    // Opens and reads a journal under its folder's lock: `lock` when it
    // holds that folder, else taken here, waiting as the store says. Null
    // with the errno: EWOULDBLOCK (another run holds the folder), EBADMSG
    // (damaged: checksum, bounds, a name that is not one plain component, a
    // file that is not the user's own), EPROTONOSUPPORT (a newer version's).
    static std::unique_ptr<RunJournal> open(const JournalStore &store, const QString &path,
                                            int &error, FolderLock lock = {});
    static std::unique_ptr<RunJournal> open(const QString &path, int &error);

    // Whether a journal holds this as a file's name: one plain component of
    // at most 255 bytes, never "." or "..". Names it would not read back are
    // never written (create fails with EINVAL).
    static bool holdsName(QByteArrayView name);

    const QString &path() const { return m_path; }
    // The pairs as read back from disk (journals that were opened).
    const RenamePlan &plan() const { return m_plan; }
    std::uint64_t runId() const { return m_runId; }
    std::int64_t createdMsecs() const { return m_createdMsecs; }
    std::uint64_t sequence() const { return m_sequence; }
    Direction direction() const { return m_direction; }
    bool finished() const { return m_finished; }
    std::int64_t lastProgress() const { return m_progress; }
    bool temporaryNamesUsed() const { return m_tempUsed; }
    // Files of the run may have had two names at once (the link fallback).
    bool linksUsed() const { return m_linksUsed; }
    // Temporary names of this run start with this; ".tovimar-" and the run id.
    QByteArray tempPrefix() const;
    FolderLock &lock() { return m_lock; }

    void progress(std::int64_t settled) override;
    int temporaryNamesInUse() override;
    int linksInUse() override;

    // Every file is under its old or its new name: kept for undo. 0 or the
    // errno; on failure the journal stays to be recovered.
    [[nodiscard]] int markFinished();
    // About to put every file back under its old name.
    [[nodiscard]] int markUndoing();
    // Nothing left to explain or undo. 0 or the errno.
    int remove();

private:
    RunJournal() = default;
    int appendRecord(std::uint32_t tag, std::uint64_t value, bool flush);
    int renameTo(const char *suffix);

    platform::StateFiles *m_files = nullptr;
    int m_stateFd = -1;
    QByteArray m_name; // inside the state folder
    QString m_path;
    int m_fd = -1;
    FolderLock m_lock;
    RenamePlan m_plan;
    std::uint64_t m_runId = 0;
    std::int64_t m_createdMsecs = 0;
    std::uint64_t m_sequence = 0;
    Direction m_direction = Direction::Forward;
    std::int64_t m_progress = 0;
    bool m_tempUsed = false;
    bool m_linksUsed = false;
    bool m_finished = false;
};

// What a journal in the state folder says, read without trusting it.
struct JournalEntry {
    enum class State : std::uint8_t { Unfinished, Finished, Damaged, UnknownVersion, FolderGone };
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

    QString path;
    State state = State::Damaged;
    Damage damage = Damage::None;
    int error = 0;
    bool finished = false; // readable and finished (FolderGone too)
    bool undoing = false;  // an undo of the run was cut short
    bool live = false;     // a run, recovery or undo holds the folder now
    // From the header where it can be read; else empty.
    QString folder;
    // From the header, or else from the file's name.
    platform::FolderId folderId;
    bool folderIdKnown = false;
    std::int64_t createdMsecs = 0; // 0: unknown
    qsizetype files = -1;          // -1: unknown
    int version = 0;               // 0: unknown

    bool readable() const {
        return state == State::Unfinished || state == State::Finished || state == State::FolderGone;
    }
};

// The journals in one state folder.
class JournalStore {
public:
    explicit JournalStore(QString folder, platform::StateFiles *files = nullptr)
        : m_folder(std::move(folder)), m_files(files) {}
    // $XDG_STATE_HOME/tovimar, or ~/.local/state/tovimar.
    static QString defaultFolder();
    const QString &folder() const { return m_folder; }
    platform::StateFiles &files() const {
        return m_files ? *m_files : platform::systemStateFiles();
    }

    // How long a run waits for a folder another one holds before it is
    // refused as busy.
    int lockWaitMs() const { return m_lockWaitMs; }
    void setLockWaitMs(int ms) { m_lockWaitMs = ms; }
    // Finished journals are kept this many days, or as many as the newest
    // runs, whichever keeps more.
    static constexpr int kKeepDays = 30;
    static constexpr int kKeepRuns = 50;

    // Holds the folder (see FolderLock); error EWOULDBLOCK when another
    // holds it past the wait, else the errno or kStateFolderNotOwned.
    FolderLock lockFolder(const platform::FolderId &folder, int &error) const;

    // The generation of a folder, to be read just before listing it.
    struct FolderGeneration {
        platform::FolderId folder;
        std::uint64_t value = 0;
        // What a plan from a listing of `listed` is to carry: a listing of
        // another folder (the path now names another) never passes.
        std::uint64_t forListingOf(const platform::FolderId &listed) const {
            return listed == folder ? value : ~std::uint64_t(0);
        }
    };
    FolderGeneration generationAt(const QString &folder) const;
    std::uint64_t generation(const platform::FolderId &folder) const;

    // Every journal with its state, oldest run first; error when the state
    // folder cannot be read (the errno or kStateFolderNotOwned).
    std::vector<JournalEntry> entries(int &error) const;
    std::vector<JournalEntry> entries() const;
    // The journals of one folder: by its identity, or by its path when no
    // folder is there any more.
    std::vector<JournalEntry> entriesOf(const QString &folder, int &error) const;
    // Only the journals named as runs cut short (".journal"): fewer to read
    // where only what blocks a folder matters.
    std::vector<JournalEntry> unfinishedEntries() const;
    // One journal, read whole.
    JournalEntry inspect(const QString &path) const;

    // Readable journals of runs cut short that no live run holds.
    QStringList unfinished() const;
    // The same, in one folder.
    QStringList unfinishedIn(const platform::FolderId &folder) const;
    // The newest finished run's journal, of any folder or of one; empty
    // when there is none.
    QString lastFinished() const;
    QString lastFinishedIn(const platform::FolderId &folder) const;
    // The folder and the number of files of a journal, read from its head;
    // nothing past the file's end is ever asked for.
    struct Summary {
        QString folder;
        qsizetype files = 0;
    };
    static std::optional<Summary> summary(const QString &path);

    // While holding `folder`: whether a journal of it keeps a run there
    // from starting (None, Unfinished, DamagedJournal, NewerJournal), and
    // which (`journal`). A journal that says its run never started is
    // removed here.
    RunReport::Refusal blockingJournal(const platform::FolderId &folder, QString &journal) const;

    // Sets a journal aside in "olvidados/" in the state folder, never
    // deleting it. 0 or the errno (EWOULDBLOCK: its folder is busy).
    [[nodiscard]] int forget(const QString &path) const;
    // Removes finished journals past both kKeepDays and the newest
    // kKeepRuns, each under its folder's lock (`held`: one already held).
    void pruneFinished(const FolderLock *held = nullptr) const;

    // Opens the state folder, made when missing and `create`; checks that
    // it is the user's and tightens it to 0700. The fd, or -1 with error.
    int openFolder(bool create, int &error) const;
    // Takes the next run's sequence number.
    std::uint64_t nextSequence(int stateFd, int &error) const;

private:
    QString m_folder;
    platform::StateFiles *m_files = nullptr;
    int m_lockWaitMs = 2000;
};

// A journal's file name: the order of its run, and the folder it is for.
struct JournalName {
    bool valid = false;
    bool sequenced = false;   // "run-s<sequence>-": format 2 onwards
    std::uint64_t number = 0; // the sequence, or the time of a format 1 run
    platform::FolderId folder;
    bool finished = false; // ".done"
    static JournalName parse(QByteArrayView name);
    // Later runs sort after.
    bool operator<(const JournalName &other) const {
        return sequenced != other.sequenced ? !sequenced : number < other.number;
    }
};
