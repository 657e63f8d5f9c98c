#include "catalogue/companions.h"

#include "folders/photo_types.h"
#include "platform/native_names.h"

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

const QList<QByteArray> &companionTypes() {
    static const QList<QByteArray> types =
        photoAndVideoTypes() + QList<QByteArray>{"xmp", "aae", "thm"};
    return types;
}

StemOf stemOf(QByteArrayView name) {
    const qsizetype dot = name.lastIndexOf('.');
    if (dot <= 0)
        return {name.size(), 0, MemberKind::None};
    const QByteArrayView ext = name.sliced(dot + 1);
    const MemberKind kind = memberKind(ext);
    // STEM.EXT.xmp, darktable's and digiKam's sidecar of STEM.EXT.
    if (kind == MemberKind::Sidecar && sameIgnoringAsciiCase(ext, "xmp")) {
        const qsizetype inner = name.first(dot).lastIndexOf('.');
        if (inner > 0 && isMedia(memberKind(name.sliced(inner + 1, dot - inner - 1))))
            return {inner, inner + 1, kind};
    }
    return {dot, 0, kind};
}

void CompanionGroups::clear() {
    m_start.clear();
    m_members.clear();
    m_outside.clear();
    m_pairs.clear();
    m_absorbed.clear();
}

namespace {

std::uint64_t stemHash(QByteArrayView stem) {
    std::uint64_t h = 1469598103934665603ull; // FNV-1a
    for (const char c : stem)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h ^ (h >> 29);
}

} // namespace

std::vector<std::uint32_t>
CompanionGroups::build(qsizetype inRun, qsizetype total,
                       const std::function<QByteArrayView(std::uint32_t)> &nameOf,
                       const std::function<platform::NameStore::Id(std::uint32_t)> &idOf,
                       const platform::NameStore *store) {
    clear();
    m_absorbed.assign(static_cast<size_t>(inRun), false);
    // Files that may play a part go into an open-addressed table by the hash
    // of their stems: a slot is part of the hash and the file. A file's name
    // is read once here; afterwards only those of files whose cells look
    // alike are, so a file alone (most of them) costs one read and one slot.
    size_t capacity = 16;
    while (capacity < static_cast<size_t>(total) * 2)
        capacity *= 2;
    constexpr std::uint64_t kEmpty = ~std::uint64_t(0);
    constexpr std::uint64_t kTagMask = 0xffffff0000000000ull;
    std::vector<std::uint64_t, platform::LargeAllocator<std::uint64_t>> cells(capacity, kEmpty);
    const size_t mask = capacity - 1;
    // Inserted in batches, each slot fetched before it is written.
    constexpr int kBatch = 16;
    std::array<std::uint64_t, kBatch> hashes{};
    std::array<std::uint32_t, kBatch> files{};
    const auto insert = [&](int count) {
        for (int k = 0; k < count; ++k)
            __builtin_prefetch(&cells[hashes[size_t(k)] & mask], 1);
        for (int k = 0; k < count; ++k) {
            size_t at = hashes[size_t(k)] & mask;
            while (cells[at] != kEmpty)
                at = (at + 1) & mask;
            cells[at] = (hashes[size_t(k)] & kTagMask) | files[size_t(k)];
        }
    };
    // The listing's order is not the store's: each name is asked for a few
    // files ahead, so that its wait overlaps others'.
    constexpr qsizetype kAhead = 16;
    for (qsizetype i = 0; store && i < std::min(kAhead, total); ++i)
        store->prefetch(idOf(static_cast<std::uint32_t>(i)));
    int batched = 0;
    for (qsizetype i = 0; i < total; ++i) {
        const auto file = static_cast<std::uint32_t>(i);
        if (store && i + kAhead < total)
            store->prefetch(idOf(static_cast<std::uint32_t>(i + kAhead)));
        const QByteArrayView name = nameOf(file);
        const StemOf s = stemOf(name);
        if (s.kind == MemberKind::None)
            continue;
        hashes[size_t(batched)] = stemHash(name.first(s.stem));
        files[size_t(batched)] = file;
        if (++batched == kBatch) {
            insert(batched);
            batched = 0;
        }
    }
    insert(batched);

    // Files of one stem share a slot's tag and its run of full cells. The
    // walk starts after an empty slot, so that no run is entered halfway.
    std::vector<bool> done(static_cast<size_t>(total), false);
    std::vector<bool> alone(static_cast<size_t>(total), false); // possible companions of none
    std::vector<std::uint32_t> alike;
    std::vector<Found> found;
    size_t start = 0;
    while (cells[start] != kEmpty)
        ++start;
    for (size_t step = 1; step <= capacity; ++step) {
        const size_t at = (start + step) & mask;
        // Files of one stem mostly sit side by side: their names are asked for ahead.
        if (store) {
            const std::uint64_t ahead = cells[(at + kAhead) & mask];
            const std::uint64_t after = cells[(at + kAhead + 1) & mask];
            if (ahead != kEmpty && after != kEmpty && (ahead & kTagMask) == (after & kTagMask)) {
                store->prefetch(idOf(static_cast<std::uint32_t>(ahead & ~kTagMask)));
                store->prefetch(idOf(static_cast<std::uint32_t>(after & ~kTagMask)));
            }
        }
        const std::uint64_t slot = cells[at];
        if (slot == kEmpty)
            continue;
        const auto file = static_cast<std::uint32_t>(slot & ~kTagMask);
        if (done[file])
            continue;
        alike.clear();
        for (size_t next = (at + 1) & mask; cells[next] != kEmpty; next = (next + 1) & mask)
            if ((cells[next] & kTagMask) == (slot & kTagMask) &&
                !done[static_cast<std::uint32_t>(cells[next] & ~kTagMask)])
                alike.push_back(static_cast<std::uint32_t>(cells[next] & ~kTagMask));
        done[file] = true;
        if (alike.empty()) { // the common case: a file alone
            if (file >= inRun)
                alone[file] = true;
            continue;
        }
        // Those of the same stem, in the listing's order.
        const QByteArrayView name = nameOf(file);
        const StemOf own = stemOf(name);
        found.clear();
        found.push_back({file, own.kind, own.stem, own.innerExt});
        for (const std::uint32_t other : alike) {
            const QByteArrayView otherName = nameOf(other);
            const StemOf s = stemOf(otherName);
            if (otherName.first(s.stem) != name.first(own.stem))
                continue;
            done[other] = true;
            found.push_back({other, s.kind, s.stem, s.innerExt});
        }
        if (found.size() == 1) {
            if (file >= inRun)
                alone[file] = true;
            continue;
        }
        std::sort(found.begin(), found.end(),
                  [](const Found &a, const Found &b) { return a.file < b.file; });
        decide(found, inRun, nameOf, idOf);
    }
    cells = {};
    done = {};
    for (qsizetype i = inRun; i < total; ++i)
        if (alone[static_cast<size_t>(i)])
            m_outside.push_back(idOf(static_cast<std::uint32_t>(i)));
    std::vector<std::uint32_t> rows;
    rows.reserve(static_cast<size_t>(inRun));
    for (qsizetype i = 0; i < inRun; ++i)
        if (!m_absorbed[static_cast<size_t>(i)])
            rows.push_back(static_cast<std::uint32_t>(i));
    m_absorbed = {};
    if (!m_pairs.empty()) {
        m_start.assign(static_cast<size_t>(inRun) + 1, 0);
        for (const auto &pair : m_pairs)
            ++m_start[pair.first + 1];
        for (size_t i = 1; i < m_start.size(); ++i)
            m_start[i] += m_start[i - 1];
        m_members.resize(m_pairs.size());
        std::vector<std::uint32_t> at(m_start.begin(), m_start.end() - 1);
        for (const auto &pair : m_pairs)
            m_members[at[pair.first]++] = pair.second;
    }
    m_pairs = {};
    return rows;
}

