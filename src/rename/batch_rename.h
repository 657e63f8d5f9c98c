#pragma once

#include "platform/file_ops.h"
#include "platform/file_system.h"
#include "platform/work.h"
#include "rename/rename_plan.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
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
    // Unfinished: a run cut short in the folder waits to be finished or put back.
    enum class Refusal { None, FolderUnavailable, FolderReplaced, JournalFailed, Unfinished };
    // A refused run renamed nothing; error holds the errno where there is one.
    Refusal refusal = Refusal::None;
    int refusalError = 0;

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

    qsizetype renamed() const;
    qsizetype notRenamed() const { return static_cast<qsizetype>(outcomes.size()) - renamed(); }
    // For a stranded step: where its file is; null when the step is not stranded.
    const Left *left(qsizetype step) const;
};

// Told how a run goes, so that a crash at any moment can be explained.
class RunRecorder {
public:
    virtual ~RunRecorder() = default;
    // `settled` steps have reached their end state.
    virtual void progress(std::int64_t settled) = 0;
    // Cycles are about to go through temporary names; 0 once that is on
    // record, else the errno (the run then leaves the cycles as they are).
    virtual int temporaryNamesInUse() = 0;
};

struct RunOptions {
    platform::FileOps *ops = nullptr; // the system's when null
    platform::Work *work = nullptr;   // progress and cancelling; none when null
    RunRecorder *recorder = nullptr;
    // Temporary names of this run are prefix + a number + ".tmp".
    QByteArray tempPrefix = ".tovimar-";
};

// Renames every step's file to its new name inside the plan's folder, in an
// order that frees each new name before it is needed: chains from their free
// end, and each cycle of k files by k-1 exchanges of two names (through one
// temporary name where the file system cannot exchange). A name held by a
// file outside the run is never touched: that step fails and the others go
// on, each tried for its true reason. Whatever fails, every file ends under
// its old or its new name but for stranded steps, which the report names.
// Refused (nothing renamed) when the folder at the plan's path cannot be
// opened or is no longer the one the plan was made for.
RunReport runPlan(const RenamePlan &plan, const RunOptions &options = {});

// Whether the folder open as dir is the one the plan was made for: None,
// or why nothing may be done there (error holds the errno where there is one).
RunReport::Refusal checkFolder(const platform::FolderHandle &dir, const platform::FolderId &id,
                               int &error);

// The same inside a folder already open as dirFd, its identity checked.
RunReport runPlanIn(int dirFd, const RenamePlan &plan, const RunOptions &options = {});
