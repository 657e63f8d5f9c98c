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
