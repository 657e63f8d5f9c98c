/*
 * Keeps one run's journal as an append-only file in the state folder, from its first write to its
 * removal. A journal is made by create() or read back by open(), each of which first takes the
 * lock on the run's folder; from then on, changes of state are short records added at the end of
 * the same descriptor. The members mirror those records, and for most of them change only after
 * the write succeeded. A journal whose folder or way of recording changes is not edited: moveTo()
 * writes a new file through placeNew() and then drops the old one.
 */
#include "journal/run_journal.h"

#include "journal/journal_format.h"
#include "journal/state_io.h"
#include "platform/file_system.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

RunJournal::~RunJournal() {
    if (m_files) {
        m_files->close(m_fd);
        m_files->close(m_stateFd);
    }
}

QByteArray RunJournal::tempPrefix() const {
    return journal::tempPrefix(m_runId);
}

// The lock goes by the folder's identity and comes before holdFolder(), which takes its path. With
// a wait of 0, a folder held by another run is meant to fail at once instead of blocking.
std::unique_ptr<RunJournal> RunJournal::create(const QString &stateFolder, const RenamePlan &plan,
                                               int &error) {
    JournalStore store(stateFolder);
    store.setLockWaitMs(0);
    FolderLock lock = store.lockFolder(plan.folderId, error);
    if (!lock.held())
        return nullptr;
    if ((error = store.holdFolder(lock, plan.folder)) != 0)
        return nullptr;
    return create(store, plan, std::move(lock), error);
}

bool RunJournal::holdsName(QByteArrayView name) {
    return journal::runName(name);
}

std::unique_ptr<RunJournal> RunJournal::create(const JournalStore &store, const RenamePlan &plan,
                                               FolderLock lock, int &error) {
    // Only what it will read back: else a run cut short would be "damaged".
    error = journal::absoluteFolder(platform::encodePath(plan.folder)) ? 0 : EINVAL;
    // The loop ends at the first name refused, while nothing has been opened or written yet.
    for (qsizetype i = 0; i < plan.size() && error == 0; ++i)
        if (!journal::runName(plan.from(i)) || !journal::runName(plan.to(i)))
            error = EINVAL;
    if (error != 0)
        return nullptr;
    // Every failure from here on destroys j, and its destructor closes whatever descriptors were
    // opened by then.
    std::unique_ptr<RunJournal> j(new RunJournal);
    j->m_files = &store.files();
    j->m_lock = std::move(lock);
    j->m_stateFd = store.openFolder(true, error);
    if (j->m_stateFd < 0)
        return nullptr;
    j->m_runId = QRandomGenerator::system()->generate64();
    j->m_createdMsecs = QDateTime::currentMSecsSinceEpoch();
    // Moves are recorded only where inode numbers do not last. The same flag goes into the file
    // through placeNew(), so that open() reads back the choice made here.
    j->m_movesTold = !plan.traits.stableInodes;
    j->m_bootId = platform::bootId();
    bool placed = false;
    if ((error = j->placeNew(store, plan, {}, ".journal", placed, j->m_movesTold)) != 0) {
        // Until its name is on disk the journal would explain nothing after
        // a crash: the run does not start, and leaves nothing recovery acts on.
        if (placed && j->m_files->unlink(j->m_stateFd, j->m_name.constData()) != 0)
            (void)j->appendRecord(journal::kNeverStarted, 0, true);
        return nullptr;
    }
    j->m_plan = plan.emptyLike();
    return j;
}

