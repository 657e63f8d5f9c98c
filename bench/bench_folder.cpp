#include "bench_folder.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString benchRoot() {
    const QString root =
        qEnvironmentVariable("TOVIMAR_BENCH_DIR", QStringLiteral("/tmp/tovimar-bench"));
    QDir().mkpath(root);
    return root;
}

std::int64_t statusKb(const char *field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stoll(line.substr(std::string(field).size()));
    return 0;
}

} // namespace

// The marker is written only after the last file.
QString keptFolder(const QString &name, const std::function<void(const QString &)> &make) {
    const QString folder = benchRoot() + QLatin1Char('/') + name;
    const QString marker = benchRoot() + QLatin1Char('/') + name + QStringLiteral(".done");
    if (!QFile::exists(marker)) {
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        make(folder);
        QFile(marker).open(QIODevice::WriteOnly);
    }
    return folder;
}

void makeNumberedFiles(const QString &folder, std::int64_t count, const char *prefix,
                       const char *ext) {
    const QByteArray base = QFile::encodeName(folder);
    for (std::int64_t i = 0; i < count; ++i) {
        const QByteArray path = base + "/" + prefix + QByteArray::number(i) + "." + ext;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0)
            ::close(fd);
    }
}

std::int64_t floorList(const QString &folder) {
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    std::int64_t names = 0;
    while (const dirent *e = ::readdir(dir))
        names += e->d_name[0] != '.';
    ::closedir(dir);
    return names;
}

std::int64_t floorStat(const QString &folder) {
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    std::int64_t stated = 0;
    while (const dirent *e = ::readdir(dir)) {
        const size_t n = std::strlen(e->d_name);
        if (n < 4 || ::strcasecmp(e->d_name + n - 4, ".jpg") != 0)
            continue;
        struct statx sx {};
        stated += ::statx(::dirfd(dir), e->d_name, AT_STATX_SYNC_AS_STAT,
                          STATX_BTIME | STATX_MTIME | STATX_SIZE | STATX_INO, &sx) == 0;
    }
    ::closedir(dir);
    return stated;
}

QString mixedFolder(std::int64_t count) {
    return keptFolder(QStringLiteral("mixed-%1").arg(count), [count](const QString &folder) {
        const QByteArray base = QFile::encodeName(folder);
        static const char *types[] = {"jpg", "JPG", "png", "txt", "raw"};
        for (std::int64_t i = 0; i < count; ++i) {
            const QByteArray path =
                base + "/IMG_" + QByteArray::number(count - i) + "." + types[i % 5];
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0)
                ::close(fd);
        }
    });
}

QString tripFolder(std::int64_t count) {
    return keptFolder(QStringLiteral("trip-%1").arg(count), [count](const QString &folder) {
        const QByteArray base = QFile::encodeName(folder);
        static const char *types[] = {"JPG", "CR2", "jpg", "xmp", "HEIC", "MOV", "dng", "AAE"};
        for (std::int64_t i = 0; i < count; ++i) {
            const QByteArray path = base + "/IMG_" + QByteArray::number(i) + "." + types[i % 8];
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0)
                ::close(fd);
        }
    });
}

QString companionTripFolder(std::int64_t count) {
    return keptFolder(QStringLiteral("trip-groups-%1").arg(count), [count](const QString &folder) {
        const QByteArray base = QFile::encodeName(folder);
        static const std::vector<std::vector<const char *>> groups = {
            {"JPG", "CR2", "CR2.xmp"}, {"HEIC", "MOV"}, {"jpg", "xmp"}};
        static const char *alone[] = {"JPG", "jpg", "HEIC", "dng", "MOV", "mp4", "CR2"};
        std::int64_t made = 0;
        for (std::int64_t photo = 0; made < count; ++photo) {
            const QByteArray stem = base + "/IMG_" + QByteArray::number(photo) + ".";
            const std::vector<const char *> one{alone[photo % 7]};
            for (const char *ext : photo % 3 == 0 ? groups[size_t(photo / 3 % 3)] : one) {
                if (made++ == count)
                    break;
                const int fd = ::open((stem + ext).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd >= 0)
                    ::close(fd);
            }
        }
    });
}

QString jpgFolder(std::int64_t count) {
    return keptFolder(QStringLiteral("jpg-%1").arg(count), [count](const QString &folder) {
        makeNumberedFiles(folder, count, "IMG_", "jpg");
    });
}

PeakMemory::PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5"; // resets VmHWM to the present
    m_startKb = statusKb("VmRSS:");
}

void PeakMemory::pause() {
    if (!m_paused)
        m_peakKb = std::max(m_peakKb, statusKb("VmHWM:"));
    m_paused = true;
}

void PeakMemory::resume() {
    std::ofstream("/proc/self/clear_refs") << "5";
    m_paused = false;
}

void PeakMemory::report(benchmark::State &state, std::int64_t files) const {
    const std::int64_t peakKb = m_paused ? m_peakKb : std::max(m_peakKb, statusKb("VmHWM:"));
    state.counters["peak_mb"] = static_cast<double>(peakKb) / 1024.0;
    if (files > 0)
        state.counters["bytes_per_file"] =
            static_cast<double>(peakKb - m_startKb) * 1024.0 / static_cast<double>(files);
}
