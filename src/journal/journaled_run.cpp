#include "journal/journaled_run.h"

#include "journal/journal_format.h"
#include "platform/file_system.h"
#include "platform/parallel.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {

bool namesChanged(const RenamePlan &plan, const RunReport &report) {
    if (!report.leftUnder.empty())
        return true;
    for (qsizetype i = 0; i < plan.size(); ++i)
        if (report.outcomes[size_t(i)].state == StepState::Renamed && plan.from(i) != plan.to(i))
            return true;
    return false;
}

// A name no file system takes (longer than 255 bytes) cannot be given, nor
// written in a journal: those steps fail on their own, the others run. A
// group the plan leaves is left out too: its journal holds only what the
// run may do, so that finishing it never renames part of a group.
std::optional<RunReport> withoutUnnamableSteps(const RenamePlan &plan, const JournalStore &store,
                                               const RunOptions &options) {
    std::vector<qsizetype> kept;
    for (qsizetype i = 0; i < plan.size(); ++i)
        if (RunJournal::holdsName(plan.from(i)) && RunJournal::holdsName(plan.to(i)) &&
            !plan.leftGroupOf(i))
            kept.push_back(i);
    if (kept.size() == size_t(plan.size()))
        return std::nullopt;
    RenamePlan part = plan.emptyLike();
    part.reserve(qsizetype(kept.size()));
    std::vector<std::uint32_t> groups;
    std::vector<std::int64_t> keptAs(plan.hasGroups() ? size_t(plan.size()) : 0, -1);
    for (const qsizetype i : kept) {
        if (plan.hasGroups()) {
            // A group stands by its first step kept.
            std::int64_t &standing = keptAs[size_t(plan.groupOf(i))];
            if (standing < 0)
                standing = part.size();
            groups.push_back(std::uint32_t(standing));
        }
        part.add(plan.from(i), plan.to(i), plan.marks(i));
    }
    part.setGroups(std::move(groups));
    RunReport report = part.isEmpty() ? RunReport() : runJournaled(part, store, options);
    if (report.refusal != RunReport::Refusal::None)
        return report;
    std::vector<StepOutcome> outcomes(size_t(plan.size()));
    for (qsizetype i = 0; i < plan.size(); ++i) {
        if (const RenamePlan::LeftGroup *left = plan.leftGroupOf(i)) {
            outcomes[size_t(i)] =
                i != left->step ? StepOutcome{StepState::LeftAsItWas, kLeftWithGroup}
                : left->why == NameBlock::TooLong ? StepOutcome{StepState::Failed, ENAMETOOLONG}
                                                  : StepOutcome{StepState::Failed, EEXIST};
            continue;
        }
        outcomes[size_t(i)] = {StepState::Failed,
                               plan.to(i).size() > 255 || plan.from(i).size() > 255 ? ENAMETOOLONG
                                                                                    : EINVAL};
    }
    for (size_t k = 0; k < kept.size(); ++k)
        outcomes[size_t(kept[k])] = report.outcomes[k];
    for (RunReport::Left &left : report.leftUnder)
        left.step = kept[size_t(left.step)];
    report.outcomes = std::move(outcomes);
    return report;
}

// The folder at `path` held for a run, against runs of this state folder
// and of any other; none where it cannot be, the refusal saying why (Busy,
// or JournalFailed with the errno).
FolderLock holdForRun(const JournalStore &store, const platform::FolderId &id, const QString &path,
                      RunReport &report) {
    int error = 0;
    FolderLock lock = store.lockFolder(id, error);
    if (lock.held() && store.holdFolder(lock, path) == EWOULDBLOCK) {
        lock.release(); // another user's run, or one keeping its journals elsewhere
        error = EWOULDBLOCK;
    }
    if (!lock.held()) {
        report.refusal =
            error == EWOULDBLOCK ? RunReport::Refusal::Busy : RunReport::Refusal::JournalFailed;
        report.refusalError = error;
    }
    return lock;
}

