#pragma once

#include "journal/folder_lock.h"
#include "journal/journal_format.h"
#include "journal/run_files.h"
#include "platform/file_system.h"
#include "platform/state_files.h"
#include "rename/batch_rename.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

// What a journal in the state folder says, read without trusting it.
struct JournalEntry {
    enum class State : std::uint8_t {
        Unfinished,
        Finished,
        Damaged,
        UnknownVersion,
        FolderGone,
        // A run cut short whose folder is at its path, numbered anew (a card
        // taken out and put back), with every file of the run there.
        Remounted,
        // The same, found at another path than the journal's (entriesOf).
        Moved,
        // A folder is at its path, but not the run's: its files are not in it.
        FolderChanged,
    };
    // Why a journal counts as damaged.
    using Damage = journal::Damage;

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
    std::uint64_t folderBirth = 0; // 0: unknown
    std::uint64_t folderMount = 0; // 0: unknown
    bool stableInodes = true;      // its file system keeps numbers
    std::uint64_t runId = 0;
    std::int64_t createdMsecs = 0; // 0: unknown
    qsizetype files = -1;          // -1: unknown
    int version = 0;               // 0: unknown

    bool readable() const {
        return state == State::Unfinished || state == State::Finished ||
               state == State::FolderGone || state == State::Remounted || state == State::Moved ||
               state == State::FolderChanged;
    }
    // A run cut short that can be finished or put back where it was found.
    bool recoverable() const {
        return state == State::Unfinished || state == State::Remounted || state == State::Moved;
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
    // holds it past the wait, else the errno or kStateFolderNotOwned. A
    // state folder that cannot be written (see writeCheck) is refused here,
    // before anything is acted on.
    FolderLock lockFolder(const platform::FolderId &folder, int &error) const;
    // Holds the folder at `path` itself as well, for `lock`: another run on
    // it, whatever state folder it keeps its journals in, is refused
    // (EWOULDBLOCK). 0 too where no folder is there, or where its file
    // system cannot hold it (the state folder's lock still does).
    [[nodiscard]] int holdFolder(FolderLock &lock, const QString &path) const;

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
    // folder is there any more; and runs cut short whose folder is gone
    // from where it was and whose files are all in this one (Remounted,
    // Moved).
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
    // The same, with why the state folder could not be read (the errno or
    // kStateFolderNotOwned; 0 when it could, or when there is none yet).
    QString lastFinished(int &error) const;
    QString lastFinishedIn(const platform::FolderId &folder) const;
    // The folder and the number of files of a journal, read from its head;
    // nothing past the file's end is ever asked for.
    struct Summary {
        QString folder;
        qsizetype files = 0;
    };
    static std::optional<Summary> summary(const QString &path);

    // While holding `folder` (at `path`): whether a journal keeps a run
    // there from starting (None, Unfinished, DamagedJournal, NewerJournal),
    // and which (`journal`): a run cut short whose files are there (whatever
    // folder it was recorded in: a card numbered anew at each mount), or a
    // journal of that folder that cannot be read. A journal that says its
    // run never started is removed here.
    RunReport::Refusal blockingJournal(const platform::FolderId &folder, const QString &path,
                                       QString &journal) const;

    // Clears what kills leave in the state folder: a journal never put in
    // place (".tmp") that nobody is writing, and a journal superseded by
    // its run's own later one (RunJournal::moveTo), set aside as if forgotten.
    void tidy() const;

    // Sets a journal aside in "olvidados/" in the state folder, never
    // deleting it. 0 or the errno (EWOULDBLOCK: its folder is busy).
    [[nodiscard]] int forget(const QString &path) const;
    // Removes finished journals past both kKeepDays and the newest
    // kKeepRuns, each under its folder's lock (`held`: one already held).
    void pruneFinished(const FolderLock *held = nullptr) const;

    // Files of the state folder that are neither journals nor its own
    // (sequence, locks/, olvidados/): a journal a run is writing now, or a
    // file nobody accounts for. Sorted by name; error as entries().
    struct OtherFile {
        QString path;
        bool beingWritten = false;
    };
    std::vector<OtherFile> otherFiles(int &error) const;

    // What keeps journals from being written in the state folder, asked
    // without writing anything: 0, kStateFolderNotOwned, or the errno
    // (EROFS, EACCES, ENOSPC). `tightenError`: why a folder looser than
    // 0700 could not be tightened, else 0.
    int writeCheck(int &tightenError) const;

    // Opens the state folder, made when missing and `create`; checks that
    // it is the user's and tightens it to 0700. The fd, or -1 with error.
    // One that cannot be tightened is opened all the same (it can be read);
    // why goes to `tightenError`.
    int openFolder(bool create, int &error, int *tightenError = nullptr) const;
    // Takes the next run's sequence number.
    std::uint64_t nextSequence(int stateFd, int &error) const;

private:
    QString m_folder;
    platform::StateFiles *m_files = nullptr;
    int m_lockWaitMs = 2000;
};
