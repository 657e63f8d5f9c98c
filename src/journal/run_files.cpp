#include "journal/run_files.h"

#include "platform/file_system.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <unordered_map>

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

using Place = Whereabouts::Place;
constexpr std::uint8_t kAtOld = 1, kAtNew = 2;
// Few: only files under names that are not their own.
using Others = std::unordered_map<qsizetype, std::vector<QByteArray>>;

// Calls visit(name) for every entry of the folder open as dirFd.
template <class Visit> void forEachName(int dirFd, const Visit &visit) {
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR *dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr) {
        while (const dirent *e = ::readdir(dir))
            visit(e);
        ::closedir(dir);
    } else if (listFd >= 0) {
        ::close(listFd);
    }
}

// The place of step i from where it was seen: its new name first, then its
// old one, then a temporary name of the run, then any other. The names it
// was seen under beside that one are returned.
std::vector<QByteArray> placeOf(const RenamePlan &plan, qsizetype i,
                                const std::vector<std::uint8_t> &seen, Others &others,
                                QByteArrayView tempPrefix, Whereabouts &where) {
    Place &place = where.places[static_cast<size_t>(i)];
    const std::uint8_t s = seen[static_cast<size_t>(i)];
    std::vector<QByteArray> extra;
    if (s & kAtNew) {
        place = Place::NewName;
        if (s & kAtOld)
            extra.push_back(plan.from(i).toByteArray());
    } else if (s & kAtOld) {
        place = Place::OldName;
    }
    if (const auto other = others.find(i); other != others.end()) {
        auto names = std::move(other->second);
        // A temporary name of the run first: it is the run's own.
        std::stable_partition(names.begin(), names.end(),
                              [&](const QByteArray &name) { return name.startsWith(tempPrefix); });
        auto rest = names.begin();
        if (place == Place::Missing) {
            place = rest->startsWith(tempPrefix) ? Place::Temporary : Place::Elsewhere;
            where.otherNames.emplace_back(i, *rest++);
        }
        extra.insert(extra.end(), rest, names.end());
    }
    return extra;
}

struct Found {
    std::uint64_t inode;
    std::uint64_t step;
};

Whereabouts locateByInode(int dirFd, const RenamePlan &plan, QByteArrayView tempPrefix) {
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
    std::vector<std::uint8_t> seen(static_cast<size_t>(n), 0);
    Others others;
    // The run's temporary names that the listing did not number as a file
    // of the run: few.
    std::vector<QByteArray> temporaries;

    // One pass over the folder: each name holding a file of the run tells
    // where that file is.
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR *dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr) {
        while (const dirent *e = ::readdir(dir)) {
            const auto range = stepsOf(e->d_ino);
            if (range.first == range.second) {
                if (QByteArrayView(e->d_name).startsWith(tempPrefix))
                    temporaries.emplace_back(e->d_name);
                continue;
            }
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
        std::vector<QByteArray> extra = placeOf(plan, i, seen, others, tempPrefix, where);
        // Files of two steps at once (hard links of the user's in the run)
        // have each other's names: those are never a run's second names.
        const auto owners = stepsOf(plan.step(i).inode);
        if (owners.second - owners.first < 2)
            for (QByteArray &name : extra)
                where.secondNames.emplace_back(i, std::move(name));
        if (place != Place::Missing)
            continue;
        // The listing may number files otherwise than stat does (overlays;
        // FUSE gives no number at all), or the inode was never known: ask
        // by name, the run's temporary names too.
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
        if (matches(plan.to(i))) {
            place = Place::NewName;
        } else if (matches(plan.from(i))) {
            place = Place::OldName;
        } else if (step.inode != 0) {
            for (auto name = temporaries.begin(); name != temporaries.end(); ++name) {
                if (matches(*name)) {
                    place = Place::Temporary;
                    where.otherNames.emplace_back(i, std::move(*name));
                    temporaries.erase(name);
                    break;
                }
            }
        }
    }
    return where;
}

// The step a temporary name of the run's own steps gives ("<prefix><step>.tmp");
// -1 for any other (a restore's, or none of the run's).
qsizetype stepOfTemporary(QByteArrayView name, QByteArrayView tempPrefix, qsizetype steps) {
    if (!name.startsWith(tempPrefix) || !name.endsWith(".tmp"))
        return -1;
    const QByteArrayView digits =
        name.sliced(tempPrefix.size(), name.size() - tempPrefix.size() - 4);
    qsizetype step = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), step);
    return error == std::errc() && end == digits.data() + digits.size() && step < steps ? step : -1;
}

