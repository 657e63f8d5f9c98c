#include "journal/journal_store.h"

#include "journal/journal_format.h"
#include "journal/state_io.h"
#include "platform/file_system.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace {

const char *const kLocks = "locks";
const char *const kForgotten = "olvidados";
const char *const kSequence = "sequence";

using Damage = JournalEntry::Damage;

// A folder open as fd that is the user's own, tightened to 0700. One that
// cannot be tightened (a read-only file system) is still read: what fails
// to tighten it goes to `tightenError`, and writing there fails on its own.
int ownFolder(platform::StateFiles &files, int fd, int *tightenError = nullptr) {
    struct stat st {};
    int error = files.status(fd, &st);
    if (error == 0 && st.st_uid != ::geteuid())
        error = kStateFolderNotOwned;
    if (error == 0 && (st.st_mode & 077) != 0)
        if (const int tighten = files.changeMode(fd, 0700); tighten != 0 && tightenError)
            *tightenError = tighten;
    return error;
}

// A folder inside the state folder, made when missing, the user's alone.
int openSubfolder(platform::StateFiles &files, int stateFd, const char *name, int &fd) {
    const int made = files.makeFolder(stateFd, name, 0700);
    if (made != 0 && made != EEXIST)
        return made;
    if (const int error = files.open(stateFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, fd);
        error != 0)
        return error;
    const int error = ownFolder(files, fd);
    if (error != 0) {
        files.close(fd);
        fd = -1;
    }
    return error;
}