// A run over a folder's tree holds every subfolder it renames in as well,
// in the order of their paths, after the folder itself: two runs over trees
// that overlap never wait on each other in a circle. A run cut short in one
// of them is to be finished first, as in the folder. A subfolder gone is not
// held: its files' steps fail on their own.
RunReport::Refusal holdSubfolders(int dirFd, const RenamePlan &plan, const JournalStore &store,
                                  std::vector<FolderLock> &held, RunReport &report) {
    for (const QByteArray &folder : planFolders(plan)) {
        if (folder.isEmpty())
            continue;
        const int fd = platform::openBeneath(dirFd, folder.chopped(1).constData());
        if (fd < 0)
            continue;
        struct stat st {};
        const bool known = ::fstat(fd, &st) == 0;
        ::close(fd);
        if (!known)
            continue;
        const platform::FolderId id{st.st_dev, st.st_ino};
        const QString path =
            platform::joinPath(plan.folder, platform::decodeName(folder.chopped(1)));
        FolderLock lock = holdForRun(store, id, path, report);
        if (!lock.held())
            return report.refusal;
        if (const auto refusal = store.blockingJournal(id, path, report.journal);
            refusal != RunReport::Refusal::None)
            return refusal;
        held.push_back(std::move(lock));
    }
    return RunReport::Refusal::None;
}

} // namespace

RunReport runJournaled(const RenamePlan &plan, const JournalStore &store,
                       const RunOptions &options) {
    if (auto report = withoutUnnamableSteps(plan, store, options))
        return std::move(*report);
    RunReport report;
    const platform::FolderHandle dir(plan.folder);
    report.refusal = checkFolder(dir, plan, report.refusalError);
    if (report.refusal != RunReport::Refusal::None)
        return report;
    FolderLock lock = holdForRun(store, plan.folderId, plan.folder, report);
    if (!lock.held())
        return report;
    report.generation = lock.generation();
    // Another run changed names since the plan's listing: its names may
    // be another file's now.
    if (plan.generation && *plan.generation != lock.generation()) {
        report.refusal = RunReport::Refusal::Stale;
        return report;
    }
    // A run cut short here must be finished or put back first: a new run
    // would move the very files its recovery goes by. A journal that cannot
    // be read may be one: it is said, never passed over.
    report.refusal = store.blockingJournal(plan.folderId, plan.folder, report.journal);
    if (report.refusal != RunReport::Refusal::None)
        return report;
    std::vector<FolderLock> subfolders;
    report.refusal = holdSubfolders(dir.fd(), plan, store, subfolders, report);
    if (report.refusal != RunReport::Refusal::None)
        return report;
    int error = 0;
    const auto journal = RunJournal::create(store, plan, std::move(lock), error);
    if (!journal) {
        report.refusal = RunReport::Refusal::JournalFailed;
        report.refusalError = error;
        return report;
    }
    RunOptions withJournal = options;
    withJournal.recorder = journal.get();
    withJournal.tempPrefix = journal->tempPrefix();
    const std::uint64_t generation = journal->lock().generation();
    report = runPlanIn(dir.fd(), plan, withJournal);
    report.generation = generation;
    if (report.unavailable != 0) {
        // The folder went away mid-run: the journal stays unfinished, so
        // that the run can be finished or put back once it is there again.
        if (namesChanged(plan, report) && journal->lock().bumpGeneration() == 0)
            report.generation = journal->lock().generation();
        return report;
    }
    if (!namesChanged(plan, report)) {
        // Nothing to undo; an earlier run here still can be. Left behind,
        // it would only be offered as a run with every file at its old name.
        (void)journal->remove();
        return report;
    }
    if (journal->lock().bumpGeneration() == 0)
        report.generation = journal->lock().generation();
    for (FolderLock &held : subfolders) // their listings are stale too
        (void)held.bumpGeneration();
    report.finishError = journal->markFinished();
    store.pruneFinished(&journal->lock());
    return report;
}

bool RestoreReport::unexplained() const {
    if (!secondNamesLeft.empty() || where.count(Whereabouts::Place::Undecided) > 0)
        return true;
    for (size_t m = 0; m < stepOf.size() && m < run.outcomes.size(); ++m) {
        const StepOutcome &o = run.outcomes[m];
        const auto place = where.places[static_cast<size_t>(stepOf[m])];
        if (o.state == StepState::Stranded ||
            (o.state != StepState::Renamed && place != Whereabouts::Place::OldName &&
             place != Whereabouts::Place::NewName))
            return true;
    }
    return false;
}

