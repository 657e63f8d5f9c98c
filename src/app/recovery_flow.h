#pragma once

#include "catalogue/file_table.h"
#include "platform/file_ops.h"
#include "rename/journaled_run.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class BackgroundWork;
class Dialogs;
class QWidget;

// Offers the runs cut short, one journal after another: finds where the
// run's files are, asks the user whether to finish the run or to give the
// files back their old names, does it, and says how it went. A journal the
// user leaves unanswered is kept for the next start.
class RecoveryFlow {
public:
    // What the flow needs of the window.
    struct Window {
        QWidget *widget = nullptr;
        Dialogs *dialogs = nullptr;
        BackgroundWork *work = nullptr;
        QString journalFolder;                             // for messages about it
        std::function<platform::FileOps *()> fileOps;      // the system calls to rename with
        std::function<std::shared_ptr<FileTable>()> table; // the table the window shows
        // The names a restore gave to files of that table.
        std::function<void(const std::shared_ptr<FileTable> &, FileRows &&)> restored;
    };

    explicit RecoveryFlow(Window window) : m_window(std::move(window)) {}

    // Offers each journal in turn; `done` runs once all have been offered.
    void offer(QStringList journals, std::function<void()> done);
    bool active() const { return m_state != State::Idle; }

private:
    enum class State { Idle, Finding, Asking, Recovering };

    struct Found; // one journal, read, with its files found
    void next();
    void ask(const std::shared_ptr<Found> &found);
    void recover(const std::shared_ptr<Found> &found, RestoreTarget target);
    void say(const QString &text, const QString &title, bool clean);

    Window m_window;
    State m_state = State::Idle;
    QStringList m_pending;
    std::function<void()> m_done;
};
