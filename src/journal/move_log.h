#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <vector>

// The names a file of a run can be under: its old and new names, and the
// temporary names of the run and of a restore of it.
enum class NameKind : std::uint8_t {
    Old,
    New,
    Temporary,              // "<prefix><step>.tmp"
    SharedTemporary,        // "<prefix>t.tmp": one file at a time
    RestoreTemporary,       // "<prefix>r<step>.tmp"
    RestoreSharedTemporary, // "<prefix>rt.tmp"
};
constexpr int kNameKinds = 6;

// The name of that kind for a step's file, old and new names given.
QByteArray nameOfKind(NameKind kind, qsizetype step, QByteArrayView oldName, QByteArrayView newName,
                      QByteArrayView tempPrefix);
// The kind and step a temporary name of the run's prefix tells; empty when
// it is none of the run's temporary names. A shared one tells no step (-1).
struct TemporaryName {
    NameKind kind = NameKind::Temporary;
    qsizetype step = -1;
};
std::optional<TemporaryName> parseTemporary(QByteArrayView name, QByteArrayView tempPrefix);

// Where each file of a run is, as the run's record of its moves tells it.
// Where inode numbers do not last (FUSE, FAT, exFAT, network shares), a
// file is known by the names the run gave it: every move is recorded
// before it is made, and a move that failed is followed by where its file
// stayed. Read in order, the records leave every file under one name for
// sure, but for the last move recorded when the process died, which may
// or may not have been made.
class MoveLog {
public:
    struct Place {
        NameKind at = NameKind::Old;
        // A second name the same file has (a link the run could not take
        // away again).
        std::optional<NameKind> also;
    };
    struct Move {
        qsizetype step = -1;
        NameKind from = NameKind::Old, to = NameKind::New, via = NameKind::Temporary;
    };

    // Every file under its old name.
    void start(qsizetype steps);
    qsizetype steps() const { return qsizetype(m_places.size()); }

    // Records, in the order they were written.
    void moving(const Move &move);
    void placed(qsizetype step, const Place &place);

    // Where step's file is for sure; for the unsure move's step, where it
    // was before that move.
    Place place(qsizetype step) const;
    // The last move recorded, when nothing after it said it was made or not.
    const std::optional<Move> &unsure() const { return m_pending; }
    // A step whose file was found elsewhere: from now on it is there.
    void settle(qsizetype step, const Place &place);

    // The records' values (see journal_format).
    static std::uint64_t moveValue(const Move &move);
    static std::uint64_t placeValue(qsizetype step, const Place &place);
    static std::optional<Move> moveOf(std::uint64_t value);
    static std::optional<std::pair<qsizetype, Place>> placeOf(std::uint64_t value);

private:
    void confirmPending();
    // One byte a step: its name's kind, and a second name's plus one (0: none).
    std::vector<std::uint8_t> m_places;
    std::optional<Move> m_pending;
};
