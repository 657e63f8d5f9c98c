/*
 * Takes the user through the journals of interrupted renames one at a time: find the run's files,
 * ask what to do, then recover the run or set its journal aside. offer() fills the queue, and
 * however a round ends it comes back to next(), which calls the done callback once the queue is
 * empty. Finding, forgetting and recovering each give m_window.work two functions, the work and
 * what follows it, which share their results through a shared_ptr. The journal opened while
 * finding holds the folder through the question.
 */
#include "app/recovery_flow.h"

#include "app/background_work.h"
#include "app/dialogs.h"
#include "app/error_text.h"
#include "app/journal_messages.h"
#include "app/recovery_messages.h"
#include "app/run_messages.h"

#include <utility>

// What one round has learnt, filled by the finding work and read by ask(), forget() and recover().
// journal is null when the entry was not opened or open() failed; error is what open() gave.
// refusal is filled only when findRun() answers NotHere.
struct RecoveryFlow::Found {
    JournalEntry entry;
    std::unique_ptr<RunJournal> journal; // holds the folder while it is open
    int error = 0;
    RunPlace place; // where the run's folder is
    Whereabouts where;
    RunReport::Refusal refusal = RunReport::Refusal::None;
    int refusalError = 0;
};

void RecoveryFlow::offer(QStringList journals, std::function<void()> done, QString where) {
    m_pending = std::move(journals);
    m_where = std::move(where);
    m_done = std::move(done);
    next();
}

void RecoveryFlow::next() {
    if (m_pending.isEmpty()) {
        m_state = State::Idle;
        // m_done is emptied before the call, so the callback may call offer() again without losing
        // the new one.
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
        [found, path, where = m_where, store = store()](platform::Work &) {
            found->entry = store.inspect(path);
            const JournalEntry &e = found->entry;
            // Told as it is, or nothing to tell; a run whose folder is gone
            // from where it was may be in the folder chosen.
            const bool notWhereItWas = e.state == JournalEntry::State::FolderGone ||
                                       e.state == JournalEntry::State::FolderChanged;
            // An entry left unopened keeps a null journal, and ask() settles it from its state. A
            // gone or changed folder is still tried when the run is unfinished and the caller gave
            // a folder to look in.
            if (e.live || !(e.recoverable() || (notWhereItWas && !e.finished && !where.isEmpty())))
                return;
            // Holds the folder until the journal is final, question included.
            found->journal = RunJournal::open(store, path, found->error);
            if (!found->journal)
                return;
            found->place = findRun(*found->journal, where);
            const RunFolder &folder = found->place.folder;
            // The journal stays open here too, as ask() takes the folder's name from its plan.
            if (folder.kind == RunFolder::Kind::NotHere) {
                found->refusal = found->place.refusal;
                found->refusalError = found->place.error;
                return;
            }
            // findRun() may have located the files already. Otherwise dir has to live until
            // locate() returns, as it lends its descriptor.
            if (folder.where) {
                found->where = *folder.where;
            } else {
                const platform::FolderHandle dir(folder.path);
                found->where = locate(dir.fd(), found->journal->record(), folder.by);
            }
        },
        [this, found] {
            if (m_window.work->failed())
                next(); // told already; the journal stays for the next start
            else
                ask(found);
        });
}

JournalStore RecoveryFlow::store() const {
    return JournalStore(m_window.journalFolder);
}

// 64 and 48 are the numbers QtDialogs::message shows as information and warning.
void RecoveryFlow::say(const QString &text, const QString &title, bool clean) {
    m_window.dialogs->message(m_window.widget, text, title, clean ? 64 : 48);
}

// True only for the one button, at position 0; «Ahora no», Escape and a question closed by
// closeQuestions() give -1 and keep the journal.
bool RecoveryFlow::askForget(const QString &text, const QString &title) {
    return m_window.dialogs->ask(m_window.widget, text, title, {QStringLiteral("Olvidar")},
                                 QStringLiteral("Ahora no")) == 0;
}