namespace {

// What the journal tells of its run, in the folder it was found in.
RunRecord recordIn(const RunJournal &journal, const RunFolder &folder) {
    RunRecord record = journal.record();
    record.timesHold = record.timesHold && folder.traits.stableInodes;
    return record;
}

// What a restore puts on the journal: the temporary and second names it
// may use, and where the run's moves are recorded, each of its own, in the
// journal's names for the file.
class RestoreRecorder : public RunRecorder {
public:
    RestoreRecorder(RunJournal &journal, const std::vector<qsizetype> &stepOf,
                    const std::vector<NameKind> &from, NameKind goal)
        : m_journal(journal), m_stepOf(stepOf), m_from(from), m_goal(goal) {}
    void progress(std::int64_t) override {}
    int temporaryNamesInUse() override { return m_journal.temporaryNamesInUse(); }
    int linksInUse() override { return m_journal.linksInUse(); }
    bool tellsMoves() const override { return m_journal.movesTold(); }
    int moving(qsizetype m, Name from, Name to, Name via) override {
        return m_journal.recordMove(
            {m_stepOf[size_t(m)], kind(m, from), kind(m, to), kind(m, via)});
    }
    void stayed(qsizetype m, Name at, std::optional<Name> also) override {
        m_journal.recordPlace(m_stepOf[size_t(m)],
                              {kind(m, at), also ? std::optional(kind(m, *also)) : std::nullopt});
    }

private:
    // The restore's names for its move m, as the journal names them.
    NameKind kind(qsizetype m, Name name) const {
        switch (name) {
        case Name::Old:
            return m_from[size_t(m)];
        case Name::New:
            return m_goal;
        case Name::Temporary:
            return NameKind::RestoreTemporary;
        case Name::SharedTemporary:
            return NameKind::RestoreSharedTemporary;
        }
        return m_goal;
    }
    RunJournal &m_journal;
    const std::vector<qsizetype> &m_stepOf;
    const std::vector<NameKind> &m_from;
    NameKind m_goal;
};

// A file found under more than one of the run's names keeps one: `goal` when
// it is among them, else `keep`. Only where the journal shows the run made
// second names, and only when these are all the names the file has, and
// they are one file now (and the run's, by its number, where numbers last).
void dropSecondNames(int dirFd, const PlannedStep &step, bool byInode, QByteArray &keep,
                     QByteArrayView goal, std::vector<QByteArray> names, bool linksUsed,
                     platform::FileOps &ops, qsizetype i, RestoreReport &report) {
    names.push_back(keep);
    bool safe = linksUsed;
    std::optional<std::uint64_t> inode;
    for (const QByteArray &name : names) {
        const auto id = platform::identityAt(dirFd, name.constData());
        safe = safe && id && id->links == names.size() && (!inode || *inode == id->inode) &&
               (!byInode || id->is(step.inode, step.birth));
        if (id)
            inode = id->inode;
    }
    if (std::find(names.begin(), names.end(), goal) != names.end())
        keep = goal.toByteArray();
    for (const QByteArray &name : names) {
        if (name == keep)
            continue;
        if (safe && ops.unlinkat(dirFd, name.constData()) == 0)
            ++report.secondNamesRemoved;
        else
            report.secondNamesLeft.emplace_back(i, name);
    }
}

} // namespace

