#pragma once

#include "journal/journal_format.h"
#include "platform/file_ops.h"
#include "platform/file_system.h"
#include "rename/rename_plan.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QStringList>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Small helpers for tests that work in a temporary folder.

// Where the fields of a journal's head lie (this version's format).
namespace journal_layout {
constexpr int kVersion = 16, kHeadLength = 20, kHeadCheck = 24, kRunId = 32, kFolderLength = 92,
              kFolder = 96;
}

// A journal's head made to check out again after a test changed it, as a
// journal written that way would.
inline void resealHead(QByteArray &bytes) {
    std::uint32_t version = 0, length = 0;
    std::memcpy(&version, bytes.constData() + journal_layout::kVersion, 4);
    std::memcpy(&length, bytes.constData() + journal_layout::kHeadLength, 4);
    const std::uint64_t check =
        journal::headCheck(version, length, QByteArrayView(bytes).sliced(32, length));
    std::memcpy(bytes.data() + journal_layout::kHeadCheck, &check, 8);
}

// A journal's bytes as a newer version of the program writes them.
inline void makeNewerVersion(QByteArray &bytes, std::uint32_t version = 99) {
    std::memcpy(bytes.data() + journal_layout::kVersion, &version, 4);
    resealHead(bytes);
}

// Makes a file of `size` bytes; the name is taken as native bytes, so a test
// can make names that are not valid UTF-8.
inline void makeFileNative(const QByteArray &path, qint64 size = 0) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY2(fd >= 0, path.constData());
    if (size > 0)
        QCOMPARE(::write(fd, QByteArray(size, 'x').constData(), size), ssize_t(size));
    ::close(fd);
}

inline void makeFile(const QString &folder, const QString &name, qint64 size = 0) {
    makeFileNative(QFile::encodeName(folder + QLatin1Char('/') + name), size);
}

inline void makeFiles(const QString &folder, const QStringList &names) {
    for (const QString &n : names)
        makeFile(folder, n);
}

// Removes the files of a folder by their bytes: QDir cannot remove names
// that are not valid UTF-8.
inline void removeNative(const QString &folder) {
    const QByteArray base = QFile::encodeName(folder);
    if (DIR *dir = ::opendir(base.constData())) {
        while (const dirent *e = ::readdir(dir))
            if (e->d_name[0] != '.')
                ::unlink((base + "/" + e->d_name).constData());
        ::closedir(dir);
    }
}

// The visible file names of a folder, sorted by character code.
inline QStringList filesIn(const QString &folder) {
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.sort(Qt::CaseSensitive);
    return names;
}

// Each file holds its own first name, so a test can tell which file ended
// where. Names are native bytes.
inline void makeMarked(const QString &folder, const QList<QByteArray> &names) {
    const QByteArray base = QFile::encodeName(folder);
    for (const QByteArray &n : names) {
        const int fd = ::open((base + "/" + n).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY2(fd >= 0, n.constData());
        QCOMPARE(::write(fd, n.constData(), size_t(n.size())), ssize_t(n.size()));
        ::close(fd);
    }
}
// For names held as text; a braced list of literals takes the bytes above.
template <class = void> void makeMarked(const QString &folder, const QStringList &names) {
    QList<QByteArray> native;
    for (const QString &n : names)
        native << QFile::encodeName(n);
    makeMarked(folder, native);
}

// Every name in the folder (hidden ones too) with what its file holds; with
// `below`, every file below it instead, by its path from it (prefix first),
// folders not entries of their own.
using Contents = QMap<QByteArray, QByteArray>;
inline Contents contents(const QString &folder, bool below = false, const QByteArray &prefix = {}) {
    Contents out;
    const QByteArray base = QFile::encodeName(folder);
    DIR *dir = ::opendir(base.constData());
    while (const dirent *e = dir ? ::readdir(dir) : nullptr) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        const QString path = QFile::decodeName(base + "/" + e->d_name);
        if (below && e->d_type == DT_DIR) {
            out.insert(contents(path, true, prefix + e->d_name + "/"));
            continue;
        }
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            out[prefix + e->d_name] = f.readAll();
    }
    if (dir)
        ::closedir(dir);
    return out;
}
inline Contents treeContents(const QString &folder) {
    return contents(folder, true);
}

// A plan of these (old, new) pairs in folder, with what a listing records of
// the folder and of each file (inode, birth time, size, modification time).
using Pairs = std::vector<std::pair<QByteArray, QByteArray>>;
inline RenamePlan planIn(const QString &folder, const Pairs &pairs) {
    RenamePlan plan;
    plan.folder = folder;
    const platform::FolderHandle dir(folder);
    plan.folderId = dir.id();
    plan.folderBirth = dir.birth();
    plan.folderMount = dir.mount();
    plan.traits = dir.traits();
    for (const auto &[from, to] : pairs) {
        FileMarks marks;
        if (const auto facts = platform::fileFacts(dir.fd(), from.constData())) {
            marks = {facts->inode, facts->birth, facts->size, facts->modifiedNs};
            if (facts->modifiedNs == platform::kNoContentMark)
                marks.size = platform::kNoContentMark;
        }
        plan.add(from, to, marks);
    }
    return plan;
}

// Gives the files these modification times, a second apart from `first`
// (seconds since 1970): files made in one go may share one otherwise.
inline void spreadTimes(const QString &folder, const QList<QByteArray> &names,
                        std::int64_t first = 1600000000) {
    const QByteArray base = QFile::encodeName(folder);
    for (qsizetype k = 0; k < names.size(); ++k) {
        const timespec times[2] = {{0, UTIME_OMIT}, {time_t(first + k), 250000000}};
        QCOMPARE(::utimensat(AT_FDCWD, (base + "/" + names[k]).constData(), times, 0), 0);
    }
}

// The folder as a card gives it back when taken out and put back: every
// entry copied into a new folder at the same path, with its modification
// time; the folder and every file get new inode numbers and birth times.
inline void remount(const QString &folder, const QString &at = {}) {
    const QString old = folder + QStringLiteral(".antes");
    const QString target = at.isEmpty() ? folder : at;
    QVERIFY(QDir().rename(folder, old));
    QVERIFY(QDir().mkpath(target));
    const QByteArray from = QFile::encodeName(old), to = QFile::encodeName(target);
    for (const QByteArray &name : contents(old).keys()) {
        struct stat st {};
        QCOMPARE(::stat((from + "/" + name).constData(), &st), 0);
        QFile in(QFile::decodeName(from + "/" + name));
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        const int fd = ::open((to + "/" + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
        const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
        QCOMPARE(::futimens(fd, times), 0);
        ::close(fd);
    }
    QVERIFY(QDir(old).removeRecursively());
}

// pattern's "%1" filled with first, first + 1, ... padded to width digits.
inline QStringList numbered(const char *pattern, int first, int count, int width = 4) {
    QStringList names;
    for (int i = first; i < first + count; ++i)
        names << QString::fromLatin1(pattern).arg(i, width, 10, QLatin1Char('0'));
    return names;
}