// flock, tried again until the wait is over.
int lockWaiting(platform::StateFiles &f, int fd, int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const int error = f.lock(fd, LOCK_EX | LOCK_NB);
        if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
            return error;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

class Fd {
public:
    Fd(platform::StateFiles &files, int fd = -1) : m_files(files), m_fd(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { m_files.close(m_fd); }
    int get() const { return m_fd; }
    int &out() { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    platform::StateFiles &m_files;
    int m_fd;
};

} // namespace

QString JournalStore::defaultFolder() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/tovimar");
}

int JournalStore::openFolder(bool create, int &error, int *tightenError) const {
    platform::StateFiles &f = files();
    const QByteArray path = platform::encodePath(m_folder);
    if (create) {
        for (qsizetype slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
            const QByteArray part = slash < 0 ? path : path.left(slash);
            const int made = f.makeFolder(AT_FDCWD, part.constData(), 0700);
            if (made != 0 && made != EEXIST) {
                error = made;
                return -1;
            }
            if (slash < 0)
                break;
        }
    }
    int fd = -1;
    if ((error = f.open(AT_FDCWD, path.constData(), O_RDONLY | O_DIRECTORY, 0, fd)) != 0)
        return -1;
    if ((error = ownFolder(f, fd, tightenError)) != 0) {
        f.close(fd);
        return -1;
    }
    return fd;
}

int JournalStore::writeCheck(int &tightenError) const {
    tightenError = 0;
    int error = 0;
    Fd state(files(), openFolder(false, error, &tightenError));
    if (state.get() < 0)
        return error == ENOENT ? 0 : error; // made by the first run
    return files().writable(state.get());
}

FolderLock JournalStore::lockFolder(const platform::FolderId &folder, int &error) const {
    FolderLock lock;
    platform::StateFiles &f = files();
    Fd state(f, openFolder(true, error));
    if (state.get() < 0)
        return lock;
    // Whatever holds a folder goes on to write: it is refused before it acts.
    if ((error = f.writable(state.get())) != 0)
        return lock;
    Fd locks(f);
    if ((error = openSubfolder(f, state.get(), kLocks, locks.out())) != 0)
        return lock;
    Fd fd(f);
    if ((error = state_io::openOwn(f, locks.get(), journal::folderTag(folder).constData(),
                                   O_RDWR | O_CREAT, fd.out())) != 0)
        return lock;
    if ((error = lockWaiting(f, fd.get(), m_lockWaitMs)) != 0)
        return lock;
    lock.m_files = &f;
    lock.m_fd = fd.release();
    lock.m_folder = folder;
    lock.m_generation = state_io::readCount(f, lock.m_fd);
    return lock;
}

int JournalStore::holdFolder(FolderLock &lock, const QString &path) const {
    if (!lock.held() || lock.holdsFolder())
        return 0;
    platform::StateFiles &f = files();
    Fd fd(f);
    if (f.open(AT_FDCWD, platform::encodePath(path).constData(),
               O_RDONLY | O_DIRECTORY | O_NONBLOCK, 0, fd.out()) != 0)
        return 0; // nothing there to hold
    // Not waited for: the state folder's lock is what a run of the same
    // user waits at; a run of another is refused while this one goes on.
    const int error = f.lock(fd.get(), LOCK_EX | LOCK_NB);
    if (error == EWOULDBLOCK)
        return error;
    if (error == 0)
        lock.m_folderFd = fd.release();
    return 0;
}

std::uint64_t JournalStore::generation(const platform::FolderId &folder) const {
    platform::StateFiles &f = files();
    int error = 0;
    Fd state(f, openFolder(false, error));
    if (state.get() < 0)
        return 0;
    Fd lockFile(f);
    const QByteArray name = QByteArray(kLocks) + '/' + journal::folderTag(folder);
    if (state_io::openOwn(f, state.get(), name.constData(), O_RDONLY, lockFile.out()) != 0)
        return 0; // no run ever held the folder
    return state_io::readCount(f, lockFile.get());
}

JournalStore::FolderGeneration JournalStore::generationAt(const QString &folder) const {
    FolderGeneration g;
    const platform::FolderHandle handle(folder);
    if (!handle.isOpen())
        return g;
    g.folder = handle.id();
    g.value = generation(g.folder);
    return g;
}

std::uint64_t JournalStore::nextSequence(int stateFd, int &error) const {
    platform::StateFiles &f = files();
    Fd fd(f);
    if ((error = state_io::openOwn(f, stateFd, kSequence, O_RDWR | O_CREAT, fd.out())) != 0)
        return 0;
    if ((error = f.lock(fd.get(), LOCK_EX)) != 0)
        return 0;
    // The names on disk count too: the counter itself is not flushed.
    std::uint64_t last = state_io::readCount(f, fd.get());
    std::vector<QByteArray> names;
    if ((error = f.list(stateFd, names)) != 0)
        return 0;
    for (const QByteArray &name : names)
        if (const JournalName n = JournalName::parse(name); n.valid && n.sequenced)
            last = std::max(last, n.number);
    if ((error = state_io::writeCount(f, fd.get(), last + 1)) != 0)
        return 0;
    return last + 1;
}

// --- Reading the journals ---

namespace {

// Inspects one journal of the state folder open as stateFd.
// A journal's run as read: what finding its folder and its files goes by.
struct ReadRun {
    RenamePlan plan;
    MoveLog moves;
    bool movesTold = false;
    bool sameBoot = false;
    QByteArray prefix;
    RunRecord record() const {
        RunRecord r;
        r.plan = &plan;
        r.tempPrefix = prefix;
        r.moves = movesTold ? &moves : nullptr;
        r.sameBoot = sameBoot;
        r.timesHold = plan.traits.stableInodes;
        return r;
    }
};

// Inspects one journal of the state folder open as stateFd; its run into
// `run` where one is given.
JournalEntry inspectAt(platform::StateFiles &f, int stateFd, const QByteArray &name,
                       const QString &path, QByteArray &buffer, bool *neverStarted = nullptr,
                       ReadRun *run = nullptr) {
    JournalEntry e;
    e.path = path;
    const JournalName n = JournalName::parse(name);
    if (n.valid) {
        e.folderId = n.folder;
        e.folderIdKnown = true;
    }
    const auto damaged = [&](Damage why, int error = 0) {
        e.state = JournalEntry::State::Damaged;
        e.damage = why;
        e.error = error;
        return e;
    };
    Fd fd(f);
    struct stat st {};
    if (const int error = state_io::openOwn(f, stateFd, name.constData(), O_RDONLY, fd.out(), &st);
        error != 0)
        return damaged(error == EBADMSG ? Damage::NotOwnFile : Damage::Unreadable, error);
    if (st.st_size > journal::kMaxJournal)
        return damaged(Damage::Bounds);
    int error = 0;
    if (!state_io::readWhole(f, fd.get(), st.st_size, buffer, error))
        return damaged(Damage::Unreadable, error);
    const size_t got = size_t(buffer.size());
    journal::Parsed p;
    RenamePlan *plan = run ? &run->plan : nullptr;
    const Damage damage = journal::parse(
        QByteArrayView(buffer.constData(), qsizetype(got)), p,
        [plan](const FileMarks &marks, QByteArrayView from, QByteArrayView to) {
            if (plan)
                plan->add(from, to, marks);
        },
        run ? &run->moves : nullptr);
    e.version = static_cast<int>(p.version);
    if (p.createdMsecs > 0)
        e.createdMsecs = p.createdMsecs;
    if (p.folderRead)
        e.folder = platform::decodeName(p.folder);
    if (p.folderIdRead && !e.folderIdKnown) {
        e.folderId = p.folderId;
        e.folderIdKnown = true;
    }
    if (p.stepsRead)
        e.files = static_cast<qsizetype>(p.steps);
    e.folderBirth = p.folderBirth;
    e.folderMount = p.folderMount;
    e.stableInodes = p.traits.stableInodes;
    e.runId = p.runId;
    if (run && damage == Damage::None) {
        journal::placeFolder(p, *plan);
        run->movesTold = p.movesTold;
        run->sameBoot = !p.bootId.isEmpty() && p.bootId == platform::bootId();
        run->prefix = journal::tempPrefix(p.runId);
    }
    if (damage == Damage::None && p.version > journal::kVersion) {
        e.state = JournalEntry::State::UnknownVersion;
        return e;
    }
    if (damage != Damage::None)
        return damaged(damage);
    if (!n.valid || p.folderId != n.folder)
        return damaged(Damage::Identity);
    if (neverStarted)
        *neverStarted = p.neverStarted;
    e.undoing = p.lastMark == journal::kUndoing;
    e.finished =
        p.lastMark == journal::kFinished || (n.finished && p.lastMark != journal::kUndoing);
    e.state = e.finished ? JournalEntry::State::Finished : JournalEntry::State::Unfinished;
    return e;
}

// Whether someone holds the lock of a file of the state folder now: a
// folder's lock file (a run, recovery or undo there), or a journal not yet
// in place (".tmp"), held by the run writing it while it lives.
bool lockHeld(platform::StateFiles &f, int stateFd, const QByteArray &name) {
    Fd fd(f);
    if (state_io::openOwn(f, stateFd, name.constData(), O_RDONLY, fd.out()) != 0)
        return false;
    if (f.lock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return true;
    (void)f.lock(fd.get(), LOCK_UN);
    return false;
}

bool folderHeld(platform::StateFiles &f, int stateFd, const platform::FolderId &folder) {
    return lockHeld(f, stateFd, QByteArray(kLocks) + '/' + journal::folderTag(folder));
}

bool isUnplacedJournal(const QByteArray &name) {
    return name.startsWith("run-") && name.endsWith(".tmp");
}

struct Named {
    JournalName order;
    QByteArray name;
};

// The journals' names, oldest run first; names that do not parse first.
std::vector<Named> journalNames(platform::StateFiles &f, int stateFd, int &error,
                                bool finishedOnly = false, bool unfinishedOnly = false) {
    std::vector<QByteArray> names;
    std::vector<Named> out;
    if ((error = f.list(stateFd, names)) != 0)
        return out;
    for (QByteArray &name : names) {
        if (!journal::isJournalName(name))
            continue;
        const JournalName n = JournalName::parse(name);
        const bool done = name.endsWith(".done");
        if ((finishedOnly && !done) || (unfinishedOnly && done))
            continue;
        out.push_back({n, std::move(name)});
    }
    std::stable_sort(out.begin(), out.end(), [](const Named &a, const Named &b) {
        if (a.order.valid != b.order.valid)
            return !a.order.valid;
        if (a.order < b.order || b.order < a.order)
            return a.order < b.order;
        return a.name < b.name;
    });
    return out;
}

// Whether the folder at a journal's path is still its own, by its identity
// alone (cheap: an undo looks for its files anyway); why not in `error`
// (ENOENT, ENOTDIR: none there; 0: another folder is there).
bool folderStillThere(const JournalEntry &e, int *error = nullptr) {
    int why = 0;
    const auto there = platform::folderAt(e.folder, why);
    if (error)
        *error = why;
    if (!there)
        return false;
    // Where numbers do not last, the folder at its path on the same mount.
    if (!e.stableInodes && e.folderMount != 0 && there->mount == e.folderMount)
        return true;
    if (there->id != e.folderId)
        return false;
    return e.folderBirth == 0 || there->birth == 0 || there->birth == e.folderBirth;
}

// The run of a readable journal, read again.
ReadRun runOf(platform::StateFiles &f, int stateFd, const QByteArray &name, const QString &path) {
    QByteArray buffer;
    ReadRun run;
    (void)inspectAt(f, stateFd, name, path, buffer, nullptr, &run);
    return run;
}

// Where a readable journal's folder is. A run cut short that no one is
// working on is looked for by its files: at its path, or at its path but
// numbered anew (Remounted); a folder there that is not the run's
// (FolderChanged: one that merely got its inode number, say), or none
// (FolderGone). A finished run goes by its folder's identity, and where
// that changed, by its files' names.
void checkFolder(JournalEntry &e, const ReadRun *run, platform::StateFiles &f, int stateFd,
                 const QByteArray &name) {
    if (!e.readable() || e.live)
        return;
    if (run && !e.finished) {
        const RunFolder found = runFolderAt(run->record(), e.folder, true);
        switch (found.kind) {
        case RunFolder::Kind::Same:
            return;
        case RunFolder::Kind::Remounted:
            e.state = JournalEntry::State::Remounted;
            return;
        case RunFolder::Kind::Moved:
        case RunFolder::Kind::NotHere:
            e.state =
                found.opened ? JournalEntry::State::FolderChanged : JournalEntry::State::FolderGone;
            return;
        }
    }
    int error = 0;
    if (folderStillThere(e, &error))
        return;
    if (error != 0) {
        e.state = JournalEntry::State::FolderGone;
        return;
    }
    // Another folder at its path: the same one numbered anew (a card put
    // back) holds the run's names.
    const ReadRun again = run ? ReadRun() : runOf(f, stateFd, name, e.path);
    const ReadRun &read = run ? *run : again;
    const platform::FolderHandle dir(e.folder);
    e.state = dir.isOpen() && runNamesThere(dir.fd(), read.record())
                  ? JournalEntry::State::Remounted
                  : JournalEntry::State::FolderChanged;
}

} // namespace

JournalEntry JournalStore::inspect(const QString &path) const {
    platform::StateFiles &f = files();
    int error = 0;
    JournalStore here(QFileInfo(path).path(), &f);
    Fd state(f, here.openFolder(false, error));
    JournalEntry e;
    e.path = path;
    if (state.get() < 0) {
        e.damage = Damage::Unreadable;
        e.error = error;
        return e;
    }
    QByteArray buffer;
    ReadRun run;
    const QByteArray name = state_io::nativeName(path);
    e = inspectAt(f, state.get(), name, path, buffer, nullptr, &run);
    if (e.folderIdKnown)
        e.live = folderHeld(f, state.get(), e.folderId);
    checkFolder(e, &run, f, state.get(), name);
    return e;
}

namespace {

std::vector<JournalEntry> listEntries(const JournalStore &store, int &error, bool unfinishedOnly) {
    std::vector<JournalEntry> out;
    platform::StateFiles &f = store.files();
    Fd state(f, store.openFolder(false, error));
    if (state.get() < 0) {
        if (error == ENOENT) // no run was ever journalled
            error = 0;
        return out;
    }
    QByteArray buffer;
    for (const Named &n : journalNames(f, state.get(), error, false, unfinishedOnly)) {
        bool neverStarted = false;
        const QString path = platform::joinPath(store.folder(), platform::decodeName(n.name));
        // Only runs cut short are looked for by their files: few. Their
        // steps are read with them, once.
        std::optional<ReadRun> run;
        if (!n.name.endsWith(".done"))
            run.emplace();
        JournalEntry e =
            inspectAt(f, state.get(), n.name, path, buffer, &neverStarted, run ? &*run : nullptr);
        if (neverStarted)
            continue; // says itself that it explains nothing
        // Only a journal not yet final can be one a run, recovery or undo
        // is writing now: a finished one is never worked on but through a
        // journal of its own.
        if (e.folderIdKnown && !e.finished)
            e.live = folderHeld(f, state.get(), e.folderId);
        checkFolder(e, e.finished ? nullptr : (run ? &*run : nullptr), f, state.get(), n.name);
        out.push_back(std::move(e));
    }
    return out;
}

} // namespace

std::vector<JournalEntry> JournalStore::entries(int &error) const {
    return listEntries(*this, error, false);
}

std::vector<JournalEntry> JournalStore::unfinishedEntries() const {
    int error = 0;
    return listEntries(*this, error, true);
}

std::vector<JournalEntry> JournalStore::entries() const {
    int error = 0;
    return entries(error);
}

std::vector<JournalEntry> JournalStore::entriesOf(const QString &folder, int &error) const {
    const QString path = QDir::cleanPath(folder);
    const platform::FolderHandle dir(path);
    const platform::FolderId id = dir.isOpen() ? dir.id() : platform::FolderId{};
    std::vector<JournalEntry> here;
    const std::uint64_t birth = dir.isOpen() ? dir.birth() : 0;
    platform::StateFiles &f = files();
    int stateError = 0;
    Fd state(f, openFolder(false, stateError));
    const auto filesHere = [&](const JournalEntry &e) {
        if (state.get() < 0)
            return false;
        const ReadRun run = runOf(f, state.get(), state_io::nativeName(e.path), e.path);
        return runFolderAt(run.record(), path, true).kind != RunFolder::Kind::NotHere;
    };
    for (JournalEntry &e : entries(error)) {
        const bool samePath = !e.folder.isEmpty() && QDir::cleanPath(e.folder) == path;
        if (samePath) {
            here.push_back(std::move(e));
            continue;
        }
        if (!dir.isOpen() || e.live)
            continue;
        // Recorded with this folder's number but for another path: this
        // folder's only when it is the one recorded (its birth time says so,
        // where both are known) or its files are here; else another folder
        // got the number of one since gone.
        if (e.folderIdKnown && e.folderId == id) {
            const bool births = e.folderBirth != 0 && birth != 0;
            if ((births && e.folderBirth == birth) || (!births && filesHere(e)))
                here.push_back(std::move(e));
            continue;
        }
        // A run whose folder is gone from where it was: moved here? (Cut
        // short, to recover; finished, to undo.)
        if ((e.state == JournalEntry::State::FolderGone ||
             e.state == JournalEntry::State::FolderChanged) &&
            filesHere(e)) {
            e.state = JournalEntry::State::Moved;
            here.push_back(std::move(e));
        }
    }
    return here;
}

QStringList JournalStore::unfinished() const {
    tidy();
    QStringList free;
    platform::StateFiles &f = files();
    int error = 0;
    Fd state(f, openFolder(false, error));
    if (state.get() < 0)
        return free;
    QByteArray buffer;
    for (const Named &n : journalNames(f, state.get(), error, false, true)) {
        const QString path = platform::joinPath(m_folder, platform::decodeName(n.name));
        bool neverStarted = false;
        JournalEntry e = inspectAt(f, state.get(), n.name, path, buffer, &neverStarted);
        if (!neverStarted && e.readable() && !e.finished && !folderHeld(f, state.get(), e.folderId))
            free << path;
    }
    return free;
}

void JournalStore::tidy() const {
    platform::StateFiles &f = files();
    int error = 0;
    Fd state(f, openFolder(false, error));
    if (state.get() < 0)
        return;
    std::vector<QByteArray> names;
    (void)f.list(state.get(), names);
    // A journal never renamed into place was never acted on.
    for (const QByteArray &name : names)
        if (isUnplacedJournal(name) && !lockHeld(f, state.get(), name))
            (void)f.unlink(state.get(), name.constData());
    // A run's journal moved to another folder's, and the old one left
    // behind by a kill: the later sequence is the run's.
    std::unordered_map<std::uint64_t, std::uint64_t> lastOfRun;
    const std::vector<Named> journals = journalNames(f, state.get(), error);
    for (const Named &n : journals)
        if (n.order.valid && n.order.sequenced)
            lastOfRun[n.order.runId] = std::max(lastOfRun[n.order.runId], n.order.number);
    for (const Named &n : journals)
        if (n.order.valid && n.order.sequenced && n.order.number < lastOfRun[n.order.runId])
            (void)forget(platform::joinPath(m_folder, platform::decodeName(n.name)));
}

std::vector<JournalStore::OtherFile> JournalStore::otherFiles(int &error) const {
    std::vector<OtherFile> out;
    platform::StateFiles &f = files();
    Fd state(f, openFolder(false, error));
    if (state.get() < 0) {
        if (error == ENOENT)
            error = 0;
        return out;
    }
    std::vector<QByteArray> names;
    if ((error = f.list(state.get(), names)) != 0)
        return out;
    std::sort(names.begin(), names.end());
    for (const QByteArray &name : names) {
        if (journal::isJournalName(name) || name == kSequence || name == kLocks ||
            name == kForgotten)
            continue;
        out.push_back({platform::joinPath(m_folder, platform::decodeName(name)),
                       isUnplacedJournal(name) && lockHeld(f, state.get(), name)});
    }
    return out;
}

QStringList JournalStore::unfinishedIn(const platform::FolderId &folder) const {
    QStringList here;
    const QByteArray tag = '-' + journal::folderTag(folder) + ".journal";
    for (const QString &path : unfinished())
        if (platform::encodePath(path).endsWith(tag))
            here << path;
    return here;
}

std::optional<JournalStore::Summary> JournalStore::summary(const QString &path) {
    platform::StateFiles &f = platform::systemStateFiles();
    Fd fd(f);
    if (state_io::openOwn(f, AT_FDCWD, platform::encodePath(path).constData(), O_RDONLY,
                          fd.out()) != 0)
        return std::nullopt;
    struct stat st {};
    if (f.status(fd.get(), &st) != 0)
        return std::nullopt;
    const qsizetype head = std::min<qsizetype>(st.st_size, journal::kMaxHead);
    QByteArray data(head, Qt::Uninitialized);
    size_t got = 0;
    if (f.readAt(fd.get(), data.data(), size_t(head), 0, got) != 0)
        return std::nullopt;
    journal::Parsed p;
    journal::Reader r(QByteArrayView(data.constData(), qsizetype(got)));
    if (journal::parseHead(r, p, static_cast<qsizetype>(st.st_size)) != Damage::None ||
        !p.stepsRead)
        return std::nullopt;
    return Summary{platform::decodeName(p.folder), static_cast<qsizetype>(p.steps)};
}

namespace {

QString newestFinished(const JournalStore &store, const std::optional<platform::FolderId> &folder,
                       int &error) {
    platform::StateFiles &f = store.files();
    Fd state(f, store.openFolder(false, error));
    if (state.get() < 0) {
        if (error == ENOENT) // no run was ever journalled
            error = 0;
        return {};
    }
    const std::vector<Named> names = journalNames(f, state.get(), error);
    QByteArray buffer;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (folder && (!it->order.valid || it->order.folder != *folder))
            continue;
        const QString path = platform::joinPath(store.folder(), platform::decodeName(it->name));
        if (it->name.endsWith(".done"))
            return path;
        // A run whose finish was recorded but whose name could not change.
        if (const JournalEntry e = inspectAt(f, state.get(), it->name, path, buffer); e.finished)
            return path;
    }
    return {};
}

} // namespace

QString JournalStore::lastFinished(int &error) const {
    return newestFinished(*this, std::nullopt, error);
}

QString JournalStore::lastFinished() const {
    int error = 0;
    return lastFinished(error);
}

QString JournalStore::lastFinishedIn(const platform::FolderId &folder) const {
    int error = 0;
    return newestFinished(*this, folder, error);
}

RunReport::Refusal JournalStore::blockingJournal(const platform::FolderId &folder,
                                                 const QString &path, QString &journal) const {
    platform::StateFiles &f = files();
    int error = 0;
    Fd state(f, openFolder(false, error));
    if (state.get() < 0)
        return RunReport::Refusal::None; // no journal at all
    QByteArray buffer;
    for (const Named &n : journalNames(f, state.get(), error, false, true)) {
        const bool tagged = n.order.valid && n.order.folder == folder;
        const QString journalPath = platform::joinPath(m_folder, platform::decodeName(n.name));
        bool neverStarted = false;
        ReadRun run;
        const JournalEntry e =
            inspectAt(f, state.get(), n.name, journalPath, buffer, &neverStarted, &run);
        if (neverStarted) {
            (void)f.unlink(state.get(), n.name.constData());
            continue;
        }
        if (e.finished)
            continue;
        if (!e.readable()) { // told, and forgotten at the user's word
            if (!tagged)
                continue;
            journal = journalPath;
            return e.state == JournalEntry::State::UnknownVersion
                       ? RunReport::Refusal::NewerJournal
                       : RunReport::Refusal::DamagedJournal;
        }
        // Another folder's run, its folder where it was: not this one's.
        if (!tagged && folderStillThere(e))
            continue;
        // Its files say whether it is this folder's: a card numbered anew
        // at each mount, or a folder that merely got the number.
        if (runFolderAt(run.record(), path).kind == RunFolder::Kind::NotHere)
            continue;
        journal = journalPath;
        return RunReport::Refusal::Unfinished;
    }
    return RunReport::Refusal::None;
}

int JournalStore::forget(const QString &path) const {
    platform::StateFiles &f = files();
    const QByteArray name = state_io::nativeName(path);
    if (!journal::isJournalName(name))
        return EINVAL;
    int error = 0;
    FolderLock lock;
    if (const JournalName n = JournalName::parse(name); n.valid) {
        lock = lockFolder(n.folder, error);
        if (!lock.held())
            return error;
    }
    JournalStore here(QFileInfo(path).path(), &f);
    Fd state(f, here.openFolder(false, error));
    if (state.get() < 0)
        return error;
    Fd forgotten(f);
    if ((error = openSubfolder(f, state.get(), kForgotten, forgotten.out())) != 0)
        return error;
    for (int n = 1; n < 1000; ++n) {
        const QByteArray to = QByteArray(kForgotten) + '/' + name +
                              (n == 1 ? QByteArray() : '.' + QByteArray::number(n));
        error = f.rename(state.get(), name.constData(), to.constData(), RENAME_NOREPLACE);
        if (error != EEXIST)
            break;
    }
    if (error == 0)
        error = f.sync(state.get());
    return error;
}

void JournalStore::pruneFinished(const FolderLock *held) const {
    platform::StateFiles &f = files();
    int error = 0;
    Fd state(f, openFolder(false, error));
    if (state.get() < 0)
        return;
    const std::vector<Named> done = journalNames(f, state.get(), error, true);
    if (done.size() <= size_t(kKeepRuns))
        return;
    const auto now = QDateTime::currentSecsSinceEpoch();
    for (size_t k = 0; k + kKeepRuns < done.size(); ++k) {
        struct stat st {};
        if (!done[k].order.valid || f.statusAt(state.get(), done[k].name.constData(), &st) != 0 ||
            now - st.st_mtime < std::int64_t(kKeepDays) * 24 * 3600)
            continue;
        int busy = 0;
        JournalStore waitless(m_folder, m_files);
        waitless.setLockWaitMs(0);
        const bool mine = held && held->held() && held->folder() == done[k].order.folder;
        const FolderLock lock =
            mine ? FolderLock() : waitless.lockFolder(done[k].order.folder, busy);
        if (mine || lock.held())
            (void)f.unlink(state.get(), done[k].name.constData());
    }
}
