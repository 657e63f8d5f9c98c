/*
 * Builds the folders of empty files that the benchmarks list, times nothing itself, and gives the
 * bare system-call loops and the memory gauge that the results are set against. The folder makers
 * hand a callback to one helper, which runs it only when no finished folder of that name exists,
 * so a name must carry whatever changes the contents, here the count. The floor loops read those
 * same folders without the catalogue's classes. The gauge relies on the kernel's per-process peak,
 * which it resets, so two gauges alive at once would disturb each other.
 */
#include "bench_folder.h"

#include "catalogue/companions.h"
#include "catalogue/file_table.h"
#include "folders/photo_types.h"
#include "platform/file_list.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

QString benchRoot() {
    const QString root =
        qEnvironmentVariable("TOVIMAR_BENCH_DIR", QStringLiteral("/tmp/tovimar-bench"));
    QDir().mkpath(root);
    return root;
}

// Matches the field at the start of a line, so it must be passed with its colon, as "VmHWM:".
// std::stoll skips the blanks after it and stops before the unit. A field that is not found gives
// 0.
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
    // The marker lies beside the folder, not in it, so that listings and their counts never meet
    // it.
    const QString marker = benchRoot() + QLatin1Char('/') + name + QStringLiteral(".done");
    if (!QFile::exists(marker)) {
        // No marker may also mean that an earlier run stopped halfway: its leftovers go first, or
        // they would add to the count.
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
    // Leaves out "." and "..", and with them every hidden name.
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
        // The length test comes first, since a name shorter than four characters would put the
        // pointer before its start. In a mixed folder two types of five pass, jpg and JPG: 4,000
        // of 10,000 files.
        if (n < 4 || ::strcasecmp(e->d_name + n - 4, ".jpg") != 0)
            continue;
        struct statx sx {};
        // Adds 1 only when statx succeeds, for == binds tighter than +=. The name is resolved
        // against the open directory, so no path is built for each file.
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
            // Numbers run down while files are made: with a count of 10 the first is IMG_10.jpg
            // and the last IMG_1.raw.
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
            // Each number is used once, so no two files share a stem and the sidecars here stand
            // without a photo.
            const QByteArray path = base + "/IMG_" + QByteArray::number(i) + "." + types[i % 8];
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0)
                ::close(fd);
        }
    });
}

QString companionFolder(std::int64_t count) {
    return keptFolder(QStringLiteral("companions-%1").arg(count), [count](const QString &folder) {
        const QByteArray base = QFile::encodeName(folder);
        static const char *alone[] = {"JPG", "HEIC", "mp4", "jpg"};
        static const std::vector<std::vector<const char *>> groups = {{"JPG", "CR2"},
                                                                      {"JPG", "CR2", "CR2.xmp"},
                                                                      {"HEIC", "MOV"},
                                                                      {"jpg", "dng", "xmp"},
                                                                      {"HEIC", "MOV", "AAE"}};
        std::int64_t made = 0;
        for (std::int64_t shot = 0; made < count; ++shot) {
            const QByteArray stem = base + "/IMG_" + QByteArray::number(shot) + ".";
            std::vector<const char *> types{alone[shot % 4]};
            // Every third shot swaps its single file for a group, and the groups take turns: shot
            // 3 gives 3 / 3 % 5 = 1, that is IMG_3.JPG, IMG_3.CR2 and IMG_3.CR2.xmp.
            if (shot % 3 == 0)
                types = groups[static_cast<size_t>(shot / 3 % 5)];
            // Testing the count here too cuts the last group short, so exactly `count` files are
            // made; fill_companions checks its rows and companions against that number.
            for (size_t t = 0; t < types.size() && made < count; ++t, ++made) {
                const QByteArray path = stem + types[t];
                const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd >= 0)
                    ::close(fd);
            }
        }
    });
}

