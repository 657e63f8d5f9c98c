#pragma once

#include "catalogue/file_table.h"
#include "rename/batch_rename.h"
#include "rename/run_journal.h"

#include <QByteArray>

#include <vector>

// A run with its journal: the folder checked, the journal on disk before the
// first rename, the run, and the journal kept for undo. The window and the
// command line both rename through here.
RunReport runJournaled(const RenamePlan &plan, const JournalStore &store,
                       const RunOptions &options = {});

// Where each file of a journal's run is now, found by its inode under any
// name in the folder.
struct Whereabouts {
    enum class Place : std::uint8_t { OldName, NewName, Temporary, Elsewhere, Missing };
    std::vector<Place> places;
    // The name of a file found neither under its old nor its new name, in
    // step order.
    std::vector<std::pair<qsizetype, QByteArray>> otherNames;

    qsizetype count(Place place) const;
    QByteArray otherName(qsizetype step) const;
};
Whereabouts locate(int dirFd, const RenamePlan &plan, QByteArrayView tempPrefix);

// Which names a restore brings the files of a run to.
enum class RestoreTarget { NewNames, OldNames };

struct RestoreReport {
    RunReport::Refusal refusal = RunReport::Refusal::None;
    int refusalError = 0;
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

    // How many files of the run now carry the chosen name.
    qsizetype atTarget() const { return alreadyThere + run.renamed(); }
};

// Brings every file of the journal's run to its new or its old name, from
// wherever the run left it: its own names and the run's temporary names, and
// with `takeRunNames` also another file's name of the run (where a cut-short
// exchange leaves one). A file under a name that is not the run's was moved
// by someone else, and is left alone.
RestoreReport restoreRun(const RunJournal &journal, RestoreTarget target, bool takeRunNames,
                         const RunOptions &options = {});

// Recovery of a run cut short: restores, and forgets the journal once no
// file is left under a temporary name.
RestoreReport recoverRun(RunJournal &journal, RestoreTarget target, const RunOptions &options = {});

// Undoes the newest finished run, if any: every file it renamed and that is
// still under its new name goes back to its old name. Null journal: nothing
// to undo.
struct UndoResult {
    bool found = false;
    RestoreReport report;
    QString folder;
};
UndoResult undoLastRun(const JournalStore &store, const RunOptions &options = {});

class FileTable;
// The table's rows with the names a run of a plan made from it gave: a row
// takes its new name only where its file really has it. Empty when nothing
// in it changed.
FileRows rowsAfterRun(const FileTable &table, const RenamePlan &plan, const RunReport &report);
// The same for the names a restore gave back, where the table lists the
// restored folder.
FileRows rowsAfterRestore(const FileTable &table, const RestoreReport &report);