// By size and modification time, under the run's own names alone: an
// inode number says nothing here. A file that fits more than one step of
// the run is none of them: which it is cannot be told.
Whereabouts locateByContent(int dirFd, const RenamePlan &plan, QByteArrayView tempPrefix) {
    const qsizetype n = plan.size();
    Whereabouts where;
    where.places.assign(static_cast<size_t>(n), Place::Missing);
    const auto oldName = [&](qsizetype i) { return plan.from(i); };
    const auto newName = [&](qsizetype i) { return plan.to(i); };
    NameIndex byOld, byNew;
    byOld.build(n, oldName);
    byNew.build(n, newName);
    // The steps by content, for the temporary names of a restore, which
    // say nothing of their step.
    struct Keyed {
        std::int64_t size, modifiedNs;
        qsizetype step;
        auto operator<=>(const Keyed &) const = default;
    };
    std::vector<Keyed> byContent;
    byContent.reserve(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i)
        byContent.push_back({plan.step(i).size, plan.step(i).modifiedNs, i});
    std::sort(byContent.begin(), byContent.end());

    std::vector<std::uint8_t> seen(static_cast<size_t>(n), 0);
    std::vector<bool> unsure(static_cast<size_t>(n), false);
    Others others;
    std::vector<qsizetype> fits;
    forEachName(dirFd, [&](const dirent *e) {
        const QByteArrayView name(e->d_name);
        fits.clear();
        const bool temporary = name.startsWith(tempPrefix);
        if (!temporary && byOld.find(name, oldName) < 0 && byNew.find(name, newName) < 0)
            return;
        const auto identity = platform::identityAt(dirFd, e->d_name);
        if (!identity || identity->modifiedNs == platform::kNoContentMark)
            return;
        const auto has = [&](qsizetype i) {
            return identity->hasContent(plan.step(i).size, plan.step(i).modifiedNs);
        };
        if (temporary) {
            if (const qsizetype own = stepOfTemporary(name, tempPrefix, n); own >= 0 && has(own))
                fits.push_back(own);
        } else {
            byOld.forEach(name, oldName, [&](qsizetype i) {
                if (has(i))
                    fits.push_back(i);
            });
            byNew.forEach(name, newName, [&](qsizetype i) {
                if (has(i) && std::find(fits.begin(), fits.end(), i) == fits.end())
                    fits.push_back(i);
            });
        }
        // Under a name its step does not tell (a restore's temporary name,
        // another file's name where an exchange was cut short): by content.
        if (fits.empty()) {
            const Keyed key{identity->size, identity->modifiedNs, -1};
            for (auto it = std::upper_bound(byContent.begin(), byContent.end(), key);
                 it != byContent.end() && it->size == key.size && it->modifiedNs == key.modifiedNs;
                 ++it)
                fits.push_back(it->step);
        }
        if (fits.size() > 1) {
            for (const qsizetype i : fits)
                unsure[static_cast<size_t>(i)] = true;
            return;
        }
        if (fits.empty())
            return;
        const qsizetype i = fits.front();
        std::uint8_t &s = seen[static_cast<size_t>(i)];
        if (name == plan.to(i))
            s |= kAtNew;
        else if (name == plan.from(i))
            s |= kAtOld;
        else
            others[i].push_back(name.toByteArray());
    });
    for (qsizetype i = 0; i < n; ++i) {
        if (unsure[static_cast<size_t>(i)]) {
            where.places[static_cast<size_t>(i)] = Place::Missing;
            others.erase(i);
            continue;
        }
        for (QByteArray &name : placeOf(plan, i, seen, others, tempPrefix, where))
            where.secondNames.emplace_back(i, std::move(name));
    }
    return where;
}

} // namespace

Whereabouts locate(int dirFd, const RenamePlan &plan, QByteArrayView tempPrefix, MatchBy by) {
    return by == MatchBy::Content ? locateByContent(dirFd, plan, tempPrefix)
                                  : locateByInode(dirFd, plan, tempPrefix);
}

