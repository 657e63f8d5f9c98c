#pragma once

#include "rename/rename_plan.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

// Where the files of a journal's run are, and whether a folder is the run's.
// A file is the run's own by its inode and birth time where the file system
// keeps them for good, and by its size and modification time where it does
// not (FUSE, FAT, exFAT, network shares: numbered anew at each mount): never
// by a weaker match than its folder allows.

// How a journal's files are known in a folder.
enum class MatchBy : std::uint8_t {
    Inode,   // inode and birth time, as listed
    Content, // size and modification time
};

// Where each file of a journal's run is now, under any of the run's names.
struct Whereabouts {
    enum class Place : std::uint8_t { OldName, NewName, Temporary, Elsewhere, Missing };
    std::vector<Place> places;
    // The name of a file found neither under its old nor its new name, in
    // step order.
    std::vector<std::pair<qsizetype, QByteArray>> otherNames;
    // Names a file has besides the one its place says (a second name the
    // link fallback made and a cut-short run never took away), in step order.
    std::vector<std::pair<qsizetype, QByteArray>> secondNames;

    qsizetype count(Place place) const;
    QByteArray otherName(qsizetype step) const;
    // Files with more than one of the run's names.
    qsizetype doubled() const;
};

// Where each file of the plan is in the folder open as dirFd, found by its
// inode (and birth time, where recorded) under any name in the folder; or by
// its size and modification time under the run's own names (its old and new
// names and its temporary names), where two files of the run that cannot
// be told apart are found nowhere.
Whereabouts locate(int dirFd, const RenamePlan &plan, QByteArrayView tempPrefix,
                   MatchBy by = MatchBy::Inode);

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
};

// The folder at `path` is the run's when it is the one recorded (device,
// inode and birth time) and its files are there as recorded: by inode where
// the numbers last, or within the mount the run was made on; else by size and
// modification time. Numbered anew or found elsewhere, it is the run's when
// every file of the run is there, under one of the run's names, with the
// size and modification time recorded; or every one but a file lost whole
// (under none of its names, as a card that died in the middle of its rename
// leaves it). Another folder that merely got the recorded inode number is
// never the run's.
RunFolder runFolderAt(const RenamePlan &plan, const QString &path, QByteArrayView tempPrefix);

// The plan as it stands in that folder (a Remounted or Moved one): its
// path and identity, and each file known by what it is now (its inode and
// birth time there); a file lost in a folder numbered anew by no number.
RenamePlan plannedIn(const RenamePlan &plan, const RunFolder &folder, const Whereabouts &where,
                     int dirFd);