QString treeFolder(std::int64_t count, std::vector<QByteArray> *folders) {
    std::vector<QByteArray> paths;
    for (int a = 0; a < 10; ++a)
        for (int b = 0; b < 10; ++b)
            for (int c = 0; c < 10; ++c)
                paths.push_back("a" + QByteArray::number(a) + "/b" + QByteArray::number(b) + "/c" +
                                QByteArray::number(c));
    const QString root = keptFolder(QStringLiteral("tree-%1").arg(count), [&](const QString &f) {
        const QByteArray base = QFile::encodeName(f);
        static const char *types[] = {"JPG", "CR2", "jpg", "xmp", "HEIC", "MOV", "dng", "AAE"};
        // Whole division over 1,000 folders: 1,000,000 files give 1,000 in each, while a remainder
        // is dropped, so the count should be a multiple of 1,000.
        const std::int64_t each = count / std::int64_t(paths.size());
        for (const QByteArray &path : paths) {
            QDir().mkpath(QFile::decodeName(base + "/" + path));
            for (std::int64_t i = 0; i < each; ++i) {
                // i / 2 gives two neighbouring files one stem: 0 and 1 become IMG_0.JPG and
                // IMG_0.CR2, 2 and 3 become IMG_1.jpg and IMG_1.xmp.
                const QByteArray file =
                    base + "/" + path + "/IMG_" + QByteArray::number(i / 2) + "." + types[i % 8];
                const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd >= 0)
                    ::close(fd);
            }
        }
    });
    // Filled outside the callback, because a kept tree skips the callback and the caller still
    // needs the paths: 1 + 10 + 100 + 1,000 = 1,111 of them.
    if (folders) {
        // Every folder the listing reads, the inner ones too.
        *folders = {QByteArray(".")};
        for (int a = 0; a < 10; ++a) {
            folders->push_back("a" + QByteArray::number(a));
            for (int b = 0; b < 10; ++b)
                folders->push_back("a" + QByteArray::number(a) + "/b" + QByteArray::number(b));
        }
        folders->insert(folders->end(), paths.begin(), paths.end());
    }
    return root;
}

void listTreePhotos(const QString &root, platform::FileList &list, FileTable &table) {
    // The folder, types, companions and subfolders are set before the refresh that uses them, and
    // the table is filled from its result. Both outcomes are dropped, so list_tree checks the
    // counts instead.
    list.setFolder(root);
    list.setTypes(photoAndVideoTypes());
    keepCompanions(list);
    list.setSubfolders(true);
    (void)list.refresh(nullptr, platform::FileList::Order::CharacterCode);
    (void)table.fill(list);
}

std::int64_t floorListTree(int rootFd, const std::vector<QByteArray> &folders, int threads) {
    std::atomic<size_t> next{0};
    std::atomic<std::int64_t> entries{0};
    const auto read = [&] {
        std::vector<char> buffer(32768);
        std::int64_t mine = 0;
        // fetch_add hands each index to one thread only, so a thread that finishes early simply
        // takes the next folder.
        for (size_t i; (i = next.fetch_add(1)) < folders.size();) {
            const int fd = ::openat(rootFd, folders[i].constData(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                continue;
            for (long got; (got = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size())) > 0;)
                for (long at = 0; at < got;) {
                    const auto *e = reinterpret_cast<const dirent64 *>(buffer.data() + at);
                    // Records vary in length, so d_reclen leads to the next one. Subfolders and
                    // dot entries are counted as well, which is why list_tree asks for at least n
                    // entries, not exactly n.
                    at += e->d_reclen;
                    ++mine;
                }
            ::close(fd);
        }
        entries += mine;
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread reads too; with one thread no other is started.
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(read);
    read();
    // The threads use this function's locals by reference, so they must end before the total is
    // read and the locals go.
    for (std::thread &t : pool)
        t.join();
    return entries.load();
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
    // Keeps the highest peak so far. A second pause in a row records nothing, as that stretch does
    // not count.
    if (!m_paused)
        m_peakKb = std::max(m_peakKb, statusKb("VmHWM:"));
    m_paused = true;
}

void PeakMemory::resume() {
    // Drops the peak reached during the pause. Call it only after pause(), which has saved the
    // earlier peak; memory still held now counts again.
    std::ofstream("/proc/self/clear_refs") << "5";
    m_paused = false;
}

void PeakMemory::report(benchmark::State &state, std::int64_t files) const {
    // While paused the kernel's figure belongs to the uncounted stretch, so only the saved peak is
    // used. For example, a start of 50,000 kB and a peak of 60,000 kB over 10,000 files give 1,024
    // bytes a file.
    const std::int64_t peakKb = m_paused ? m_peakKb : std::max(m_peakKb, statusKb("VmHWM:"));
    state.counters["peak_mb"] = static_cast<double>(peakKb) / 1024.0;
    if (files > 0)
        state.counters["bytes_per_file"] =
            static_cast<double>(peakKb - m_startKb) * 1024.0 / static_cast<double>(files);
}
