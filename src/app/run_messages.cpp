/*
 * Words what a rename will do, before it runs, and what it did, afterwards. The previews ask the
 * plan preview whether a name is blocked and explain why; a photo with companions is shown with
 * them, since one blocked member holds back its whole group. The report sorts step outcomes into
 * cancelled, never tried and failed, so that a step is told in one place. Counts, step reasons and
 * the folder-gone sentence are shared with the restore report, so a change to them shows there
 * too.
 */
#include "app/run_messages.h"

#include "app/error_text.h"
#include "app/journal_messages.h"
#include "app/report_lines.h"

#include <algorithm>
#include <cerrno>

using namespace report_lines;

// Meant for a report whose `unavailable` is not 0, as both callers test first: that error is
// described in the text and is also what marks a step as untried. It starts with a line break and
// ends in a full stop, ready to append.
QString report_lines::unavailableText(const RunReport &report, const QString &untriedWhat) {
    const qsizetype left = untriedCount(report);
    QString text = QStringLiteral("\nLa carpeta dejó de estar disponible a mitad (%1): ¿se quitó "
                                  "la tarjeta o se desconectó la unidad? Se paró en ese momento")
                       .arg(describeError(report.unavailable));
    // The caller supplies the verb, as a rename leaves files and a restore fails to move them: 3
    // untried steps give "; 3 archivos quedaron sin mover".
    if (left > 0)
        text += QStringLiteral("; %1 %2").arg(filesText(left), untriedWhat);
    return text + QLatin1Char('.');
}

// Gives the words after the colon in a failure line. `i` must be a valid index into the outcomes,
// as it is not checked here.
QString stepReason(const RunReport &report, qsizetype i) {
    const StepOutcome &o = report.outcomes[static_cast<size_t>(i)];
    switch (o.state) {
    case StepState::Renamed:
        return QString();
    case StepState::Pending:
    case StepState::LeftAsItWas:
        // The order of these tests goes from the specific errors to the general case. A step left
        // alone with none of the three known causes is put down to its swap, so a new cause needs
        // a test above that last return.
        if (o.error == ECANCELED)
            return QStringLiteral("se dejó como estaba, porque se canceló el renombrado");
        if (untried(report, o))
            return QStringLiteral(
                "se dejó como estaba, porque la carpeta dejó de estar disponible");
        if (o.error == kLeftWithGroup)
            return QStringLiteral("se dejó con su nombre anterior, como los demás archivos de su "
                                  "foto, porque uno de ellos no se pudo renombrar");
        return QStringLiteral(
            "se dejó como estaba, porque otro archivo de su intercambio no se pudo renombrar");
    case StepState::Failed:
        return describeError(o.error);
    case StepState::Stranded:
        // A stranded file is under neither planned name, so the user needs the name it has now to
        // find it. When no such name is recorded, the error alone is given.
        if (const RunReport::Left *left = report.left(i))
            return (left->alsoUnderOldName ? QStringLiteral("%1; quedó también con el nombre «%2»")
                                           : QStringLiteral("%1; quedó con el nombre «%2»"))
                .arg(describeError(o.error), name(left->name));
        return describeError(o.error);
    }
    return QString();
}

QString filesText(qsizetype n) {
    return n == 1 ? QStringLiteral("1 archivo") : spanishCount(n) + QStringLiteral(" archivos");
}

// The sign is taken off first and put back at the end: left in, -123456 would count as seven
// characters and come out as "-.123.456".
QString spanishCount(std::int64_t n) {
    QString digits = QString::number(n < 0 ? -n : n);
    if (digits.size() > 4) // four digits stay together
        for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
            digits.insert(at, QLatin1Char('.'));
    return n < 0 ? QLatin1Char('-') + digits : digits;
}

// Empty when nothing is blocked. With a single cause the reason is said once for all; with both,
// each gets its count, as in "3 archivos no se renombrarán: 2 porque el nombre ya existe y 1
// porque es demasiado largo".
QString blockedSummary(const PlanPreview &preview) {
    const qsizetype n = preview.blocked();
    if (n == 0)
        return {};
    const qsizetype tooLong = preview.tooLongCount();
    const qsizetype held = preview.heldOutsideCount();
    // Both reasons only where files keep their own extensions, some of
    // which make the name too long.
    const QString why =
        held == 0 ? QStringLiteral("el nombre es demasiado largo")
        : tooLong == 0
            ? QStringLiteral("el nombre ya existe")
            : QStringLiteral("%1 porque el nombre ya existe y %2 porque es demasiado largo")
                  .arg(count(held), count(tooLong));
    // arg() fills the lowest placeholder left. The plural has its count put in first, so %2 is
    // then the lowest; the singular has just %1. The same final call thus places the reason in
    // both.
    return (n == 1 ? QStringLiteral("1 archivo no se renombrará: %1")
                   : QStringLiteral("%1 archivos no se renombrarán: %2").arg(count(n)))
        .arg(why);
}

