#pragma once

#include "rename/batch_rename.h"
#include "rename/rename_plan.h"

#include <QString>

// The words the window and the command line use about a run: counts, the
// preview of new names, and the closing report.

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

struct ReportText {
    QString text;
    bool clean = true; // every file got its name: no warning needed
};
// The closing message of a run: the count, as it always was, and then what
// did not go as planned.
ReportText renameReportText(Reader reader, const RenamePlan &plan, const RunReport &report);
