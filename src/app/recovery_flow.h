#pragma once

#include "catalogue/file_table.h"
#include "journal/journaled_run.h"
#include "platform/file_ops.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class BackgroundWork;
class Dialogs;
class QWidget;

// Offers the runs cut short, one journal after another: finds where the
// run's files are, asks the user whether to finish the run or to give the
// files back their old names, does it, and says how it went. A journal that
// cannot be recovered (damaged, of a newer version, of a folder that is
// gone) is told as such. Either can be forgotten: set aside, never deleted.
// A journal the user leaves unanswered is kept for the next start.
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
        // What a restore did to files of that table: their names, and the
        // folder's generation after it.
        std::function<void(const std::shared_ptr<FileTable> &, FileRows &&, const RestoreReport &)>
            restored;
    };

    explicit RecoveryFlow(Window window) : m_window(std::move(window)) {}

    // Offers each journal in turn; `done` runs once all have been offered.
    // `where`: the folder to look for their runs in, when not the journals'
    // own (a folder the user chose, which a run cut short elsewhere was
    // found in: moved, or a card numbered anew).
    void offer(QStringList journals, std::function<void()> done, QString where = {});
    bool active() const { return m_state != State::Idle; }

private:
    enum class State { Idle, Finding, Asking, Recovering, Forgetting };

    struct Found; // one journal, read, with its files found
    void next();
    void ask(const std::shared_ptr<Found> &found);
    bool askForget(const QString &text, const QString &title);
    void recover(const std::shared_ptr<Found> &found, RestoreTarget target);
    void forget(const std::shared_ptr<Found> &found);
    void say(const QString &text, const QString &title, bool clean);
    JournalStore store() const;

    Window m_window;
    State m_state = State::Idle;
    QStringList m_pending;
    QString m_where;
    std::function<void()> m_done;
};