// Goes through the cases in order: nothing left to do, nothing to recover from, run not found, and
// last the real question. The order matters, as the later cases rely on the journal being open.
void RecoveryFlow::ask(const std::shared_ptr<Found> &found) {
    m_state = State::Asking;
    const JournalEntry &entry = found->entry;
    if (entry.live || entry.state == JournalEntry::State::Finished) {
        next(); // a run holds it now, or it was finished meanwhile
        return;
    }
    // An open journal is not enough: the folder tried in place of a gone one may not hold the run.
    // The user then gets the question about the entry's state.
    const bool placed = found->journal && found->place.folder.kind != RunFolder::Kind::NotHere;
    if (!found->journal || (!placed && !entry.recoverable())) {
        // Nothing can be recovered from it: say why, and offer to set it aside.
        if (found->error == EWOULDBLOCK) { // taken by a run in the meantime
            next();
            return;
        }
        // The state folder or its disk refused (read-only, another user's,
        // full): the journal is sound, and is offered again next time.
        if (entry.recoverable() && found->error != ENOENT &&
            openRefusal(found->error) == RunReport::Refusal::JournalFailed) {
            m_window.dialogs->message(m_window.widget,
                                      refusalText(Reader::Window, RunReport::Refusal::JournalFailed,
                                                  found->error, entry.folder,
                                                  m_window.journalFolder) +
                                          QStringLiteral("\nSe volverá a ofrecer al iniciar."),
                                      QStringLiteral("   Operación no realizada"), 48);
            next();
            return;
        }
        // A copy, so the changed state serves only the question and found->entry stays as it was
        // read.
        JournalEntry told = entry;
        if (entry.recoverable()) { // it could not be read after all
            told.state = found->error == EPROTONOSUPPORT ? JournalEntry::State::UnknownVersion
                                                         : JournalEntry::State::Damaged;
            // journalQuestion() sets the damage into its sentence, where None would give an empty
            // reason.
            if (told.damage == JournalEntry::Damage::None) {
                told.damage = JournalEntry::Damage::Unreadable;
                told.error = found->error;
            }
        }
        const JournalQuestion question = journalQuestion(told, m_window.journalFolder);
        if (askForget(question.text, question.title))
            forget(found);
        else
            next(); // kept, and offered again next time
        return;
    }
    // Refers into found, so it is not to be used once forget() or recover() has been called: both
    // lead to the journal being reset.
    const RunJournal &journal = *found->journal;
    const RecoveryQuestion question = recoveryQuestion(journal, found->where, found->place.folder);
    if (found->refusal != RunReport::Refusal::None) {
        if (askForget(question.unavailable.arg(
                          refusalText(Reader::Window, found->refusal, found->refusalError,
                                      journal.plan().folder, m_window.journalFolder)),
                      question.title))
            forget(found);
        else
            next();
        return;
    }
    const int choice = m_window.dialogs->ask(m_window.widget, question.text, question.title,
                                             question.buttons, QStringLiteral("Ahora no"));
    // buttons must follow the order of targets, with «Olvidar» after them: with two targets, 0 and
    // 1 recover, 2 forgets and -1 keeps the journal.
    if (choice >= 0 && choice < static_cast<int>(question.targets.size()))
        recover(found, question.targets[static_cast<size_t>(choice)]);
    else if (choice == static_cast<int>(question.targets.size())) // "Olvidar"
        forget(found);
    else
        next(); // kept, and offered again next time
}

// Sets the journal aside and goes on to next() whether or not that worked. Only the store's own
// error is told here, and not when the work itself failed.
void RecoveryFlow::forget(const std::shared_ptr<Found> &found) {
    m_state = State::Forgetting;
    auto error = std::make_shared<int>(0);
    m_window.work->start(
        {QStringLiteral("Apartando el registro…"), QStringLiteral("Apartando el registro…")},
        [found, error, store = store()](platform::Work &) {
            found->journal.reset(); // lets go of the folder, which setting aside takes
            *error = store.forget(found->entry.path);
        },
        [this, found, error] {
            if (*error != 0 && !m_window.work->failed())
                say(QStringLiteral("No se pudo apartar el registro\n%1\n(%2).")
                        .arg(found->entry.path, describeError(*error)),
                    QStringLiteral("   Operación no realizada"), false);
            next();
        });
}

// The work finds the run again, follows it, recovers it and works out the new rows; a refusal ends
// it early. What follows updates the window, frees the folder and only then reports.
void RecoveryFlow::recover(const std::shared_ptr<Found> &found, RestoreTarget target) {
    m_state = State::Recovering;
    struct Recovered {
        RestoreReport report;
        FileRows rows;
    };
    auto recovered = std::make_shared<Recovered>();
    // Both are fetched before the work starts, so it needs nothing from m_window. restored() gets
    // the same table the rows were worked out from.
    auto table = m_window.table();
    platform::FileOps *ops = m_window.fileOps();
    m_window.work->start(
        {QStringLiteral("Recuperando el renombrado interrumpido…\n%1 de %2"),
         QStringLiteral("Recuperando el renombrado interrumpido…")},
        [recovered, found, target, ops, table, store = store()](platform::Work &work) {
            RunOptions options;
            options.ops = ops;
            options.work = &work;
            // Found numbered anew or moved: the user's word was given.
            int error = 0;
            // Looked for again: time went by while the question waited.
            RunPlace place = findRun(*found->journal, found->place.folder.path);
            // Copied before followRun() is handed place, and put into the report only after
            // recoverRun(), whose result overwrites the whole report.
            const RunFolder::Kind foundAs = place.folder.kind;
            recovered->report.refusal = followRun(*found->journal, store, place, error);
            recovered->report.refusalError = error;
            if (recovered->report.refusal != RunReport::Refusal::None)
                return;
            recovered->report = recoverRun(*found->journal, target, options, &place);
            recovered->report.foundAs = foundAs;
            recovered->rows = rowsAfterRestore(*table, recovered->report);
        },
        [this, recovered, found, target, table] {
            if (m_window.work->failed()) { // told already; the journal stays to be offered
                found->journal.reset();
                next();
                return;
            }
            const RestoreReport &report = recovered->report;
            m_window.restored(table, std::move(recovered->rows), report);
            // The folder is free again before the report waits for the user.
            const QString folder = found->journal->plan().folder;
            found->journal.reset();
            const QString refusal = refusalText(Reader::Window, report.refusal, report.refusalError,
                                                folder, m_window.journalFolder);
            // refusalText() gives an empty text for Refusal::None, so no text means the run was
            // recovered as far as the report says.
            if (!refusal.isEmpty()) {
                m_window.dialogs->message(
                    m_window.widget, refusal + QStringLiteral("\nSe volverá a ofrecer al iniciar."),
                    QStringLiteral("   Operación no realizada"), 48);
            } else {
                const ReportText text = restoreReportText(report, false, target);
                const QString kept = journalKeptText(Reader::Window, report, folder, false);
                // A journal that is kept adds its reason on a new line and turns even a clean
                // report into a warning.
                say(kept.isEmpty() ? text.text : text.text + QLatin1Char('\n') + kept,
                    QStringLiteral("   Renombrado recuperado"), text.clean && kept.isEmpty());
            }
            next();
        });
}
