#pragma once

#include "platform/work.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

class QProgressDialog;
class QTimer;
class QWidget;

// Runs the window's long work on worker threads, so the window keeps
// repainting and answering. The work itself is a plain engine call that
// reports through a platform::Work; what it found is taken back on the
// window's thread. Work lasting over half a second shows a progress dialog
// with a "Cancelar" button.
class BackgroundWork : public QObject {
    Q_OBJECT
public:
    explicit BackgroundWork(QWidget *window);
    ~BackgroundWork() override; // asks every job to stop and waits for it

    // How the progress dialog words the work: %1 is what is done, %2 the
    // total (both with thousands separators); the total is left out while
    // it is unknown.
    struct Wording {
        QString withTotal;
        QString withoutTotal;
        // While the work waits for what it needs to be read first.
        QString waiting = QStringLiteral("Leyendo los datos de los archivos…\n%1 de %2");
    };

    // Runs `body` on a worker thread, then `done` on the window's thread.
    // Each job's body must keep what it reads alive (copies or shared
    // pointers), never the window. Returns the job's number. A body that
    // throws is stopped there: `done` still runs, with cancelled() true,
    // after the failure has been told (setFailureHandler).
    int start(const Wording &wording, std::function<void(platform::Work &)> body,
              std::function<void()> done);
    // A short job of the window's own bookkeeping (reading the journals for
    // a tool tip): no progress shown, and it neither replaces nor is
    // replaced by the current job. Busy until its `done` has run.
    void startQuiet(std::function<void()> body, std::function<void()> done);
    // Told, on the window's thread, what went wrong in a body that threw.
    void setFailureHandler(std::function<void(const QString &what)> handler) {
        m_failureHandler = std::move(handler);
    }
    // Asks the current job to stop; its `done` still runs, with what it found.
    void cancel();
    // Asks the current job to stop, and drops its result: a newer choice
    // replaces it.
    void abandon();
    // A job is running or its result is waiting for the window.
    bool busy() const { return m_live > 0; }
    // The current job's number (0 when none): one not abandoned since.
    int current() const { return m_current; }
    // While a job's `done` runs: whether it was asked to stop, be it before
    // its work ended or after, while the result waited for the window.
    bool cancelled() const { return m_cancelled; }
    // While a job's `done` runs: whether its body threw (it counts as
    // cancelled too).
    bool failed() const { return m_failed; }

private:
    // Runs body on a thread of its own, then finished() on the window's thread.
    int launch(std::function<void(platform::Work &)> body, std::function<void()> done, bool quiet);
    void finished(int id, const std::function<void()> &done, const QString &failure, bool quiet);
    void updateProgress();

    struct Job {
        int id;
        std::shared_ptr<platform::Work> work;
        std::thread thread;
    };
    QWidget *m_window;
    std::vector<Job> m_jobs;
    int m_next = 0;
    int m_current = 0;
    int m_live = 0;
    bool m_cancelled = false;
    bool m_failed = false;
    Wording m_wording;
    QTimer *m_showTimer;
    QTimer *m_progressTimer;
    QPointer<QProgressDialog> m_dialog;
    std::function<void(const QString &)> m_failureHandler;
};
