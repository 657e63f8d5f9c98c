#include "rename/journaled_run.h"

#include "platform/file_system.h"
#include "rename/journal_format.h"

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
// written in a journal: those steps fail on their own, the others run.
std::optional<RunReport> withoutUnnamableSteps(const RenamePlan &plan, const JournalStore &store,
                                               const RunOptions &options) {
    std::vector<qsizetype> kept;
    for (qsizetype i = 0; i < plan.size(); ++i)
        if (RunJournal::holdsName(plan.from(i)) && RunJournal::holdsName(plan.to(i)))
            kept.push_back(i);
    if (kept.size() == size_t(plan.size()))
        return std::nullopt;
    RenamePlan part;
    part.folder = plan.folder;
    part.folderId = plan.folderId;
    part.generation = plan.generation;
    part.traits = plan.traits;
    part.reserve(qsizetype(kept.size()));
    for (const qsizetype i : kept)
        part.add(plan.from(i), plan.to(i), plan.step(i).inode, plan.step(i).birth);
    RunReport report = part.isEmpty() ? RunReport() : runJournaled(part, store, options);
    if (report.refusal != RunReport::Refusal::None)
        return report;
    std::vector<StepOutcome> outcomes(size_t(plan.size()));
    for (qsizetype i = 0; i < plan.size(); ++i)
        outcomes[size_t(i)] = {StepState::Failed,
                               plan.to(i).size() > 255 || plan.from(i).size() > 255 ? ENAMETOOLONG
                                                                                    : EINVAL};
    for (size_t k = 0; k < kept.size(); ++k)
        outcomes[size_t(kept[k])] = report.outcomes[k];
    for (RunReport::Left &left : report.leftUnder)
        left.step = kept[size_t(left.step)];
    report.outcomes = std::move(outcomes);
    return report;
}

} // namespace

RunReport runJournaled(const RenamePlan &plan, const JournalStore &store,
                       const RunOptions &options) {
    if (auto report = withoutUnnamableSteps(plan, store, options))
        return std::move(*report);
    RunReport report;
    const platform::FolderHandle dir(plan.folder);
    report.refusal = checkFolder(dir, plan.folderId, report.refusalError);
    if (report.refusal != RunReport::Refusal::None)
        return report;
    int error = 0;
    FolderLock lock = store.lockFolder(plan.folderId, error);
    if (!lock.held()) {
        report.refusal =
            error == EWOULDBLOCK ? RunReport::Refusal::Busy : RunReport::Refusal::JournalFailed;
        report.refusalError = error;
        return report;
    }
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
    report.refusal = store.blockingJournal(plan.folderId, report.journal);
    if (report.refusal != RunReport::Refusal::None)
        return report;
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
    report.finishError = journal->markFinished();
    store.pruneFinished(&journal->lock());
    return report;
}

qsizetype Whereabouts::count(Place place) const {
    return std::count(places.begin(), places.end(), place);
}

QByteArray Whereabouts::otherName(qsizetype step) const {
    // In step order, as locate() found them.
    const auto it = std::lower_bound(
        otherNames.begin(), otherNames.end(), step,
        [](const std::pair<qsizetype, QByteArray> &entry, qsizetype s) { return entry.first < s; });
    return it != otherNames.end() && it->first == step ? it->second : QByteArray();
}

qsizetype Whereabouts::doubled() const {
    qsizetype n = 0;
    for (size_t k = 0; k < secondNames.size(); ++k)
        if (k == 0 || secondNames[k].first != secondNames[k - 1].first)
            ++n;
    return n;
}

namespace {

struct Found {
    std::uint64_t inode;
    std::uint64_t step;
};

} // namespace

