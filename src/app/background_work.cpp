/*
 * Runs job bodies on threads of their own and brings each outcome back to the window's thread
 * through a queued call to finished(). Both start() and startQuiet() go through launch(), which
 * numbers the job and enters it in m_jobs. m_current holds the number of the job whose progress
 * and result are wanted, so a replaced or abandoned job still ends and is joined, but its result
 * is dropped. Two timers drive the dialog: one waits out the quiet time, the other refreshes the
 * counts from the job's platform::Work.
 */
#include "app/background_work.h"

#include "app/run_messages.h"

#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <exception>
#include <new>

namespace {
// Work shorter than this shows no dialog.
constexpr int kQuietMs = 500;
constexpr int kRefreshMs = 100;
} // namespace

BackgroundWork::BackgroundWork(QWidget *window)
    : QObject(window), m_window(window), m_showTimer(new QTimer(this)),
      m_progressTimer(new QTimer(this)) {
    m_showTimer->setSingleShot(true);
    m_showTimer->setInterval(kQuietMs);
    connect(m_showTimer, &QTimer::timeout, this, [this] {
        // abandon() clears m_current but leaves this timer running, so it may fire with no job to
        // show.
        if (m_current == 0)
            return;
        if (!m_dialog) {
            m_dialog = new QProgressDialog(m_window);
            m_dialog->setWindowTitle(QStringLiteral("Tovimar"));
            m_dialog->setCancelButtonText(QStringLiteral("Cancelar"));
            m_dialog->setMinimumDuration(0);
            // setValue() can reach the end of the range while the job still runs; with auto reset
            // and auto close on, the dialog would hide itself there.
            m_dialog->setAutoReset(false);
            m_dialog->setAutoClose(false);
            m_dialog->setWindowModality(Qt::NonModal);
            connect(m_dialog, &QProgressDialog::canceled, this, &BackgroundWork::cancel);
        }
        updateProgress();
        m_dialog->show();
        m_progressTimer->start();
    });
    m_progressTimer->setInterval(kRefreshMs);
    connect(m_progressTimer, &QTimer::timeout, this, &BackgroundWork::updateProgress);
}

BackgroundWork::~BackgroundWork() {
    // All are asked before the first is joined, so the jobs wind down side by side instead of one
    // after another.
    for (Job &job : m_jobs)
        job.work->requestStop();
    for (Job &job : m_jobs)
        if (job.thread.joinable())
            job.thread.join();
}

namespace {

// What a body that threw says of itself, for the user.
QString failureOf(const std::exception_ptr &thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::bad_alloc &) {
        return QStringLiteral("no queda memoria");
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("error desconocido");
    }
}

} // namespace

int BackgroundWork::start(const Wording &wording, std::function<void(platform::Work &)> body,
                          std::function<void()> done) {
    m_wording = wording;
    const int id = launch(std::move(body), std::move(done), false);
    // finished() is queued, so with start() called on the window's thread even a body that ends at
    // once cannot get there before m_current is set. An earlier job is not asked to stop here; it
    // only stops being the current one.
    m_current = id;
    m_showTimer->start();
    return id;
}

void BackgroundWork::startQuiet(std::function<void()> body, std::function<void()> done) {
    // A body that threw has been told: its `done` does not run.
    (void)launch([body = std::move(body)](platform::Work &) { body(); },
                 [this, done = std::move(done)] {
                     if (!m_failed && done)
                         done();
                 },
                 true);
}

int BackgroundWork::launch(std::function<void(platform::Work &)> body, std::function<void()> done,
                           bool quiet) {
    // Numbers start at 1, which leaves 0 to mean that no job is current.
    const int id = ++m_next;
    auto work = std::make_shared<platform::Work>();
    ++m_live;
    QPointer<BackgroundWork> self(this);
    std::thread thread(
        [self, id, work, quiet, body = std::move(body), done = std::move(done)]() mutable {
            QString failure;
            try {
                body(*work);
            } catch (...) { // never past the thread: that would end the program
                failure = failureOf(std::current_exception());
                work->requestStop();
            }
            // Queued to the window's thread; dropped if the window is gone.
            QMetaObject::invokeMethod(
                self.data(),
                [self, id, quiet, done = std::move(done), failure] {
                    if (self)
                        self->finished(id, done, failure, quiet);
                },
                Qt::QueuedConnection);
        });
    m_jobs.push_back({id, std::move(work), std::move(thread)});
    return id;
}

void BackgroundWork::cancel() {
    for (Job &job : m_jobs)
        if (job.id == m_current)
            job.work->requestStop();
}

void BackgroundWork::abandon() {
    cancel();
    // Only after cancel(), which finds the job by this number.
    m_current = 0;
    if (m_dialog)
        m_dialog->hide();
}

void BackgroundWork::finished(int id, const std::function<void()> &done, const QString &failure,
                              bool quiet) {
    const auto it =
        std::find_if(m_jobs.begin(), m_jobs.end(), [id](const Job &j) { return j.id == id; });
    bool cancelled = false;
    if (it != m_jobs.end()) {
        cancelled = it->work->stopRequested();
        // Joined before the erase, because destroying a std::thread that is still joinable ends
        // the program.
        if (it->thread.joinable())
            it->thread.join(); // it has nothing left to do but return
        m_jobs.erase(it);
    }
    // A quiet job is never the current one, and never replaced.
    const bool wanted = quiet || id == m_current;
    // Cleared before done() runs, so that done() can start the next job and keep its number. With
    // job 1 abandoned and job 2 current, the end of job 1 skips this block and leaves the timers
    // and dialog to job 2.
    if (id == m_current) {
        m_current = 0;
        m_showTimer->stop();
        m_progressTimer->stop();
        if (m_dialog)
            m_dialog->hide();
    }
    // Still busy while the result is taken in: tests wait on busy().
    if (wanted && !failure.isEmpty() && m_failureHandler)
        m_failureHandler(failure);
    if (wanted && done) {
        m_cancelled = cancelled;
        m_failed = !failure.isEmpty();
        done();
        m_cancelled = false;
        m_failed = false;
    }
    --m_live;
}

void BackgroundWork::updateProgress() {
    if (!m_dialog)
        return;
    const auto it = std::find_if(m_jobs.begin(), m_jobs.end(),
                                 [this](const Job &j) { return j.id == m_current; });
    if (it == m_jobs.end())
        return;
    const std::int64_t done = it->work->done();
    const std::int64_t total = it->work->total();
    // A wording says what it has room for: both counts, the first, or none.
    const auto filled = [&](const QString &text) {
        if (text.contains(QLatin1String("%2")))
            return text.arg(spanishCount(done), spanishCount(total));
        return text.contains(QLatin1String("%1")) ? text.arg(spanishCount(done)) : text;
    };
    if (total > 0) {
        m_dialog->setLabelText(
            filled(it->work->waiting() ? m_wording.waiting : m_wording.withTotal));
        m_dialog->setRange(0, 1000);
        // Thousandths keep large totals within an int: 3 of 8 gives 3000 / 8 = 375. A count past
        // the total stays at 1000.
        m_dialog->setValue(static_cast<int>(std::min<std::int64_t>(1000, done * 1000 / total)));
    } else {
        m_dialog->setLabelText(filled(m_wording.withoutTotal));
        // A range of 0 to 0 makes the bar show activity without a percentage.
        m_dialog->setRange(0, 0);
    }
    if (it->work->stopRequested())
        m_dialog->setLabelText(QStringLiteral("Cancelando…"));
}