RestoreReport restoreRun(RunJournal &journal, RestoreTarget target, bool takeRunNames,
                         const RunOptions &options, const RunPlace *found) {
    using Place = Whereabouts::Place;
    RestoreReport report;
    report.generationBefore = report.generation = journal.lock().generation();
    RunPlace run = found ? *found : findRun(journal);
    report.refusal = run.refusal;
    report.refusalError = run.error;
    if (report.refusal != RunReport::Refusal::None)
        return report;
    const platform::FolderHandle dir(journal.plan().folder);
    report.refusal = checkFolder(dir, journal.plan(), report.refusalError);
    if (report.refusal != RunReport::Refusal::None)
        return report;
    const RunFolder &folder = run.folder;
    const bool toNew = target == RestoreTarget::NewNames;
    report.where = folder.where ? std::move(*run.folder.where)
                                : locate(dir.fd(), recordIn(journal, folder), folder.by,
                                         toNew ? Place::NewName : Place::OldName);
    // Where inode numbers do not last, the restore's moves are recorded as
    // the run's were: from where the files were found, in this boot.
    if (folder.by != MatchBy::Inode || !folder.traits.stableInodes) {
        const int error = folder.by == MatchBy::Names && journal.record().trustsMoves()
                              ? journal.settle(report.where)
                              : journal.renew(report.where);
        if (error != 0) {
            report.refusal = RunReport::Refusal::JournalFailed;
            report.refusalError = error;
            return report;
        }
    }
    const RenamePlan &plan = journal.plan();
    const QByteArray prefix = journal.tempPrefix();
    // The moves keep their names in the plan's store: most are its own.
    report.moves = RenamePlan(plan.names());
    report.moves.folder = plan.folder;
    report.moves.folderId = plan.folderId;
    report.moves.folderMount = plan.folderMount;
    report.moves.traits = plan.traits;
    const auto oldName = [&](qsizetype i) { return plan.from(i); };
    const auto newName = [&](qsizetype i) { return plan.to(i); };
    const auto goalName = [&](qsizetype i) { return toNew ? plan.to(i) : plan.from(i); };
    NameIndex oldNames, newNames;
    if (takeRunNames && report.where.count(Place::Elsewhere) > 0) {
        oldNames.build(plan.size(), oldName);
        newNames.build(plan.size(), newName);
    }
    const auto isRunName = [&](QByteArrayView name) {
        return oldNames.find(name, oldName) >= 0 || newNames.find(name, newName) >= 0;
    };
    // The second names of each file, by step.
    std::map<qsizetype, std::vector<QByteArray>> seconds;
    for (const auto &[step, name] : report.where.secondNames)
        seconds[step].push_back(name);
    platform::BeneathOps ops(options.ops ? *options.ops : platform::systemFileOps());
    std::vector<NameKind> fromKinds;
    report.moves.reserve(plan.size());

    for (qsizetype i = 0; i < plan.size(); ++i) {
        const Place place = report.where.places[static_cast<size_t>(i)];
        const auto second = seconds.find(i);
        // Under its old or new name alone: a move between two names the
        // plan has already.
        if ((place == Place::OldName || place == Place::NewName) && second == seconds.end()) {
            const bool atNew = place == Place::NewName;
            if (atNew == toNew || plan.from(i) == plan.to(i)) {
                ++report.alreadyThere;
                continue;
            }
            PlannedStep move = plan.step(i);
            if (atNew)
                std::swap(move.from, move.to);
            report.moves.add(move);
            report.stepOf.push_back(i);
            fromKinds.push_back(atNew ? NameKind::New : NameKind::Old);
            continue;
        }
        const QByteArrayView goal = goalName(i);
        QByteArray now;
        switch (place) {
        case Place::OldName:
            now = plan.from(i).toByteArray();
            break;
        case Place::NewName:
            now = plan.to(i).toByteArray();
            break;
        case Place::Temporary:
            now = report.where.otherName(i);
            break;
        case Place::Elsewhere:
            if (takeRunNames && isRunName(report.where.otherName(i)))
                now = report.where.otherName(i);
            break;
        case Place::Missing:
            break;
        case Place::Undecided: // which file it is cannot be told: touched by nobody
            continue;
        }
        if (second != seconds.end() && !now.isNull())
            dropSecondNames(dir.fd(), plan.step(i), folder.by == MatchBy::Inode, now, goal,
                            std::move(second->second), journal.linksUsed(), ops, i, report);
        if (now.isNull()) {
            report.leftAlone.emplace_back(i, goal.toByteArray());
        } else if (now == goal) {
            ++report.alreadyThere;
        } else {
            report.moves.add(now, goal, plan.marks(i));
            report.stepOf.push_back(i);
            fromKinds.push_back(
                now == plan.from(i) ? NameKind::Old
                : now == plan.to(i)
                    ? NameKind::New
                    : kindOf(report.where, i, prefix).value_or(NameKind::Temporary));
        }
    }
    RestoreRecorder recorder(journal, report.stepOf, fromKinds,
                             toNew ? NameKind::New : NameKind::Old);
    RunOptions restore = options;
    restore.recorder = &recorder;
    restore.tempPrefix = prefix + "r";
    restore.tempNumbers = &report.stepOf;
    // Whether the files already under their goal are the run's or strangers
    // that took their numbers changes only what is counted: asked while the
    // moves are made, on the other core.
    std::vector<qsizetype> strangers;
    const auto askGoals = [&] {
        for (const qsizetype i : report.where.unverified) {
            const PlannedStep &step = plan.step(i);
            // The plan's names end in a NUL.
            const auto id = platform::identityAt(dir.fd(), goalName(i).data());
            if (!id || !id->is(step.inode, step.birth))
                strangers.push_back(i);
        }
    };
    const auto makeMoves = [&] { report.run = runPlanIn(dir.fd(), report.moves, restore); };
    if (report.where.unverified.size() >= kStatsWorthAThread) {
        platform::besideThis(askGoals, makeMoves);
    } else {
        askGoals();
        makeMoves();
    }
    for (const qsizetype i : strangers) {
        --report.alreadyThere;
        report.where.places[size_t(i)] = Place::Missing;
        report.leftAlone.emplace_back(i, goalName(i).toByteArray());
    }
    if (!strangers.empty())
        std::sort(report.leftAlone.begin(), report.leftAlone.end());
    if ((report.secondNamesRemoved > 0 || namesChanged(report.moves, report.run)) &&
        journal.lock().bumpGeneration() == 0)
        report.generation = journal.lock().generation();
    return report;
}

