#include "folders/recent_paths.h"

#include "platform/file_system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {
constexpr qsizetype kMaxRecord = std::numeric_limits<quint16>::max();
constexpr qint64 kMaxFileBytes = 6 * (2 + kMaxRecord);
} // namespace

QByteArray encodeRecentFile(const RecentList &list) {
    QByteArray out;
    for (const QString &folder : list) {
        QByteArray text = platform::encodePath(folder);
        if (text.size() > kMaxRecord) // cannot be described by the length field
            text.clear();
        const auto n = static_cast<quint16>(text.size());
        out.append(static_cast<char>(n & 0xff));
        out.append(static_cast<char>(n >> 8));
        out.append(text);
    }
    return out;
}

RecentList decodeRecentFile(const QByteArray &bytes) {
    RecentList list;
    qsizetype at = 0;
    for (QString &slot : list) {
        if (bytes.size() - at < 2)
            break;
        const auto lo = static_cast<unsigned char>(bytes[at]);
        const auto hi = static_cast<unsigned char>(bytes[at + 1]);
        const qsizetype n = lo | (hi << 8);
        at += 2;
        if (bytes.size() - at < n)
            break;
        slot = platform::decodeName(bytes.mid(at, n));
        at += n;
    }
    return list;
}

std::optional<RecentList> readRecentFile(const QString &path) {
    if (!platform::fileExists(path))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return decodeRecentFile(file.read(kMaxFileBytes));
}

bool writeRecentFile(const QString &path, const RecentList &list) {
    // A whole new file takes the old one's name at once. It is not forced to
    // the disk: that can hold the window for a tenth of a second on a busy
    // disk, and a list lost to a power cut is only six folders to pick again.
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open())
        return false;
    const QByteArray bytes = encodeRecentFile(list);
    if (file.write(bytes) != bytes.size() || !file.flush())
        return false;
    if (::rename(QFile::encodeName(file.fileName()).constData(),
                 QFile::encodeName(path).constData()) != 0)
        return false;
    file.setAutoRemove(false); // it is the list now
    return true;
}

bool addRecentFolder(RecentList &list, const QString &folder) {
    if (std::find(list.begin(), list.end(), folder) != list.end())
        return false;
    std::move_backward(list.begin(), list.end() - 1, list.end());
    list.front() = folder;
    return true;
}

QString recentFilePath(const QString &programFolder) {
    return platform::joinPath(programFolder, QStringLiteral("aron.aval"));
}

QString userRecentFilePath() {
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (!QDir::isAbsolutePath(dataHome)) // unset, empty or relative: the standard's default
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return platform::joinPath(platform::joinPath(dataHome, QStringLiteral("tovimar")),
                              QStringLiteral("aron.aval"));
}

bool canWriteRecentFile(const QString &path) {
    // The same steps as writeRecentFile up to the point of no return.
    QSaveFile probe(path);
    if (!probe.open(QIODevice::WriteOnly))
        return false;
    probe.cancelWriting();
    return true;
}

bool isSystemProgramFolder(const QString &programFolder) {
    // A package's folders belong to the system, root's writes included.
    const QString folder = QFileInfo(programFolder).canonicalFilePath();
    return folder == QLatin1String(TOVIMAR_INSTALL_BINDIR) || folder == QLatin1String("/bin") ||
           folder.startsWith(QLatin1String("/usr/"));
}

QString recentFileFor(const QString &programFolder) {
    const QString beside = recentFilePath(programFolder);
    return !isSystemProgramFolder(programFolder) && canWriteRecentFile(beside)
               ? beside
               : userRecentFilePath();
}

bool writeRecentFileMakingFolder(const QString &path, const RecentList &list) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        // Private from the start, not made open and then closed.
        const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        if (!QDir().mkpath(QFileInfo(folder).absolutePath()))
            return false;
        if (!QDir().mkdir(folder, ownerOnly) && !QFileInfo(folder).isDir())
            return false;
    }
    return writeRecentFile(path, list);
}
