#pragma once

#include "app/run_messages.h"
#include "journal/journal_store.h"

#include <QString>

// The words about journals and what keeps a folder from a run: why nothing
// was done, the state of each journal, and the commands that deal with it.

// Why nothing was done; empty when the run was not refused. `folder`: the
// run's, empty when unknown; `journal`: the journal the refusal is about,
// where there is one.
QString refusalText(Reader reader, RunReport::Refusal refusal, int error, const QString &folder,
                    const QString &journalFolder, const QString &journal = {});
// What keeps journals from being written in the state folder (JournalFailed's
// error, or JournalStore's: kStateFolderNotOwned or the errno), one sentence.
QString stateFolderText(int error, const QString &journalFolder);

// A path as a shell reads it back.
QString shellQuoted(const QString &path);
// The commands that finish or put back what a run cut short in `folder` left.
QString recoverCommands(const QString &folder);
// Where a run cut short in `folder` is offered: the window at start-up, and
// the commands that deal with it.
QString recoveryWays(Reader reader, const QString &folder);
// The command that sets a journal aside: by the journal's own path, never
// by its folder's, which would set aside the folder's other runs too (a
// folder that got the number of one since gone shares its journals' name).
QString forgetCommand(const QString &journal);
// A journal's state in one word or two ("sin terminar", "dañado"...).
QString journalStateText(const JournalEntry &entry);
// Why a journal counts as damaged; empty when it does not.
QString journalDamageText(const JournalEntry &entry);
// The folder of a journal as far as it can be read.
QString journalFolderText(const JournalEntry &entry);
// A run's date as the command line and the window write it.
QString runDateText(std::int64_t msecs);
// A journal that could not be marked finished stays as a run cut short.
QString notMarkedFinished(int error);

// The question about a journal that cannot be recovered (damaged, of a newer
// version, of a folder that is gone): its one button is "Olvidar".
struct JournalQuestion {
    QString title;
    QString text;
};
JournalQuestion journalQuestion(const JournalEntry &entry, const QString &journalFolder);