RunPlace findRun(const RunJournal &journal, const QString &path) {
    RunPlace place;
    place.folder = runFolderAt(journal.record(), path.isEmpty() ? journal.plan().folder : path);
    switch (place.folder.kind) {
    case RunFolder::Kind::Same:
        break;
    case RunFolder::Kind::Remounted:
        place.refusal = RunReport::Refusal::FolderRemounted;
        break;
    case RunFolder::Kind::Moved:
        place.refusal = RunReport::Refusal::FolderMoved;
        break;
    case RunFolder::Kind::NotHere:
        place.refusal = place.folder.opened ? RunReport::Refusal::NotTheRunsFolder
                                            : RunReport::Refusal::FolderUnavailable;
        place.error = place.folder.error;
        break;
    }
    return place;
}

RunReport::Refusal followRun(RunJournal &journal, const JournalStore &store, RunPlace &place,
                             int &error) {
    error = 0;
    if (place.folder.kind == RunFolder::Kind::Same)
        return RunReport::Refusal::None;
    if (place.folder.kind == RunFolder::Kind::NotHere)
        return place.refusal;
    const platform::FolderHandle dir(place.folder.path);
    if (!dir.isOpen()) {
        error = dir.openError();
        return RunReport::Refusal::FolderUnavailable;
    }
    if (!place.folder.where)
        place.folder.where = locate(dir.fd(), recordIn(journal, place.folder), place.folder.by);
    if ((error = journal.moveTo(
             store, plannedIn(journal.plan(), place.folder, *place.folder.where, dir.fd()),
             *place.folder.where)) != 0)
        return RunReport::Refusal::JournalFailed;
    // Its journal is that folder's now, its moves recorded from where the
    // files are, in this boot.
    place.folder.kind = RunFolder::Kind::Same;
    if (!journal.plan().traits.stableInodes)
        place.folder.by = MatchBy::Names;
    place.refusal = RunReport::Refusal::None;
    return RunReport::Refusal::None;
}

RunReport::Refusal openRefusal(int error) {
    switch (error) {
    case 0:
        return RunReport::Refusal::None;
    case EWOULDBLOCK:
        return RunReport::Refusal::Busy;
    case EBADMSG:
        return RunReport::Refusal::DamagedJournal;
    case EPROTONOSUPPORT:
        return RunReport::Refusal::NewerJournal;
    default: // the state folder's or the disk's
        return RunReport::Refusal::JournalFailed;
    }
}

RestoreTarget finishTarget(const RunJournal &journal) {
    return journal.direction() == RunJournal::Direction::Back ? RestoreTarget::OldNames
                                                              : RestoreTarget::NewNames;
}

RestoreTarget putBackTarget(const RunJournal &journal) {
    return journal.direction() == RunJournal::Direction::Back ? RestoreTarget::NewNames
                                                              : RestoreTarget::OldNames;
}

RestoreReport recoverRun(RunJournal &journal, RestoreTarget target, const RunOptions &options,
                         const RunPlace *found) {
    RestoreReport report = restoreRun(journal, target, true, options, found);
    if (report.refusal != RunReport::Refusal::None)
        return report;
    // Keep the journal while a file of the run is under a name that is
    // neither its old nor its new one, or may be (the folder went away
    // meanwhile): only the journal explains it.
    if (report.unexplained() || report.run.unavailable != 0) {
        report.journal = RestoreReport::Journal::KeptUnfinished;
    } else if (target == RestoreTarget::NewNames) {
        // Finished this way, it is the folder's last run: undoable. Its
        // record is what counts, whether or not its name could change.
        report.wanted = RestoreReport::Journal::KeptFinished;
        report.journalError = journal.markFinished();
        report.journal = journal.finished() ? RestoreReport::Journal::KeptFinished
                                            : RestoreReport::Journal::KeptUnfinished;
    } else {
        report.journalError = journal.remove();
        report.journal = report.journalError == 0 ? RestoreReport::Journal::Removed
                                                  : RestoreReport::Journal::KeptUnfinished;
    }
    return report;
}

