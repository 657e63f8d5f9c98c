#pragma once

#include "platform/file_ops.h"
#include "platform/file_system.h"
#include "platform/work.h"
#include "rename/rename_plan.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Where a step of a run ended.
enum class StepState : std::uint8_t {
    Pending,
    Renamed,     // the file carries its new name (or already had it)
    Failed,      // the file keeps its old name; error says why
    LeftAsItWas, // keeps its old name because another file of its cycle could not
                 // move, or because the run was cancelled before it
    Stranded,    // a failure could not be taken back: see RunReport::leftUnder
};

struct StepOutcome {
    StepState state = StepState::Pending;
    int error = 0;
};

// What a run of a plan did, step by step.
struct RunReport {
    enum class Refusal {
        None,
        FolderUnavailable,
        FolderReplaced,
        JournalFailed,  // error: the errno, or kStateFolderNotOwned
        Unfinished,     // a run cut short in the folder waits to be finished or put back
        Busy,           // another run, recovery or undo holds the folder
        Stale,          // another run changed the folder since the plan's listing
        DamagedJournal, // a journal of the folder cannot be read: it is damaged
        NewerJournal,   // a journal of the folder was written by a newer version
        // A journal's folder is at its path but numbered anew (a card taken
        // out and put back), or found at another path: its files are all
        // there, and acting on them waits for the user's word.
        FolderRemounted,
        FolderMoved,
        // A journal's folder is at its path, but the run's files are not in
        // it under any of the run's names: another folder, or files changed.
        NotTheRunsFolder,
    };
    // A refused run renamed nothing; error holds the errno where there is one.
    Refusal refusal = Refusal::None;
    int refusalError = 0;
    // The journal a refusal is about (Unfinished, DamagedJournal, NewerJournal).
    QString journal;
    // The run went through but its journal could not be marked finished
    // (the errno): it stays there, to be recovered or undone.
    int finishError = 0;
    // The folder's run generation after a journalled run; a listing made
    // before the run but kept current by the caller may take it.
    std::uint64_t generation = 0;

    std::vector<StepOutcome> outcomes;
    // For stranded steps: the name the file is under, and whether it still
    // has its old name as well.
    struct Left {
        qsizetype step;
        QByteArray name;
        bool alsoUnderOldName;
    };
    std::vector<Left> leftUnder;
    long long renameCalls = 0; // system calls that gave or took a name
    bool cancelled = false;
    // The folder became unavailable mid-run (a card pulled out, a share
    // dropped): the errno that showed it. The run stopped there, the steps
    // not done were left as they were, and its journal stays unfinished.
    int unavailable = 0;

    qsizetype renamed() const;
    qsizetype notRenamed() const { return static_cast<qsizetype>(outcomes.size()) - renamed(); }
    // For a stranded step: where its file is; null when the step is not stranded.
    const Left *left(qsizetype step) const;
};

// Not an errno: the state folder belongs to another user, so no journal is
// kept there.
inline constexpr int kStateFolderNotOwned = -1;

// Not an errno: the file was left as it was with the other files of its
// group (a photo and its companions), one of which could not get its new
// name; or it was given its old name back for that reason.
inline constexpr int kLeftWithGroup = -2;

// Told how a run goes, so that a crash at any moment can be explained.
class RunRecorder {
public:
    virtual ~RunRecorder() = default;
    // `settled` steps have reached their end state.
    virtual void progress(std::int64_t settled) = 0;
    // Temporary names are about to be used (cycles where names cannot be
    // exchanged, changes of letter case where the file system ignores it);
    // 0 once that is on record, else the errno (those files then keep their
    // names).
    virtual int temporaryNamesInUse() = 0;
    // A file is about to get a second name (the link-and-unlink fallback of
    // file systems that cannot rename without replacing); 0 once that is on
    // record, for good, else the errno (the file then keeps its name).
    virtual int linksInUse() { return 0; }

    // The names a run gives a step's file on its way.
    enum class Name : std::uint8_t { Old, New, Temporary, SharedTemporary };
    // Whether every move is told before it is made (moving) and, where one
    // fails, where its file stayed (stayed): where inode numbers do not last,
    // the names a file went through are what knows it again. A run told so
    // never exchanges two names, which leaves nothing to tell which file
    // went where.
    virtual bool tellsMoves() const { return false; }
    // Step's file is about to go from one of its names to another (through
    // `via` where only the letter case changes); 0 once that is on record,
    // else the errno, and the file then stays.
    virtual int moving(qsizetype step, Name from, Name to, Name via) {
        (void)step, (void)from, (void)to, (void)via;
        return 0;
    }
    // A move told failed: its file is under `at`, and under `also` as well.
    virtual void stayed(qsizetype step, Name at, std::optional<Name> also) {
        (void)step, (void)at, (void)also;
    }
};

struct RunOptions {
    platform::FileOps *ops = nullptr; // the system's when null
    platform::Work *work = nullptr;   // progress and cancelling; none when null
    RunRecorder *recorder = nullptr;
    // Temporary names of this run are prefix + a number + ".tmp": the
    // step's own number, or tempNumbers[step] where given.
    QByteArray tempPrefix = ".tovimar-";
    const std::vector<qsizetype> *tempNumbers = nullptr;
};

// Renames every step's file to its new name inside the plan's folder, in an
// order that frees each new name before it is needed: chains from their free
// end, and each cycle of k files by k-1 exchanges of two names (through one
// temporary name where the file system cannot exchange). Where the folder
// ignores letter case (the plan's traits, else asked at the start) names
// are matched as it matches them, and a change of case alone goes through a
// temporary name. A name held by a file outside the run is never touched:
// that step fails and the others go on, each tried for its true reason.
// Whatever fails, every file ends under its old or its new name but for
// stranded steps, which the report names; a folder that goes away stops the
// run at once (RunReport::unavailable). The plan's groups go whole: a left
// group is not touched, and where a member fails, the members of its group
// already renamed are given their old names back wherever those are free
// (one a file of another group has taken keeps its new name, and says so).
// Refused (nothing renamed) when the
// folder at the plan's path cannot be opened or is no longer the one the
// plan was made for.
RunReport runPlan(const RenamePlan &plan, const RunOptions &options = {});

// Whether the folder open as dir is the one the plan was made for: None,
// or why nothing may be done there (error holds the errno where there is one).
// Where the file system does not keep numbers (FUSE numbers a folder anew
// once the kernel lets go of it), the same path on the same mount is it.
RunReport::Refusal checkFolder(const platform::FolderHandle &dir, const RenamePlan &plan,
                               int &error);

// The same inside a folder already open as dirFd, its identity checked.
RunReport runPlanIn(int dirFd, const RenamePlan &plan, const RunOptions &options = {});
