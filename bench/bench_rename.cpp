// Runs of the rename engine on large folders, each beside its floor: the
// bare system calls the same result cannot do without, timed in the same
// benchmark, one after the other, so both see the same machine.
#include "bench_folder.h"
#include "fs_rules_ops.h"

#include "catalogue/companions.h"
#include "catalogue/file_table.h"
#include "folders/photo_types.h"
#include "journal/journaled_run.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

using Clock = BenchClock;

double seconds(Clock::time_point since) {
    return secondsSince(since);
}

QByteArray padded(std::int64_t n, int width) {
    return QByteArray::number(n).rightJustified(width, '0');
}

int openFolder(const QString &folder) {
    return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
}

// Moves every file back under its old name, untimed.
void restore(const QString &folder, const RenamePlan &plan) {
    const int fd = openFolder(folder);
    for (qsizetype i = 0; i < plan.size(); ++i)
        ::renameat(fd, plan.to(i).data(), fd, plan.from(i).data());
    ::close(fd);
}

void renameLoop(int fd, const RenamePlan &plan, qsizetype first, qsizetype last) {
    for (qsizetype i = first; i < last; ++i)
        ::renameat2(fd, plan.from(i).data(), fd, plan.to(i).data(), RENAME_NOREPLACE);
}

// The floor of a whole run: its renames alone, timed; then every name put
// back, untimed.
double timedRenameLoop(const QString &folder, const RenamePlan &plan) {
    const int fd = openFolder(folder);
    const auto start = Clock::now();
    renameLoop(fd, plan, 0, plan.size());
    const double elapsed = seconds(start);
    ::close(fd);
    restore(folder, plan);
    return elapsed;
}

// The table the window holds when "Rename" is pressed.
std::unique_ptr<FileTable> listedTable(const QString &folder) {
    platform::FileList list;
    list.setFolder(folder);
    list.setPattern("*.jpg");
    (void)list.refresh();
    auto table = std::make_unique<FileTable>();
    (void)table->fill(list);
    table->setFacts(readFileFacts(list));
    return table;
}

// The plan a run of the window makes: the table, renamed in order.
RenamePlan freshPlan(const FileTable &table) {
    NamingOptions options;
    options.baseName = QStringLiteral("viaje");
    options.extension = "jpg";
    return planRun(table, NamePattern(options, numbering(1, table.size())), *table.facts());
}

struct Timings {
    double work = 0;
    double floor = 0;
    double first = -1; // the first run's work, nothing warmed up
    long long calls = 0;
    void add(double elapsed) {
        work += elapsed;
        if (first < 0)
            first = elapsed;
    }
};

void report(benchmark::State &state, const Timings &t, std::int64_t files,
            const PeakMemory &memory) {
    const auto runs = static_cast<double>(state.iterations());
    state.counters["floor_ms"] = t.floor / runs * 1000;
    state.counters["ratio"] = t.work / t.floor;
    if (t.first >= 0)
        state.counters["first_ms"] = t.first * 1000;
    state.counters["calls_per_file"] = static_cast<double>(t.calls) / (runs * files);
    state.SetItemsProcessed(state.iterations() * files);
    memory.report(state, files);
}

// What a journalled run does besides the journal and the renames: hold the
// folder, look for a journal of it waiting for recovery, take a sequence
// number, bump the folder's generation, trim the finished journals.
double bookkeeping(const JournalStore &store, const platform::FolderId &folder,
                   const QString &path) {
    const auto start = Clock::now();
    int error = 0;
    FolderLock lock = store.lockFolder(folder, error);
    QString journal;
    (void)store.blockingJournal(folder, path, journal);
    const int stateFd = store.openFolder(true, error);
    (void)store.nextSequence(stateFd, error);
    ::close(stateFd);
    (void)lock.bumpGeneration();
    store.pruneFinished(&lock);
    lock.release();
    return seconds(start);
}

