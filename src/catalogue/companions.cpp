#include "catalogue/companions.h"

#include "folders/photo_types.h"
#include "platform/file_list.h"
#include "platform/parallel.h"

#include <QList>
#include <QString>
#include <QUtf8StringView>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// An ASCII extension of up to eight bytes in lower case, as one number; 0
// for any other (no known type is one).
std::uint64_t packedLower(QByteArrayView ext) {
    if (ext.isEmpty() || ext.size() > 8)
        return 0;
    std::uint64_t value = 0;
    auto *bytes = reinterpret_cast<unsigned char *>(&value);
    for (qsizetype i = 0; i < ext.size(); ++i) {
        const auto c = static_cast<unsigned char>(ext[i]);
        if (c >= 0x80)
            return 0;
        bytes[i] = c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
    }
    return value;
}

std::uint64_t packed(const char *key) {
    std::uint64_t value = 0;
    const size_t n = std::strlen(key);
    if (n <= sizeof value)
        std::memcpy(&value, key, n);
    return value;
}

// Every known extension in a small open-addressed table, each with its
// kind and a code of its own: a file's kind is asked for every name of a
// listing, so it costs one or two probes.
struct Extension {
    MemberKind kind = MemberKind::None;
    std::uint8_t code = 0; // 0: none known
};

struct KindTable {
    static constexpr int kBits = 7;
    std::array<std::pair<std::uint64_t, Extension>, size_t(1) << kBits> cells{};
    std::array<MemberKind, 256> kinds{}; // by code
    std::uint8_t codes = 0;

    static size_t home(std::uint64_t key) {
        return static_cast<size_t>((key * 0x9e3779b97f4a7c15ull) >> (64 - kBits));
    }
    // The first kind given for a key stays.
    void put(std::uint64_t key, MemberKind kind) {
        if (key == 0)
            return;
        size_t at = home(key);
        while (cells[at].first != 0 && cells[at].first != key)
            at = (at + 1) & (cells.size() - 1);
        if (cells[at].first == 0) {
            cells[at] = {key, {kind, ++codes}};
            kinds[codes] = kind;
        }
    }
    Extension find(std::uint64_t key) const {
        for (size_t at = home(key); cells[at].first != 0; at = (at + 1) & (cells.size() - 1))
            if (cells[at].first == key)
                return cells[at].second;
        return {};
    }
    KindTable() {
        kinds.fill(MemberKind::None);
        for (const char *raw : {"dng", "cr2", "cr3", "crw", "nef", "nrw", "arw", "sr2", "orf",
                                "rw2", "raf", "pef", "srw", "x3f"})
            put(packed(raw), MemberKind::Raw);
        for (const char *photo : {"jpg", "jpeg", "heic", "heif"})
            put(packed(photo), MemberKind::Photo);
        for (const char *video : {"mov", "mp4"})
            put(packed(video), MemberKind::Video);
        for (const char *sidecar : {"xmp", "aae", "thm"})
            put(packed(sidecar), MemberKind::Sidecar);
        for (const QByteArray &type : photoAndVideoTypes())
            put(packed(type.constData()), MemberKind::OtherMedia);
    }
};

const KindTable &kindTable() {
    static const KindTable table;
    return table;
}

Extension extension(QByteArrayView ext) {
    const std::uint64_t key = packedLower(ext);
    return key == 0 ? Extension{} : kindTable().find(key);
}

bool isMedia(MemberKind kind) {
    return kind <= MemberKind::OtherMedia;
}

bool sameIgnoringAsciiCase(QByteArrayView a, QByteArrayView b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y))
            return false;
    }
    return true;
}

} // namespace

MemberKind memberKind(QByteArrayView ext) {
    return extension(ext).kind;
}

namespace {

// Extension keys of every file that may be a companion: photos, videos and sidecars.
const QList<QByteArray> &companionTypes() {
    static const QList<QByteArray> types =
        photoAndVideoTypes() + QList<QByteArray>{"xmp", "aae", "thm"};
    return types;
}

qsizetype lastDot(QByteArrayView name) {
    for (qsizetype i = name.size() - 1; i >= 0; --i)
        if (name[i] == '.')
            return i;
    return -1;
}

} // namespace