namespace {

UndoResult refused(UndoResult result, RunReport::Refusal refusal, int error = 0) {
    result.report.refusal = refusal;
    result.report.refusalError = error;
    return result;
}

// The newest finished journal among entries: a damaged one named finished
// counts, so that its undo says it is damaged rather than undo another.
QString newestFinished(const std::vector<JournalEntry> &entries) {
    for (auto e = entries.rbegin(); e != entries.rend(); ++e)
        if (e->finished || (!e->readable() && e->path.endsWith(QLatin1String(".done"))))
            return e->path;
    return {};
}

} // namespace

UndoResult undoRun(const JournalStore &store, const QString &journalPath, const RunOptions &options,
                   bool follow, const QString &movedTo) {
    UndoResult result;
    result.found = true;
    result.journal = journalPath;
    const JournalName name = JournalName::parse(
        platform::encodePath(journalPath.mid(journalPath.lastIndexOf(QLatin1Char('/')) + 1)));
    if (!name.valid)
        return refused(result, RunReport::Refusal::DamagedJournal);
    int error = 0;
    FolderLock lock = store.lockFolder(name.folder, error);
    if (!lock.held()) {
        // Which folder, as far as its head tells without the lock.
        if (const auto head = JournalStore::summary(journalPath))
            result.folder = head->folder;
        return refused(result, openRefusal(error), error);
    }
    // Held: what the state folder says of this folder now stays true.
    const JournalEntry entry = store.inspect(journalPath);
    result.folder = entry.folder;
    result.createdMsecs = entry.createdMsecs;
    result.files = std::max<qsizetype>(entry.files, 0);
    if (entry.damage == JournalEntry::Damage::Unreadable && entry.error == ENOENT) {
        result.found = false; // undone or forgotten meanwhile
        return result;
    }
    // A journal that cannot be undone is named, so that it can be forgotten.
    if (entry.state == JournalEntry::State::UnknownVersion) {
        result.report.refusalJournal = journalPath;
        return refused(result, RunReport::Refusal::NewerJournal);
    }
    if (entry.state == JournalEntry::State::Damaged) {
        result.report.refusalJournal = journalPath;
        return refused(result, RunReport::Refusal::DamagedJournal, EBADMSG);
    }
    if (!entry.finished) {
        result.report.refusalJournal = journalPath;
        return refused(result, RunReport::Refusal::Unfinished);
    }
    if (const auto blocking =
            store.blockingJournal(name.folder, entry.folder, result.report.refusalJournal);
        blocking != RunReport::Refusal::None)
        return refused(result, blocking);
    // A newer run of the folder changed the names this one's undo goes by.
    if (store.lastFinishedIn(name.folder) != journalPath)
        return refused(result, RunReport::Refusal::Stale);

    const auto journal = RunJournal::open(store, journalPath, error, std::move(lock));
    if (!journal)
        return refused(result, openRefusal(error), error);
    result.folder = journal->plan().folder;
    result.files = journal->plan().size();
    result.createdMsecs = journal->createdMsecs();
    RunPlace place = findRun(*journal, movedTo);
    if (place.refusal != RunReport::Refusal::None &&
        (!follow || place.folder.kind == RunFolder::Kind::NotHere))
        return refused(result, place.refusal, place.error); // kept: the folder may come back
    const RunFolder::Kind foundAs = place.folder.kind;
    if (const auto followed = followRun(*journal, store, place, error);
        followed != RunReport::Refusal::None)
        return refused(result, followed, error);
    result.folder = journal->plan().folder;
    if (const int marked = journal->markUndoing(); marked != 0)
        return refused(result, RunReport::Refusal::JournalFailed, marked);
    result.report = restoreRun(*journal, RestoreTarget::OldNames, false, options, &place);
    result.report.foundAs = foundAs;
    RestoreReport &r = result.report;
    if (r.refusal != RunReport::Refusal::None) {
        (void)journal->markFinished(); // nothing moved: still undoable
        return result;
    }
    bool allBack = r.run.cancelled == false;
    for (const StepOutcome &o : r.run.outcomes)
        allBack = allBack && o.state == StepState::Renamed;
    if (r.unexplained() || r.run.unavailable != 0) {
        r.journal = RestoreReport::Journal::KeptUnfinished; // recovery finishes it
    } else if (!allBack) {
        // Some files kept their new names: the undo can be tried again.
        r.wanted = RestoreReport::Journal::KeptFinished;
        r.journalError = journal->markFinished();
        r.journal = journal->finished() ? RestoreReport::Journal::KeptFinished
                                        : RestoreReport::Journal::KeptUnfinished;
    } else {
        r.journalError = journal->remove();
        r.journal = r.journalError == 0 ? RestoreReport::Journal::Removed
                                        : RestoreReport::Journal::KeptUnfinished;
    }
    return result;
}

