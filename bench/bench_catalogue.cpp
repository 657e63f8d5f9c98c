// Listing, extension scan, table fill and sorts on large folders, beside the
// floor: a bare readdir + statx loop over the same folder.
#include "bench_folder.h"

#include "catalogue/file_table.h"
#include "folders/extension_scan.h"
#include "platform/file_list.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>

namespace {

void floor_scan(benchmark::State &state) {
    const QByteArray folder = QFile::encodeName(benchFolder(state.range(0)));
    for (auto _ : state) {
        DIR *dir = ::opendir(folder.constData());
        std::int64_t bytes = 0;
        while (const dirent *e = ::readdir(dir)) {
            struct statx sx {};
            if (::statx(::dirfd(dir), e->d_name, AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_SIZE,
                        &sx) == 0)
                bytes += static_cast<std::int64_t>(sx.stx_size);
        }
        ::closedir(dir);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void scan(benchmark::State &state) {
    platform::FileList list;
    list.setFolder(benchFolder(state.range(0)));
    for (auto _ : state) {
        list.setPattern("*.*");
        (void)list.refresh();
        benchmark::DoNotOptimize(scanExtensions(list));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void fill(benchmark::State &state) {
    platform::FileList list;
    list.setFolder(benchFolder(state.range(0)));
    FileTable table;
    for (auto _ : state) {
        list.setPattern("*.jpg");
        (void)list.refresh();
        table.fill(list);
        benchmark::DoNotOptimize(table.rows().data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    reportPeakMemory(state);
}

// 100,000 rows in a fixed shuffled order, restored before every sort.
const FileTable &shuffledTable() {
    static FileTable table = [] {
        FileTable t;
        std::mt19937 random(42);
        for (int i = 0; i < 100000; ++i) {
            const QByteArray name = "IMG_" + QByteArray::number(random() % 1000000) + ".jpg";
            t.add(name, static_cast<std::int64_t>(1600000000 + random() % 100000),
                  static_cast<std::int64_t>(random() % 5000000));
        }
        return t;
    }();
    return table;
}

template <bool Ascending> void sortBy(benchmark::State &state, const char *key) {
    FileTable table;
    for (auto _ : state) {
        state.PauseTiming();
        table = shuffledTable();
        state.ResumeTiming();
        Ascending ? table.sortAscending(key) : table.sortDescending(key);
    }
    state.SetItemsProcessed(state.iterations() * table.size());
}

BENCHMARK(floor_scan)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(scan)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(fill)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
const bool sortsRegistered = [] {
    const struct {
        const char *name;
        bool ascending;
        const char *key;
    } sorts[] = {{"sort_name_asc", true, "nombre"},  {"sort_name_desc", false, "nombre"},
                 {"sort_date_asc", true, "fecha"},   {"sort_date_desc", false, "fecha"},
                 {"sort_size_asc", true, "tamanio"}, {"sort_size_desc", false, "tamanio"}};
    for (const auto &s : sorts) {
        const char *key = s.key;
        auto *b = s.ascending ? benchmark::RegisterBenchmark(
                                    s.name, [key](benchmark::State &st) { sortBy<true>(st, key); })
                              : benchmark::RegisterBenchmark(s.name, [key](benchmark::State &st) {
                                    sortBy<false>(st, key);
                                });
        b->Arg(100000)->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