// Fresh names, with the journal written and flushed before the first
// rename, against a bare renameat2 loop over the same pairs; beside it, the
// share of the run that holding the folder and checking its journals takes.
void rename_fresh(benchmark::State &state) {
    const std::int64_t n = state.range(0);
    QTemporaryDir dir, journals;
    makeNumberedFiles(dir.path(), n, "IMG_", "jpg");
    const JournalStore store(journals.path());
    const auto table = listedTable(dir.path());
    const RenamePlan plan = freshPlan(*table);
    const PeakMemory memory;
    Timings t;
    double checks = 0;
    for (auto _ : state) {
        t.floor += timedRenameLoop(dir.path(), plan);
        // As the window lists: the generation read before, still current.
        table->setGeneration(store.generation(plan.folderId));

        auto start = Clock::now();
        const RenamePlan fresh = freshPlan(*table); // the plan is part of the run
        const RunReport r = runJournaled(fresh, store);
        const double elapsed = seconds(start);
        t.add(elapsed);
        t.calls += r.renameCalls;
        state.SetIterationTime(elapsed);
        restore(dir.path(), plan);
        checks += bookkeeping(store, plan.folderId, plan.folder);
    }
    report(state, t, n, memory);
    state.counters["checks_ms"] = checks / static_cast<double>(state.iterations()) * 1000;
    state.counters["checks_share"] = checks / t.work;
}

// Every step of a plan over a folder's tree renamed in its own folder, each
// folder opened once: the bare renames any run over the tree makes. `back`:
// each file to its old name again.
void treeRenameLoop(int rootFd, const RenamePlan &plan, bool back) {
    QByteArray openPath;
    int fd = -1;
    for (qsizetype i = 0; i < plan.size(); ++i) {
        const QByteArrayView from = back ? plan.to(i) : plan.from(i);
        const QByteArrayView to = back ? plan.from(i) : plan.to(i);
        const qsizetype slash = from.lastIndexOf('/');
        if (fd < 0 || from.first(slash + 1) != openPath) {
            if (fd >= 0)
                ::close(fd);
            openPath = from.first(slash + 1).toByteArray();
            fd = ::openat(rootFd, openPath.chopped(1).constData(), O_RDONLY | O_DIRECTORY);
        }
        ::renameat2(fd, from.sliced(slash + 1).data(), fd,
                    to.sliced(to.lastIndexOf('/') + 1).data(), RENAME_NOREPLACE);
    }
    if (fd >= 0)
        ::close(fd);
}

// A run over a card's tree of photos with their companions, in one sequence,
// planned and journalled, each file renamed inside its own folder, against
// the bare renameat2 loop over the same files in the same folders.
void rename_tree(benchmark::State &state) {
    const std::int64_t n = state.range(0);
    const QString root = treeFolder(n);
    QTemporaryDir journals;
    const JournalStore store(journals.path());
    platform::FileList list;
    FileTable table;
    listTreePhotos(root, list, table);
    table.setFacts(readFileFacts(list));
    NamingOptions options;
    options.baseName = QStringLiteral("viaje");
    options.types = photoAndVideoTypes();
    const int rootFd = openFolder(root);
    const PeakMemory memory;
    Timings t;
    for (auto _ : state) {
        const RenamePlan plan = planRun(table, namePatternFor(options, 1, table), *table.facts());
        auto start = Clock::now();
        treeRenameLoop(rootFd, plan, false);
        t.floor += seconds(start);
        treeRenameLoop(rootFd, plan, true);

        start = Clock::now();
        const RenamePlan fresh = planRun(table, namePatternFor(options, 1, table), *table.facts());
        const RunReport r = runJournaled(fresh, store);
        const double elapsed = seconds(start);
        t.add(elapsed);
        t.calls += r.renameCalls;
        state.SetIterationTime(elapsed);
        if (r.renamed() != fresh.size())
            state.SkipWithError("not every file was renamed");
        treeRenameLoop(rootFd, fresh, true);
    }
    ::close(rootFd);
    report(state, t, n, memory);
}