// Unlike blockedSummary, it gives a sentence for zero as well, so the caller decides whether there
// is anything to say.
QString leftGroupsSummary(qsizetype groups) {
    return groups == 1
               ? QStringLiteral("1 foto no se renombrará con los archivos que la acompañan: "
                                "el nombre nuevo de uno de ellos no se puede dar")
               : QStringLiteral("%1 fotos no se renombrarán con los archivos que las "
                                "acompañan: el nombre nuevo de uno de cada grupo no se "
                                "puede dar")
                     .arg(count(groups));
}

// The blocked step being the group's own step means the photo's name is at fault; otherwise it is
// a companion's, which the text then names.
QString leftGroupText(const RenamePlan &plan, const RenamePlan::LeftGroup &left) {
    return leftGroupText(plan.from(left.step), plan.to(left.step), left.why, left.holder,
                         left.step == left.group);
}

// Takes plain names rather than a plan, so that groupPreview can use the same words without one.
// `ownName` decides whether `member` is mentioned at all.
QString leftGroupText(QByteArrayView member, QByteArrayView newName, NameBlock why,
                      QByteArrayView holder, bool ownName) {
    QString reason;
    if (why == NameBlock::TooLong)
        reason = QStringLiteral("«%1» sería demasiado largo (%2 bytes; el máximo es %3)")
                     .arg(name(newName))
                     .arg(newName.size())
                     .arg(PlanPreview::kMaxNameBytes);
    else
        reason = QStringLiteral("ya existe «%1»").arg(name(holder.isEmpty() ? newName : holder));
    // An empty `holder` means no differing spelling is known, and the new name stands for the file
    // in the way.
    if (ownName)
        return QStringLiteral("No se renombrará, ni los archivos que la acompañan: %1").arg(reason);
    return QStringLiteral("No se renombrará, ni los archivos que la acompañan, por «%1»: %2")
        .arg(name(member), reason);
}

QString followingText(qsizetype companions) {
    if (companions <= 0)
        return {};
    if (companions == 1)
        return QStringLiteral("y 1 archivo que acompaña a su foto");
    // Grouped from a thousand on, as the count beside a name reads best.
    QString digits = QString::number(companions);
    // Differs from spanishCount at four digits: 1234 is "1.234" here and "1234" there. Below a
    // thousand the loop does not run, as 999 starts it at position 0.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char('.'));
    return QStringLiteral("y %1 archivos que acompañan a sus fotos").arg(digits);
}

// Shows one photo together with its companions. Without a blocked group the first line comes from
// rowPreview; with one, it gives the reason, and the companions are then listed as staying.
QString groupPreview(const NamePattern &pattern, const PlanPreview &preview,
                     const GroupPreview &groups, const FileTable &table, qsizetype row) {
    const std::span<const Companion> members = table.companions(row);
    const platform::NameStore &names = *table.names();
    // Companions take the number of their photo: with numbering from 100, row 5 and all its
    // companions get 105.
    const std::int64_t number = pattern.numbering().start + row;
    const GroupPreview::Left *left = groups.leftOf(row);
    QStringList lines;
    if (!left) {
        lines << rowPreview(pattern, preview, table, row);
    } else if (members.empty()) { // alone, for a name a group keeps
        lines << QStringLiteral("No se renombrará: ya existe «%1»").arg(name(left->holder));
    } else {
        // A negative index stands for the photo itself, any other for a place in `members`. It is
        // used after the empty case is dealt with, so there is a list to index.
        const bool own = left->member < 0;
        const QByteArrayView member =
            own ? table.nativeName(row) : names.view(members[size_t(left->member)].name);
        // The two kinds of name are made differently: the photo's from its row, a companion's from
        // the shared number and the tail of its present name. The lines further down use that same
        // call, so the name explained here is the one they would show.
        const QByteArray newName =
            own ? pattern.nameAt(row, member) : pattern.companionName(number, stemTail(member));
        lines << leftGroupText(member, newName, left->why, left->holder, own);
    }
    if (members.empty())
        return lines.join(QLatin1Char('\n'));
    // Each companion's line: the name it has, then the one it gets.
    lines << (left ? QStringLiteral("Archivos que la acompañan, que se quedan como están:")
                   : QStringLiteral("Archivos que la acompañan, con su nombre nuevo:"));
    for (const Companion &c : members) {
        const QByteArrayView old = names.view(c.name);
        lines << (left ? QStringLiteral("   %1").arg(name(old))
                       : QStringLiteral("   %1 → %2")
                             .arg(name(old), name(pattern.companionName(number, stemTail(old)))));
    }
    return lines.join(QLatin1Char('\n'));
}

