#pragma once

#include "rename/batch_rename.h"
#include "rename/rename_plan.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

// The written record of one run, so that no run, however it ends, leaves a
// folder the program cannot explain. One file per run in the state folder:
// the folder (path and identity), every (old -> new) pair as bytes with the
// file's inode, then short progress records. It is on disk, flushed, before
// the first rename; a file is found again by its inode under one of the
// run's names, whatever the progress record says.
//
// "<name>.journal" is a run going on or cut short; "<name>.done" a finished
// run kept for undo until the next run in the same folder.
class RunJournal : public RunRecorder {
public:
    enum class Direction : std::uint8_t { Forward, Back }; // Back: being undone

    ~RunJournal() override;

    // Writes the journal of `plan` into `stateFolder` and flushes it and the
    // folder to disk. Null, with the errno, when that cannot be done.
    static std::unique_ptr<RunJournal> create(const QString &stateFolder, const RenamePlan &plan,
                                              int &error);
    // Opens and reads a journal, and holds it so that no other process works
    // on it. Null with the errno (EWOULDBLOCK: a live run holds it; EBADMSG:
    // damaged).
    static std::unique_ptr<RunJournal> open(const QString &path, int &error);

    const QString &path() const { return m_path; }
    // The pairs as read back from disk (journals that were opened).
    const RenamePlan &plan() const { return m_plan; }
    std::uint64_t runId() const { return m_runId; }
    std::int64_t createdMsecs() const { return m_createdMsecs; }
    Direction direction() const { return m_direction; }
    bool finished() const { return m_path.endsWith(QLatin1String(".done")); }
    std::int64_t lastProgress() const { return m_progress; }
    bool temporaryNamesUsed() const { return m_tempUsed; }
    // Temporary names of this run start with this; ".tovimar-" and the run id.
    QByteArray tempPrefix() const;

    void progress(std::int64_t settled) override;
    int temporaryNamesInUse() override;

    // Every file is under its old or its new name: keep the journal for undo.
    void markFinished();
    // About to put every file back under its old name.
    [[nodiscard]] int markUndoing();
    // Nothing left to explain or undo.
    void remove();

private:
    RunJournal() = default;
    int appendRecord(std::uint32_t tag, std::uint64_t value, bool flush);
    int renameTo(const QString &path);

    QString m_path;
    int m_fd = -1;
    RenamePlan m_plan;
    std::uint64_t m_runId = 0;
    std::int64_t m_createdMsecs = 0;
    Direction m_direction = Direction::Forward;
    std::int64_t m_progress = 0;
    bool m_tempUsed = false;
};

// The journals in one state folder.
class JournalStore {
public:
    explicit JournalStore(QString folder) : m_folder(std::move(folder)) {}
    // $XDG_STATE_HOME/tovimar, or ~/.local/state/tovimar.
    static QString defaultFolder();
    const QString &folder() const { return m_folder; }

    // Journals of runs that did not finish and that no live process holds.
    QStringList unfinished() const;
    // The same, in one folder.
    QStringList unfinishedIn(const platform::FolderId &folder) const;
    // The newest finished run's journal; empty when there is none.
    QString lastFinished() const;
    // The folder and the number of files of a journal, read from its head.
    struct Summary {
        QString folder;
        qsizetype files = 0;
    };
    static std::optional<Summary> summary(const QString &path);
    // Forgets the finished runs in a folder but `keep`: a new run there
    // changes names their undo would go by.
    void forgetFinishedIn(const platform::FolderId &folder, const QString &keep = {}) const;

private:
    QStringList journals(const char *suffix) const;
    QString m_folder;
};
