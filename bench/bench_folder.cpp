#include "bench_folder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {
std::map<std::int64_t, std::unique_ptr<QTemporaryDir>> &folders() {
    static std::map<std::int64_t, std::unique_ptr<QTemporaryDir>> made;
    return made;
}
} // namespace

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

const QString &benchFolder(std::int64_t count) {
    auto &made = folders();
    auto it = made.find(count);
    if (it == made.end()) {
        auto dir = std::make_unique<QTemporaryDir>();
        const QByteArray base = QFile::encodeName(dir->path());
        static const char *types[] = {"jpg", "JPG", "png", "txt", "raw"};
        for (std::int64_t i = 0; i < count; ++i) {
            const QByteArray path =
                base + "/IMG_" + QByteArray::number(count - i) + "." + types[i % 5];
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0)
                ::close(fd);
        }
        it = made.emplace(count, std::move(dir)).first;
    }
    static QString path;
    path = it->second->path();
    return path;
}

void reportPeakMemory(benchmark::State &state) {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
