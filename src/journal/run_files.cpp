#include "journal/run_files.h"

#include "platform/file_system.h"
#include "platform/name_store.h"
#include "platform/native_names.h"
#include "platform/parallel.h"

#include <QDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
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
constexpr std::uint32_t kNotAsked = ~0u;
// Few: only files under names that are not their own.
using Others = std::unordered_map<qsizetype, std::vector<QByteArray>>;

// Whether a name listed is one of the run's temporary names, in whichever
// folder of the run it is.
bool isTemporaryName(QByteArrayView name, QByteArrayView tempPrefix) {
    return platform::leafOfName(name).startsWith(tempPrefix);
}

// Hands each(entries) the entries of every folder of the run a block at a
// time, a name below the run's folder with its path before it; a folder
// that is gone or cannot be read holds none.
void forEachRunEntryBlock(
    int dirFd, const RenamePlan &plan,
    const std::function<void(const std::vector<platform::FolderEntry> &)> &each) {
    for (const QByteArray &folder : planFolders(plan)) {
        if (folder.isEmpty()) {
            (void)platform::forEachEntryBlock(dirFd, each);
            continue;
        }
        const int fd = platform::openBeneath(dirFd, folder.chopped(1).constData());
        if (fd < 0)
            continue;
        std::string paths; // each name after its folder's path, a NUL after each
        std::vector<platform::FolderEntry> entries;
        (void)platform::forEachEntryBlock(fd, [&](const std::vector<platform::FolderEntry> &block) {
            paths.clear();
            for (const platform::FolderEntry &e : block) {
                paths.append(folder.constData(), size_t(folder.size()));
                paths.append(e.name.data(), size_t(e.name.size()));
                paths.push_back('\0');
            }
            entries.clear();
            size_t at = 0;
            for (const platform::FolderEntry &e : block) {
                const qsizetype length = folder.size() + e.name.size();
                entries.push_back({e.inode, QByteArrayView(paths.data() + at, length)});
                at += size_t(length) + 1;
            }
            each(entries);
        });
        ::close(fd);
    }
}

