#pragma once

#include "platform/huge_pages.h"
#include "platform/name_store.h"

#include <QByteArrayView>
#include <QList>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// The files that go with a photo under the same number: the other half of a
// pair (a raw file beside its JPEG or HEIC, a Live Photo's video beside its
// photo) and the sidecars editors and cameras write beside it (STEM.xmp,
// STEM.EXT.xmp, STEM.aae, STEM.thm). A group's files share a stem exactly,
// letter case included; extensions match in any case.

// What part a file may play in a group, by its extension.
enum class MemberKind : std::uint8_t {
    Raw,
    Photo, // JPEG or HEIF: the half a raw file or a Live Photo's video pairs with
    Video, // MOV or MP4
    OtherMedia,
    Sidecar, // .xmp, .aae, .thm
    None,
};
MemberKind memberKind(QByteArrayView extension);

// Extension keys of every file that may be a companion: photos, videos and sidecars.
const QList<QByteArray> &companionTypes();

struct Companion {
    platform::NameStore::Id name = 0;
    std::uint32_t file = 0; // the listing's index of the file (its facts, its date)
};

// The groups of one listing. Files 0 to inRun - 1 are those of the chosen
// type (listed in order), the others the folder's possible companions.
class CompanionGroups {
public:
    // nameOf(i) and idOf(i) give file i's name and its id. Returns the files
    // of the run that stand for a group or for themselves, in their order:
    // a file of the run that goes with another (a JPEG beside its raw file,
    // both of the run) is not one. One pass over the names through a hash
    // index of their stems: no object per file. Where the names are those
    // of `store` (nameOf(i) is store->view(idOf(i))), they are fetched ahead.
    std::vector<std::uint32_t>
    build(qsizetype inRun, qsizetype total,
          const std::function<QByteArrayView(std::uint32_t)> &nameOf,
          const std::function<platform::NameStore::Id(std::uint32_t)> &idOf,
          const platform::NameStore *store = nullptr);

    bool isEmpty() const { return m_members.empty(); }
    // The companions of the run's file `file`, best half of a pair first,
    // then the sidecars.
    std::span<const Companion> of(std::uint32_t file) const {
        if (m_start.empty() || file + 1 >= m_start.size())
            return {};
        return {m_members.data() + m_start[file], m_members.data() + m_start[file + 1]};
    }
    qsizetype count() const { return static_cast<qsizetype>(m_members.size()); }
    // The possible companions that go with no file of the run: their names
    // are not the run's to take.
    const std::vector<platform::NameStore::Id> &outside() const { return m_outside; }
    void clear();

private:
    struct Found {
        std::uint32_t file;
        MemberKind kind;
        qsizetype stem;     // bytes of the stem
        qsizetype innerExt; // STEM.EXT.xmp: where EXT starts; 0 for other forms
    };
    // Decides one stem's files, `found` (none of kind None).
    void decide(const std::vector<Found> &found, qsizetype inRun,
                const std::function<QByteArrayView(std::uint32_t)> &nameOf,
                const std::function<platform::NameStore::Id(std::uint32_t)> &idOf);

    std::vector<std::uint32_t> m_start; // by run file, into m_members; one more
    std::vector<Companion, platform::LargeAllocator<Companion>> m_members;
    std::vector<platform::NameStore::Id> m_outside;
    // Built as the stems are decided: (representative, member).
    std::vector<std::pair<std::uint32_t, Companion>> m_pairs;
    std::vector<bool> m_absorbed;
};

// A file's stem and, for STEM.EXT.xmp, where EXT starts (0 otherwise).
struct StemOf {
    qsizetype stem = 0;
    qsizetype innerExt = 0;
    MemberKind kind = MemberKind::None;
};
StemOf stemOf(QByteArrayView name);