// `groups` shots IMG_<n>.jpg, each with its IMG_<n>.CR2, a third with an
// IMG_<n>.xmp and a third with an IMG_<n>.CR2.xmp. The files made.
std::int64_t makeGroups(const QString &folder, std::int64_t groups) {
    const QByteArray base = QFile::encodeName(folder) + "/IMG_";
    std::int64_t made = 0;
    for (std::int64_t g = 0; g < groups; ++g) {
        const QByteArray stem = base + padded(g, 6);
        for (const char *tail : {".jpg", ".CR2",
                                 g % 3 == 1   ? ".xmp"
                                 : g % 3 == 2 ? ".CR2.xmp"
                                              : ""}) {
            if (*tail == 0)
                continue;
            ::close(::open((stem + tail).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
            ++made;
        }
    }
    return made;
}

// The table "Rename" is pressed on: the JPEGs, each with its companions.
std::unique_ptr<FileTable> listedGroups(const QString &folder) {
    platform::FileList list;
    list.setFolder(folder);
    list.setPattern("*.jpg");
    keepCompanions(list);
    (void)list.refresh(nullptr, platform::FileList::Order::CharacterCode);
    auto table = std::make_unique<FileTable>();
    (void)table->fill(list);
    table->setFacts(readFileFacts(list));
    return table;
}

// A run of photos with their companions (raw files and sidecars of both
// forms), planned and journalled, against a bare renameat2 loop over every
// member's pair. Each run starts from a new listing with its companions and
// facts, which counts for the peak of memory (list_ms: its time, not in
// the ratio, as it is the click on the type).
void rename_groups(benchmark::State &state) {
    QTemporaryDir dir, journals;
    const std::int64_t files = makeGroups(dir.path(), state.range(0));
    const JournalStore store(journals.path());
    // The floor's pairs: those of the run, made before the memory is counted.
    const RenamePlan pairs = freshPlan(*listedGroups(dir.path()));
    if (pairs.size() != files) {
        state.SkipWithError("not every companion was planned");
        return;
    }
    const PeakMemory memory;
    Timings t;
    double listing = 0;
    for (auto _ : state) {
        t.floor += timedRenameLoop(dir.path(), pairs);

        auto start = Clock::now();
        auto table = listedGroups(dir.path());
        table->setGeneration(store.generation(pairs.folderId));
        listing += seconds(start);

        start = Clock::now();
        RunReport r;
        {
            const RenamePlan plan = freshPlan(*table);
            r = runJournaled(plan, store);
        }
        const double elapsed = seconds(start);
        t.add(elapsed);
        t.calls += r.renameCalls;
        state.SetIterationTime(elapsed);
        table.reset();
        if (r.renamed() != files)
            state.SkipWithError("not every file was renamed");
        restore(dir.path(), pairs);
    }
    report(state, t, files, memory);
    state.counters["list_ms"] = listing / static_cast<double>(state.iterations()) * 1000;
}

// What "tovimar --runs" reads: every journal of the state folder with its
// state, 1,000 of them, each of a run of 20 files in a folder of its own;
// against reading the same files whole.
void runs_listing(benchmark::State &state) {
    const std::int64_t n = state.range(0);
    QTemporaryDir folders, journals;
    for (std::int64_t k = 0; k < n; ++k) {
        const QString folder = folders.path() + "/f" + QString::number(k);
        QDir().mkpath(folder);
        RenamePlan plan;
        plan.folder = folder;
        plan.folderId = platform::FolderHandle(folder).id();
        for (int i = 0; i < 20; ++i)
            plan.add("IMG_" + padded(i, 4) + ".jpg", "viaje_" + padded(i + 1, 2) + ".jpg",
                     1000 + std::uint64_t(i));
        int error = 0;
        const auto journal = RunJournal::create(journals.path(), plan, error);
        if (!journal || (k % 10 != 0 && journal->markFinished() != 0)) {
            state.SkipWithError("the journals could not be made");
            return;
        }
    }
    const JournalStore store(journals.path());
    const PeakMemory memory;
    Timings t;
    for (auto _ : state) {
        auto start = Clock::now();
        const QStringList names = QDir(journals.path()).entryList(QDir::Files);
        for (const QString &name : names) {
            QFile f(journals.path() + "/" + name);
            if (f.open(QIODevice::ReadOnly))
                benchmark::DoNotOptimize(f.readAll());
        }
        t.floor += seconds(start);

        start = Clock::now();
        const std::vector<JournalEntry> entries = store.entries();
        const double elapsed = seconds(start);
        if (entries.size() != size_t(n))
            state.SkipWithError("not every journal was listed");
        t.add(elapsed);
        state.SetIterationTime(elapsed);
    }
    report(state, t, n, memory);
}

// Renumbering a numbered set in reverse order: every new name is held by
// another file of the run, all in two-file cycles; against one exchange per
// pair.
void rename_reverse(benchmark::State &state) {
    const std::int64_t n = state.range(0);
    QTemporaryDir dir, journals;
    RenamePlan plan;
    plan.folder = dir.path();
    for (std::int64_t k = 0; k < n; ++k)
        plan.add("viaje_" + padded(n - k, 6) + ".jpg", "viaje_" + padded(k + 1, 6) + ".jpg");
    for (qsizetype i = 0; i < plan.size(); ++i)
        ::close(::open((QFile::encodeName(dir.path()) + "/" + plan.to(i).toByteArray()).constData(),
                       O_WRONLY | O_CREAT, 0644));
    plan.folderId = platform::FolderHandle(dir.path()).id();
    const JournalStore store(journals.path());
    const PeakMemory memory;
    Timings t;
    for (auto _ : state) { // the same names afterwards: nothing to restore
        const int fd = openFolder(dir.path());
        auto start = Clock::now();
        for (qsizetype i = 0; i < plan.size() / 2; ++i)
            ::renameat2(fd, plan.from(i).data(), fd, plan.to(i).data(), RENAME_EXCHANGE);
        t.floor += seconds(start);
        ::close(fd);

        start = Clock::now();
        const RunReport r = runJournaled(plan, store);
        const double elapsed = seconds(start);
        t.add(elapsed);
        t.calls += r.renameCalls;
        state.SetIterationTime(elapsed);
    }
    report(state, t, n, memory);
}

// A folder of empty files, one for each step's old name.
RenamePlan planOfFiles(const QString &folder,
                       const std::vector<std::pair<QByteArray, QByteArray>> &pairs) {
    RenamePlan plan;
    plan.folder = folder;
    for (const auto &[from, to] : pairs)
        plan.add(from, to);
    for (qsizetype i = 0; i < plan.size(); ++i)
        ::close(::open((QFile::encodeName(folder) + "/" + plan.from(i).toByteArray()).constData(),
                       O_WRONLY | O_CREAT, 0644));
    plan.folderId = platform::FolderHandle(folder).id();
    return plan;
}

// Every step through a temporary name, as a bare loop on the file system
// ops plays: the renames that a run where names cannot be exchanged, or
// where case is ignored, cannot do without. In reverse, the two files of
// each cycle (k and n - 1 - k) take three renames: one parks, the other
// takes its name, the parked one the other's. The renames that failed.
int renameThroughTemporary(platform::FileOps &ops, int fd, const RenamePlan &plan, bool reverse) {
    const char *temp = ".floor.tmp";
    const auto move = [&](QByteArrayView from, QByteArrayView to) {
        return ops.renameat2(fd, from.data(), to.data(), RENAME_NOREPLACE) == 0 ? 0 : 1;
    };
    int failed = 0;
    const qsizetype n = plan.size();
    for (qsizetype k = 0; k < (reverse ? n / 2 : n); ++k) {
        failed += move(plan.from(k), temp);
        if (reverse)
            failed += move(plan.from(n - 1 - k), plan.to(n - 1 - k));
        failed += move(temp, plan.to(k));
    }
    return failed;
}

// A run on a camera's card (FsRulesOps: case ignored, no hard links, no
// exchange of names) beside a bare loop of the renames it cannot do without,
// on the same card.
void runOnCard(benchmark::State &state, const std::vector<std::pair<QByteArray, QByteArray>> &pairs,
               bool reverse) {
    QTemporaryDir dir, journals;
    const RenamePlan plan = planOfFiles(dir.path(), pairs);
    const JournalStore store(journals.path());
    const int fd = openFolder(dir.path());
    FsRules rules;
    rules.exchange = rules.links = false;
    rules.caseInsensitive = true;
    FsRulesOps card(rules);
    struct stat st {};
    (void)card.lstatat(fd, plan.from(0).data(), &st); // the card read once, untimed
    RunOptions options;
    options.ops = &card;
    // A reverse renumbering ends under the same names; a change of case is
    // taken back, untimed.
    const auto back = [&] {
        for (qsizetype i = 0; i < plan.size() && !reverse; ++i)
            (void)card.renameat2(fd, plan.to(i).data(), plan.from(i).data(), 0);
    };
    const PeakMemory memory;
    Timings t;
    for (auto _ : state) {
        auto start = Clock::now();
        const int failed = renameThroughTemporary(card, fd, plan, reverse);
        t.floor += seconds(start);
        back();

        start = Clock::now();
        const RunReport r = runJournaled(plan, store, options);
        const double elapsed = seconds(start);
        if (failed != 0 || r.renamed() != plan.size())
            state.SkipWithError("not every file was renamed");
        t.add(elapsed);
        t.calls += r.renameCalls;
        state.SetIterationTime(elapsed);
        back();
    }
    ::close(fd);
    report(state, t, plan.size(), memory);
}

// Renumbering in reverse on a camera's card: two-file cycles, each through
// a temporary name (three renames for two files).
void rename_reverse_card(benchmark::State &state) {
    const std::int64_t n = state.range(0);
    std::vector<std::pair<QByteArray, QByteArray>> pairs;
    for (std::int64_t k = 0; k < n; ++k)
        pairs.push_back(
            {"viaje_" + padded(n - k, 6) + ".jpg", "viaje_" + padded(k + 1, 6) + ".jpg"});
    runOnCard(state, pairs, true);
}

// A change of letter case alone on a camera's card: each file through a
// temporary name (two renames a file).
void rename_case(benchmark::State &state) {
    std::vector<std::pair<QByteArray, QByteArray>> pairs;
    for (std::int64_t k = 1; k <= state.range(0); ++k)
        pairs.push_back({"viaje_" + padded(k, 5) + ".jpg", "VIAJE_" + padded(k, 5) + ".JPG"});
    runOnCard(state, pairs, false);
}

// A run cut short halfway, finished by recovery, against the renames it has
// to make.
void recovery(benchmark::State &state) {
    const std::int64_t n = state.range(0);
    QTemporaryDir dir, journals;
    makeNumberedFiles(dir.path(), n, "IMG_", "jpg");
    const RenamePlan plan = freshPlan(*listedTable(dir.path()));
    const qsizetype half = plan.size() / 2;
    const PeakMemory memory;
    Timings t;
    for (auto _ : state) {
        int error = 0;
        QString path;
        { // the run dies here: its journal is left, unlocked
            const auto written = RunJournal::create(journals.path(), plan, error);
            path = written->path();
        }
        const int fd = openFolder(dir.path());
        renameLoop(fd, plan, 0, half); // where the run was cut

        auto start = Clock::now();
        renameLoop(fd, plan, half, plan.size());
        t.floor += seconds(start);
        restore(dir.path(), plan);
        renameLoop(fd, plan, 0, half);
        ::close(fd);

        start = Clock::now();
        const auto journal = RunJournal::open(path, error);
        const RestoreReport r = recoverRun(*journal, RestoreTarget::NewNames);
        const double elapsed = seconds(start);
        t.add(elapsed);
        t.calls += r.run.renameCalls;
        state.SetIterationTime(elapsed);
        restore(dir.path(), plan);
    }
    report(state, t, n - half, memory);
}

// The floors alone, for the table of figures.
void floor_rename(benchmark::State &state) {
    QTemporaryDir dir;
    makeNumberedFiles(dir.path(), state.range(0), "IMG_", "jpg");
    const RenamePlan plan = freshPlan(*listedTable(dir.path()));
    const int fd = openFolder(dir.path());
    for (auto _ : state) {
        renameLoop(fd, plan, 0, plan.size());
        state.PauseTiming();
        restore(dir.path(), plan);
        state.ResumeTiming();
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void floor_exchange(benchmark::State &state) {
    const std::int64_t n = state.range(0);
    QTemporaryDir dir;
    makeNumberedFiles(dir.path(), n, "v_", "jpg");
    const int fd = openFolder(dir.path());
    std::vector<QByteArray> names;
    for (std::int64_t i = 0; i < n; ++i)
        names.push_back("v_" + QByteArray::number(i) + ".jpg");
    for (auto _ : state)
        for (std::int64_t i = 0; i < n / 2; ++i)
            ::renameat2(fd, names[i].constData(), fd, names[n - 1 - i].constData(),
                        RENAME_EXCHANGE);
    ::close(fd);
    state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

BENCHMARK(floor_rename)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(floor_exchange)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
// Seconds of work at each size: renames here vary a lot from run to run.
BENCHMARK(rename_fresh)
    ->Arg(10000)
    ->Arg(100000)
    ->MinTime(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(rename_reverse)
    ->Arg(10000)
    ->Arg(100000)
    ->MinTime(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(rename_reverse_card)
    ->Arg(10000)
    ->MinTime(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(rename_case)->Arg(10000)->MinTime(5)->UseManualTime()->Unit(benchmark::kMillisecond);
// 100,000 groups are some 267,000 files.
BENCHMARK(rename_tree)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(rename_groups)->Arg(100000)->MinTime(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(recovery)->Arg(100000)->MinTime(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(runs_listing)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