// Gives the bare new name when nothing blocks it, otherwise a sentence with the reason. The block
// is asked for with the very name just made, so the answer fits the text shown.
QString rowPreview(const NamePattern &pattern, const PlanPreview &preview, const FileTable &table,
                   qsizetype row) {
    const QByteArray newName = pattern.nameAt(row, table.nativeName(row));
    switch (preview.block(row, newName)) {
    case PlanPreview::Block::None:
        return name(newName);
    case PlanPreview::Block::HeldOutside: {
        // Where case is ignored, the name as it stands in the folder, which
        // the user can find there.
        const QByteArrayView holder = preview.heldBy(row);
        return QStringLiteral("No se renombrará: ya existe «%1»")
            .arg(name(holder.isEmpty() ? QByteArrayView(newName) : holder));
    }
    case PlanPreview::Block::TooLong:
        return QStringLiteral("No se renombrará: «%1» es demasiado largo (%2 bytes; el máximo es "
                              "%3)")
            .arg(name(newName))
            .arg(newName.size())
            .arg(PlanPreview::kMaxNameBytes);
    }
    return {};
}

ReportText renameReportText(Reader reader, const RenamePlan &plan, const RunReport &report) {
    ReportText out;
    // Grouped by thousands, as every other count the program writes.
    out.text = QStringLiteral("Se renombraron %1 archivos...").arg(count(report.renamed()));
    // Cancelled steps are summed up in one sentence, as there may be thousands. Of 10 files with 6
    // renamed, the report says 6 and then "los otros 4 archivos quedaron como estaban".
    const qsizetype cancelled =
        std::count_if(report.outcomes.begin(), report.outcomes.end(), [](const StepOutcome &o) {
            return o.state == StepState::LeftAsItWas && o.error == ECANCELED;
        });
    if (cancelled > 0) {
        out.clean = false;
        out.text += cancelled == 1
                        ? QStringLiteral("\nSe canceló el renombrado: el otro archivo quedó como "
                                         "estaba.")
                        : QStringLiteral("\nSe canceló el renombrado: los otros %1 quedaron como "
                                         "estaban.")
                              .arg(filesText(cancelled));
    }
    if (report.unavailable != 0) {
        out.clean = false;
        out.text += unavailableText(report, QStringLiteral("quedaron como estaban"));
    }
    // The true leaves out the cancelled steps already counted above; untried ones are skipped as
    // well, so what remains are real failures and files held back by them.
    const FailureLines lines = failures(plan, report, true);
    if (lines.count() > 0) {
        out.clean = false;
        out.text +=
            lines.count() == 1
                ? QStringLiteral("\nNo se pudo renombrar 1 archivo:")
                : QStringLiteral("\nNo se pudieron renombrar %1:").arg(filesText(lines.count()));
        lines.appendTo(out.text);
    }
    // Kept apart from the earlier test of the same value so that the advice comes after the list
    // of failures. `clean` was already cleared there.
    if (report.unavailable != 0)
        out.text += QStringLiteral("\nEl renombrado queda anotado como sin terminar, para cuando "
                                   "la carpeta vuelva a estar disponible: terminarlo o devolver "
                                   "los nombres anteriores. ") +
                    recoveryWays(reader, plan.folder);
    // The files may all have their new names and still the journal could not be marked finished.
    // That alone makes the report not clean, because the run will be offered again.
    if (report.finishError != 0) {
        out.clean = false;
        out.text += QLatin1Char('\n') + notMarkedFinished(report.finishError) + QLatin1Char(' ') +
                    recoveryWays(reader, plan.folder);
    }
    return out;
}
