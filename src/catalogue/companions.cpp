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

// Every known extension in a small open-addressed table: a file's kind is
// asked for every name of a listing, so it costs one or two probes.
struct KindTable {
    static constexpr int kBits = 7;
    std::array<std::pair<std::uint64_t, MemberKind>, size_t(1) << kBits> cells{};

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
        if (cells[at].first == 0)
            cells[at] = {key, kind};
    }
    MemberKind find(std::uint64_t key) const {
        for (size_t at = home(key); cells[at].first != 0; at = (at + 1) & (cells.size() - 1))
            if (cells[at].first == key)
                return cells[at].second;
        return MemberKind::None;
    }
    KindTable() {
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

MemberKind memberKind(QByteArrayView extension) {
    static const KindTable table;
    const std::uint64_t key = packedLower(extension);
    return key == 0 ? MemberKind::None : table.find(key);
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

StemOf stemOf(QByteArrayView name) {
    const qsizetype dot = lastDot(name);
    if (dot <= 0)
        return {name.size(), 0, MemberKind::None};
    const QByteArrayView ext = name.sliced(dot + 1);
    const MemberKind kind = memberKind(ext);
    // STEM.EXT.xmp, darktable's and digiKam's sidecar of STEM.EXT.
    if (kind == MemberKind::Sidecar && sameIgnoringAsciiCase(ext, "xmp")) {
        const qsizetype inner = lastDot(name.first(dot));
        if (inner > 0 && isMedia(memberKind(name.sliced(inner + 1, dot - inner - 1))))
            return {inner, inner + 1, kind};
    }
    return {dot, 0, kind};
}

std::uint64_t stemKey(QByteArrayView name) {
    const StemOf s = stemOf(name);
    if (s.kind == MemberKind::None)
        return 0;
    std::uint64_t h = 1469598103934665603ull; // FNV-1a
    for (const char c : name.first(s.stem))
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    h ^= h >> 29;
    return h == 0 ? 1 : h;
}

void keepCompanions(platform::FileList &list) {
    list.setAlsoTypes(companionTypes(), stemKey);
}

void CompanionGroups::clear() {
    m_start.clear();
    m_members.clear();
    m_outside.clear();
}

struct CompanionGroups::Files {
    std::span<const platform::NameStore::Id> run, other;
    const platform::NameStore &store;
    // By run file: it goes with another file of the run. Each file is one
    // stem's, so threads deciding different stems write different bytes.
    std::span<char> absorbed;
    qsizetype inRun() const { return static_cast<qsizetype>(run.size()); }
    const platform::NameStore::Id &id(std::uint32_t file) const {
        return file < run.size() ? run[file] : other[file - run.size()];
    }
    QByteArrayView name(std::uint32_t file) const { return store.view(id(file)); }
};

FileIndexes CompanionGroups::build(std::span<const platform::NameStore::Id> runIds,
                                   std::span<const platform::NameStore::Id> otherIds,
                                   std::span<const std::uint64_t> keys,
                                   const platform::NameStore &store) {
    clear();
    std::vector<char, platform::LargeAllocator<char>> absorbed(runIds.size(), 0);
    const Files files{runIds, otherIds, store, absorbed};
    const qsizetype inRun = files.inRun();
    const auto total = static_cast<qsizetype>(runIds.size() + otherIds.size());
    // Files that may play a part go into an open-addressed table by their
    // stems' keys: a cell is the key's top 31 bits and the file. Files whose
    // cells are alike are gathered first, without a name read; their names
    // are read afterwards, fetched ahead in the gathered order. A file alone
    // (most of them) costs one cell and no read of its name.
    size_t capacity = 16; // at most two thirds full
    while (capacity * 2 < static_cast<size_t>(total) * 3)
        capacity *= 2;
    constexpr std::uint64_t kEmpty = ~std::uint64_t(0);
    constexpr std::uint64_t kTagMask = 0xfffffffe00000000ull;
    constexpr std::uint64_t kTaken = std::uint64_t(1) << 32; // gathered already
    constexpr std::uint64_t kFileMask = kTaken - 1;
    std::vector<std::uint64_t, platform::LargeAllocator<std::uint64_t>> cells(capacity, kEmpty);
    const size_t mask = capacity - 1;
    // Inserted in batches, each cell fetched before it is written.
    constexpr int kBatch = 16;
    std::array<std::uint64_t, kBatch> hashes{};
    std::array<std::uint32_t, kBatch> batch{};
    const auto insert = [&](int count) {
        for (int k = 0; k < count; ++k)
            platform::fetchAhead(&cells[hashes[size_t(k)] & mask]);
        for (int k = 0; k < count; ++k) {
            size_t at = hashes[size_t(k)] & mask;
            while (cells[at] != kEmpty)
                at = (at + 1) & mask;
            cells[at] = (hashes[size_t(k)] & kTagMask) | batch[size_t(k)];
        }
    };
    int batched = 0;
    for (qsizetype i = 0; i < total; ++i) {
        const std::uint64_t key = keys[static_cast<size_t>(i)];
        if (key == 0)
            continue;
        hashes[size_t(batched)] = key;
        batch[size_t(batched)] = static_cast<std::uint32_t>(i);
        if (++batched == kBatch) {
            insert(batched);
            batched = 0;
        }
    }
    insert(batched);

    // Files of one stem share a tag and a run of full cells. The walk
    // starts after an empty cell, so that no run is entered halfway.
    std::vector<char, platform::LargeAllocator<char>> alone(static_cast<size_t>(total), 0);
    FileIndexes gathered; // sets of files whose cells are alike, back to back
    FileIndexes setEnds;
    size_t start = 0;
    while (cells[start] != kEmpty)
        ++start;
    for (size_t step = 1; step <= capacity; ++step) {
        const size_t at = (start + step) & mask;
        const std::uint64_t slot = cells[at];
        if (slot == kEmpty || (slot & kTaken) != 0)
            continue;
        const size_t before = gathered.size();
        for (size_t next = (at + 1) & mask; cells[next] != kEmpty; next = (next + 1) & mask)
            if ((cells[next] & (kTagMask | kTaken)) == (slot & kTagMask)) {
                gathered.push_back(static_cast<std::uint32_t>(cells[next] & kFileMask));
                cells[next] |= kTaken;
            }
        const auto file = static_cast<std::uint32_t>(slot & kFileMask);
        if (gathered.size() == before) { // the common case: a file alone
            alone[file] = 1;
            continue;
        }
        gathered.push_back(file);
        setEnds.push_back(static_cast<std::uint32_t>(gathered.size()));
    }
    cells = {};

    // Each set split by the stems its names really have, in the listing's
    // order: the first half of the sets on a thread of its own.
    const auto decideSets = [&](size_t from, size_t to, Decided &out) {
        constexpr size_t kAhead = 8;
        const auto fetch = [&](size_t set, bool names) {
            if (set >= to)
                return;
            for (size_t k = set == 0 ? 0 : setEnds[set - 1]; k < setEnds[set]; ++k)
                if (names)
                    store.prefetch(files.id(gathered[k]));
                else
                    platform::fetchAhead(&files.id(gathered[k]));
        };
        for (size_t set = from; set < std::min(from + 2 * kAhead, to); ++set)
            fetch(set, false);
        for (size_t set = from; set < std::min(from + kAhead, to); ++set)
            fetch(set, true);
        std::vector<Found> found, part;
        const auto stemAt = [](const Found &f) { return f.name.first(f.stem); };
        for (size_t set = from; set < to; ++set) {
            fetch(set + 2 * kAhead, false);
            fetch(set + kAhead, true);
            const std::span<std::uint32_t> members(gathered.data() +
                                                       (set == 0 ? 0 : setEnds[set - 1]),
                                                   gathered.data() + setEnds[set]);
            std::sort(members.begin(), members.end());
            found.clear();
            for (const std::uint32_t file : members) {
                const QByteArrayView name = files.name(file);
                const StemOf s = stemOf(name);
                found.push_back({file, name, s.kind, s.stem, s.innerExt});
            }
            // Mostly one stem; where keys met by chance, each stem apart.
            const QByteArrayView stem = stemAt(found.front());
            if (std::all_of(found.begin() + 1, found.end(),
                            [&](const Found &f) { return stemAt(f) == stem; })) {
                decide(found, files, out);
                continue;
            }
            while (!found.empty()) {
                const QByteArrayView first = stemAt(found.front());
                part.clear();
                std::erase_if(found, [&](const Found &f) {
                    if (stemAt(f) != first)
                        return false;
                    part.push_back(f);
                    return true;
                });
                if (part.size() > 1)
                    decide(part, files, out);
                else
                    alone[part.front().file] = 1; // each file is one set's: no other thread's
            }
        }
    };
    Decided early, late;
    const size_t half = setEnds.size() / 2;
    early.pairs.reserve(half == 0 ? 0 : setEnds[half - 1]);
    late.pairs.reserve(gathered.size() - (half == 0 ? 0 : setEnds[half - 1]));
    {
        std::jthread helper;
        if (half >= 4096) { // too few to be worth a thread
            try {
                helper = std::jthread([&] { decideSets(0, half, early); });
            } catch (const std::system_error &) {
                decideSets(0, half, early);
            }
        } else {
            decideSets(0, half, early);
        }
        decideSets(half, setEnds.size(), late);
    }
    m_outside = std::move(early.outside);
    m_outside.insert(m_outside.end(), late.outside.begin(), late.outside.end());
    gathered = {};
    setEnds = {};
    for (qsizetype i = inRun; i < total; ++i)
        if (alone[static_cast<size_t>(i)])
            m_outside.push_back(otherIds[static_cast<size_t>(i - inRun)]);
    alone = {};
    FileIndexes rows;
    rows.reserve(static_cast<size_t>(inRun));
    for (qsizetype i = 0; i < inRun; ++i)
        if (!absorbed[static_cast<size_t>(i)])
            rows.push_back(static_cast<std::uint32_t>(i));
    absorbed = {};
    if (const size_t joined = early.pairs.size() + late.pairs.size(); joined > 0) {
        // Members by the file they go with: counted, then placed from each
        // one's end back (the later thread's first), so that m_start ends
        // as each one's start.
        m_start.assign(static_cast<size_t>(inRun) + 1, 0);
        for (const Decided *d : {&early, &late})
            for (const Joined &pair : d->pairs)
                ++m_start[pair.owner];
        for (size_t i = 1; i < m_start.size(); ++i)
            m_start[i] += m_start[i - 1];
        m_members.resize(joined);
        for (const Decided *d : {&late, &early})
            for (auto pair = d->pairs.rbegin(); pair != d->pairs.rend(); ++pair)
                m_members[--m_start[pair->owner]] = {pair->name, pair->file};
    }
    return rows;
}

void CompanionGroups::decide(const std::vector<Found> &found, const Files &files, Decided &out) {
    const size_t n = found.size();
    const qsizetype inRun = files.inRun();
    const auto idOf = [&](std::uint32_t file) { return files.id(file); };
    const auto tail = [&](size_t j) { return found[j].name.sliced(found[j].stem); };
    const auto inRunAt = [&](size_t j) { return found[j].file < inRun; };
    std::vector<char> &attached = out.attached;
    attached.assign(n, 0);
    const auto leaveOthers = [&] {
        for (size_t j = 0; j < n; ++j)
            if (!attached[j] && !inRunAt(j))
                out.outside.push_back(idOf(found[j].file));
    };
    // Two files whose new names would be one (IMG.JPG and IMG.jpg): which
    // goes with which cannot be told, so none goes with another.
    for (size_t a = 0; a < n; ++a)
        for (size_t b = a + 1; b < n; ++b)
            if (sameIgnoringAsciiCase(tail(a), tail(b))) {
                leaveOthers();
                return;
            }
    std::array<int, 4> kinds{}; // Raw, Photo, Video, OtherMedia
    size_t media = 0;
    for (const Found &f : found)
        if (isMedia(f.kind)) {
            ++kinds[static_cast<size_t>(f.kind)];
            ++media;
        }
    // The pair: one JPEG or HEIC, with at most one raw file and one video;
    // else a photo or video alone.
    std::vector<size_t> &core = out.core;
    core.clear();
    const bool pair = kinds[1] == 1 && kinds[0] <= 1 && kinds[2] <= 1;
    for (size_t j = 0; j < n; ++j)
        if (pair ? found[j].kind <= MemberKind::Video : (media == 1 && isMedia(found[j].kind)))
            core.push_back(j);
    std::sort(core.begin(), core.end(),
              [&](size_t a, size_t b) { return found[a].kind < found[b].kind; });
    // Stands for the group: the best of the run's files, raw first.
    size_t rep = n;
    for (const size_t j : core)
        if (inRunAt(j)) {
            rep = j;
            break;
        }
    const auto join = [&](size_t owner, size_t j) {
        out.pairs.push_back({found[owner].file, found[j].file, idOf(found[j].file)});
        attached[j] = attached[owner] = 1;
        if (inRunAt(j))
            files.absorbed[found[j].file] = 1;
    };
    if (rep < n)
        for (const size_t j : core)
            if (j != rep)
                join(rep, j);
    // STEM.xmp and the like belong to the stem's one photo, never to one of several.
    const bool plainSidecars = rep < n && core.size() == media;
    for (size_t j = 0; j < n; ++j) {
        if (found[j].kind != MemberKind::Sidecar)
            continue;
        if (found[j].innerExt == 0) {
            if (plainSidecars)
                join(rep, j);
            continue;
        }
        // STEM.EXT.xmp: EXT ends where ".xmp" starts; a media file's
        // extension follows its stem.
        const QByteArrayView name = found[j].name;
        const QByteArrayView ext =
            name.sliced(found[j].innerExt, name.size() - 4 - found[j].innerExt);
        for (size_t m = 0; m < n; ++m) {
            if (!isMedia(found[m].kind) ||
                !sameIgnoringAsciiCase(found[m].name.sliced(found[m].stem + 1), ext))
                continue;
            if (rep < n && std::find(core.begin(), core.end(), m) != core.end())
                join(rep, j);
            else if (inRunAt(m))
                join(m, j);
            break;
        }
    }
    leaveOthers();
}