Whereabouts locate(int dirFd, const RenamePlan &plan, QByteArrayView tempPrefix) {
    using Place = Whereabouts::Place;
    const qsizetype n = plan.size();
    Whereabouts where;
    where.places.assign(static_cast<size_t>(n), Place::Missing);

    // The steps by inode; a file with two names of the run has two steps.
    std::vector<Found> byInode;
    byInode.reserve(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i)
        if (plan.step(i).inode != 0)
            byInode.push_back({plan.step(i).inode, static_cast<std::uint64_t>(i)});
    std::sort(byInode.begin(), byInode.end(),
              [](const Found &a, const Found &b) { return a.inode < b.inode; });
    // Inode -> first place in byInode, open addressing: one probe a name.
    size_t capacity = 16;
    while (capacity < byInode.size() * 2)
        capacity *= 2;
    constexpr std::uint32_t kFree = ~0u;
    std::vector<std::uint32_t> firstOf(capacity, kFree);
    const auto slotOf = [&](std::uint64_t inode) {
        return static_cast<size_t>((inode * 0x9e3779b97f4a7c15ull) >> 20) & (capacity - 1);
    };
    for (size_t k = 0; k < byInode.size(); ++k) {
        if (k > 0 && byInode[k].inode == byInode[k - 1].inode)
            continue;
        size_t at = slotOf(byInode[k].inode);
        while (firstOf[at] != kFree)
            at = (at + 1) & (capacity - 1);
        firstOf[at] = static_cast<std::uint32_t>(k);
    }
    const auto stepsOf = [&](std::uint64_t inode) {
        for (size_t at = slotOf(inode); firstOf[at] != kFree; at = (at + 1) & (capacity - 1)) {
            auto first = byInode.begin() + firstOf[at];
            if (first->inode != inode)
                continue;
            auto last = first;
            while (last != byInode.end() && last->inode == inode)
                ++last;
            return std::make_pair(first, last);
        }
        return std::make_pair(byInode.end(), byInode.end());
    };
    constexpr std::uint8_t kAtOld = 1, kAtNew = 2;
    std::vector<std::uint8_t> seen(static_cast<size_t>(n), 0);
    // Few: only files under names that are not their own.
    std::unordered_map<qsizetype, std::vector<QByteArray>> others;

    // One pass over the folder: each name holding a file of the run tells
    // where that file is.
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR *dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr) {
        while (const dirent *e = ::readdir(dir)) {
            const auto range = stepsOf(e->d_ino);
            if (range.first == range.second)
                continue;
            const QByteArrayView name(e->d_name);
            // A reused inode number is another file: the birth time says so.
            bool asked = false;
            std::optional<platform::FileIdentity> identity;
            const bool shared = range.second - range.first > 1;
            for (auto it = range.first; it != range.second; ++it) {
                const auto i = static_cast<qsizetype>(it->step);
                if (const std::uint64_t birth = plan.step(i).birth; birth != 0) {
                    if (!asked)
                        identity = platform::identityAt(dirFd, e->d_name);
                    asked = true;
                    if (!identity || !identity->is(it->inode, birth))
                        continue;
                }
                std::uint8_t &s = seen[static_cast<size_t>(i)];
                if (name == plan.to(i))
                    s |= kAtNew;
                else if (name == plan.from(i))
                    s |= kAtOld;
                else if (!shared || others[i].empty())
                    others[i].push_back(name.toByteArray());
            }
        }
        ::closedir(dir);
    } else if (listFd >= 0) {
        ::close(listFd);
    }

    for (qsizetype i = 0; i < n; ++i) {
        Place &place = where.places[static_cast<size_t>(i)];
        const std::uint8_t s = seen[static_cast<size_t>(i)];
        const auto other = others.find(i);
        std::vector<QByteArray> extra;
        if (s & kAtNew) {
            place = Place::NewName;
            if (s & kAtOld)
                extra.push_back(plan.from(i).toByteArray());
        } else if (s & kAtOld) {
            place = Place::OldName;
        }
        if (other != others.end()) {
            auto names = std::move(other->second);
            // A temporary name of the run first: it is the run's own.
            std::stable_partition(names.begin(), names.end(), [&](const QByteArray &name) {
                return name.startsWith(tempPrefix);
            });
            auto rest = names.begin();
            if (place == Place::Missing) {
                place = rest->startsWith(tempPrefix) ? Place::Temporary : Place::Elsewhere;
                where.otherNames.emplace_back(i, *rest++);
            }
            extra.insert(extra.end(), rest, names.end());
        }
        // Files of two steps at once (hard links of the user's in the run)
        // have each other's names: those are never a run's second names.
        const auto owners = stepsOf(plan.step(i).inode);
        if (owners.second - owners.first < 2)
            for (QByteArray &name : extra)
                where.secondNames.emplace_back(i, std::move(name));
        if (place != Place::Missing)
            continue;
        // The listing may number files otherwise than stat does (overlays),
        // or the inode was never known: ask by name.
        const PlannedStep &step = plan.step(i);
        const auto matches = [&](QByteArrayView name) {
            const auto identity = platform::identityAt(dirFd, name.data());
            if (!identity)
                return false;
            if (step.inode != 0)
                return identity->is(step.inode, step.birth);
            const auto owners = stepsOf(identity->inode);
            return owners.first == owners.second; // nobody else's
        };
        if (matches(plan.to(i)))
            place = Place::NewName;
        else if (matches(plan.from(i)))
            place = Place::OldName;
    }
    return where;
}