namespace {

// A name's stem and what follows it, with the codes of its extensions.
struct Parsed {
    StemOf stem;
    std::uint8_t ext = 0;
    std::uint8_t inner = 0; // STEM.EXT.xmp: EXT's
};

Parsed parse(QByteArrayView name) {
    const qsizetype dot = lastDot(name);
    if (dot <= 0)
        return {{name.size(), 0, MemberKind::None}};
    const Extension ext = extension(name.sliced(dot + 1));
    // STEM.EXT.xmp, darktable's and digiKam's sidecar of STEM.EXT.
    if (ext.kind == MemberKind::Sidecar && sameIgnoringAsciiCase(name.sliced(dot + 1), "xmp")) {
        const qsizetype at = lastDot(name.first(dot));
        if (at > 0) {
            const Extension inner = extension(name.sliced(at + 1, dot - at - 1));
            if (isMedia(inner.kind))
                return {{at, at + 1, ext.kind}, ext.code, inner.code};
        }
    }
    return {{dot, 0, ext.kind}, ext.code, 0};
}

} // namespace

StemOf stemOf(QByteArrayView name) {
    return parse(name).stem;
}

std::uint64_t stemHash(QByteArrayView stem) {
    std::uint64_t h = 1469598103934665603ull; // FNV-1a
    for (const char c : stem)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h * 0x9e3779b97f4a7c15ull; // its top bits place it in the table
}

void keepCompanions(platform::FileList &list) {
    list.setAlsoTypes(companionTypes(), std::make_shared<CompanionFinder>());
}

CompanionFinder *companionFinder(const platform::FileList &list) {
    return dynamic_cast<CompanionFinder *>(list.watcher());
}

void CompanionGroups::clear() {
    m_first.clear();
    m_counts.clear();
    m_members.clear();
    m_outside.clear();
}

namespace {

constexpr std::uint64_t kEmptyCell = ~std::uint64_t(0);
constexpr std::uint8_t kAttached = 1; // goes with a file of the run
constexpr std::uint8_t kAbsorbed = 2; // a file of the run that goes with another

} // namespace

void CompanionFinder::forget() {
    platform::giveBack(m_run);
    platform::giveBack(m_apart);
    platform::giveBack(m_sets);
    platform::giveBack(m_pairs);
    platform::giveBack(m_latePairs);
    platform::giveBack(m_outside);
}

void CompanionFinder::begin(size_t expected) {
    forget();
    // A folder's size may say far more than it holds now: room for a
    // million at most, grown beyond.
    const size_t room = std::min<size_t>(expected, size_t(1) << 20);
    m_run.reserve(room);
    m_apart.reserve(room / 2);
    m_bits = 10; // at most two thirds full
    while ((size_t(1) << m_bits) * 2 < room * 3)
        ++m_bits;
    m_cells.assign(size_t(1) << m_bits, kEmptyCell);
    m_taken = 0;
}

void CompanionFinder::grow() {
    Column<std::uint64_t> old = std::move(m_cells);
    ++m_bits;
    m_cells.assign(size_t(1) << m_bits, kEmptyCell);
    const size_t mask = m_cells.size() - 1;
    for (const std::uint64_t cell : old) {
        if (cell == kEmptyCell)
            continue;
        size_t at = static_cast<size_t>(cell >> (64 - m_bits));
        while (m_cells[at] != kEmptyCell)
            at = (at + 1) & mask;
        m_cells[at] = cell;
    }
}

