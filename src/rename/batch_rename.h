#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// One file of a run: its name now and the name it is to get, both as native
// bytes inside the run's folder.
struct RenameStep {
    QByteArray from;
    QByteArray to;
};

// The renames a run performs; tests put failures in here.
class RenameOps {
public:
    virtual ~RenameOps() = default;
    // Renames inside the folder open as dirFd without ever replacing a file.
    // Returns 0 or the errno.
    virtual int rename(int dirFd, const QByteArray &from, const QByteArray &to) = 0;
};

class SystemRenameOps : public RenameOps {
public:
    int rename(int dirFd, const QByteArray &from, const QByteArray &to) override;
};

struct BatchReport {
    // Undone: the file had its new name but gave it back, because another
    // file of the same exchange could not be renamed.
    static constexpr int kUndone = -1;
    // Stranded: the file is left under a temporary name (only when even
    // putting it back failed); the name is in strandedAs.
    static constexpr int kStranded = -2;

    std::vector<int> outcome; // per step: 0 = now carries its new name, else why not
    std::vector<QByteArray> strandedAs;
    long long renameCalls = 0;

    qsizetype renamed() const;
    qsizetype failed() const { return static_cast<qsizetype>(outcome.size()) - renamed(); }
};

// Renames every step's file to its new name, in an order that frees each new
// name before it is needed: chains from their free end, and each cycle
// through one temporary name in the same folder. A name held by a file
// outside the run is never touched: that step fails and the others go on.
// Whatever fails, every file ends under its old or its new name.
BatchReport runBatchRename(const QString &folder, const std::vector<RenameStep> &steps,
                           RenameOps &ops);

// Why a step failed, in plain Spanish.
QString describeOutcome(int outcome);
