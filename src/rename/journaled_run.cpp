#include "rename/journaled_run.h"

#include "platform/file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

RunReport runJournaled(const RenamePlan &plan, const JournalStore &store,
                       const RunOptions &options) {
    RunReport report;
    const platform::FolderHandle dir(plan.folder);
    report.refusal = checkFolder(dir, plan.folderId, report.refusalError);
    if (report.refusal != RunReport::Refusal::None)
        return report;
    // A run cut short here must be finished or put back first: a new run
    // would move the very files its recovery goes by.
    if (!store.unfinishedIn(plan.folderId).isEmpty()) {
        report.refusal = RunReport::Refusal::Unfinished;
        return report;
    }
    int error = 0;
    const auto journal = RunJournal::create(store.folder(), plan, error);
    if (!journal) {
        report.refusal = RunReport::Refusal::JournalFailed;
        report.refusalError = error;
        return report;
    }
    RunOptions withJournal = options;
    withJournal.recorder = journal.get();
    withJournal.tempPrefix = journal->tempPrefix();
    report = runPlanIn(dir.fd(), plan, withJournal);
    bool changed = !report.leftUnder.empty();
    for (qsizetype i = 0; i < plan.size() && !changed; ++i)
        changed =
            report.outcomes[size_t(i)].state == StepState::Renamed && plan.from(i) != plan.to(i);
    if (!changed) {
        journal->remove(); // nothing to undo; an earlier run here still can be
        return report;
    }
    journal->markFinished();
    // The names an earlier run's undo would go by may have changed.
    store.forgetFinishedIn(plan.folderId, journal->path());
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

namespace {

struct Found {
    std::uint64_t inode;
    std::uint64_t step;
};

bool inodeOf(int dirFd, const char *name, std::uint64_t &inode) {
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    inode = st.st_ino;
    return true;
}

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
    std::unordered_map<qsizetype, QByteArray> otherName; // few: only files under other names

    // One pass over the folder: each name holding a file of the run tells
    // where that file is, its own names first.
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR *dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr) {
        while (const dirent *e = ::readdir(dir)) {
            const auto range = stepsOf(e->d_ino);
            if (range.first == range.second)
                continue;
            const QByteArrayView name(e->d_name);
            for (auto it = range.first; it != range.second; ++it) {
                const auto i = static_cast<qsizetype>(it->step);
                Place &place = where.places[static_cast<size_t>(i)];
                if (name == plan.to(i)) {
                    place = Place::NewName;
                } else if (name == plan.from(i)) {
                    if (place != Place::NewName)
                        place = Place::OldName;
                } else if (place == Place::Missing || place == Place::Elsewhere) {
                    place = name.startsWith(tempPrefix) ? Place::Temporary : Place::Elsewhere;
                    otherName[i] = name.toByteArray();
                }
            }
        }
        ::closedir(dir);
    } else if (listFd >= 0) {
        ::close(listFd);
    }

    for (qsizetype i = 0; i < n; ++i) {
        Place &place = where.places[static_cast<size_t>(i)];
        if (place == Place::Missing) {
            // The listing may number files otherwise than stat does (overlays),
            // or the inode was never known: ask by name.
            const std::uint64_t wanted = plan.step(i).inode;
            std::uint64_t inode = 0;
            const auto matches = [&](QByteArrayView name) {
                if (!inodeOf(dirFd, name.data(), inode))
                    return false;
                if (wanted != 0)
                    return inode == wanted;
                return stepsOf(inode).first == stepsOf(inode).second; // nobody else's
            };
            if (matches(plan.to(i)))
                place = Place::NewName;
            else if (matches(plan.from(i)))
                place = Place::OldName;
        }
        if (place == Place::Temporary || place == Place::Elsewhere)
            where.otherNames.emplace_back(i, otherName[i]);
    }
    return where;
}

RestoreReport restoreRun(const RunJournal &journal, RestoreTarget target, bool takeRunNames,
                         const RunOptions &options) {
    using Place = Whereabouts::Place;
    RestoreReport report;
    const RenamePlan &plan = journal.plan();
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
        if (now.isNull()) {
            report.leftAlone.emplace_back(i, goal.toByteArray());
        } else if (now == goal) {
            ++report.alreadyThere;
        } else {
            report.moves.add(now, goal, plan.step(i).inode);
            report.stepOf.push_back(i);
        }
    }
    RunOptions restore = options;
    restore.recorder = nullptr; // the journal itself still explains every file
    restore.tempPrefix = prefix + "r";
    report.run = runPlanIn(dir.fd(), report.moves, restore);
    return report;
}

