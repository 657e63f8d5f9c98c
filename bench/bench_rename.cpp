// The batch rename of large folders beside the floor: a bare loop of
// renameat2 over the same files.
#include "bench_folder.h"

#include "rename/batch_rename.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>

namespace {

QByteArray padded(std::int64_t n, int width) {
    return QByteArray::number(n).rightJustified(width, '0');
}

void restore(const QString &folder, const std::vector<RenameStep> &steps) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    for (const RenameStep &s : steps)
        ::renameat(fd, s.to.constData(), fd, s.from.constData());
    ::close(fd);
}

std::vector<RenameStep> freshSteps(std::int64_t count) {
    std::vector<RenameStep> steps;
    for (std::int64_t i = 0; i < count; ++i)
        steps.push_back(
            {"IMG_" + QByteArray::number(i) + ".jpg", "viaje_" + padded(i + 1, 6) + ".jpg"});
    return steps;
}

void floor_rename(benchmark::State &state) {
    QTemporaryDir dir;
    makeNumberedFiles(dir.path(), state.range(0), "IMG_", "jpg");
    const auto steps = freshSteps(state.range(0));
    const int fd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
    for (auto _ : state) {
        for (const RenameStep &s : steps)
            ::renameat2(fd, s.from.constData(), fd, s.to.constData(), RENAME_NOREPLACE);
        state.PauseTiming();
        restore(dir.path(), steps);
        state.ResumeTiming();
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void rename_fresh(benchmark::State &state) {
    QTemporaryDir dir;
    makeNumberedFiles(dir.path(), state.range(0), "IMG_", "jpg");
    SystemRenameOps ops;
    long long calls = 0;
    for (auto _ : state) {
        const auto steps = freshSteps(state.range(0)); // the plan is part of the run
        calls += runBatchRename(dir.path(), steps, ops).renameCalls;
        state.PauseTiming();
        restore(dir.path(), steps);
        state.ResumeTiming();
    }
    state.counters["renames_per_file"] =
        static_cast<double>(calls) / static_cast<double>(state.iterations() * state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    reportPeakMemory(state);
}

// Renumbering a numbered set in reverse order: every new name is held by
// another file of the run, all in two-file cycles.
void rename_reverse(benchmark::State &state) {
    const std::int64_t n = state.range(0);
    QTemporaryDir dir;
    std::vector<RenameStep> steps;
    for (std::int64_t k = 0; k < n; ++k)
        steps.push_back(
            {"viaje_" + padded(n - k, 6) + ".jpg", "viaje_" + padded(k + 1, 6) + ".jpg"});
    for (const RenameStep &s : steps) {
        const int fd = ::open((QFile::encodeName(dir.path()) + "/" + s.to).constData(),
                              O_WRONLY | O_CREAT, 0644);
        ::close(fd);
    }
    SystemRenameOps ops;
    long long calls = 0;
    for (auto _ : state) // the same names afterwards: nothing to restore
        calls += runBatchRename(dir.path(), steps, ops).renameCalls;
    state.counters["renames_per_file"] =
        static_cast<double>(calls) / static_cast<double>(state.iterations() * n);
    state.SetItemsProcessed(state.iterations() * n);
    reportPeakMemory(state);
}

} // namespace

BENCHMARK(floor_rename)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(rename_fresh)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(rename_reverse)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
