#pragma once

#include "rename/journaled_run.h"
#include "rename/rename_plan.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The words the window and the command line use about runs, undos and
// recoveries.

// Where a text is read, which decides its words: the window's (choose a
// folder again, Ctrl+Z, what is offered at start-up) or a terminal's (the
// command to run).
enum class Reader { Window, Terminal };

// A count as Spanish writes it: "1000", "10.000", "1.000.000" (Qt's own
// Spanish gives "1000.000").
QString spanishCount(std::int64_t n);

// "1 archivo", "12 archivos", "1.000.000 archivos".
QString filesText(qsizetype n);

// Why step i of a run does not carry its new name; empty when it does.
QString stepReason(const RunReport &report, qsizetype i);

// lbl_newName's tool tip: how many files will not get their new name, and why.
QString blockedSummary(const PlanPreview &preview);
// The groups a plan leaves whole (a photo and its companions), counted; and
// what one of them says: which file's new name cannot be given, and why.
QString leftGroupsSummary(qsizetype groups);
QString leftGroupText(const RenamePlan &plan, const RenamePlan::LeftGroup &left);
// The same before the run: member is the file whose new name cannot be
// given, newName that name; ownName: it is the line's own file.
QString leftGroupText(QByteArrayView member, QByteArrayView newName, NameBlock why,
                      QByteArrayView holder, bool ownName);
// lbl_newName's tool tip: "y 1.204 archivos que acompañan a sus fotos".
QString followingText(qsizetype companions);
// A line's tool tip before a run: its new name or why it will not get it,
// then each companion with its new name (or, left whole, without).
QString groupPreview(const NamePattern &pattern, const PlanPreview &preview,
                     const GroupPreview &groups, const FileTable &table, qsizetype row);
// A line's tool tip: the new name the table's row will get, or why it will
// not get one.
QString rowPreview(const NamePattern &pattern, const PlanPreview &preview, const FileTable &table,
                   qsizetype row);

// A line's tool tip about the date its file goes by in an order by the date
// the photo was taken: "Foto tomada el 03/08/2024 10:15:00", or "Sin fecha de
// la foto: modificado el 01/01/2025 00:00". withFraction: the fraction of the
// second a photo was taken in is shown too, where it has one
// ("03/08/2024 11:00:00,25").
QString photoDateText(const media::PhotoDate &date, bool withFraction = false);

// A line's tool tip about the date its file goes by in an order by creation
// date: its birth time, or its modification time where the file system
// keeps none (FAT, exFAT, many network shares): "Creado el 03/08/2024 10:15",
// "Sin fecha de creación: modificado el 03/08/2024 10:15". Empty in other
// orders, or while the table has no facts.
QString createdDateText(const FileTable &table, qsizetype row, std::optional<FileOrder> order);

// The seconds in which more than one file of a listing was taken: there, and
// only there, the fractions of a second decide the order.
class SharedSeconds {
public:
    SharedSeconds() = default;
    // From the rows in an order by the date taken, which puts such files together.
    SharedSeconds(const FileRows &rowsByDate, const PhotoDates &dates);
    // Whether another file of the listing falls in the same second as date.
    bool contains(const media::PhotoDate &date) const;

private:
    std::vector<std::int64_t> m_seconds; // sorted
};

// How many files of the table go by their modification time; empty when none.
QString undatedSummary(const FileTable &table);

// How a run's folder was found when not where it was: numbered anew, or
// moved to `where`, with `missing` of its files found under none of their
// names; ending in a new line, empty for Same.
QString foundAsText(RunFolder::Kind kind, const QString &where, qsizetype missing);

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
// The command that sets a journal aside: by its folder where that is known
// (empty when not), else by the journal's own path.
QString forgetCommand(const QString &folder, const QString &journal);
// A journal's state in one word or two ("sin terminar", "dañado"...).
QString journalStateText(const JournalEntry &entry);
// Why a journal counts as damaged; empty when it does not.
QString journalDamageText(const JournalEntry &entry);
// The folder of a journal as far as it can be read.
QString journalFolderText(const JournalEntry &entry);
// A run's date as the command line and the window write it.
QString runDateText(std::int64_t msecs);
// What became of a journal after a restore, when it was not simply removed;
// empty when it was.
QString journalKeptText(Reader reader, const RestoreReport &report, const QString &folder,
                        bool undo);

struct ReportText {
    QString text;
    bool clean = true; // every file got its name: no warning needed
};
// The closing message of a run: the count, as it always was, and then what
// did not go as planned.
ReportText renameReportText(Reader reader, const RenamePlan &plan, const RunReport &report);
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

// The question about a journal that cannot be recovered (damaged, of a newer
// version, of a folder that is gone): its one button is "Olvidar".
struct JournalQuestion {
    QString title;
    QString text;
};
JournalQuestion journalQuestion(const JournalEntry &entry, const QString &journalFolder);
