#pragma once

#include "journal/move_log.h"
#include "rename/rename_plan.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Where the files of a journal's run are, and whether a folder is the run's.
// Where the file system keeps inode numbers and birth times for good (ext4,
// xfs, btrfs), a file is the run's own by them. Where it does not (FUSE, FAT,
// exFAT, network shares: numbered anew at each mount, and exfat-fuse gives a
// file killed in the middle of its rename a new number) no number is ever
// believed: a file is known by the run's names for it, read against the
// run's record of its moves, and by its size; its modification time is a
// hint only (fusefat stamps a renamed file with the time of the rename).

// What a journal tells of its run's files.
struct RunRecord {
    const RenamePlan *plan = nullptr;
    QByteArray tempPrefix;
    // Where the run recorded every move (MoveLog); null where it did not.
    const MoveLog *moves = nullptr;
    // Every record was written in this boot of the system: none was lost.
    bool sameBoot = false;
    // A renamed file keeps its modification time where it is now (local
    // file systems do; fusefat stamps the time of the rename): a file with
    // another time than recorded is another file, or one changed since.
    // Elsewhere the time is a hint only.
    bool timesHold = false;
    bool trustsMoves() const { return moves && sameBoot; }
};

// How a journal's files are known in a folder.
enum class MatchBy : std::uint8_t {
    Inode, // inode and birth time, where they last
    Names, // the names the record of moves gives each file, as the folder lists them
    Size,  // the run's names and each file's size: a folder mounted again or
           // moved, or moves recorded in another boot
};

// Where each file of a journal's run is now, under any of the run's names.
struct Whereabouts {
    enum class Place : std::uint8_t { OldName, NewName, Temporary, Elsewhere, Missing, Undecided };
    std::vector<Place> places;
    // The name of a file found neither under its old nor its new name, in
    // step order.
    std::vector<std::pair<qsizetype, QByteArray>> otherNames;
    // Names a file has besides the one its place says (a second name the
    // link fallback made and a cut-short run never took away), in step order.
    std::vector<std::pair<qsizetype, QByteArray>> secondNames;
    // Files that names and sizes cannot tell apart (Undecided), each with a
    // name it may be under, in step order: none of them is touched.
    std::vector<std::pair<qsizetype, QByteArray>> undecided;
    // Files found by their inode number under the name a locate was given as
    // its goal, their birth time not asked: whether each is the run's file
    // or a stranger that took its number is for the caller to ask, where it
    // counts them.
    std::vector<qsizetype> unverified;

    qsizetype count(Place place) const;
    QByteArray otherName(qsizetype step) const;
    // Files with more than one of the run's names.
    qsizetype doubled() const;
    // The name a file is under now; null where it is Missing or Undecided.
    QByteArray nameOf(const RenamePlan &plan, qsizetype step) const;
};

// Where each file of the journal's run is in the folder open as dirFd. By
// inode: under any name in the folder. By names: where the record of moves
// puts it, each name checked in one listing of the folder, no file read; a
// file not where the record says is looked for under its other names, by
// its size. By size: under any of its names, with its size, the record of
// moves where there is one saying which name it is expected under. Where
// two files of the run cannot be told apart, both are Undecided.
// By inode, a file found under the name `goal` gives (its old or its new
// one), where nothing will move it, is taken without its birth time asked
// (its inode number is no other file's; a stranger that took the number and
// the very name is left as it is either way) and listed as unverified.
Whereabouts locate(int dirFd, const RunRecord &record, MatchBy by,
                   std::optional<Whereabouts::Place> goal = std::nullopt);

// Fewer stats than this are asked on this thread: a thread costs more.
constexpr std::size_t kStatsWorthAThread = 2048;

// Whether every file of the run, or all but one, is under one of the run's
// names in the folder open as dirFd, by one listing of it: nothing read, no
// size asked. What a list of the journals says of a finished run's folder
// numbered anew; acting on it asks for more (runFolderAt).
bool runNamesThere(int dirFd, const RunRecord &record);

// Whether the folder at `path` is the one a journal's run was made in.
struct RunFolder {
    enum class Kind : std::uint8_t {
        Same,      // the folder recorded, where it was recorded
        Remounted, // at its path, numbered anew (a card taken out and put back)
        Moved,     // at another path: moved or renamed
        NotHere,   // not the run's folder, or none there (error)
    };
    Kind kind = Kind::NotHere;
    MatchBy by = MatchBy::Inode;
    bool opened = false; // else error is why the folder could not be opened
    int error = 0;
    // Where the folder is, and what it is now.
    QString path;
    platform::FolderId id;
    std::uint64_t birth = 0;
    std::uint64_t mount = 0;
    platform::FolderTraits traits;
    // Where its files were found, where that was needed to know the folder.
    std::optional<Whereabouts> where;
};

// The folder at `path` is the run's when it is the one recorded (device,
// inode and birth time) and its files are there as recorded: by inode where
// the numbers last; by the names the record of moves gives them within the
// mount and the boot the run was made in; else by their names and sizes.
// Numbered anew or found elsewhere, it is the run's when every file of the
// run is there, under one of the run's names, with the size recorded; or
// every one but a file lost whole (under none of its names, as a card that
// died in the middle of its rename leaves it). Another folder that merely
// got the recorded inode number is never the run's.
// `namesOnly`: where the files' sizes would be asked of a file system that
// does not keep numbers (a card numbered anew), only their names are looked
// for, in one listing: enough to say what a journal is about, never to act
// on it.
RunFolder runFolderAt(const RunRecord &record, const QString &path, bool namesOnly = false);

// The plan as it stands in that folder (a Remounted or Moved one): its
// path and identity, and each file known by what it is now (its inode and
// birth time there, where they last); a file lost in a folder numbered anew
// by no number.
RenamePlan plannedIn(const RenamePlan &plan, const RunFolder &folder, const Whereabouts &where,
                     int dirFd);

// Where a file found at `place` is, as a record of moves says it.
std::optional<NameKind> kindOf(const Whereabouts &where, qsizetype step, QByteArrayView tempPrefix);
