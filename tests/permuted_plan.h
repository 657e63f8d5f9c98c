#pragma once

#include "platform/file_system.h"
#include "rename/rename_plan.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

// The files of a renumbering that the test and the run to be killed agree on.
inline QByteArray childName(int i) {
    return "f_" + QByteArray::number(i).rightJustified(5, '0') + ".jpg";
}

// Files 1..count renamed after a permutation drawn from seed, so that most
// of them wait for one another in cycles; every tenth goes to a new name,
// which makes chains.
inline RenamePlan permutedPlan(const QString &folder, unsigned long long seed, int count = 10000) {
    std::mt19937_64 random(seed);
    std::vector<int> target(static_cast<size_t>(count));
    std::iota(target.begin(), target.end(), 1);
    std::shuffle(target.begin(), target.end(), random);
    RenamePlan plan;
    plan.folder = folder;
    const platform::FolderHandle dir(folder);
    plan.folderId = dir.id();
    for (int i = 1; i <= count; ++i) {
        const QByteArray from = childName(i);
        const auto facts = platform::fileFacts(dir.fd(), from.constData());
        const int to = target[static_cast<size_t>(i - 1)];
        plan.add(from, random() % 10 == 0 ? "g_" + childName(to) : childName(to),
                 facts ? facts->inode : 0);
    }
    return plan;
}