bool RestoreReport::unexplained() const {
    if (!secondNamesLeft.empty())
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

// What a restore puts on the journal: the temporary and second names it
// may use; its progress the inodes tell.
class RestoreRecorder : public RunRecorder {
public:
    explicit RestoreRecorder(RunJournal &journal) : m_journal(journal) {}
    void progress(std::int64_t) override {}
    int temporaryNamesInUse() override { return m_journal.temporaryNamesInUse(); }
    int linksInUse() override { return m_journal.linksInUse(); }

private:
    RunJournal &m_journal;
};

// A file found under more than one of the run's names keeps one: `goal` when
// it is among them, else `keep`. Only where the journal shows the run made
// second names, and only when these are all the names the file has.
void dropSecondNames(int dirFd, const PlannedStep &step, QByteArray &keep, QByteArrayView goal,
                     std::vector<QByteArray> names, bool linksUsed, platform::FileOps &ops,
                     qsizetype i, RestoreReport &report) {
    names.push_back(keep);
    bool safe = linksUsed;
    for (const QByteArray &name : names) {
        const auto id = platform::identityAt(dirFd, name.constData());
        safe = safe && id && id->is(step.inode, step.birth) && id->links == names.size();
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
                         const RunOptions &options) {
    using Place = Whereabouts::Place;
    RestoreReport report;
    const RenamePlan &plan = journal.plan();
    report.generationBefore = report.generation = journal.lock().generation();
    const platform::FolderHandle dir(plan.folder);
    report.refusal = checkFolder(dir, plan.folderId, report.refusalError);
    if (report.refusal != RunReport::Refusal::None)
        return report;
    const QByteArray prefix = journal.tempPrefix();
    report.where = locate(dir.fd(), plan, prefix);
    report.moves.folder = plan.folder;
    report.moves.folderId = plan.folderId;
    const bool toNew = target == RestoreTarget::NewNames;
    const auto oldName = [&](qsizetype i) { return plan.from(i); };
    const auto newName = [&](qsizetype i) { return plan.to(i); };
    NameIndex oldNames, newNames;
    if (takeRunNames) {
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
    platform::FileOps &ops = options.ops ? *options.ops : platform::systemFileOps();

    for (qsizetype i = 0; i < plan.size(); ++i) {
        const Place place = report.where.places[static_cast<size_t>(i)];
        const QByteArrayView goal = toNew ? plan.to(i) : plan.from(i);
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
        }
        if (const auto second = seconds.find(i); second != seconds.end() && !now.isNull())
            dropSecondNames(dir.fd(), plan.step(i), now, goal, std::move(second->second),
                            journal.linksUsed(), ops, i, report);
        if (now.isNull()) {
            report.leftAlone.emplace_back(i, goal.toByteArray());
        } else if (now == goal) {
            ++report.alreadyThere;
        } else {
            report.moves.add(now, goal, plan.step(i).inode, plan.step(i).birth);
            report.stepOf.push_back(i);
        }
    }
    RestoreRecorder recorder(journal);
    RunOptions restore = options;
    restore.recorder = &recorder;
    restore.tempPrefix = prefix + "r";
    report.run = runPlanIn(dir.fd(), report.moves, restore);
    if ((report.secondNamesRemoved > 0 || namesChanged(report.moves, report.run)) &&
        journal.lock().bumpGeneration() == 0)
        report.generation = journal.lock().generation();
    return report;
}

RestoreTarget finishTarget(const RunJournal &journal) {
    return journal.direction() == RunJournal::Direction::Back ? RestoreTarget::OldNames
                                                              : RestoreTarget::NewNames;
}

RestoreTarget putBackTarget(const RunJournal &journal) {
    return journal.direction() == RunJournal::Direction::Back ? RestoreTarget::NewNames
                                                              : RestoreTarget::OldNames;
}

RestoreReport recoverRun(RunJournal &journal, RestoreTarget target, const RunOptions &options) {
    RestoreReport report = restoreRun(journal, target, true, options);
    if (report.refusal != RunReport::Refusal::None)
        return report;
    // Keep the journal while a file of the run is under a name that is
    // neither its old nor its new one, or may be (the folder went away
    // meanwhile): only the journal explains it.
    if (report.unexplained() || report.run.unavailable != 0) {
        report.journal = RestoreReport::Journal::KeptUnfinished;
    } else if (target == RestoreTarget::NewNames) {
        // Finished this way, it is the folder's last run: undoable.
        report.journalError = journal.markFinished();
        report.journal = report.journalError == 0 ? RestoreReport::Journal::KeptFinished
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

UndoResult undoRun(const JournalStore &store, const QString &journalPath,
                   const RunOptions &options) {
    UndoResult result;
    result.found = true;
    result.journal = journalPath;
    const JournalName name = JournalName::parse(
        platform::encodePath(journalPath.mid(journalPath.lastIndexOf(QLatin1Char('/')) + 1)));
    if (!name.valid)
        return refused(result, RunReport::Refusal::DamagedJournal);
    int error = 0;
    FolderLock lock = store.lockFolder(name.folder, error);
    if (!lock.held())
        return refused(result,
                       error == EWOULDBLOCK ? RunReport::Refusal::Busy
                                            : RunReport::Refusal::JournalFailed,
                       error);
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
    if (const auto blocking = store.blockingJournal(name.folder, result.report.refusalJournal);
        blocking != RunReport::Refusal::None)
        return refused(result, blocking);
    // A newer run of the folder changed the names this one's undo goes by.
    if (store.lastFinishedIn(name.folder) != journalPath)
        return refused(result, RunReport::Refusal::Stale);

    const auto journal = RunJournal::open(store, journalPath, error, std::move(lock));
    if (!journal)
        return refused(result,
                       error == EPROTONOSUPPORT ? RunReport::Refusal::NewerJournal
                       : error == EBADMSG       ? RunReport::Refusal::DamagedJournal
                                                : RunReport::Refusal::JournalFailed,
                       error);
    result.folder = journal->plan().folder;
    result.files = journal->plan().size();
    result.createdMsecs = journal->createdMsecs();
    {
        const platform::FolderHandle dir(journal->plan().folder);
        result.report.refusal =
            checkFolder(dir, journal->plan().folderId, result.report.refusalError);
        if (result.report.refusal != RunReport::Refusal::None)
            return result; // kept: the folder may come back
    }
    if (const int marked = journal->markUndoing(); marked != 0)
        return refused(result, RunReport::Refusal::JournalFailed, marked);
    result.report = restoreRun(*journal, RestoreTarget::OldNames, false, options);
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
        r.journalError = journal->markFinished();
        r.journal = r.journalError == 0 ? RestoreReport::Journal::KeptFinished
                                        : RestoreReport::Journal::KeptUnfinished;
    } else {
        r.journalError = journal->remove();
        r.journal = r.journalError == 0 ? RestoreReport::Journal::Removed
                                        : RestoreReport::Journal::KeptUnfinished;
    }
    return result;
}

UndoResult undoLastRun(const JournalStore &store, const RunOptions &options) {
    const QString path = store.lastFinished();
    if (path.isEmpty())
        return {};
    return undoRun(store, path, options);
}

UndoResult undoLastRunIn(const JournalStore &store, const QString &folder,
                         const RunOptions &options) {
    int error = 0;
    const std::vector<JournalEntry> here = store.entriesOf(folder, error);
    const QString path = newestFinished(here);
    if (path.isEmpty())
        return {};
    return undoRun(store, path, options);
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
    if (table.folderId() != plan.folderId || table.size() != plan.size())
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