// Calls visit(name) for every entry of every folder of the run.
template <class Visit> void forEachName(int dirFd, const RenamePlan &plan, const Visit &visit) {
    forEachRunEntryBlock(dirFd, plan, [&](const std::vector<platform::FolderEntry> &block) {
        for (const platform::FolderEntry &e : block)
            visit(e.name);
    });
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
        std::stable_partition(names.begin(), names.end(), [&](const QByteArray &name) {
            return isTemporaryName(name, tempPrefix);
        });
        auto rest = names.begin();
        if (place == Place::Missing) {
            place = isTemporaryName(*rest, tempPrefix) ? Place::Temporary : Place::Elsewhere;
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

// Birth times asked beside a listing: a second thread asks for each name as
// soon as the listing hands it over, this one joins in once it is done. A
// stat costs a fair part of a rename.
class BirthChecks {
public:
    BirthChecks(int dirFd, size_t capacity)
        : m_dirFd(dirFd), m_names(capacity), m_identities(capacity) {
        // A thread costs more than the stats of a small folder.
        if (capacity < kStatsWorthAThread)
            return;
        try {
            m_beside = std::jthread([this] { ask(); });
        } catch (const std::system_error &) {
            // No second thread: all of it asked once the listing is done.
        }
    }
    ~BirthChecks() { finish(); }
    // Where the answer for `name` will be; nullopt when full (the caller asks
    // itself). name must outlive the checks.
    std::optional<size_t> add(const char *name) {
        const size_t k = m_published.load(std::memory_order_relaxed);
        if (k == m_names.size())
            return std::nullopt;
        m_names[k] = name;
        m_published.store(k + 1, std::memory_order_release);
        return k;
    }
    // Every name handed over asked for; the answers readable after.
    void finish() {
        if (m_done.exchange(true, std::memory_order_acq_rel))
            return;
        ask();
        if (m_beside.joinable())
            m_beside.join();
    }
    const std::optional<platform::FileIdentity> &at(size_t k) const { return m_identities[k]; }

private:
    void ask() {
        constexpr size_t kBatch = 64;
        for (;;) {
            const bool done = m_done.load(std::memory_order_acquire);
            const size_t published = m_published.load(std::memory_order_acquire);
            size_t first = m_next.load(std::memory_order_relaxed);
            if (first >= published) {
                if (done)
                    return;
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                continue;
            }
            // A short batch only once the listing is over.
            if (!done && published - first < kBatch) {
                std::this_thread::sleep_for(std::chrono::microseconds(20));
                continue;
            }
            const size_t last = std::min(published, first + kBatch);
            if (!m_next.compare_exchange_weak(first, last, std::memory_order_relaxed))
                continue;
            for (size_t k = first; k < last; ++k)
                m_identities[k] = platform::identityAt(m_dirFd, m_names[k]);
        }
    }

    int m_dirFd;
    std::vector<const char *> m_names;
    std::vector<std::optional<platform::FileIdentity>> m_identities;
    std::atomic<size_t> m_published{0}, m_next{0};
    std::atomic<bool> m_done{false};
    std::jthread m_beside; // last: gone first, joined before the rest
};

Whereabouts locateByInode(int dirFd, const RenamePlan &plan, QByteArrayView tempPrefix,
                          std::uint8_t unchecked = 0) {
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

    // One pass over the folder: each name holding an inode number of the
    // run is a hit, its birth time asked afterwards.
    struct Hit {
        std::uint32_t first, last;        // its steps in byInode
        std::uint8_t at = 0;              // kAtNew or kAtOld of its one step; 0: another name
        bool check = false;               // its birth time to be asked
        platform::NameStore::Id name = 0; // where `at` is 0
        std::uint32_t asked = kNotAsked;  // its answer in births
    };
    const platform::NameStore &planNames = *plan.names();
    platform::NameStore names;
    std::vector<Hit> hits;
    hits.reserve(static_cast<size_t>(n));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    BirthChecks births(dirFd, static_cast<size_t>(n));
    const auto blockDone = [&](const std::vector<platform::FolderEntry> &block) {
        // The lookups of a block asked ahead, a stage at a time: the table,
        // then the steps, then their names.
        for (const platform::FolderEntry &e : block)
            platform::fetchAhead(&firstOf[slotOf(e.inode)]);
        ranges.resize(block.size());
        for (size_t k = 0; k < block.size(); ++k) {
            const auto range = stepsOf(block[k].inode);
            ranges[k] = {std::uint32_t(range.first - byInode.begin()),
                         std::uint32_t(range.second - byInode.begin())};
            if (range.first != range.second)
                platform::fetchAhead(&plan.step(qsizetype(range.first->step)));
        }
        for (size_t k = 0; k < block.size(); ++k)
            if (ranges[k].first != ranges[k].second) {
                const PlannedStep &s = plan.step(qsizetype(byInode[ranges[k].first].step));
                planNames.prefetch(s.to);
                planNames.prefetch(s.from);
            }
        for (size_t k = 0; k < block.size(); ++k) {
            const QByteArrayView name = block[k].name;
            const auto [first, last] = ranges[k];
            if (first == last) {
                if (isTemporaryName(name, tempPrefix))
                    temporaries.emplace_back(name.toByteArray());
                continue;
            }
            Hit hit{first, last};
            if (last - first == 1) {
                const auto i = qsizetype(byInode[first].step);
                hit.at = name == plan.to(i) ? kAtNew : name == plan.from(i) ? kAtOld : 0;
            }
            if (hit.at == 0)
                hit.name = names.add(name);
            // A reused inode number is another file: the birth time says so.
            const bool atGoal = unchecked != 0 && hit.at == unchecked;
            for (std::uint32_t b = first; b < last && !hit.check && !atGoal; ++b)
                hit.check = plan.step(qsizetype(byInode[b].step)).birth != 0;
            // The plan's names stay put; a name of the listing's own is
            // asked for afterwards.
            if (hit.check && hit.at != 0) {
                const auto i = qsizetype(byInode[first].step);
                if (const auto k =
                        births.add((hit.at == kAtNew ? plan.to(i) : plan.from(i)).data()))
                    hit.asked = std::uint32_t(*k);
            }
            hits.push_back(hit);
        }
    };
    forEachRunEntryBlock(dirFd, plan, blockDone);
    const auto nameOf = [&](const Hit &hit) {
        if (hit.at == 0)
            return names.view(hit.name);
        const auto i = qsizetype(byInode[hit.first].step);
        return hit.at == kAtNew ? plan.to(i) : plan.from(i);
    };
    births.finish();
    std::optional<platform::FileIdentity> asked;
    for (size_t h = 0; h < hits.size(); ++h) {
        const Hit &hit = hits[h];
        if (hit.check && hit.asked == kNotAsked)
            asked = platform::identityAt(dirFd, nameOf(hit).data());
        const auto &identity = hit.asked == kNotAsked ? asked : births.at(hit.asked);
        const bool shared = hit.last - hit.first > 1;
        for (std::uint32_t b = hit.first; b < hit.last; ++b) {
            const auto i = static_cast<qsizetype>(byInode[b].step);
            if (const std::uint64_t birth = plan.step(i).birth; birth != 0 && hit.check) {
                if (!identity || !identity->is(byInode[b].inode, birth))
                    continue;
            }
            std::uint8_t &s = seen[static_cast<size_t>(i)];
            const QByteArrayView name = nameOf(hit);
            if (!hit.check && unchecked != 0 && hit.at == unchecked && plan.step(i).birth != 0)
                where.unverified.push_back(i);
            if (hit.at != 0)
                s |= hit.at;
            else if (name == plan.to(i))
                s |= kAtNew;
            else if (name == plan.from(i))
                s |= kAtOld;
            else if (!shared || others[i].empty())
                others[i].push_back(name.toByteArray());
        }
    }

    constexpr int kAskedFirst = 3;
    int askedByName = 0;
    bool numbersWrong = false;
    for (qsizetype i = 0; i < n; ++i) {
        Place &place = where.places[static_cast<size_t>(i)];
        std::vector<QByteArray> extra = placeOf(plan, i, seen, others, tempPrefix, where);
        // Files of two steps at once (hard links of the user's in the run)
        // have each other's names: those are never a run's second names.
        if (!extra.empty()) {
            const auto owners = stepsOf(plan.step(i).inode);
            if (owners.second - owners.first < 2)
                for (QByteArray &name : extra)
                    where.secondNames.emplace_back(i, std::move(name));
        }
        if (place != Place::Missing)
            continue;
        // The listing may number files otherwise than stat does (overlays;
        // FUSE gives no number at all), or the inode was never known: ask
        // by name, the run's temporary names too. Where the listing's
        // numbers found none of the files, a few are asked first: if none
        // of those is there by name either, the numbers were right and the
        // files are gone (a folder that is not the run's), which asking
        // each of thousands by name would only take long to say.
        const PlannedStep &step = plan.step(i);
        if (hits.empty() && step.inode != 0 && ++askedByName > kAskedFirst && !numbersWrong)
            continue;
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
            numbersWrong = true;
        } else if (matches(plan.from(i))) {
            place = Place::OldName;
            numbersWrong = true;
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

// --- By names and sizes ---

// The run's names that the folder holds, from one listing: each step's old
// and new name as spelled (a folder that ignores case lists the spelling the
// run gave), its temporary names, and the shared ones. No file is read.
class RunNames {
public:
    enum Bit : std::uint8_t { kOld = 1, kNew = 2, kTemp = 4, kRestoreTemp = 8 };

    RunNames(const RenamePlan &plan, QByteArrayView tempPrefix)
        : m_plan(plan), m_prefix(tempPrefix) {
        const qsizetype n = plan.size();
        m_byOld.build(n, [&](qsizetype i) { return plan.from(i); });
        m_byNew.build(n, [&](qsizetype i) { return plan.to(i); });
        m_present.assign(size_t(n), 0);
    }

    void list(int dirFd) {
        const qsizetype n = m_plan.size();
        const auto oldName = [&](qsizetype i) { return m_plan.from(i); };
        const auto newName = [&](qsizetype i) { return m_plan.to(i); };
        forEachName(dirFd, m_plan, [&](QByteArrayView name) {
            if (const auto temp = parseTemporary(name, m_prefix)) {
                // A temporary name is a file's in that file's own folder only.
                const QByteArrayView folder = platform::folderOfName(name);
                switch (temp->kind) {
                case NameKind::SharedTemporary:
                    m_shared[0].push_back(folder.toByteArray());
                    break;
                case NameKind::RestoreSharedTemporary:
                    m_shared[1].push_back(folder.toByteArray());
                    break;
                case NameKind::Temporary:
                case NameKind::RestoreTemporary:
                    if (temp->step < n && folderOf(temp->step) == folder)
                        m_present[size_t(temp->step)] |=
                            temp->kind == NameKind::Temporary ? kTemp : kRestoreTemp;
                    break;
                default:
                    break;
                }
                return;
            }
            m_byOld.forEach(name, oldName, [&](qsizetype i) { m_present[size_t(i)] |= kOld; });
            m_byNew.forEach(name, newName, [&](qsizetype i) { m_present[size_t(i)] |= kNew; });
        });
    }

    bool has(qsizetype i, NameKind kind) const {
        switch (kind) {
        case NameKind::Old:
            return m_present[size_t(i)] & kOld;
        case NameKind::New:
            return m_present[size_t(i)] & kNew;
        case NameKind::Temporary:
            return m_present[size_t(i)] & kTemp;
        case NameKind::RestoreTemporary:
            return m_present[size_t(i)] & kRestoreTemp;
        case NameKind::SharedTemporary:
        case NameKind::RestoreSharedTemporary: {
            const auto &in = m_shared[kind == NameKind::SharedTemporary ? 0 : 1];
            return std::find(in.begin(), in.end(), folderOf(i)) != in.end();
        }
        }
        return false;
    }

    // One key for each entry a name stands for: a new name that is another
    // step's old one is that step's old name.
    std::uint64_t slot(qsizetype i, NameKind kind) const {
        switch (kind) {
        case NameKind::Old:
            return std::uint64_t(i) << 3;
        case NameKind::New: {
            const qsizetype holder =
                m_byOld.find(m_plan.to(i), [&](qsizetype j) { return m_plan.from(j); });
            return holder >= 0 ? std::uint64_t(holder) << 3 : std::uint64_t(i) << 3 | 1;
        }
        case NameKind::Temporary:
            return std::uint64_t(i) << 3 | 2;
        case NameKind::RestoreTemporary:
            return std::uint64_t(i) << 3 | 3;
        case NameKind::SharedTemporary:
            return 4;
        case NameKind::RestoreSharedTemporary:
            return 5;
        }
        return 7;
    }

    QByteArray name(qsizetype i, NameKind kind) const {
        return nameOfKind(kind, i, m_plan.from(i), m_plan.to(i), m_prefix);
    }

private:
    // The folder step i's file lies in: "" for the run's own, "a/b/" below it.
    QByteArrayView folderOf(qsizetype i) const { return platform::folderOfName(m_plan.from(i)); }

    const RenamePlan &m_plan;
    QByteArrayView m_prefix;
    NameIndex m_byOld, m_byNew;
    std::vector<std::uint8_t> m_present;
    // The folders holding the run's one temporary name, and its restore's.
    std::vector<QByteArray> m_shared[2];
};

constexpr NameKind kAllKinds[] = {NameKind::Old,
                                  NameKind::New,
                                  NameKind::Temporary,
                                  NameKind::RestoreTemporary,
                                  NameKind::SharedTemporary,
                                  NameKind::RestoreSharedTemporary};

// Finds the files of the run by their names, and where that leaves doubt,
// by their sizes.
class NameLocator {
public:
    NameLocator(int dirFd, const RunRecord &record)
        : m_fd(dirFd), m_plan(*record.plan), m_names(m_plan, record.tempPrefix),
          m_timesHold(record.timesHold) {
        const qsizetype n = m_plan.size();
        m_where.places.assign(size_t(n), Place::Missing);
        m_at.assign(size_t(n), kNowhere);
        m_names.list(dirFd);
    }

    // Where the record of moves puts each file, every name checked against
    // the listing, and the size of each with `checkSizes`.
    void byMoves(const MoveLog &log, bool checkSizes) {
        const qsizetype n = m_plan.size();
        const std::optional<MoveLog::Move> &unsure = log.unsure();
        for (qsizetype i = 0; i < n; ++i) {
            if (unsure && unsure->step == i)
                continue;
            const MoveLog::Place p = log.place(i);
            if (!m_names.has(i, p.at) || !claim(i, p.at)) {
                m_doubtful.push_back(i);
                continue;
            }
            if (p.also && m_names.has(i, *p.also) && claimSecond(i, *p.also))
                m_seconds.emplace_back(i, m_names.name(i, *p.also));
        }
        if (unsure)
            placeUnsure(*unsure);
        if (checkSizes)
            for (qsizetype i = 0; i < n; ++i)
                if (m_at[size_t(i)] != kNowhere && !sizeFits(i, NameKind(m_at[size_t(i)]))) {
                    unclaim(i);
                    m_doubtful.push_back(i);
                }
        match();
    }

    // Every file by its names and sizes alone.
    void bySize() {
        for (qsizetype i = 0; i < m_plan.size(); ++i)
            m_doubtful.push_back(i);
        match();
    }

    Whereabouts take() {
        for (qsizetype i = 0; i < m_plan.size(); ++i) {
            const std::uint8_t at = m_at[size_t(i)];
            if (at == kNowhere)
                continue;
            switch (NameKind(at)) {
            case NameKind::Old:
                m_where.places[size_t(i)] = Place::OldName;
                break;
            case NameKind::New:
                m_where.places[size_t(i)] = Place::NewName;
                break;
            default:
                m_where.places[size_t(i)] = Place::Temporary;
                m_where.otherNames.emplace_back(i, m_names.name(i, NameKind(at)));
                break;
            }
        }
        std::sort(m_where.otherNames.begin(), m_where.otherNames.end());
        std::sort(m_seconds.begin(), m_seconds.end());
        m_where.secondNames = std::move(m_seconds);
        std::sort(m_where.undecided.begin(), m_where.undecided.end());
        return std::move(m_where);
    }

private:
    static constexpr std::uint8_t kNowhere = 0xff;

    // Takes the entry for step i; false where another file of the run has it.
    bool claim(qsizetype i, NameKind kind) {
        const auto [it, fresh] = m_claims.try_emplace(m_names.slot(i, kind), i);
        if (!fresh && it->second != i)
            return false;
        m_at[size_t(i)] = std::uint8_t(kind);
        return true;
    }
    bool claimSecond(qsizetype i, NameKind kind) {
        const auto [it, fresh] = m_claims.try_emplace(m_names.slot(i, kind), i);
        return fresh || it->second == i;
    }
    void unclaim(qsizetype i) {
        m_claims.erase(m_names.slot(i, NameKind(m_at[size_t(i)])));
        m_at[size_t(i)] = kNowhere;
    }
    bool claimed(qsizetype i, NameKind kind) const {
        const auto it = m_claims.find(m_names.slot(i, kind));
        return it != m_claims.end() && it->second != i;
    }

    // The move the process died in may or may not have been made: the
    // listing says which of its names holds the file. Under both its old and
    // its new name, the link fallback was halfway.
    void placeUnsure(const MoveLog::Move &m) {
        const qsizetype i = m.step;
        std::vector<NameKind> seen;
        for (const NameKind k : {m.from, m.to, m.via})
            if (std::find(seen.begin(), seen.end(), k) == seen.end() && m_names.has(i, k) &&
                !claimed(i, k))
                seen.push_back(k);
        const auto holds = [&](NameKind k) {
            return std::find(seen.begin(), seen.end(), k) != seen.end();
        };
        if (seen.size() == 1 && claim(i, seen.front()))
            return;
        if (seen.size() == 2 && holds(m.from) && holds(m.to) && claim(i, m.to) &&
            claimSecond(i, m.from)) {
            m_seconds.emplace_back(i, m_names.name(i, m.from));
            return;
        }
        m_doubtful.push_back(i);
    }

    // What the name holds, asked of the disk once.
    const std::optional<platform::FileIdentity> &facts(qsizetype i, NameKind kind) {
        const std::uint64_t key = m_names.slot(i, kind);
        auto it = m_facts.find(key);
        if (it == m_facts.end())
            it = m_facts.emplace(key, platform::identityAt(m_fd, m_names.name(i, kind).constData()))
                     .first;
        return it->second;
    }
    // Whether the file under that name can be step i's: its size, and its
    // time where renames keep it.
    bool sizeFits(qsizetype i, NameKind kind) {
        const PlannedStep &s = m_plan.step(i);
        const auto &f = facts(i, kind);
        if (!f)
            return false;
        // Journals before sizes were recorded know a file by its names alone.
        if (s.size == platform::kNoContentMark)
            return true;
        return f->size == s.size && (!m_timesHold || f->hasContent(s.size, s.modifiedNs));
    }

    // The doubtful files, each to a name of its own that no file of the run
    // holds for sure and that has its size; a name that only one of them
    // fits is that one's, and so on. What is left fits more than one way:
    // undecided, every one of them.
    void match() {
        if (m_doubtful.empty())
            return;
        struct Candidate {
            qsizetype step;
            NameKind kind;
            bool sameTime;
        };
        std::unordered_map<std::uint64_t, std::vector<Candidate>> bySlot;
        std::unordered_map<qsizetype, std::vector<std::uint64_t>> byStep;
        for (const qsizetype i : m_doubtful) {
            for (const NameKind k : kAllKinds) {
                if (!m_names.has(i, k) || m_claims.count(m_names.slot(i, k)) != 0 ||
                    !sizeFits(i, k))
                    continue;
                const auto &f = facts(i, k);
                const bool sameTime = f->hasContent(m_plan.step(i).size, m_plan.step(i).modifiedNs);
                const std::uint64_t key = m_names.slot(i, k);
                bySlot[key].push_back({i, k, sameTime});
                byStep[i].push_back(key);
            }
        }
        // A name whose file has the recorded time of some of the files that
        // fit it is one of those: the time is never stamped backwards.
        for (auto &[key, candidates] : bySlot) {
            const bool anySameTime = std::any_of(candidates.begin(), candidates.end(),
                                                 [](const Candidate &c) { return c.sameTime; });
            if (anySameTime)
                std::erase_if(candidates, [](const Candidate &c) { return !c.sameTime; });
        }
        std::vector<std::uint64_t> queue;
        for (const auto &[key, candidates] : bySlot)
            if (candidates.size() == 1)
                queue.push_back(key);
        std::unordered_map<qsizetype, bool> placed;
        while (!queue.empty()) {
            const std::uint64_t key = queue.back();
            queue.pop_back();
            auto &candidates = bySlot[key];
            if (candidates.size() != 1)
                continue;
            const Candidate c = candidates.front();
            candidates.clear();
            m_at[size_t(c.step)] = std::uint8_t(c.kind);
            m_claims[key] = c.step;
            placed[c.step] = true;
            for (const std::uint64_t other : byStep[c.step]) {
                if (other == key)
                    continue;
                auto &left = bySlot[other];
                std::erase_if(left, [&](const Candidate &o) { return o.step == c.step; });
                if (left.size() == 1)
                    queue.push_back(other);
            }
        }
        for (const auto &[key, candidates] : bySlot)
            for (const Candidate &c : candidates)
                if (!placed.count(c.step)) {
                    m_where.places[size_t(c.step)] = Place::Undecided;
                    m_where.undecided.emplace_back(c.step, m_names.name(c.step, c.kind));
                }
        std::vector<qsizetype> unmatched;
        for (const qsizetype i : m_doubtful)
            if (!byStep.count(i) && m_where.places[size_t(i)] == Place::Missing)
                unmatched.push_back(i);
        matchElsewhere(unmatched);
    }

    // Files under none of their own names may be under another file's name
    // of the run, where an exchange was cut short, or under a temporary
    // name of a restore that numbered them otherwise. Nothing but their size
    // and time can tell: both must be as recorded, and fit one file alone.
    void matchElsewhere(const std::vector<qsizetype> &unmatched) {
        if (unmatched.empty())
            return;
        struct Orphan {
            qsizetype owner;
            NameKind kind;
            std::vector<qsizetype> fits;
        };
        std::vector<Orphan> orphans;
        for (qsizetype j = 0; j < m_plan.size(); ++j)
            for (const NameKind k : kAllKinds) {
                const bool shared =
                    k == NameKind::SharedTemporary || k == NameKind::RestoreSharedTemporary;
                if ((shared && j > 0) || !m_names.has(j, k) ||
                    m_claims.count(m_names.slot(j, k)) != 0 ||
                    (k == NameKind::New && m_names.slot(j, k) != (std::uint64_t(j) << 3 | 1)))
                    continue;
                Orphan o{j, k, {}};
                const auto &f = facts(j, k);
                for (const qsizetype i : unmatched) {
                    const PlannedStep &s = m_plan.step(i);
                    if (f && s.size != platform::kNoContentMark &&
                        f->hasContent(s.size, s.modifiedNs))
                        o.fits.push_back(i);
                }
                if (!o.fits.empty())
                    orphans.push_back(std::move(o));
            }
        std::unordered_map<qsizetype, int> fitCount;
        for (const Orphan &o : orphans)
            for (const qsizetype i : o.fits)
                ++fitCount[i];
        for (const Orphan &o : orphans) {
            if (o.fits.size() != 1 || fitCount[o.fits.front()] != 1)
                continue;
            const qsizetype i = o.fits.front();
            const QByteArray name = m_names.name(o.owner, o.kind);
            m_claims[m_names.slot(o.owner, o.kind)] = i;
            const bool temporary = o.kind != NameKind::Old && o.kind != NameKind::New;
            m_where.places[size_t(i)] = temporary ? Place::Temporary : Place::Elsewhere;
            m_where.otherNames.emplace_back(i, name);
        }
    }

    int m_fd;
    const RenamePlan &m_plan;
    RunNames m_names;
    Whereabouts m_where;
    std::vector<std::uint8_t> m_at; // the NameKind each file is found under, or kNowhere
    std::unordered_map<std::uint64_t, qsizetype> m_claims; // entry -> the step found there
    std::unordered_map<std::uint64_t, std::optional<platform::FileIdentity>> m_facts;
    std::vector<qsizetype> m_doubtful;
    std::vector<std::pair<qsizetype, QByteArray>> m_seconds;
    bool m_timesHold;
};

} // namespace

bool runNamesThere(int dirFd, const RunRecord &record) {
    const RenamePlan &plan = *record.plan;
    RunNames names(plan, record.tempPrefix);
    names.list(dirFd);
    qsizetype missing = 0;
    for (qsizetype i = 0; i < plan.size() && missing < 2; ++i)
        if (std::none_of(std::begin(kAllKinds), std::end(kAllKinds),
                         [&](NameKind k) { return names.has(i, k); }))
            ++missing;
    return missing == 0 || (missing == 1 && plan.size() > 2);
}

Whereabouts locate(int dirFd, const RunRecord &record, MatchBy by, std::optional<Place> goal) {
    if (by == MatchBy::Inode)
        return locateByInode(dirFd, *record.plan, record.tempPrefix,
                             goal == Place::NewName   ? kAtNew
                             : goal == Place::OldName ? kAtOld
                                                      : 0);
    NameLocator locator(dirFd, record);
    if (record.moves && (by == MatchBy::Names || record.trustsMoves()))
        locator.byMoves(*record.moves, by == MatchBy::Size);
    else
        locator.bySize();
    return locator.take();
}

QByteArray Whereabouts::nameOf(const RenamePlan &plan, qsizetype step) const {
    switch (places[size_t(step)]) {
    case Place::OldName:
        return plan.from(step).toByteArray();
    case Place::NewName:
        return plan.to(step).toByteArray();
    case Place::Temporary:
    case Place::Elsewhere:
        return otherName(step);
    case Place::Missing:
    case Place::Undecided:
        break;
    }
    return {};
}

std::optional<NameKind> kindOf(const Whereabouts &where, qsizetype step,
                               QByteArrayView tempPrefix) {
    switch (where.places[size_t(step)]) {
    case Place::OldName:
        return NameKind::Old;
    case Place::NewName:
        return NameKind::New;
    case Place::Temporary:
        if (const auto t = parseTemporary(where.otherName(step), tempPrefix))
            return t->kind;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

namespace {

// Every file found; or all but one, and that one lost whole (a card that
// died in the middle of its rename): under none of its names, where no
// other file is either, and at least two others found as recorded. A file
// there under its name with another size is a file changed, and the folder
// is not taken for the run's.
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
            if (where.nameOf(plan, j) == name)
                return true;
            for (const auto &[step, maybe] : where.undecided)
                if (step == j && maybe == name)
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

RunFolder runFolderAt(const RunRecord &given, const QString &path, bool namesOnly) {
    RunRecord record = given;
    const RenamePlan &plan = *record.plan;
    RunFolder f;
    f.path = QDir::cleanPath(path);
    const platform::FolderHandle dir(f.path);
    if (!dir.isOpen()) {
        f.error = dir.openError();
        return f;
    }
    f.opened = true;
    const platform::FolderFacts facts = platform::folderFacts(dir.fd());
    f.id = facts.id;
    f.birth = facts.birth;
    f.mount = facts.mount;
    f.traits = facts.traits;
    f.traits.caseInsensitive = plan.traits.caseInsensitive;
    record.timesHold = plan.traits.stableInodes && f.traits.stableInodes;
    const bool samePath = f.path == QDir::cleanPath(plan.folder);
    const bool sameId = f.id == plan.folderId &&
                        (plan.folderBirth == 0 || f.birth == 0 || f.birth == plan.folderBirth);
    if (sameId && plan.traits.stableInodes && f.traits.stableInodes) {
        // Without the folder's birth time on record, a folder that took the
        // old one's inode number shows by its files: none of them is there.
        const auto found = [](const Whereabouts &w) {
            return w.count(Place::Missing) + w.count(Place::Elsewhere) <
                   static_cast<qsizetype>(w.places.size());
        };
        if ((plan.folderBirth == 0 || f.birth == 0) && !plan.isEmpty() &&
            !found(locateByInode(dir.fd(), plan, record.tempPrefix))) {
            f.error = ENOENT;
            return f;
        }
        f.kind = samePath ? RunFolder::Kind::Same : RunFolder::Kind::Moved;
        return f;
    }
    // Within the mount and the boot the run was made in, the record of its
    // moves says where each file is; the names are checked, no file read.
    // The folder's own number holds no better than its files' there (FUSE
    // numbers a folder anew once the kernel lets go of it): the mount, the
    // path and the names say it is the run's.
    const bool sameMount = record.sameBoot && plan.folderMount != 0 && f.mount == plan.folderMount;
    if (sameMount && samePath && record.trustsMoves()) {
        Whereabouts where = locate(dir.fd(), record, MatchBy::Names);
        if (allButOneLostWhole(dir.fd(), plan, where)) {
            f.by = MatchBy::Names;
            f.kind = samePath ? RunFolder::Kind::Same : RunFolder::Kind::Moved;
            f.where = std::move(where);
            return f;
        }
    }
    // Numbers that do not last, or a folder numbered anew: the files show
    // by their names and sizes, every one of them, or the folder is another
    // that merely looks like it (on FUSE even the folder's own number may
    // come back the same after a mount).
    f.by = MatchBy::Size;
    const bool numbersLast = plan.traits.stableInodes && f.traits.stableInodes;
    // Sizes cost a call a file: on a card that is seconds, on a local disk
    // nothing to speak of, and there the times count too.
    if (namesOnly && !numbersLast) {
        if (!runNamesThere(dir.fd(), record)) {
            f.error = ENOENT;
            return f;
        }
    } else {
        Whereabouts where = locate(dir.fd(), record, MatchBy::Size);
        if (!allButOneLostWhole(dir.fd(), plan, where)) {
            f.error = ENOENT;
            return f;
        }
        f.where = std::move(where);
    }
    // Where numbers last, another number is another folder; where they do
    // not, the mounts say it where both are known.
    const bool mountsKnown = plan.folderMount != 0 && f.mount != 0;
    const bool remounted =
        (mountsKnown && f.mount != plan.folderMount) || ((numbersLast || !mountsKnown) && !sameId);
    f.kind = !samePath   ? RunFolder::Kind::Moved
             : remounted ? RunFolder::Kind::Remounted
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
        const QByteArray name = where.nameOf(plan, i);
        // What the file is known by there from now on: its number where
        // numbers last; where they do not, none. A file found nowhere in a
        // folder numbered anew keeps no number: the one it had may now be
        // another file's.
        const auto id = name.isEmpty() || !folder.traits.stableInodes
                            ? std::nullopt
                            : platform::identityAt(dirFd, name.constData());
        if (id) {
            step.inode = id->inode;
            step.birth = id->birth;
        } else if (folder.by != MatchBy::Inode) {
            step.inode = 0;
            step.birth = 0;
        }
        here.add(step);
    }
    return here;
}
