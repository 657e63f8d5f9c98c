#pragma once

#include "journal/folder_lock.h"
#include "journal/journal_store.h"
#include "journal/move_log.h"
#include "journal/run_files.h"
#include "platform/state_files.h"
#include "rename/batch_rename.h"
#include "rename/rename_plan.h"

#include <QString>

#include <cstdint>
#include <memory>

// The written record of one run, so that no run, however it ends, leaves a
// folder the program cannot explain. One file per run in the state folder:
// the folder (path and identity), every (old -> new) pair as bytes with the
// file's inode and birth time, then short progress records. It is on disk,
// flushed, before the first rename; a file is found again by its identity
// under one of the run's names, whatever the progress record says.
//
// Where inode numbers do not last (FUSE, FAT, exFAT, network shares), every
// move of the run, and of a restore of it, is recorded before it is made
// (MoveLog): the names a file went through are what knows it again.
//
// "<name>.journal" is a run going on or cut short; "<name>.done" a finished
// run, kept for undo. Names begin "run-s<sequence>": the sequence, kept in
// the state folder, orders runs without ties. Format 2 adds the sequence and
// the birth times to format 1; format 3 what knows a folder and a file again
// after a re-mount; format 4 the boot the run was made in and the record of
// moves. All four are read.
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
    // at most 255 bytes, never "." or "..", or a path of such below the
    // run's folder. Names it would not read back are never written (create
    // fails with EINVAL).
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
    bool tellsMoves() const override { return m_movesTold; }
    int moving(qsizetype step, Name from, Name to, Name via) override;
    void stayed(qsizetype step, Name at, std::optional<Name> also) override;

    // Every move of the run is on record (where inode numbers do not last).
    bool movesTold() const { return m_movesTold; }
    // What the journal tells of its run's files (the journals opened).
    RunRecord record() const;
    // The record of moves as read, and as added to since.
    const MoveLog &moves() const { return m_moves; }
    // Records a move of a restore, in the journal's own names; 0 or the errno.
    [[nodiscard]] int recordMove(const MoveLog::Move &move);
    void recordPlace(qsizetype step, const MoveLog::Place &place);
    // Where the files were found, where that is not where the record of
    // moves puts them (the move the process died in, a file moved since):
    // recorded before anything is moved, so that the record holds from then
    // on. 0 or the errno.
    [[nodiscard]] int settle(const Whereabouts &where);

    // Every file is under its old or its new name: kept for undo. 0 or the
    // errno; on failure the journal stays to be recovered.
    [[nodiscard]] int markFinished();
    // About to put every file back under its old name.
    [[nodiscard]] int markUndoing();
    // Nothing left to explain or undo. 0 or the errno.
    int remove();

    // The run's folder was found numbered anew or moved: `plan` is the run as
    // it stands there (that folder's path and identity, each file known by
    // what it is there), `where` where each file is. The journal is written
    // again as that folder's, in this boot, under its lock and as its
    // newest run, and the old file goes. 0 or the errno; the journal is
    // then as it was. A kill between the two leaves both: the newer one, of
    // a later sequence, is the run's (see JournalStore).
    [[nodiscard]] int moveTo(const JournalStore &store, const RenamePlan &plan,
                             const Whereabouts &where);
    // The same in the folder it is in: its moves are recorded from now on,
    // in this boot, from where the files are.
    [[nodiscard]] int renew(const Whereabouts &where);

private:
    RunJournal() = default;
    // Writes the journal of `plan` for this run (its id and time) under the
    // next sequence number, with `records` after the body, and puts it in
    // place as "<stem><ending>", flushed with the state folder. 0 or the
    // errno; `placed` says whether its name made it into the state folder.
    int placeNew(const JournalStore &store, const RenamePlan &plan, const QByteArray &records,
                 const char *ending, bool &placed, bool movesTold);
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
    bool m_movesTold = false;
    QByteArray m_bootId;
    MoveLog m_moves;
};