RestoreReport recoverRun(RunJournal &journal, RestoreTarget target, const RunOptions &options) {
    RestoreReport report = restoreRun(journal, target, true, options);
    if (report.refusal != RunReport::Refusal::None)
        return report;
    // Keep the journal while a file of the run is under a name that is
    // neither its old nor its new one: only the journal explains it.
    bool unexplained = false;
    for (size_t m = 0; m < report.stepOf.size() && !unexplained; ++m) {
        const StepOutcome &o = report.run.outcomes[m];
        const auto place = report.where.places[static_cast<size_t>(report.stepOf[m])];
        unexplained = o.state == StepState::Stranded ||
                      (o.state != StepState::Renamed && place != Whereabouts::Place::OldName &&
                       place != Whereabouts::Place::NewName);
    }
    if (!unexplained)
        journal.remove();
    return report;
}

UndoResult undoLastRun(const JournalStore &store, const RunOptions &options) {
    UndoResult result;
    const QString path = store.lastFinished();
    if (path.isEmpty())
        return result;
    int error = 0;
    const auto journal = RunJournal::open(path, error);
    if (!journal) {
        result.found = true;
        result.report.refusal = RunReport::Refusal::JournalFailed;
        result.report.refusalError = error;
        return result;
    }
    result.found = true;
    result.folder = journal->plan().folder;
    {
        const platform::FolderHandle dir(journal->plan().folder);
        result.report.refusal =
            checkFolder(dir, journal->plan().folderId, result.report.refusalError);
        if (result.report.refusal == RunReport::Refusal::None &&
            !store.unfinishedIn(journal->plan().folderId).isEmpty())
            result.report.refusal = RunReport::Refusal::Unfinished;
        if (result.report.refusal != RunReport::Refusal::None)
            return result; // kept: the folder may come back, or be recovered
    }
    if (const int marked = journal->markUndoing(); marked != 0) {
        result.report.refusal = RunReport::Refusal::JournalFailed;
        result.report.refusalError = marked;
        return result;
    }
    result.report = restoreRun(*journal, RestoreTarget::OldNames, false, options);
    if (result.report.refusal == RunReport::Refusal::None)
        journal->remove();
    return result;
}

namespace {

// Whether move m of a run took its file to a name other than the one it had.
bool movedToNewName(const RenamePlan &moves, const RunReport &run, qsizetype m) {
    return static_cast<size_t>(m) < run.outcomes.size() &&
           run.outcomes[static_cast<size_t>(m)].state == StepState::Renamed &&
           moves.from(m) != moves.to(m);
}

FileRows withNames(const FileTable &table,
                   const std::vector<std::pair<qsizetype, QByteArrayView>> &renamed) {
    return renamed.empty() ? FileRows() : table.rowsRenamed(renamed);
}

} // namespace

FileRows rowsAfterRun(const FileTable &table, const RenamePlan &plan, const RunReport &report) {
    if (table.folderId() != plan.folderId || table.size() != plan.size())
        return {};
    std::vector<std::pair<qsizetype, QByteArrayView>> renamed;
    for (qsizetype k = 0; k < plan.size(); ++k) // row k is step k
        if (movedToNewName(plan, report, k))
            renamed.emplace_back(k, plan.to(k));
    return withNames(table, renamed);
}

FileRows rowsAfterRestore(const FileTable &table, const RestoreReport &report) {
    if (table.folderId() != report.moves.folderId || report.run.outcomes.empty())
        return {};
    const auto movedFrom = [&](qsizetype m) { return report.moves.from(m); };
    NameIndex index;
    index.build(report.moves.size(), movedFrom);
    std::vector<std::pair<qsizetype, QByteArrayView>> renamed;
    for (qsizetype k = 0; k < table.size(); ++k) {
        const qsizetype m = index.find(table.nativeName(k), movedFrom);
        if (m >= 0 && movedToNewName(report.moves, report.run, m))
            renamed.emplace_back(k, report.moves.to(m));
    }
    return withNames(table, renamed);
}
