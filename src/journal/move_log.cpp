/*
 * Builds and reads back the temporary names of a run, and replays the run's move records to tell
 * which name each file is under. A record is packed into one 64-bit value and unpacked again, with
 * values that do not fit the layout refused. In the replay, a move stays pending until a later
 * record settles it, so records must be fed in the order they were written.
 */
#include "journal/move_log.h"

#include "platform/native_names.h"

#include <charconv>

namespace {

// A record's low 40 bits hold the step; the kinds follow in fields of four bits from bit 40 up.
constexpr std::uint64_t kStepBits = 40;
constexpr std::uint64_t kStepMask = (std::uint64_t(1) << kStepBits) - 1;

bool validKind(std::uint64_t k) {
    return k < std::uint64_t(kNameKinds);
}

} // namespace

// With old name "a/b/x", prefix "p" and step 12, Temporary gives "a/b/p12.tmp" and
// RestoreTemporary "a/b/pr12.tmp".
QByteArray nameOfKind(NameKind kind, qsizetype step, QByteArrayView oldName, QByteArrayView newName,
                      QByteArrayView prefix) {
    // A temporary name is in the file's own folder: its old name's.
    QByteArray tempPrefix = platform::folderOfName(oldName).toByteArray();
    tempPrefix.append(prefix);
    switch (kind) {
    case NameKind::Old:
        return oldName.toByteArray();
    case NameKind::New:
        return newName.toByteArray();
    case NameKind::Temporary:
        return tempPrefix + QByteArray::number(step) + ".tmp";
    case NameKind::SharedTemporary:
        return tempPrefix + "t.tmp";
    case NameKind::RestoreTemporary:
        return tempPrefix + 'r' + QByteArray::number(step) + ".tmp";
    case NameKind::RestoreSharedTemporary:
        return tempPrefix + "rt.tmp";
    }
    return {};
}

std::optional<TemporaryName> parseTemporary(QByteArrayView name, QByteArrayView tempPrefix) {
    name = platform::leafOfName(name); // a tree's, in its folder
    if (!name.startsWith(tempPrefix) || !name.endsWith(".tmp"))
        return std::nullopt;
    QByteArrayView rest = name.sliced(tempPrefix.size(), name.size() - tempPrefix.size() - 4);
    TemporaryName t;
    const bool restore = rest.startsWith('r');
    if (restore)
        rest = rest.sliced(1);
    if (rest == "t") {
        t.kind = restore ? NameKind::RestoreSharedTemporary : NameKind::SharedTemporary;
        return t;
    }
    // Numbers are written without leading zeros, so "07" is none of the run's names, while "0" is
    // step 0.
    if (rest.isEmpty() || (rest.size() > 1 && rest.front() == '0'))
        return std::nullopt;
    qsizetype step = -1;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), step);
    if (error != std::errc() || end != rest.data() + rest.size() || step < 0)
        return std::nullopt;
    t.kind = restore ? NameKind::RestoreTemporary : NameKind::Temporary;
    t.step = step;
    return t;
}

// Zero is NameKind::Old with no second name.
void MoveLog::start(qsizetype steps) {
    m_places.assign(size_t(steps), 0);
    m_pending.reset();
}

// Overwrites the whole byte, so a second name noted earlier for that step is dropped with the
// move.
void MoveLog::confirmPending() {
    // Anything recorded after a move says the process went past it: made.
    if (m_pending && m_pending->step < steps())
        m_places[size_t(m_pending->step)] = std::uint8_t(m_pending->to);
    m_pending.reset();
}

// A step out of range still confirms the move before it, but leaves nothing pending itself.
void MoveLog::moving(const Move &move) {
    confirmPending();
    if (move.step >= 0 && move.step < steps())
        m_pending = move;
}

// For a failed move the pending one must be dropped, not confirmed, or its file would count as
// moved. A record about another step confirms it instead.
void MoveLog::placed(qsizetype step, const Place &place) {
    if (m_pending && m_pending->step == step)
        m_pending.reset(); // what became of it, said
    else
        confirmPending();
    settle(step, place);
}

// Unlike placed(), leaves another step's pending move unsure: finding one file says nothing about
// that move.
void MoveLog::settle(qsizetype step, const Place &place) {
    if (step < 0 || step >= steps())
        return;
    if (m_pending && m_pending->step == step)
        m_pending.reset();
    // At New with Old as second name gives 1 | (0 + 1) << 4 = 0x11; the plus one tells a second
    // name Old from none.
    m_places[size_t(step)] = std::uint8_t(std::uint8_t(place.at) |
                                          (place.also ? (std::uint8_t(*place.also) + 1) << 4 : 0));
}

MoveLog::Place MoveLog::place(qsizetype step) const {
    const std::uint8_t b = m_places[size_t(step)];
    Place p;
    p.at = NameKind(b & 0x0f);
    if (b >> 4)
        p.also = NameKind((b >> 4) - 1);
    return p;
}

std::uint64_t MoveLog::moveValue(const Move &move) {
    return (std::uint64_t(move.step) & kStepMask) | std::uint64_t(move.from) << 40 |
           std::uint64_t(move.to) << 44 | std::uint64_t(move.via) << 48;
}

std::uint64_t MoveLog::placeValue(qsizetype step, const Place &place) {
    // Bit 3 of the second field marks a second name as present, so Old is stored as 8 and none as
    // 0.
    return (std::uint64_t(step) & kStepMask) | std::uint64_t(place.at) << 40 |
           (place.also ? (std::uint64_t(*place.also) | 8) << 44 : 0);
}

std::optional<MoveLog::Move> MoveLog::moveOf(std::uint64_t value) {
    const std::uint64_t from = (value >> 40) & 15, to = (value >> 44) & 15,
                        via = (value >> 48) & 15;
    if (!validKind(from) || !validKind(to) || !validKind(via) || (value >> 52) != 0)
        return std::nullopt;
    return Move{qsizetype(value & kStepMask), NameKind(from), NameKind(to), NameKind(via)};
}

std::optional<std::pair<qsizetype, MoveLog::Place>> MoveLog::placeOf(std::uint64_t value) {
    const std::uint64_t at = (value >> 40) & 15, also = (value >> 44) & 15;
    // A second field of 1 to 7 lacks the mark and is refused, as is anything above bit 47.
    if (!validKind(at) || (also != 0 && (!(also & 8) || !validKind(also & 7))) ||
        (value >> 48) != 0)
        return std::nullopt;
    Place p;
    p.at = NameKind(at);
    if (also & 8)
        p.also = NameKind(also & 7);
    return std::pair{qsizetype(value & kStepMask), p};
}