// Writes under a ".tmp" name, flushes, renames, then flushes the state folder, so that the final
// name never stands for a half-written journal. It overwrites m_sequence, m_name, m_path and m_fd
// as it goes, also when it fails later; a caller with an older file to return to must save them
// first.
int RunJournal::placeNew(const JournalStore &store, const RenamePlan &plan,
                         const QByteArray &records, const char *ending, bool &placed,
                         bool movesTold) {
    platform::StateFiles &f = *m_files;
    placed = false;
    int error = 0;
    m_sequence = store.nextSequence(m_stateFd, error);
    if (error != 0)
        return error;
    const QByteArray stem = journal::stem(m_sequence, m_runId, plan.folderId);
    const QByteArray temp = stem + ".tmp";
    m_name = stem + ending;
    m_path = platform::joinPath(store.folder(), platform::decodeName(m_name));
    // O_EXCL refuses a name already there and O_NOFOLLOW a symbolic link. O_APPEND sends each
    // later record to the end; the descriptor stays valid through the rename, so the journal is
    // not opened again.
    if ((error = f.open(m_stateFd, temp.constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW, 0600, m_fd)) != 0)
        return error;
    // Held while the file lives: a ".tmp" nobody holds was never acted on.
    (void)f.lock(m_fd, LOCK_EX | LOCK_NB);
    // The run's id and creation time are reused, while the sequence and the boot are new. A
    // journal written again therefore stays the same run, and temporary names made from its id are
    // still recognised.
    error = journal::write(f, m_fd, m_runId, m_createdMsecs, m_sequence, plan, platform::bootId(),
                           movesTold);
    if (error == 0 && !records.isEmpty())
        error = f.writeAll(m_fd, records.constData(), size_t(records.size()));
    // Flushed before the rename: after a power cut the final name could otherwise stand for
    // missing or partial contents.
    if (error == 0)
        error = f.sync(m_fd);
    if (error == 0) {
        error = f.rename(m_stateFd, temp.constData(), m_name.constData(), RENAME_NOREPLACE);
        if (error == EINVAL) // a state folder that cannot refuse to replace; the name is new
            error = f.rename(m_stateFd, temp.constData(), m_name.constData(), 0);
    }
    if (error != 0) {
        (void)f.unlink(m_stateFd, temp.constData());
        return error;
    }
    // Set before the last flush on purpose: an error returned with `placed` true means that the
    // name exists but may not outlast a power cut, and the caller has to deal with the file.
    placed = true;
    return f.sync(m_stateFd);
}

// Works on a copy of the plan with the same folder identity, so moveTo() keeps the lock already
// held. Clearing stableInodes is what makes moveTo() turn the recording of moves on and write down
// where the files are.
int RunJournal::renew(const Whereabouts &where) {
    const JournalStore here(QFileInfo(m_path).path(), m_files);
    RenamePlan plan = m_plan;
    plan.traits.stableInodes = false; // its moves are recorded from now on
    return moveTo(here, plan, where);
}

// The new file is made through m_stateFd, while its path is built from `store`, so `store` has to
// stand for the state folder this journal is already in.
int RunJournal::moveTo(const JournalStore &store, const RenamePlan &plan,
                       const Whereabouts &where) {
    FolderLock lock;
    int error = 0;
    // With an unchanged identity `lock` stays empty and m_lock goes on serving. A new lock
    // replaces m_lock only at the end, once the new journal is in place.
    if (!(plan.folderId == m_lock.folder())) {
        lock = store.lockFolder(plan.folderId, error);
        if (!lock.held())
            return error;
        lock.takeFolderFrom(m_lock, plan.folderId);
        if ((error = store.holdFolder(lock, plan.folder)) != 0)
            return error;
    }
    // What has been recorded of the run goes with it.
    QByteArray records;
    const auto add = [&](std::uint32_t tag, std::uint64_t value) {
        const auto r = journal::record(tag, value);
        records.append(r.data(), qsizetype(r.size()));
    };
    if (m_tempUsed)
        add(journal::kTemporary, 0);
    if (m_linksUsed)
        add(journal::kLinks, 0);
    // Back and finished are never both set, so at most one of these two marks is written and
    // open() derives the same state from it. Progress comes after kUndoing, the order in which an
    // undo itself writes them.
    if (m_direction == Direction::Back)
        add(journal::kUndoing, 0);
    if (m_progress > 0)
        add(journal::kProgress, static_cast<std::uint64_t>(m_progress));
    if (m_finished)
        add(journal::kFinished, 0);
    // Where the files are: the record of moves starts from there.
    const bool movesTold = !plan.traits.stableInodes;
    MoveLog moves;
    moves.start(plan.size());
    // A file under its old name, or one with no kind to tell, gets no record. With step 0 under
    // its new name, step 1 under its old one and step 2 of no kind, one kPlace record is written,
    // for step 0. `moves` gets the same places, so that memory and file agree.
    for (qsizetype i = 0; i < plan.size() && movesTold; ++i)
        if (const auto kind = kindOf(where, i, tempPrefix()); kind && *kind != NameKind::Old) {
            add(journal::kPlace, MoveLog::placeValue(i, {*kind, std::nullopt}));
            moves.settle(i, {*kind, std::nullopt});
        }

    const QByteArray oldName = m_name;
    const QString oldPath = m_path;
    const int oldFd = m_fd;
    const std::uint64_t oldSequence = m_sequence;
    bool placed = false;
    error = placeNew(store, plan, records, m_finished ? ".done" : ".journal", placed, movesTold);
    if (error != 0) {
        if (placed) // not surely on disk: the old one still tells the run
            (void)m_files->unlink(m_stateFd, m_name.constData());
        m_files->close(m_fd);
        m_name = oldName;
        m_path = oldPath;
        m_fd = oldFd;
        m_sequence = oldSequence;
        return error;
    }
    // The old file goes only now that the new one is on disk; in the other order a kill in between
    // would leave the run without a journal.
    m_files->close(oldFd);
    // Left behind by a failure here, the old one is set aside as superseded.
    if (m_files->unlink(m_stateFd, oldName.constData()) == 0)
        (void)m_files->sync(m_stateFd);
    // Progress, direction and the flags for temporary names and links need no change here: they
    // were copied into the new file as they stand.
    m_plan = plan;
    m_movesTold = movesTold;
    m_moves = std::move(moves);
    m_bootId = platform::bootId();
    if (lock.held())
        m_lock = std::move(lock);
    return 0;
}

