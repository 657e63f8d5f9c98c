// A run to be killed: renames the files f_00001.jpg ... of a folder after a
// permutation drawn from a seed, through the journalled run, and says when
// it starts. The test kills it at random moments and recovers.
//
//   rename_child FOLDER STATE_FOLDER SEED exchange|temporary
#include "failing_ops.h"
#include "permuted_plan.h"
#include "rename/journaled_run.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 5)
        return 2;
    const QString folder = QFile::decodeName(argv[1]);
    const JournalStore store(QFile::decodeName(argv[2]));
    const RenamePlan plan = permutedPlan(folder, std::strtoull(argv[3], nullptr, 10));
    NoExchange noExchange;
    RunOptions options;
    if (std::strcmp(argv[4], "temporary") == 0)
        options.ops = &noExchange;
    std::puts("ready");
    std::fflush(stdout);
    const RunReport report = runJournaled(plan, store, options);
    return report.refusal == RunReport::Refusal::None && report.notRenamed() == 0 ? 0 : 1;
}
