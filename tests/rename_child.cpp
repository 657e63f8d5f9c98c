// A run to be killed, or to race another: renames the files f_00001.jpg ...
// of a folder after a permutation drawn from a seed, through the journalled
// run, and says when it starts. The test kills it at random moments and
// recovers, or starts two at once on one folder.
//
//   rename_child FOLDER STATE_FOLDER SEED exchange|temporary|links|slow [COUNT [go]]
//
// "temporary": the file system cannot exchange two names; "links": it
// cannot rename without replacing either, so names move by link and unlink;
// "slow": each call takes a while, as on a card, so that a run lasts.
// With "go" the plan is made, "ready" said, and the run waits for a line on
// its input. Exit status: 0 every file renamed, 3 refused because another
// run held the folder or changed it since the listing, 1 otherwise.
#include "journal/journaled_run.h"
#include "permuted_plan.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

namespace {

class LimitedFileSystem : public platform::FileOps {
public:
    unsigned refused = 0; // flags the file system does not take
    bool slow = false;
    int renameat2(int dirFd, const char *from, const char *to, unsigned flags) override {
        if (flags & refused)
            return EINVAL;
        if (slow)
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        return FileOps::renameat2(dirFd, from, to, flags);
    }
};

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    if (argc < 5 || argc > 7)
        return 2;
    const QString folder = QFile::decodeName(argv[1]);
    const JournalStore store(QFile::decodeName(argv[2]));
    const int count = argc > 5 ? std::atoi(argv[5]) : 10000;
    const bool waitForGo = argc > 6 && std::strcmp(argv[6], "go") == 0;
    // Read before the listing, as the window and the command line do.
    const auto generation = store.generationAt(folder);
    RenamePlan plan = permutedPlan(folder, std::strtoull(argv[3], nullptr, 10), count);
    plan.generation = generation.forListingOf(plan.folderId);
    LimitedFileSystem limited;
    RunOptions options;
    if (std::strcmp(argv[4], "temporary") == 0)
        limited.refused = RENAME_EXCHANGE;
    else if (std::strcmp(argv[4], "links") == 0)
        limited.refused = RENAME_EXCHANGE | RENAME_NOREPLACE;
    limited.slow = std::strcmp(argv[4], "slow") == 0;
    options.ops = &limited;
    std::puts("ready");
    std::fflush(stdout);
    if (waitForGo) {
        char line[8];
        if (!std::fgets(line, sizeof line, stdin))
            return 2;
    }
    const RunReport report = runJournaled(plan, store, options);
    if (report.refusal == RunReport::Refusal::Busy || report.refusal == RunReport::Refusal::Stale)
        return 3;
    if (report.refusal != RunReport::Refusal::None || report.notRenamed() != 0) {
        std::fprintf(stderr, "refusal %d (%d), %lld not renamed\n", int(report.refusal),
                     report.refusalError, static_cast<long long>(report.notRenamed()));
        for (size_t i = 0, told = 0; i < report.outcomes.size() && told < 5; ++i)
            if (report.outcomes[i].state != StepState::Renamed && ++told)
                std::fprintf(stderr, "step %zu: %d (%d)\n", i, int(report.outcomes[i].state),
                             report.outcomes[i].error);
        return 1;
    }
    return 0;
}