std::unique_ptr<RunJournal> RunJournal::open(const QString &path, int &error) {
    JournalStore store(QFileInfo(path).path());
    store.setLockWaitMs(0);
    return open(store, path, error);
}

// The file's name gives the folder's identity, so the lock is taken before the contents are read,
// and no other holder of that lock can be adding records meanwhile. A lock passed in must be for
// that same folder, else the answer is EBADMSG.
std::unique_ptr<RunJournal> RunJournal::open(const JournalStore &store, const QString &path,
                                             int &error, FolderLock lock) {
    platform::StateFiles &f = store.files();
    std::unique_ptr<RunJournal> j(new RunJournal);
    j->m_files = &f;
    j->m_path = path;
    j->m_name = state_io::nativeName(path);
    const JournalName name = JournalName::parse(j->m_name);
    if (!name.valid) {
        error = EBADMSG;
        return nullptr;
    }
    if (!lock.held())
        lock = store.lockFolder(name.folder, error);
    else if (lock.folder() != name.folder)
        error = EBADMSG;
    if (!lock.held() || error != 0)
        return nullptr;
    j->m_lock = std::move(lock);
    JournalStore here(QFileInfo(path).path(), &f);
    j->m_stateFd = here.openFolder(false, error);
    if (j->m_stateFd < 0)
        return nullptr;
    if ((error = state_io::openOwn(f, j->m_stateFd, j->m_name.constData(), O_RDWR | O_APPEND,
                                   j->m_fd)) != 0)
        return nullptr;
    struct stat st {};
    if ((error = f.status(j->m_fd, &st)) != 0)
        return nullptr;
    // Checked before reading, so that an oversized file is never loaded into memory.
    if (st.st_size > journal::kMaxJournal) {
        error = EBADMSG;
        return nullptr;
    }
    QByteArray data;
    if (!state_io::readWhole(f, j->m_fd, st.st_size, data, error))
        return nullptr;

    journal::Parsed p;
    RenamePlan &plan = j->m_plan;
    // Pairs are added in the order parse() hands them over, which gives each its step number. The
    // reserve counts on p.steps being known by the first pair. The record of moves is filled in
    // the same pass.
    const journal::Damage damage = journal::parse(
        data, p,
        [&](const FileMarks &marks, QByteArrayView from, QByteArrayView to) {
            if (plan.isEmpty())
                plan.reserve(static_cast<qsizetype>(p.steps));
            plan.add(from, to, marks);
        },
        &j->m_moves);
    // Only an undamaged journal is reported as a newer version's; a damaged one gives EBADMSG
    // whatever version it claims.
    if (damage == journal::Damage::None && p.version > journal::kVersion) {
        error = EPROTONOSUPPORT;
        return nullptr;
    }
    // The folder it acts on is the one its name is for, or it is not ours.
    if (damage != journal::Damage::None || p.folderId != name.folder) {
        error = EBADMSG;
        return nullptr;
    }
    if (p.neverStarted) {
        error = ENOENT; // nothing to recover: its run never began
        return nullptr;
    }
    // Must come before holdFolder(), which needs the folder's path in the plan.
    journal::placeFolder(p, plan);
    // Its folder, held against runs of other users or state folders.
    if ((error = store.holdFolder(j->m_lock, plan.folder)) != 0)
        return nullptr;
    j->m_runId = p.runId;
    j->m_createdMsecs = p.createdMsecs;
    j->m_sequence = p.sequence;
    j->m_progress = p.progress;
    j->m_tempUsed = p.tempUsed;
    j->m_linksUsed = p.linksUsed;
    j->m_movesTold = p.movesTold;
    j->m_bootId = p.bootId;
    // The last mark outranks the name, because both markFinished() and markUndoing() write the
    // record before they rename. A ".done" file whose last mark is kUndoing is an undo cut short:
    // Back, not finished. A ".journal" file ending in kFinished is finished, and so is a ".done"
    // file with neither mark.
    j->m_direction = p.lastMark == journal::kUndoing ? Direction::Back : Direction::Forward;
    j->m_finished =
        p.lastMark == journal::kFinished || (name.finished && p.lastMark != journal::kUndoing);
    error = 0;
    return j;
}

