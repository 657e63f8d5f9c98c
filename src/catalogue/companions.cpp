#include "catalogue/companions.h"

#include "folders/photo_types.h"
#include "platform/file_list.h"

#include <QList>

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>
#include <thread>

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
    m_start.clear();
    m_members.clear();
    m_outside.clear();
}

namespace {

constexpr std::uint64_t kEmptyCell = ~std::uint64_t(0);
constexpr std::uint8_t kAttached = 1; // goes with a file of the run
constexpr std::uint8_t kAbsorbed = 2; // a file of the run that goes with another

} // namespace

void CompanionFinder::begin(size_t expected) {
    m_slots.clear();
    m_runSlots.clear();
    m_sets.clear();
    m_pairs.clear();
    m_latePairs.clear();
    // A folder's size may say far more than it holds now: room for a
    // million at most, grown beyond.
    const size_t room = std::min<size_t>(expected, size_t(1) << 20);
    m_slots.reserve(room);
    m_runSlots.reserve(room);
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

void CompanionFinder::insert(std::uint32_t slot, std::uint64_t hash, QByteArrayView stem) {
    // A cell: the hash's top half (whose top bits are its place) and the
    // stem's first slot. Stems whose hashes meet are told apart by name.
    const std::uint64_t tag = hash >> 32;
    const size_t mask = m_cells.size() - 1;
    for (size_t at = static_cast<size_t>(hash >> (64 - m_bits));; at = (at + 1) & mask) {
        const std::uint64_t cell = m_cells[at];
        if (cell == kEmptyCell) {
            m_cells[at] = tag << 32 | slot;
            if (++m_taken * 3 > m_cells.size() * 2)
                grow();
            return;
        }
        if (cell >> 32 != tag)
            continue;
        Slot &first = m_slots[static_cast<std::uint32_t>(cell)];
        if (m_names->view(first.id).first(first.stem) != stem)
            continue;
        if (first.next == kNone)
            m_sets.push_back(static_cast<std::uint32_t>(cell));
        m_slots[slot].next = first.next;
        first.next = slot;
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
        const bool apart = (file.file & kApart) != 0;
        if (!apart && !plays) { // a file of the run for itself alone
            m_runSlots.push_back(kNone);
            continue;
        }
        // Every file kept apart has a slot: those that go with none are
        // the names the run may not take.
        const auto slot = static_cast<std::uint32_t>(m_slots.size());
        if (!apart)
            m_runSlots.push_back(slot);
        m_slots.push_back({file.id, file.file, kNone,
                           static_cast<std::uint8_t>(plays ? p.stem.stem : 0),
                           plays ? p.ext : std::uint8_t(0), p.inner, 0});
        if (!plays)
            continue;
        const QByteArrayView stem = name.first(p.stem.stem);
        hashes[batched] = m_hash(stem);
        batchSlots[batched] = slot;
        stems[batched] = stem;
        if (++batched == kBatch)
            insertBatch();
    }
    insertBatch();
}

void CompanionFinder::listed() {
    m_cells = {};
    // Stems apart are decided apart: half of them on a thread of its own.
    const size_t half = m_sets.size() / 2;
    std::jthread helper;
    if (half >= 4096) { // too few to be worth a thread
        try {
            helper = std::jthread([this, half] { decide(0, half, m_pairs); });
        } catch (const std::system_error &) {
            decide(0, half, m_pairs);
        }
    } else {
        decide(0, half, m_pairs);
    }
    decide(half, m_sets.size(), m_latePairs);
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
            platform::fetchAhead(&m_slots[m_sets[set]]);
    };
    const auto fetchSecond = [&](size_t set) {
        if (set < to)
            platform::fetchAhead(&m_slots[m_slots[m_sets[set]].next]);
    };
    for (size_t set = from; set < std::min(from + kFar, to); ++set)
        fetchFirst(set);
    for (size_t set = from; set < std::min(from + kNear, to); ++set)
        fetchSecond(set);
    for (size_t set = from; set < to; ++set) {
        fetchFirst(set + kFar);
        fetchSecond(set + kNear);
        members.clear();
        for (std::uint32_t slot = m_sets[set]; slot != kNone; slot = m_slots[slot].next)
            members.push_back(slot);
        std::sort(members.begin(), members.end()); // in the order told
        const size_t n = members.size();
        const auto at = [&](size_t j) -> Slot & { return m_slots[members[j]]; };
        const auto kindAt = [&](size_t j) { return kinds[at(j).ext]; };
        const auto inRunAt = [&](size_t j) { return (at(j).file & kApart) == 0; };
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
        const auto join = [&](size_t owner, size_t j) {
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
    }
}

FileIndexes CompanionFinder::place(std::span<const std::uint32_t> arrivals,
                                   CompanionGroups &groups) {
    groups.clear();
    const size_t inRun = arrivals.size();
    // Found for another listing (one that failed): every file for itself.
    const bool found = m_runSlots.size() == inRun;
    FileIndexes rows;
    rows.reserve(inRun);
    for (size_t i = 0; i < inRun; ++i) {
        const std::uint32_t slot = found ? m_runSlots[arrivals[i]] : kNone;
        if (slot != kNone) {
            Slot &s = m_slots[slot];
            s.next = static_cast<std::uint32_t>(i);
            if ((s.marks & kAbsorbed) != 0)
                continue;
        }
        rows.push_back(static_cast<std::uint32_t>(i));
    }
    if (found) {
        for (Slot &s : m_slots) {
            if ((s.file & kApart) == 0)
                continue;
            s.next = static_cast<std::uint32_t>(inRun + (s.file & ~kApart));
            if ((s.marks & kAttached) == 0)
                groups.m_outside.push_back(s.id);
        }
    }
    if (const size_t joined = m_pairs.size() + m_latePairs.size(); found && joined > 0) {
        // Members by the file they go with: counted, then placed from each
        // one's end back (the later half's first), so that m_start ends as
        // each one's start.
        FileIndexes &start = groups.m_start;
        start.assign(inRun + 1, 0);
        for (const auto *pairs : {&m_pairs, &m_latePairs})
            for (const auto &[owner, member] : *pairs)
                ++start[m_slots[owner].next];
        for (size_t i = 1; i < start.size(); ++i)
            start[i] += start[i - 1];
        groups.m_members.resize(joined);
        for (const auto *pairs : {&m_latePairs, &m_pairs})
            for (auto pair = pairs->rbegin(); pair != pairs->rend(); ++pair) {
                const Slot &member = m_slots[pair->second];
                groups.m_members[--start[m_slots[pair->first].next]] = {member.id, member.next};
            }
    }
    // Given away: its memory goes back for the next listing.
    m_slots = {};
    m_runSlots = {};
    m_sets = {};
    m_pairs = {};
    m_latePairs = {};
    return rows;
}