void CompanionGroups::decide(const std::vector<Found> &found, qsizetype inRun,
                             const std::function<QByteArrayView(std::uint32_t)> &nameOf,
                             const std::function<platform::NameStore::Id(std::uint32_t)> &idOf) {
    const size_t n = found.size();
    const auto tail = [&](size_t j) { return nameOf(found[j].file).sliced(found[j].stem); };
    const auto inRunAt = [&](size_t j) { return found[j].file < inRun; };
    const auto leaveOthers = [&](const std::vector<bool> &attached) {
        for (size_t j = 0; j < n; ++j)
            if (!attached[j] && !inRunAt(j))
                m_outside.push_back(idOf(found[j].file));
    };
    std::vector<bool> attached(n, false);
    // Two files whose new names would be one (IMG.JPG and IMG.jpg): which
    // goes with which cannot be told, so none goes with another.
    for (size_t a = 0; a < n; ++a)
        for (size_t b = a + 1; b < n; ++b)
            if (sameIgnoringAsciiCase(tail(a), tail(b))) {
                leaveOthers(attached);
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
    std::vector<size_t> core;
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
        m_pairs.push_back({found[owner].file, {idOf(found[j].file), found[j].file}});
        attached[j] = attached[owner] = true;
        if (inRunAt(j))
            m_absorbed[found[j].file] = true;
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
        const QByteArrayView name = nameOf(found[j].file);
        const QByteArrayView ext =
            name.sliced(found[j].innerExt, name.lastIndexOf('.') - found[j].innerExt);
        for (size_t m = 0; m < n; ++m) {
            if (!isMedia(found[m].kind) ||
                !sameIgnoringAsciiCase(platform::extensionOf(nameOf(found[m].file)), ext))
                continue;
            if (rep < n && std::find(core.begin(), core.end(), m) != core.end())
                join(rep, j);
            else if (inRunAt(m))
                join(m, j);
            break;
        }
    }
    leaveOthers(attached);
}
