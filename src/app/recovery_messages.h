#pragma once

#include "app/run_messages.h"
#include "journal/journaled_run.h"

#include <QString>
#include <QStringList>

#include <vector>

// The words about a recovery or an undo: how the folder was found, what
// became of each file and of the journal, and the question asked at start-up.

// How a run's folder was found when not where it was: numbered anew, or
// moved to `where`, with `missing` of its files found under none of their
// names; ending in a new line, empty for Same.
QString foundAsText(RunFolder::Kind kind, const QString &where, qsizetype missing);

// What became of a journal after a restore, when it was not simply removed;
// empty when it was.
QString journalKeptText(Reader reader, const RestoreReport &report, const QString &folder,
                        bool undo);

ReportText restoreReportText(const RestoreReport &report, bool undo, RestoreTarget target);

// The question asked at start-up about a run that did not finish.
struct RecoveryQuestion {
    QString title;
    QString text;
    QStringList buttons;
    std::vector<RestoreTarget> targets; // what each button does
    QString unavailable;                // when the folder cannot be reached; %1: why
};
// Its buttons: the targets', then "Olvidar".
RecoveryQuestion recoveryQuestion(const RunJournal &journal, const Whereabouts &where,
                                  const RunFolder &folder = {});
