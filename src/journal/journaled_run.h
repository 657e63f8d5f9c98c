#pragma once

#include "catalogue/file_table.h"
#include "journal/run_files.h"
#include "journal/run_journal.h"
#include "rename/batch_rename.h"

#include <QByteArray>

#include <vector>

// A run with its journal: the folder held against any other run, recovery
// or undo, checked to be the one listed and no run's listing stale, no run
// of it waiting for recovery; the journal on disk before the first rename,
// the run, and the journal kept for undo. The window and the command line
// both rename through here.
RunReport runJournaled(const RenamePlan &plan, const JournalStore &store,
                       const RunOptions &options = {});

// Where a journal's run is now: in the folder at `path` (the journal's own
// path when empty), and what keeps a restore from acting there (None, or
// FolderUnavailable, NotTheRunsFolder, FolderRemounted, FolderMoved).
struct RunPlace {
    RunFolder folder;
    RunReport::Refusal refusal = RunReport::Refusal::None;
    int error = 0;
};
RunPlace findRun(const RunJournal &journal, const QString &path = {});

// Where the run was found numbered anew or moved, its journal is made that
// folder's (RunJournal::moveTo), so that its recovery or undo acts there,
// and `place` says it is where its journal says: None, or why not
// (JournalFailed with the errno, or the place's refusal).
RunReport::Refusal followRun(RunJournal &journal, const JournalStore &store, RunPlace &place,
                             int &error);

// Why a journal could not be opened (RunJournal::open's error), as a
// refusal: Busy, DamagedJournal, NewerJournal, or JournalFailed (the state
// folder or its disk refused: read-only, another user's, full). ENOENT, a
// run that never started, is JournalFailed too: callers that pass over it
// look first.
RunReport::Refusal openRefusal(int error);

// Which names a restore brings the files of a run to.
enum class RestoreTarget { NewNames, OldNames };

struct RestoreReport {
    RunReport::Refusal refusal = RunReport::Refusal::None;
    int refusalError = 0;
    QString refusalJournal;        // the journal a refusal is about, if another
    Whereabouts where;             // before the restore
    RenamePlan moves;              // where a file was -> the name it was to get
    std::vector<qsizetype> stepOf; // the journal's step of each move
    RunReport run;                 // of the moves
    // Journal steps under the chosen name before the restore.
    qsizetype alreadyThere = 0;
    // Journal steps a restore does not touch, with the name the file was
    // looked for under: an undo leaves alone a file renamed since by someone
    // else, and no restore can move a missing file.
    std::vector<std::pair<qsizetype, QByteArray>> leftAlone;
    // Second names taken away, and those left (another link to the file
    // than the run's own, or a journal that never made links).
    qsizetype secondNamesRemoved = 0;
    std::vector<std::pair<qsizetype, QByteArray>> secondNamesLeft;

    // What became of the journal.
    enum class Journal : std::uint8_t {
        Removed,
        KeptFinished,   // still undoable: some files did not go back
        KeptUnfinished, // a file is still under a name that is neither its old nor its new
    };
    Journal journal = Journal::Removed;
    // What it was to become: Removed, or KeptFinished (marked finished).
    Journal wanted = Journal::Removed;
    // The journal could not be marked or removed as it should (the errno).
    int journalError = 0;
    // The folder's run generation before and after.
    std::uint64_t generationBefore = 0;
    std::uint64_t generation = 0;
    // How the run's folder was found: where it was (Same), or numbered anew
    // (a card put back) or moved, its journal then made that folder's.
    RunFolder::Kind foundAs = RunFolder::Kind::Same;

    // How many files of the run now carry the chosen name.
    qsizetype atTarget() const { return alreadyThere + run.renamed(); }
    // Whether a file of the run is still under a name that is neither its
    // old nor its new one.
    bool unexplained() const;
};

// Brings every file of the journal's run to its new or its old name, from
// wherever the run left it: its own names and the run's temporary names, and
// with `takeRunNames` also another file's name of the run (where a cut-short
// exchange leaves one). A file under a name that is not the run's was moved
// by someone else, and is left alone. A file under two of the run's names at
// once keeps one, where the journal shows the run made second names.
// `found`: where findRun (and followRun) found the run just before; else
// it is looked for here.
RestoreReport restoreRun(RunJournal &journal, RestoreTarget target, bool takeRunNames,
                         const RunOptions &options = {}, const RunPlace *found = nullptr);

// Recovery of a run cut short, its journal open (and so its folder held):
// restores, then keeps the journal while a file is under a name that is
// neither its old nor its new one; else a run finished this way is kept for
// undo as the folder's last run, and one put back is forgotten.
RestoreReport recoverRun(RunJournal &journal, RestoreTarget target, const RunOptions &options = {},
                         const RunPlace *found = nullptr);

// The target that finishes (or puts back) what a journal's run was doing:
// a run cut short goes on to its new names, an undo cut short to the old.
RestoreTarget finishTarget(const RunJournal &journal);
RestoreTarget putBackTarget(const RunJournal &journal);

// The undo of one finished run. found: there was a run to undo; none is
// found where the runs cannot be read, which the refusal then says
// (JournalFailed with the errno or kStateFolderNotOwned).
struct UndoResult {
    bool found = false;
    RestoreReport report;
    QString folder;
    QString journal;               // the run's journal
    std::int64_t createdMsecs = 0; // when the run was made
    qsizetype files = 0;           // files of the run
};
// The newest finished run, of any folder.
UndoResult undoLastRun(const JournalStore &store, const RunOptions &options = {});
// The newest finished run of `folder` (by its identity, or its path when no
// folder is there any more).
UndoResult undoLastRunIn(const JournalStore &store, const QString &folder,
                         const RunOptions &options = {}, bool follow = false);
// Exactly the run of `journalPath`, when it is still the newest finished run
// of its folder (else refused as Stale: another run changed the folder).
// Where its folder is found numbered anew or moved, the undo goes on there
// only when `follow` (else refused as FolderRemounted or FolderMoved); a
// folder moved is looked for at `movedTo`.
UndoResult undoRun(const JournalStore &store, const QString &journalPath,
                   const RunOptions &options = {}, bool follow = false,
                   const QString &movedTo = {});

class FileTable;
// The table's rows with the names a run of a plan made from it gave: a row
// takes its new name only where its file really has it. Empty when nothing
// in it changed.
FileRows rowsAfterRun(const FileTable &table, const RenamePlan &plan, const RunReport &report);
// The same for the names a restore gave back, where the table lists the
// restored folder.
FileRows rowsAfterRestore(const FileTable &table, const RestoreReport &report);
