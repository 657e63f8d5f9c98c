#pragma once

#include "platform/huge_pages.h"
#include "platform/name_store.h"

#include <QByteArrayView>

#include <cstdint>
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

// A number for a name's stem, the same for every file of one stem; 0 for a
// name that plays no part in a group.
std::uint64_t stemKey(QByteArrayView name);

namespace platform {
class FileList;
}
// Has the list keep the possible companions of its files apart, with their
// stems' keys worked out as the folder is read.
void keepCompanions(platform::FileList &list);

// Indexes of files, on memory a listing gives back for the next one.
using FileIndexes = std::vector<std::uint32_t, platform::LargeAllocator<std::uint32_t>>;
using NameIds =
    std::vector<platform::NameStore::Id, platform::LargeAllocator<platform::NameStore::Id>>;

struct Companion {
    platform::NameStore::Id name = 0;
    std::uint32_t file = 0; // the listing's index of the file (its facts, its date)
};

// The groups of one listing. Files 0 to inRun - 1 are those of the chosen
// type (listed in order), the others the folder's possible companions.
class CompanionGroups {
public:
    // File i is the name ids[i] of `store` (ids: those of the run's files,
    // then the others'), its stemKey() keys[i]. Returns the files
    // of the run that stand for a group or for themselves, in their order:
    // a file of the run that goes with another (a JPEG beside its raw file,
    // both of the run) is not one. One pass over the keys through a hash
    // index: no object per file, and a name is read only where another
    // file's key is alike.
    FileIndexes build(std::span<const platform::NameStore::Id> runIds,
                      std::span<const platform::NameStore::Id> otherIds,
                      std::span<const std::uint64_t> keys, const platform::NameStore &store);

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
    const NameIds &outside() const { return m_outside; }
    void clear();

private:
    struct Found {
        std::uint32_t file;
        QByteArrayView name;
        MemberKind kind;
        qsizetype stem;     // bytes of the stem
        qsizetype innerExt; // STEM.EXT.xmp: where EXT starts; 0 for other forms
    };
    struct Files; // the listing's ids, names and run size, as build() was given them
    // What the stems decided on one thread give: (representative, member)
    // pairs and the names that go with no file; and room kept from one
    // stem to the next.
    struct Joined {
        std::uint32_t owner; // the file of the run it goes with
        std::uint32_t file;
        platform::NameStore::Id name;
    };
    struct Decided {
        std::vector<Joined, platform::LargeAllocator<Joined>> pairs;
        NameIds outside;
        std::vector<char> attached;
        std::vector<size_t> core;
    };
    // Decides one stem's files, `found` (none of kind None).
    void decide(const std::vector<Found> &found, const Files &files, Decided &out);

    FileIndexes m_start; // by run file, into m_members; one more
    std::vector<Companion, platform::LargeAllocator<Companion>> m_members;
    NameIds m_outside;
};

// A file's stem and, for STEM.EXT.xmp, where EXT starts (0 otherwise).
struct StemOf {
    qsizetype stem = 0;
    qsizetype innerExt = 0;
    MemberKind kind = MemberKind::None;
};
StemOf stemOf(QByteArrayView name);
// What follows a file's stem (".CR2", ".CR2.xmp"): what a companion's new
// name keeps.
inline QByteArrayView stemTail(QByteArrayView name) {
    return name.sliced(stemOf(name).stem);
}
