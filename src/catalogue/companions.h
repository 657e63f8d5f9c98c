#pragma once

#include "platform/file_list.h"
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
// letter case included; extensions match in any case. A sidecar that goes
// with nothing so joins the one photo whose stem is its own but for letter
// case and Unicode form (p1010001.xmp, Café.xmp written decomposed), where
// no other file makes that doubtful.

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

// Has the list keep the possible companions of its files apart, and find
// their groups as the folder is read (companionFinder()).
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
    bool isEmpty() const { return m_members.empty(); }
    // The companions of the run's file `file`, best half of a pair first,
    // then the sidecars.
    std::span<const Companion> of(std::uint32_t file) const {
        if (file >= m_counts.size())
            return {};
        return {m_members.data() + m_first[file], m_counts[file]};
    }
    qsizetype count() const { return static_cast<qsizetype>(m_members.size()); }
    // The possible companions that go with no file of the run: their names
    // are not the run's to take.
    const NameIds &outside() const { return m_outside; }
    void clear();

private:
    friend class CompanionFinder;
    // By run file: where its companions start in m_members, and how many
    // (a few kinds of sidecar, one a media type, and the pair's other half).
    FileIndexes m_first;
    std::vector<std::uint8_t, platform::LargeAllocator<std::uint8_t>> m_counts;
    std::vector<Companion, platform::LargeAllocator<Companion>> m_members;
    NameIds m_outside;
};

// A number for a stem, the same for every file of one stem.
using StemHash = std::uint64_t (*)(QByteArrayView stem);
std::uint64_t stemHash(QByteArrayView stem);

// Finds the groups while the folder is read: each file's stem goes into a
// hash table while its name is at hand, files of one stem are linked as
// they come, and once the folder is read only the stems of two files or
// more are decided, from what was kept of each file (its extensions'
// codes), with no name read again. No object per file.
class CompanionFinder : public platform::ListingWatcher {
public:
    explicit CompanionFinder(StemHash hash = stemHash) : m_hash(hash) {}
    void begin(size_t expected) override;
    void seen(std::span<const Seen> files, const platform::NameStore &names) override;
    void listed() override;
    // Once the listed files are in order (arrivals: by listed file, the
    // number it was told by): the listed files that stand for a group or
    // for themselves, in their order, and the groups in `groups`. Once a
    // listing: what was found is given away.
    FileIndexes place(std::span<const std::uint32_t> arrivals, CompanionGroups &groups);

private:
    template <class T> using Column = std::vector<T, platform::LargeAllocator<T>>;
    static constexpr std::uint32_t kNone = ~std::uint32_t(0);
    void insert(std::uint32_t slot, std::uint64_t hash, QByteArrayView stem);
    void grow();
    void forget(); // what was found, memory and all
    // Decides the stems headed by sets[from, to), its (owner, member) pairs into `pairs`.
    void decide(size_t from, size_t to, Column<std::pair<std::uint32_t, std::uint32_t>> &pairs);
    // The lone sidecars whose stem only differs in case or form: joined, at
    // the end of their photo's companions.
    void pairFolded();

    const StemHash m_hash;
    const platform::NameStore *m_names = nullptr;
    // What deciding a stem needs of a file, in one place: by listed file as
    // told (every one), and by file kept apart (its number | kApart).
    struct Slot {
        platform::NameStore::Id id;
        std::uint32_t next; // the next slot of its stem; once placed, the file's index
        std::uint8_t stem;  // bytes of its stem
        std::uint8_t ext;   // its extension's code; 0: no part to play
        std::uint8_t inner; // STEM.EXT.xmp: EXT's code; else 0
        std::uint8_t marks;
    };
    Slot &slot(std::uint32_t at) { return at & kApart ? m_apart[at & ~kApart] : m_run[at]; }
    Column<Slot> m_run, m_apart;
    Column<std::uint64_t> m_cells; // a stem's hash tag and first slot
    size_t m_taken = 0;
    int m_bits = 0;
    Column<std::uint32_t> m_sets; // the first slots of stems of two files or more
    Column<std::pair<std::uint32_t, std::uint32_t>> m_pairs, m_latePairs; // (owner, member)
    NameIds m_outside;
};
// The finder keepCompanions() gave the list; none otherwise.
CompanionFinder *companionFinder(const platform::FileList &list);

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
