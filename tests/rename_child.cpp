// A run to be killed: renames the files f_00001.jpg ... of a folder after a
// permutation drawn from a seed, through the journalled run, and says when
// it starts. The test kills it at random moments and recovers.
//
//   rename_child FOLDER STATE_FOLDER SEED exchange|temporary
#include "permuted_plan.h"
#include "rename/journaled_run.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

// A file system that cannot exchange two names: cycles go through a
// temporary name.
class NoExchange : public platform::FileOps {
public:
    int renameat2(int dirFd, const char *from, const char *to, unsigned flags) override {
        if (flags & RENAME_EXCHANGE)
            return EINVAL;
        return FileOps::renameat2(dirFd, from, to, flags);
    }
};

} // namespace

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
