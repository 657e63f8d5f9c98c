#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTest>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

// Small helpers for tests that work in a temporary folder.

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
