// Listing, extension scan, table fill and sorts on large folders, each beside
// its floor, timed in the same iteration: the bare readdir loop that any
// listing needs, and readdir plus statx of the files of the chosen type that
// any table of dates and sizes needs.
#include "bench_folder.h"

#include "catalogue/companions.h"
#include "catalogue/file_table.h"
#include "folders/extension_scan.h"
#include "folders/photo_types.h"
#include "platform/file_list.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

void report(benchmark::State &state, double work, double floor, std::int64_t items,
            const PeakMemory &memory) {
    const auto runs = static_cast<double>(state.iterations());
    state.counters["floor_ms"] = floor / runs * 1000;
    state.counters["ratio"] = work / floor;
    state.SetItemsProcessed(state.iterations() * items);
    memory.report(state, items);
}

// Choosing a folder: every file listed, in order, and its extensions found.
void scan(benchmark::State &state) {
    const QString folder = mixedFolder(state.range(0));
    const PeakMemory memory;
    double work = 0, floor = 0;
    std::int64_t listed = 0;
    for (auto _ : state) {
        auto start = BenchClock::now();
        benchmark::DoNotOptimize(floorList(folder));
        floor += secondsSince(start);

        start = BenchClock::now();
        platform::FileList list;
        list.setFolder(folder);
        (void)list.refresh();
        benchmark::DoNotOptimize(scanExtensions(list));
        const double elapsed = secondsSince(start);
        work += elapsed;
        listed = list.count();
        state.SetIterationTime(elapsed);
    }
    report(state, work, floor, listed, memory);
}

// Choosing a type: its files listed, with their dates and sizes.
void fill(benchmark::State &state) {
    const QString folder = mixedFolder(state.range(0));
    const PeakMemory memory;
    double work = 0, floor = 0;
    std::int64_t filled = 0;
    for (auto _ : state) {
        auto start = BenchClock::now();
        benchmark::DoNotOptimize(floorStat(folder));
        floor += secondsSince(start);

        start = BenchClock::now();
        platform::FileList list;
        list.setFolder(folder);
        list.setPattern("*.jpg");
        (void)list.refresh();
        FileTable table;
        (void)table.fill(list);
        table.sort(FileOrder::NameAscending);
        const double elapsed = secondsSince(start);
        work += elapsed;
        filled = table.size();
        state.SetIterationTime(elapsed);
    }
    report(state, work, floor, filled, memory);
}

// "Fotos y vídeos" on a trip where a third of the shots have companions:
// every photo and video listed in name order, the sidecars kept apart, and
// each file's companions found; beside readdir alone. group_ms is the share
// of FileTable::fill, where the groups found while listing are placed.
void fill_companions(benchmark::State &state) {
    const std::int64_t n = state.range(0);
    const QString folder = companionFolder(n);
    const PeakMemory memory;
    double work = 0, floor = 0, group = 0, first = -1;
    std::int64_t rows = 0, companions = 0;
    for (auto _ : state) {
        auto start = BenchClock::now();
        benchmark::DoNotOptimize(floorList(folder));
        floor += secondsSince(start);

        start = BenchClock::now();
        platform::FileList list;
        list.setFolder(folder);
        list.setTypes(photoAndVideoTypes());
        keepCompanions(list);
        (void)list.refresh(nullptr, platform::FileList::Order::CharacterCode);
        const auto filling = BenchClock::now();
        FileTable table;
        (void)table.fill(list);
        group += secondsSince(filling);
        const double elapsed = secondsSince(start);
        work += elapsed;
        if (first < 0)
            first = elapsed;
        rows = table.size();
        companions = table.companionCount();
        state.SetIterationTime(elapsed);
    }
    if (rows + companions != n || companions == 0)
        state.SkipWithError("not every file was listed");
    report(state, work, floor, n, memory);
    const auto runs = static_cast<double>(state.iterations());
    state.counters["first_ms"] = first * 1000;
    state.counters["group_ms"] = group / runs * 1000;
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["companions"] = static_cast<double>(companions);
}

// Choosing the photo entry of a card's tree: every folder read, the photos
// and their companions listed by path and grouped into rows; beside the
// bare reading of the same folders on as many threads.
void list_tree(benchmark::State &state) {
    const std::int64_t n = state.range(0);
    std::vector<QByteArray> folders;
    const QString root = treeFolder(n, &folders);
    const int rootFd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY);
    const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const PeakMemory memory;
    double work = 0, floor = 0, first = -1;
    std::int64_t rows = 0, companions = 0, read = 0;
    for (auto _ : state) {
        auto start = BenchClock::now();
        read = floorListTree(rootFd, folders, threads);
        floor += secondsSince(start);

        start = BenchClock::now();
        platform::FileList list;
        FileTable table;
        listTreePhotos(root, list, table);
        const double elapsed = secondsSince(start);
        work += elapsed;
        if (first < 0)
            first = elapsed;
        rows = table.size();
        companions = table.companionCount();
        state.SetIterationTime(elapsed);
    }
    ::close(rootFd);
    if (rows + companions != n || read < n)
        state.SkipWithError("not every file was listed");
    report(state, work, floor, n, memory);
    state.counters["first_ms"] = first * 1000;
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["threads"] = threads;
}

// Rows in a fixed shuffled order, restored before every sort.
const FileTable &shuffledTable(std::int64_t rows) {
    static std::map<std::int64_t, FileTable> made;
    auto it = made.find(rows);
    if (it == made.end()) {
        FileTable t;
        std::mt19937 random(42);
        for (std::int64_t i = 0; i < rows; ++i)
            t.add("IMG_" + QByteArray::number(random() % 10000000) + ".jpg",
                  static_cast<std::int64_t>(1600000000 + random() % 100000),
                  static_cast<std::int64_t>(random() % 5000000));
        it = made.emplace(rows, std::move(t)).first;
    }
    return it->second;
}

void sortBy(benchmark::State &state, FileOrder order) {
    const FileTable &table = shuffledTable(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(table.sortedRows(order));
    state.SetItemsProcessed(state.iterations() * table.size());
}

const bool registered = [] {
    for (const char *name : {"scan", "fill"})
        benchmark::RegisterBenchmark(name, std::string(name) == "scan" ? scan : fill)
            ->Arg(10000)
            ->Arg(100000)
            ->Arg(1000000)
            ->MinTime(3)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("list_tree", list_tree)
        ->Arg(1000000)
        ->MinTime(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("fill_companions", fill_companions)
        ->Arg(1000000)
        ->MinTime(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    const struct {
        const char *name;
        FileOrder order;
    } sorts[] = {{"sort_name_asc", FileOrder::NameAscending},
                 {"sort_name_desc", FileOrder::NameDescending},
                 {"sort_date_asc", FileOrder::CreatedAscending},
                 {"sort_date_desc", FileOrder::CreatedDescending},
                 {"sort_size_asc", FileOrder::SizeAscending},
                 {"sort_size_desc", FileOrder::SizeDescending}};
    for (const auto &s : sorts) {
        const FileOrder order = s.order;
        benchmark::RegisterBenchmark(s.name, [order](benchmark::State &st) { sortBy(st, order); })
            ->Arg(100000)
            ->Arg(1000000)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
