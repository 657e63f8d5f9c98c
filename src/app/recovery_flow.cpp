#include "app/recovery_flow.h"

#include "app/background_work.h"
#include "app/dialogs.h"
#include "app/run_messages.h"

#include <utility>

struct RecoveryFlow::Found {
    std::unique_ptr<RunJournal> journal;
    int error = 0;
    Whereabouts where;
    RunReport::Refusal refusal = RunReport::Refusal::None;
    int refusalError = 0;
};

void RecoveryFlow::offer(QStringList journals, std::function<void()> done) {
    m_pending = std::move(journals);
    m_done = std::move(done);
    next();
}

void RecoveryFlow::next() {
    if (m_pending.isEmpty()) {
        m_state = State::Idle;
        if (const auto done = std::exchange(m_done, nullptr))
            done();
        return;
    }
    m_state = State::Finding;
    const QString path = m_pending.takeFirst();
    auto found = std::make_shared<Found>();
    m_window.work->start(
        {QStringLiteral("Buscando los archivos de un renombrado interrumpido…"),
         QStringLiteral("Buscando los archivos de un renombrado interrumpido…")},
        [found, path, store = JournalStore(m_window.journalFolder)](platform::Work &) {
            // Holds the folder until the journal is final, question included.
            found->journal = RunJournal::open(store, path, found->error);
            if (!found->journal)
                return;
            const RenamePlan &plan = found->journal->plan();
            const platform::FolderHandle dir(plan.folder);
            found->refusal = checkFolder(dir, plan.folderId, found->refusalError);
            if (found->refusal == RunReport::Refusal::None)
                found->where = locate(dir.fd(), plan, found->journal->tempPrefix());
        },
        [this, found] { ask(found); });
}

void RecoveryFlow::say(const QString &text, const QString &title, bool clean) {
    m_window.dialogs->message(m_window.widget, text, title, clean ? 64 : 48);
}

void RecoveryFlow::ask(const std::shared_ptr<Found> &found) {
    if (!found->journal) { // damaged, or a live run holds it: nothing to offer
        next();
        return;
    }
    m_state = State::Asking;
    const RunJournal &journal = *found->journal;
    const RecoveryQuestion question = recoveryQuestion(journal, found->where);
    if (found->refusal != RunReport::Refusal::None) {
        say(question.unavailable.arg(refusalText(found->refusal, found->refusalError,
                                                 journal.plan().folder, m_window.journalFolder)),
            question.title, false);
        next();
        return;
    }
    const int choice =
        m_window.dialogs->ask(m_window.widget, question.text, question.title, question.buttons);
    if (choice < 0 || choice >= static_cast<int>(question.targets.size())) {
        next(); // kept, and offered again next time
        return;
    }
    recover(found, question.targets[static_cast<size_t>(choice)]);
}

void RecoveryFlow::recover(const std::shared_ptr<Found> &found, RestoreTarget target) {
    m_state = State::Recovering;
    struct Recovered {
        RestoreReport report;
        FileRows rows;
    };
    auto recovered = std::make_shared<Recovered>();
    auto table = m_window.table();
    platform::FileOps *ops = m_window.fileOps();
    m_window.work->start(
        {QStringLiteral("Recuperando el renombrado interrumpido…\n%1 de %2"),
         QStringLiteral("Recuperando el renombrado interrumpido…")},
        [recovered, found, target, ops, table](platform::Work &work) {
            RunOptions options;
            options.ops = ops;
            options.work = &work;
            recovered->report = recoverRun(*found->journal, target, options);
            recovered->rows = rowsAfterRestore(*table, recovered->report);
        },
        [this, recovered, found, target, table] {
            const RestoreReport &report = recovered->report;
            if (!recovered->rows.empty())
                m_window.restored(table, std::move(recovered->rows));
            // The window's listing, brought up to date, stays usable for a run.
            if (table == m_window.table() && table->folderId() == report.moves.folderId &&
                table->generation() == report.generationBefore)
                table->setGeneration(report.generation);
            const QString refusal =
                refusalText(report.refusal, report.refusalError, found->journal->plan().folder,
                            m_window.journalFolder);
            if (!refusal.isEmpty()) {
                m_window.dialogs->message(
                    m_window.widget, refusal + QStringLiteral("\nSe volverá a ofrecer al iniciar."),
                    QStringLiteral("   Operación no realizada"), 48);
            } else {
                const ReportText text = restoreReportText(report, false, target);
                const QString kept = journalKeptText(report, found->journal->plan().folder, false);
                say(kept.isEmpty() ? text.text : text.text + QLatin1Char('\n') + kept,
                    QStringLiteral("   Renombrado recuperado"), text.clean && kept.isEmpty());
            }
            next();
        });
}