// A record not flushed outlives the process but perhaps not a power cut. When only the flush
// fails, the error is returned although the record may be in the file, so a repeated call can
// write it twice. After remove() the answer is EBADF.
int RunJournal::appendRecord(std::uint32_t tag, std::uint64_t value, bool flush) {
    const auto record = journal::record(tag, value);
    int error = m_fd >= 0 ? m_files->writeAll(m_fd, record.data(), record.size()) : EBADF;
    if (error == 0 && flush)
        error = m_files->syncData(m_fd);
    return error;
}

// A failed write is not reported, and m_progress advances all the same.
void RunJournal::progress(std::int64_t settled) {
    // A hint only: the inodes say where each file is.
    (void)appendRecord(journal::kProgress, static_cast<std::uint64_t>(settled), false);
    m_progress = settled;
}

// After one success later calls return 0 without touching the file. After a failure m_tempUsed
// stays false, so the next call tries again.
int RunJournal::temporaryNamesInUse() {
    if (m_tempUsed)
        return 0;
    const int error = appendRecord(journal::kTemporary, 0, true);
    m_tempUsed = error == 0;
    return error;
}

int RunJournal::linksInUse() {
    // Flushed once, before the first second name, so that it holds across a
    // power cut too; a record a link would not be, unless flushed each time.
    if (m_linksUsed)
        return 0;
    const int error = appendRecord(journal::kLinks, 0, true);
    m_linksUsed = error == 0;
    return error;
}

namespace {

NameKind runKind(RunRecorder::Name name) {
    switch (name) {
    case RunRecorder::Name::Old:
        return NameKind::Old;
    case RunRecorder::Name::New:
        return NameKind::New;
    case RunRecorder::Name::Temporary:
        return NameKind::Temporary;
    case RunRecorder::Name::SharedTemporary:
        return NameKind::SharedTemporary;
    }
    // Reached only by a value outside the enumerators; leaving out a default case lets the
    // compiler warn when one is added.
    return NameKind::Old;
}

} // namespace

int RunJournal::moving(qsizetype step, Name from, Name to, Name via) {
    return recordMove({step, runKind(from), runKind(to), runKind(via)});
}

void RunJournal::stayed(qsizetype step, Name at, std::optional<Name> also) {
    recordPlace(step, {runKind(at), also ? std::optional(runKind(*also)) : std::nullopt});
}

int RunJournal::recordMove(const MoveLog::Move &move) {
    // Not flushed: what a process wrote outlives it, and a restart of the
    // system is told by the boot the journal was made in.
    if (const int error = appendRecord(journal::kMove, MoveLog::moveValue(move), false); error != 0)
        return error;
    // Noted in memory only once written. The move then counts as unsure until a place is recorded
    // for its step.
    m_moves.moving(move);
    return 0;
}

void RunJournal::recordPlace(qsizetype step, const MoveLog::Place &place) {
    // Unwritten, the move before stays unsure: found again by its names.
    if (appendRecord(journal::kPlace, MoveLog::placeValue(step, place), false) == 0)
        m_moves.placed(step, place);
}