namespace {

// Every file found; or all but one, and that one lost whole (a card that
// died in the middle of its rename): under none of its names, where no
// other file is either, and at least two others found as recorded. A file
// there under its name with another size or time is a file changed, and
// the folder is not taken for the run's.
bool allButOneLostWhole(int dirFd, const RenamePlan &plan, const Whereabouts &where) {
    const qsizetype missing = where.count(Place::Missing);
    if (missing == 0)
        return true;
    if (missing > 1 || static_cast<qsizetype>(where.places.size()) - missing < 2)
        return false;
    const auto lost = static_cast<qsizetype>(
        std::find(where.places.begin(), where.places.end(), Place::Missing) - where.places.begin());
    const auto heldByRun = [&](QByteArrayView name) {
        for (qsizetype j = 0; j < plan.size(); ++j) {
            const Place place = where.places[static_cast<size_t>(j)];
            if ((place == Place::OldName && plan.from(j) == name) ||
                (place == Place::NewName && plan.to(j) == name) ||
                ((place == Place::Temporary || place == Place::Elsewhere) &&
                 where.otherName(j) == name))
                return true;
        }
        return false;
    };
    // Asked of the disk, as the others were found.
    for (const QByteArrayView name : {plan.from(lost), plan.to(lost)}) {
        if (platform::identityAt(dirFd, name.toByteArray().constData())) {
            if (!heldByRun(name))
                return false;
        } else if (errno != ENOENT) {
            return false; // cannot tell
        }
    }
    return true;
}

} // namespace

RunFolder runFolderAt(const RenamePlan &plan, const QString &path, QByteArrayView tempPrefix) {
    RunFolder f;
    f.path = QDir::cleanPath(path);
    const platform::FolderHandle dir(f.path);
    if (!dir.isOpen()) {
        f.error = dir.openError();
        return f;
    }
    f.opened = true;
    f.id = dir.id();
    f.birth = dir.birth();
    f.mount = dir.mount();
    f.traits = dir.traits();
    f.traits.caseInsensitive = plan.traits.caseInsensitive;
    const bool samePath = f.path == QDir::cleanPath(plan.folder);
    const bool sameId = f.id == plan.folderId &&
                        (plan.folderBirth == 0 || f.birth == 0 || f.birth == plan.folderBirth);
    const auto found = [](const Whereabouts &w) {
        return w.count(Place::Missing) + w.count(Place::Elsewhere) <
               static_cast<qsizetype>(w.places.size());
    };
    // Numbers that do not last across mounts still hold within one.
    const bool sameMount = plan.folderMount != 0 && f.mount == plan.folderMount;
    if (sameId && ((plan.traits.stableInodes && f.traits.stableInodes) || sameMount)) {
        // Without the folder's birth time on record, a folder that took the
        // old one's inode number shows by its files: none of them is there.
        if ((plan.folderBirth == 0 || f.birth == 0) && !plan.isEmpty() &&
            !found(locateByInode(dir.fd(), plan, tempPrefix))) {
            f.error = ENOENT;
            return f;
        }
        f.kind = samePath ? RunFolder::Kind::Same : RunFolder::Kind::Moved;
        return f;
    }
    // Numbers that do not last, or a folder numbered anew: the files show
    // by their size and modification time, every one of them, or the folder
    // is another that merely looks like it (on FUSE even the folder's own
    // number may come back the same after a mount).
    f.by = MatchBy::Content;
    const Whereabouts where = locateByContent(dir.fd(), plan, tempPrefix);
    if (!allButOneLostWhole(dir.fd(), plan, where)) {
        f.error = ENOENT;
        return f;
    }
    const bool remounted = plan.folderMount != 0 && f.mount != 0 && f.mount != plan.folderMount;
    f.kind = !samePath              ? RunFolder::Kind::Moved
             : !sameId || remounted ? RunFolder::Kind::Remounted
                                    : RunFolder::Kind::Same;
    return f;
}

RenamePlan plannedIn(const RenamePlan &plan, const RunFolder &folder, const Whereabouts &where,
                     int dirFd) {
    RenamePlan here(plan.names());
    here.folder = folder.path;
    here.folderId = folder.id;
    here.folderBirth = folder.birth;
    here.folderMount = folder.mount;
    here.traits = folder.traits;
    here.reserve(plan.size());
    for (qsizetype i = 0; i < plan.size(); ++i) {
        PlannedStep step = plan.step(i);
        QByteArray name;
        switch (where.places[static_cast<size_t>(i)]) {
        case Place::OldName:
            name = plan.from(i).toByteArray();
            break;
        case Place::NewName:
            name = plan.to(i).toByteArray();
            break;
        case Place::Temporary:
        case Place::Elsewhere:
            name = where.otherName(i);
            break;
        case Place::Missing:
            break;
        }
        // What the file is known by there from now on. A file found
        // nowhere in a folder numbered anew keeps no number: the one it had
        // may now be another file's.
        if (const auto id =
                name.isEmpty() ? std::nullopt : platform::identityAt(dirFd, name.constData())) {
            step.inode = id->inode;
            step.birth = id->birth;
        } else if (folder.by == MatchBy::Content) {
            step.inode = 0;
            step.birth = 0;
        }
        here.add(step);
    }
    return here;
}