// Nothing finished to undo, but a run or an undo cut short waits: that is
// what keeps the undo from being done, never "nothing to undo".
UndoResult waitingFor(const QString &journal, const QString &folder) {
    if (journal.isEmpty())
        return {};
    UndoResult result;
    result.found = true;
    result.journal = journal;
    result.folder = folder;
    result.report.refusalJournal = journal;
    return refused(result, RunReport::Refusal::Unfinished);
}

UndoResult undoLastRun(const JournalStore &store, const RunOptions &options) {
    int error = 0;
    const QString path = store.lastFinished(error);
    if (error != 0) // never "no run to undo" when the runs could not be read
        return refused({}, RunReport::Refusal::JournalFailed, error);
    if (path.isEmpty()) {
        const QString cut = store.unfinished().value(0);
        const auto head = cut.isEmpty() ? std::nullopt : JournalStore::summary(cut);
        return waitingFor(cut, head ? head->folder : QString());
    }
    return undoRun(store, path, options);
}

UndoResult undoLastRunIn(const JournalStore &store, const QString &folder,
                         const RunOptions &options, bool follow) {
    int error = 0;
    const std::vector<JournalEntry> here = store.entriesOf(folder, error);
    if (error != 0)
        return refused({}, RunReport::Refusal::JournalFailed, error);
    const QString path = newestFinished(here);
    if (path.isEmpty()) {
        for (const JournalEntry &e : here)
            if (e.recoverable() && !e.live)
                return waitingFor(e.path, e.folder);
        return {};
    }
    return undoRun(store, path, options, follow, folder);
}

namespace {

// Whether move m of a run took its file to a name other than the one it had.
bool movedToNewName(const RenamePlan &moves, const RunReport &run, qsizetype m) {
    return static_cast<size_t>(m) < run.outcomes.size() &&
           run.outcomes[static_cast<size_t>(m)].state == StepState::Renamed &&
           moves.from(m) != moves.to(m);
}

} // namespace

FileRows rowsAfterRun(const FileTable &table, const RenamePlan &plan, const RunReport &report) {
    // Rows are steps 0 to rows - 1; a row's companions follow them.
    if (table.folderId() != plan.folderId || table.size() > plan.size() ||
        (table.size() < plan.size() && !plan.hasGroups()))
        return {};
    // A plan made from this table has its new names in the table's store.
    const bool sameStore = plan.names() == table.names();
    return table.rowsRenamed(
        [&](qsizetype k, platform::NameStore &names) -> std::optional<platform::NameStore::Id> {
            if (!movedToNewName(plan, report, k)) // row k is step k
                return std::nullopt;
            return sameStore ? plan.step(k).to : names.add(plan.to(k));
        });
}

FileRows rowsAfterRestore(const FileTable &table, const RestoreReport &report) {
    if (table.folderId() != report.moves.folderId || report.run.outcomes.empty())
        return {};
    const auto movedFrom = [&](qsizetype m) { return report.moves.from(m); };
    NameIndex index;
    index.build(report.moves.size(), movedFrom);
    return table.rowsRenamed(
        [&](qsizetype k, platform::NameStore &names) -> std::optional<platform::NameStore::Id> {
            const qsizetype m = index.find(table.nativeName(k), movedFrom);
            if (m < 0 || !movedToNewName(report.moves, report.run, m))
                return std::nullopt;
            return names.add(report.moves.to(m));
        });
}