// Brings the record of moves in line with where the files were found, writing only what differs.
// On an error the steps already written stay recorded. With no steps in m_moves nothing is
// written.
int RunJournal::settle(const Whereabouts &where) {
    // Taken once before the loop, so that placing one step cannot change which step is tested as
    // the unsure one.
    const std::optional<MoveLog::Move> unsure = m_moves.unsure();
    const QByteArray prefix = tempPrefix();
    for (qsizetype i = 0; i < m_plan.size() && i < m_moves.steps(); ++i) {
        const auto kind = kindOf(where, i, prefix);
        if (!kind)
            continue;
        const MoveLog::Place was = m_moves.place(i);
        const bool second = std::any_of(where.secondNames.begin(), where.secondNames.end(),
                                        [&](const auto &s) { return s.first == i; });
        // The unsure step is written even when its place agrees, to settle it. Otherwise, a step
        // recorded as Old but found as New is written, as is one recorded with a second name that
        // is gone; a step found just as recorded is not.
        if ((unsure && unsure->step == i) || was.at != *kind || (was.also && !second)) {
            const MoveLog::Place now{*kind, std::nullopt};
            if (const int error = appendRecord(journal::kPlace, MoveLog::placeValue(i, now), false);
                error != 0)
                return error;
            m_moves.placed(i, now);
        }
    }
    return 0;
}

// The result points into this journal's plan and moves, so it must not outlive the journal, and it
// sees later changes to them.
RunRecord RunJournal::record() const {
    RunRecord r;
    r.plan = &m_plan;
    r.tempPrefix = tempPrefix();
    r.moves = m_movesTold ? &m_moves : nullptr;
    // An empty boot id never matches, so two boots that could not be told do not pass for the same
    // one.
    r.sameBoot = !m_bootId.isEmpty() && m_bootId == platform::bootId();
    r.timesHold = m_plan.traits.stableInodes;
    return r;
}

// Swaps the ending after the last dot: "a.journal" with ".done" becomes "a.done". The members
// change only after the rename worked, so they keep naming the real file. The state folder is not
// flushed here; a caller that needs the new name to last does that.
int RunJournal::renameTo(const char *suffix) {
    const qsizetype dot = m_name.lastIndexOf('.');
    const QByteArray name = m_name.left(dot) + suffix;
    if (const int error = m_files->rename(m_stateFd, m_name.constData(), name.constData(), 0);
        error != 0)
        return error;
    m_name = name;
    m_path = platform::joinPath(QFileInfo(m_path).path(), platform::decodeName(name));
    return 0;
}

// If the rename fails its error is returned, but the record is written and m_finished set; open()
// would still read the journal as finished from its last mark.
int RunJournal::markFinished() {
    if (const int error = appendRecord(journal::kFinished, 0, false); error != 0)
        return error;
    m_finished = true;
    m_direction = Direction::Forward;
    // The record is what counts; the name only lets the finished be found
    // without reading them.
    return m_name.endsWith(".done") ? 0 : renameTo(".done");
}

int RunJournal::markUndoing() {
    // Flushed before any file is put back, so that a power cut in the middle of the undo still
    // finds the journal marked as undoing.
    if (const int error = appendRecord(journal::kUndoing, 0, true); error != 0)
        return error;
    m_direction = Direction::Back;
    m_progress = 0;
    m_finished = false;
    if (!m_name.endsWith(".done"))
        return 0;
    int error = renameTo(".journal");
    if (error == 0)
        error = m_files->sync(m_stateFd);
    // If the rename failed, the name still ends in ".done", and a new kFinished record becomes the
    // last mark, outranking kUndoing. If only the flush failed, the name is already ".journal" and
    // the journal stays marked as undoing.
    if (error != 0 && m_name.endsWith(".done") && appendRecord(journal::kFinished, 0, true) == 0) {
        m_finished = true; // nothing was moved: still the finished run it was
        m_direction = Direction::Forward;
    }
    return error;
}

// The descriptor is closed even when the unlink fails, so a second call returns 0 without trying
// again. The folder's lock and the state folder's descriptor stay held until the object is
// destroyed.
int RunJournal::remove() {
    const int error = m_fd >= 0 ? m_files->unlink(m_stateFd, m_name.constData()) : 0;
    m_files->close(m_fd);
    m_fd = -1;
    return error;
}