void CompanionFinder::insert(std::uint32_t at, std::uint64_t hash, QByteArrayView stem) {
    // A cell: the hash's top half (whose top bits are its place) and the
    // stem's first slot. Stems whose hashes meet are told apart by name.
    const std::uint64_t tag = hash >> 32;
    const size_t mask = m_cells.size() - 1;
    for (size_t cellAt = static_cast<size_t>(hash >> (64 - m_bits));;
         cellAt = (cellAt + 1) & mask) {
        const std::uint64_t cell = m_cells[cellAt];
        if (cell == kEmptyCell) {
            m_cells[cellAt] = tag << 32 | at;
            if (++m_taken * 3 > m_cells.size() * 2)
                grow();
            return;
        }
        if (cell >> 32 != tag)
            continue;
        Slot &first = slot(static_cast<std::uint32_t>(cell));
        if (m_names->view(first.id).first(first.stem) != stem)
            continue;
        if (first.next == kNone)
            m_sets.push_back(static_cast<std::uint32_t>(cell));
        slot(at).next = first.next;
        first.next = at;
        return;
    }
}

void CompanionFinder::seen(std::span<const Seen> files, const platform::NameStore &names) {
    m_names = &names;
    // Inserted in batches, each cell fetched before it is looked at.
    constexpr size_t kBatch = 16;
    std::array<std::uint64_t, kBatch> hashes{};
    std::array<std::uint32_t, kBatch> batchSlots{};
    std::array<QByteArrayView, kBatch> stems{};
    size_t batched = 0;
    const auto insertBatch = [&] {
        for (size_t k = 0; k < batched; ++k)
            platform::fetchAhead(&m_cells[static_cast<size_t>(hashes[k] >> (64 - m_bits))]);
        for (size_t k = 0; k < batched; ++k)
            insert(batchSlots[k], hashes[k], stems[k]);
        batched = 0;
    };
    for (const Seen &file : files) {
        const QByteArrayView name = names.view(file.id);
        const Parsed p = parse(name);
        const bool plays = p.stem.kind != MemberKind::None && p.stem.stem <= 255;
        // Files are told in order: each one's slot is the next.
        Column<Slot> &told = (file.file & kApart) != 0 ? m_apart : m_run;
        told.push_back({file.id, kNone, static_cast<std::uint8_t>(plays ? p.stem.stem : 0),
                        plays ? p.ext : std::uint8_t(0), p.inner, 0});
        if (!plays)
            continue;
        const QByteArrayView stem = name.first(p.stem.stem);
        hashes[batched] = m_hash(stem);
        batchSlots[batched] = file.file;
        stems[batched] = stem;
        if (++batched == kBatch)
            insertBatch();
    }
    insertBatch();
}

void CompanionFinder::listed() {
    platform::giveBack(m_cells);
    // Stems apart are decided apart: half of them on a thread of its own.
    const size_t half = m_sets.size() / 2;
    const auto early = [this, half] { decide(0, half, m_pairs); };
    const auto late = [this, half] { decide(half, m_sets.size(), m_latePairs); };
    if (half >= 4096) { // too few to be worth a thread
        platform::besideThis(early, late);
    } else {
        early();
        late();
    }
    pairFolded();
    // The files kept apart come after the listed ones; those that go with
    // none are names the run may not take.
    const size_t inRun = m_run.size();
    for (size_t a = 0; a < m_apart.size(); ++a) {
        Slot &s = m_apart[a];
        s.next = static_cast<std::uint32_t>(inRun + a);
        if ((s.marks & kAttached) == 0)
            m_outside.push_back(s.id);
    }
}

