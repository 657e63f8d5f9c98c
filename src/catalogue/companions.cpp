#include "catalogue/companions.h"

#include "folders/photo_types.h"
#include "platform/native_names.h"
#include "rename/rename_plan.h"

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
    std::memcpy(&value, key, std::strlen(key));
    return value;
}

struct KindTable {
    std::vector<std::pair<std::uint64_t, MemberKind>> keys;
    KindTable() {
        for (const char *raw : {"dng", "cr2", "cr3", "crw", "nef", "nrw", "arw", "sr2", "orf",
                                "rw2", "raf", "pef", "srw", "x3f"})
            keys.emplace_back(packed(raw), MemberKind::Raw);
        for (const char *photo : {"jpg", "jpeg", "heic", "heif"})
            keys.emplace_back(packed(photo), MemberKind::Photo);
        for (const char *video : {"mov", "mp4"})
            keys.emplace_back(packed(video), MemberKind::Video);
        for (const char *sidecar : {"xmp", "aae", "thm"})
            keys.emplace_back(packed(sidecar), MemberKind::Sidecar);
        for (const QByteArray &type : photoAndVideoTypes())
            if (std::none_of(keys.begin(), keys.end(),
                             [&](const auto &k) { return k.first == packed(type.constData()); }))
                keys.emplace_back(packed(type.constData()), MemberKind::OtherMedia);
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
    if (key == 0)
        return MemberKind::None;
    for (const auto &[k, kind] : table.keys)
        if (k == key)
            return kind;
    return MemberKind::None;
}

const QList<QByteArray> &companionTypes() {
    static const QList<QByteArray> types =
        photoAndVideoTypes() + QList<QByteArray>{"xmp", "aae", "thm"};
    return types;
}

namespace {
// The last '.' of a short name, found without Qt's general search, which
// costs more than the rest of grouping a name.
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

void CompanionGroups::clear() {
    m_start.clear();
    m_members.clear();
    m_outside.clear();
    m_pairs.clear();
    m_absorbed.clear();
}

std::vector<std::uint32_t>
CompanionGroups::build(qsizetype inRun, qsizetype total,
                       const std::function<QByteArrayView(std::uint32_t)> &nameOf,
                       const std::function<platform::NameStore::Id(std::uint32_t)> &idOf) {
    clear();
    m_absorbed.assign(static_cast<size_t>(inRun), false);
    // Only files that may play a part are indexed, by their stems: no chain
    // of a thousand names without a type of photo.
    std::vector<std::uint32_t> candidates;
    std::vector<Found> found;
    candidates.reserve(static_cast<size_t>(total));
    std::vector<std::uint16_t> stems; // each candidate's stem length, found once
    stems.reserve(static_cast<size_t>(total));
    for (qsizetype i = 0; i < total; ++i) {
        const auto file = static_cast<std::uint32_t>(i);
        const StemOf s = stemOf(nameOf(file));
        if (s.kind != MemberKind::None) {
            candidates.push_back(file);
            stems.push_back(static_cast<std::uint16_t>(s.stem));
        }
    }
    const auto stemAt = [&](qsizetype c) {
        return nameOf(candidates[static_cast<size_t>(c)]).first(stems[static_cast<size_t>(c)]);
    };
    NameIndex byStem;
    byStem.build(static_cast<qsizetype>(candidates.size()), stemAt);
    std::vector<bool> done(candidates.size());
    for (size_t c = 0; c < candidates.size(); ++c) {
        if (done[c])
            continue;
        found.clear();
        byStem.forEach(stemAt(static_cast<qsizetype>(c)), stemAt, [&](qsizetype d) {
            done[static_cast<size_t>(d)] = true;
            const std::uint32_t file = candidates[static_cast<size_t>(d)];
            const StemOf s = stemOf(nameOf(file));
            found.push_back({file, s.kind, s.stem, s.innerExt});
        });
        if (found.size() == 1) { // the common case: a file alone
            if (found.front().file >= inRun)
                m_outside.push_back(idOf(found.front().file));
            continue;
        }
        decide(found, inRun, nameOf, idOf);
    }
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
