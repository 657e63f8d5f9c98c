#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

// The six most recently opened folders, newest first; the empty text marks a
// free position. On disk: six records of a 2-byte little-endian length and
// that many bytes of the path in the local 8-bit encoding, no header.
using RecentList = std::array<QString, 6>;

QByteArray encodeRecentFile(const RecentList &list);

// Reads records from the start of bytes, never past their end. A record that
// the bytes do not hold completely, and every one after it, stays empty;
// bytes after the sixth record are ignored.
RecentList decodeRecentFile(const QByteArray &bytes);

// Empty when there is no file at path or it cannot be opened.
std::optional<RecentList> readRecentFile(const QString &path);

// Replaces the file at path only by a complete new one, so a crash or a full
// disk midway leaves the old list intact.
[[nodiscard]] bool writeRecentFile(const QString &path, const RecentList &list);

// Puts folder at the head, dropping the oldest. False, and list unchanged,
// when folder is already remembered (compared exactly).
bool addRecentFolder(RecentList &list, const QString &folder);

// The program's folder + "/" (unless it ends in one) + "aron.aval".
QString recentFilePath(const QString &programFolder);

// The user's own copy, for a program whose folder does not take the file:
// $XDG_DATA_HOME/tovimar/aron.aval, with ~/.local/share standing in when the
// variable is unset or not an absolute path.
QString userRecentFilePath();

// True when the file at path can be replaced now. Tried for real, by
// starting a replacement beside it and abandoning it, so nothing on disk
// changes: permission bits alone do not tell (root writes through them).
bool canWriteRecentFile(const QString &path);

// An installed program's folder (/usr/bin...): never written, not even by root.
bool isSystemProgramFolder(const QString &programFolder);

// Where the list is read and written: beside the program where the file can
// be written there (a portable copy), else the user's copy, as always for an
// installed program.
QString recentFileFor(const QString &programFolder);

// writeRecentFile, first making the folder that holds the file (the last
// level readable by its owner only: it tells which folders the user opens).
[[nodiscard]] bool writeRecentFileMakingFolder(const QString &path, const RecentList &list);