void CompanionFinder::decide(size_t from, size_t to,
                             Column<std::pair<std::uint32_t, std::uint32_t>> &pairs) {
    const auto &kinds = kindTable().kinds;
    std::vector<std::uint32_t> members;
    std::vector<size_t> core;
    // A stem's files were told at any time: its first slot is fetched well
    // ahead, the second once the first is there.
    constexpr size_t kFar = 16, kNear = 8;
    const auto fetchFirst = [&](size_t set) {
        if (set < to)
            platform::fetchAhead(&slot(m_sets[set]));
    };
    const auto fetchSecond = [&](size_t set) {
        if (set < to)
            platform::fetchAhead(&slot(slot(m_sets[set]).next));
    };
    for (size_t set = from; set < std::min(from + kFar, to); ++set)
        fetchFirst(set);
    for (size_t set = from; set < std::min(from + kNear, to); ++set)
        fetchSecond(set);
    for (size_t set = from; set < to; ++set) {
        fetchFirst(set + kFar);
        fetchSecond(set + kNear);
        members.clear();
        for (std::uint32_t at = m_sets[set]; at != kNone; at = slot(at).next)
            members.push_back(at);
        std::sort(members.begin(), members.end()); // the listed files first, each in the order told
        const size_t n = members.size();
        const auto at = [&](size_t j) -> Slot & { return slot(members[j]); };
        const auto kindAt = [&](size_t j) { return kinds[at(j).ext]; };
        const auto inRunAt = [&](size_t j) { return (members[j] & kApart) == 0; };
        // Two files whose new names would be one (IMG.JPG and IMG.jpg): which
        // goes with which cannot be told, so none goes with another.
        bool alike = false;
        for (size_t a = 0; a < n && !alike; ++a)
            for (size_t b = a + 1; b < n && !alike; ++b)
                alike = at(a).ext == at(b).ext && at(a).inner == at(b).inner;
        if (alike)
            continue;
        std::array<int, 4> counts{}; // Raw, Photo, Video, OtherMedia
        size_t media = 0;
        for (size_t j = 0; j < n; ++j)
            if (isMedia(kindAt(j))) {
                ++counts[static_cast<size_t>(kindAt(j))];
                ++media;
            }
        // The pair: one JPEG or HEIC, with at most one raw file and one video;
        // else a photo or video alone.
        core.clear();
        const bool pair = counts[1] == 1 && counts[0] <= 1 && counts[2] <= 1;
        for (size_t j = 0; j < n; ++j)
            if (pair ? kindAt(j) <= MemberKind::Video : (media == 1 && isMedia(kindAt(j))))
                core.push_back(j);
        std::sort(core.begin(), core.end(),
                  [&](size_t a, size_t b) { return kindAt(a) < kindAt(b); });
        // Stands for the group: the best of the run's files, raw first.
        size_t rep = n;
        for (const size_t j : core)
            if (inRunAt(j)) {
                rep = j;
                break;
            }
        const size_t joinedBefore = pairs.size();
        bool severalOwners = false;
        const auto join = [&](size_t owner, size_t j) {
            severalOwners = severalOwners || owner != rep;
            pairs.push_back({members[owner], members[j]});
            at(j).marks |= inRunAt(j) ? kAbsorbed : kAttached;
        };
        if (rep < n)
            for (const size_t j : core)
                if (j != rep)
                    join(rep, j);
        // STEM.xmp and the like belong to the stem's one photo, never to one of several.
        const bool plainSidecars = rep < n && core.size() == media;
        for (size_t j = 0; j < n; ++j) {
            if (kindAt(j) != MemberKind::Sidecar)
                continue;
            const std::uint8_t inner = at(j).inner;
            if (inner == 0) {
                if (plainSidecars)
                    join(rep, j);
                continue;
            }
            // STEM.EXT.xmp goes with STEM.EXT.
            for (size_t m = 0; m < n; ++m) {
                if (!isMedia(kindAt(m)) || at(m).ext != inner)
                    continue;
                if (rep < n && std::find(core.begin(), core.end(), m) != core.end())
                    join(rep, j);
                else if (inRunAt(m))
                    join(m, j);
                break;
            }
        }
        // Each file's companions side by side, in the order joined.
        if (severalOwners)
            std::stable_sort(pairs.begin() + std::ptrdiff_t(joinedBefore), pairs.end(),
                             [](const auto &a, const auto &b) { return a.first < b.first; });
    }
}

namespace {

bool isAscii(QByteArrayView bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A stem whatever its letter case and Unicode form: ASCII lowered, any
// other UTF-8 composed (NFC) and case-folded. Empty for a name that is not
// UTF-8: matched as it is only.
QByteArray foldedStem(QByteArrayView stem) {
    if (isAscii(stem)) {
        QByteArray out(stem.toByteArray());
        for (char &c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    if (!QUtf8StringView(stem).isValidUtf8())
        return {};
    return QString::fromUtf8(stem).normalized(QString::NormalizationForm_C).toCaseFolded().toUtf8();
}

// The hash of foldedStem(stem); for an ASCII stem, without a copy.
std::uint64_t foldedHash(QByteArrayView stem) {
    if (!isAscii(stem)) {
        const QByteArray folded = foldedStem(stem);
        return folded.isEmpty() ? 0 : stemHash(folded);
    }
    std::uint64_t h = 1469598103934665603ull;
    for (const char c : stem)
        h = (h ^ static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c)) *
            1099511628211ull;
    return h * 0x9e3779b97f4a7c15ull; // as stemHash
}

} // namespace

void CompanionFinder::pairFolded() {
    const auto &kinds = kindTable().kinds;
    const auto stemAt = [this](std::uint32_t at) {
        const Slot &s = slot(at);
        return m_names->view(s.id).first(s.stem);
    };
    // Sidecars kept apart that went with no file: most folders have none,
    // and then nothing more is read.
    std::vector<std::uint64_t> wanted;
    for (size_t a = 0; a < m_apart.size(); ++a) {
        const Slot &s = m_apart[a];
        if (s.stem != 0 && kinds[s.ext] == MemberKind::Sidecar && (s.marks & kAttached) == 0)
            if (const std::uint64_t h = foldedHash(stemAt(static_cast<std::uint32_t>(a) | kApart)))
                wanted.push_back(h);
    }
    if (wanted.empty())
        return;
    std::sort(wanted.begin(), wanted.end());
    // Every file whose folded stem may be one of theirs, by folded stem.
    struct Hit {
        QByteArray folded;
        std::uint32_t at;
    };
    std::vector<Hit> hits;
    const auto look = [&](std::uint32_t at) {
        const Slot &s = slot(at);
        if (s.stem == 0)
            return;
        const QByteArrayView stem = stemAt(at);
        if (std::binary_search(wanted.begin(), wanted.end(), foldedHash(stem)))
            hits.push_back({foldedStem(stem), at});
    };
    for (size_t i = 0; i < m_run.size(); ++i)
        look(static_cast<std::uint32_t>(i));
    for (size_t a = 0; a < m_apart.size(); ++a)
        look(static_cast<std::uint32_t>(a) | kApart);
    std::sort(hits.begin(), hits.end(), [](const Hit &x, const Hit &y) {
        return x.folded != y.folded ? x.folded < y.folded : x.at < y.at;
    });

    Column<std::pair<std::uint32_t, std::uint32_t>> joined;
    for (size_t from = 0, to = 0; from < hits.size(); from = to) {
        to = from;
        while (to < hits.size() && hits[to].folded == hits[from].folded)
            ++to;
        // One stem among the media, one file of the run standing for them
        // and every other one already with it: else the sidecar's photo is
        // in doubt.
        QByteArrayView mediaStem;
        std::uint32_t owner = kNone;
        bool clear = true;
        for (size_t k = from; k < to && clear; ++k) {
            const std::uint32_t at = hits[k].at;
            const Slot &s = slot(at);
            if (!isMedia(kinds[s.ext]))
                continue;
            if (mediaStem.isNull())
                mediaStem = stemAt(at);
            clear = stemAt(at) == mediaStem;
            if ((at & kApart) == 0 && (s.marks & kAbsorbed) == 0) {
                clear = clear && owner == kNone;
                owner = at;
            } else if ((s.marks & (kAttached | kAbsorbed)) == 0) {
                clear = false;
            }
        }
        if (!clear || owner == kNone)
            continue;
        // The lone sidecars of another stem, each with its photo's kind
        // there; two that would take one name (with each other or with a
        // sidecar already in the group) go with none.
        std::vector<std::uint32_t> lone;
        std::vector<std::uint16_t> taken; // ext and inner codes of the group's sidecars
        for (size_t k = from; k < to; ++k) {
            const std::uint32_t at = hits[k].at;
            const Slot &s = slot(at);
            if (kinds[s.ext] != MemberKind::Sidecar)
                continue;
            const auto code = static_cast<std::uint16_t>(s.ext << 8 | s.inner);
            if ((s.marks & kAttached) != 0) {
                taken.push_back(code);
                continue;
            }
            if ((at & kApart) == 0 || stemAt(at) == mediaStem)
                continue; // a file of the run, or one its own stem left alone
            const bool hasMedia =
                s.inner == 0 ||
                std::any_of(hits.begin() + std::ptrdiff_t(from), hits.begin() + std::ptrdiff_t(to),
                            [&](const Hit &h) { return slot(h.at).ext == s.inner; });
            if (hasMedia) {
                lone.push_back(at);
                taken.push_back(code);
            }
        }
        for (const std::uint32_t at : lone) {
            const Slot &s = slot(at);
            const auto code = static_cast<std::uint16_t>(s.ext << 8 | s.inner);
            if (std::count(taken.begin(), taken.end(), code) == 1) {
                joined.push_back({owner, at});
                slot(at).marks |= kAttached;
            }
        }
    }
    if (joined.empty())
        return;
    // Each owner's companions stay side by side (place() counts on it):
    // the new ones go right after the owner's others.
    std::stable_sort(joined.begin(), joined.end(),
                     [](const auto &x, const auto &y) { return x.first < y.first; });
    Column<std::pair<std::uint32_t, std::uint32_t>> all;
    all.reserve(m_pairs.size() + m_latePairs.size() + joined.size());
    std::vector<bool> done(joined.size());
    const auto addJoined = [&](std::uint32_t owner) {
        auto at = std::lower_bound(joined.begin(), joined.end(), owner,
                                   [](const auto &p, std::uint32_t o) { return p.first < o; });
        for (; at != joined.end() && at->first == owner; ++at) {
            const auto k = static_cast<size_t>(at - joined.begin());
            if (!done[k]) {
                all.push_back(*at);
                done[k] = true;
            }
        }
    };
    for (const auto *pairs : {&m_pairs, &m_latePairs})
        for (size_t k = 0; k < pairs->size(); ++k) {
            all.push_back((*pairs)[k]);
            const bool last = k + 1 == pairs->size() || (*pairs)[k + 1].first != (*pairs)[k].first;
            if (last)
                addJoined((*pairs)[k].first);
        }
    for (const auto &[owner, member] : joined)
        addJoined(owner);
    m_pairs = std::move(all);
    platform::giveBack(m_latePairs);
}

FileIndexes CompanionFinder::place(std::span<const std::uint32_t> arrivals,
                                   CompanionGroups &groups) {
    groups.clear();
    const size_t inRun = arrivals.size();
    // Found for another listing (one that failed): every file for itself.
    const bool found = m_run.size() == inRun;
    FileIndexes rows;
    rows.reserve(inRun);
    for (size_t i = 0; i < inRun; ++i) {
        if (found) {
            Slot &s = m_run[arrivals[i]];
            s.next = static_cast<std::uint32_t>(i);
            if ((s.marks & kAbsorbed) != 0)
                continue;
        }
        rows.push_back(static_cast<std::uint32_t>(i));
    }
    if (found) {
        groups.m_outside = std::move(m_outside);
        if (const size_t joined = m_pairs.size() + m_latePairs.size(); joined > 0) {
            // Each file's companions are side by side: where they start
            // and how many, by the file's index.
            groups.m_first.resize(inRun);
            groups.m_counts.assign(inRun, 0);
            groups.m_members.resize(joined);
            size_t k = 0;
            for (const auto *pairs : {&m_pairs, &m_latePairs})
                for (const auto &[owner, member] : *pairs) {
                    const std::uint32_t file = slot(owner).next;
                    if (groups.m_counts[file]++ == 0)
                        groups.m_first[file] = static_cast<std::uint32_t>(k);
                    const Slot &m = slot(member);
                    groups.m_members[k++] = {m.id, m.next};
                }
        }
    }
    forget(); // its memory goes back for the next listing
    return rows;
}
