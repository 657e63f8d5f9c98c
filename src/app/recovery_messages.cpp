/*
 * Puts into Spanish what was found, done and asked about an interrupted run or an undo. Both the
 * start-up question and the restore report take their words on a moved or remounted folder from
 * the same helper, and that helper gives an empty string when there is nothing to say, so it can
 * be joined in without a test. The report is built up in sections, and each section about files
 * that did not reach their goal also clears the `clean` flag. The journal's fate is worded apart,
 * from the same restore result. Nothing is stored between calls.
 */
#include "app/recovery_messages.h"

#include "app/error_text.h"
#include "app/journal_messages.h"
#include "app/report_lines.h"

using namespace report_lines;

QString foundAsText(RunFolder::Kind kind, const QString &where, qsizetype missing) {
    // A file found under none of the run's names (a card that died in the
    // middle of its rename loses it): not all of them are there.
    const QString but =
        missing == 0 ? QString()
        : missing == 1
            ? QStringLiteral(" menos 1, que no está con ninguno de sus nombres")
            : QStringLiteral(" menos %1, que no están con ninguno de sus nombres").arg(missing);
    switch (kind) {
    case RunFolder::Kind::Remounted:
        return QStringLiteral("La carpeta se montó de nuevo (una tarjeta o una memoria que se sacó "
                              "y se volvió a poner): sus archivos se reconocen por los nombres "
                              "que les dio el renombrado y su tamaño, y están todos%1.\n")
            .arg(but);
    // With files missing, the path and the fragment go into one arg() call. Qt then replaces both
    // in a single pass, so a "%2" inside a folder name is left as it is.
    case RunFolder::Kind::Moved:
        return missing == 0 ? QStringLiteral("La carpeta se movió o cambió de nombre: sus archivos "
                                             "están todos en\n%1\n")
                                  .arg(where)
                            : QStringLiteral("La carpeta se movió o cambió de nombre: sus archivos "
                                             "están en\n%1\n(todos%2).\n")
                                  .arg(where, but);
    // A folder found where it was needs no words, even if files are missing; recoveryQuestion
    // counts those in a clause of its own.
    default:
        return {};
    }
}

// An error on the journal itself is looked at before the journal's state, because the state alone
// would blame the files for a journal that stayed for another reason. The switch below is
// therefore reached only with journalError at 0.
QString journalKeptText(Reader reader, const RestoreReport &report, const QString &folder,
                        bool undo) {
    using Journal = RestoreReport::Journal;
    // The same advice for two kinds of reader: a key for the window, a command to type for the
    // other. The folder is quoted for the shell, so that a path with spaces stays one argument
    // when pasted.
    const QString again = reader == Reader::Window
                              ? QStringLiteral("Ctrl+Z vuelve a intentarlo con los que faltan.")
                              : QStringLiteral("«tovimar --undo %1» vuelve a intentarlo con los "
                                               "que faltan.")
                                    .arg(shellQuoted(folder));
    if (report.journalError != 0) {
        // The journal, not the files, is why it stays: said as it is.
        const QString why = describeError(report.journalError);
        // The undo wording ends in the retry advice, the other in a plain promise that the run can
        // be undone. Both fill %2 in the same arg() call as the error, so a percent sign in the
        // folder within `again` is not taken for a placeholder.
        if (report.journal == Journal::KeptFinished) // its record made it, its name did not
            return QStringLiteral("No se pudo cambiar el nombre del registro (%1), pero queda "
                                  "anotado como terminado%2")
                .arg(why, undo ? QStringLiteral(": ") + again
                               : QStringLiteral(", y se puede deshacer como cualquier otro."));
        // `wanted` tells which step failed: removing the journal, or else marking it finished. In
        // both cases it will come up again, so the ways to recover follow.
        const QString what =
            report.wanted == Journal::Removed
                ? QStringLiteral("No se pudo quitar el registro (%1): se conserva, y se volverá a "
                                 "ofrecer.")
                      .arg(why)
                : notMarkedFinished(report.journalError);
        return what + QLatin1Char(' ') + recoveryWays(reader, folder);
    }
    switch (report.journal) {
    case Journal::Removed:
        return {};
    case Journal::KeptFinished:
        // After an undo, a journal kept as finished means files are still to be given back, hence
        // the retry advice. After a recovery it is the normal end and gets no words.
        if (!undo)
            return {}; // a finished run, undoable as any other
        return QStringLiteral("El registro se conserva: ") + again;
    case Journal::KeptUnfinished:
        // Tested first because a folder that went away also leaves the run unfinished, and the
        // sentence below, about a file under neither name, would then give the wrong cause.
        if (report.run.unavailable != 0)
            return QStringLiteral("El registro se conserva como sin terminar, para cuando la "
                                  "carpeta vuelva a estar disponible. ") +
                   recoveryWays(reader, folder);
        return QStringLiteral("El registro se conserva, porque algún archivo no quedó con su "
                              "nombre anterior ni con el nuevo. ") +
               recoveryWays(reader, folder);
    }
    return {};
}

// The sections are added in a fixed order: headline, folder gone, failures, files changed since,
// files that cannot be told apart, files with two names. Each starts with its own line break, so
// any of them can be absent without leaving a gap.
ReportText restoreReportText(const RestoreReport &report, bool undo, RestoreTarget target) {
    ReportText out;
    const bool toNew = target == RestoreTarget::NewNames;
    const qsizetype total = static_cast<qsizetype>(report.where.places.size());
    const qsizetype back = report.run.renamed();
    // An undo reports the files this run renamed; a recovery reports how many stand at the chosen
    // target out of all the places looked at, for instance "8 de 10 archivos tienen ahora su
    // nombre anterior."
    if (undo)
        out.text = (back == 1 ? QStringLiteral("Se devolvió 1 archivo a su nombre anterior...")
                              : QStringLiteral("Se devolvieron %1 a su nombre anterior...")
                                    .arg(filesText(back))) +
                   QStringLiteral("\nCarpeta: %1").arg(report.moves.folder);
    else
        out.text = QStringLiteral("%1 de %2 tienen ahora su nombre %3.")
                       .arg(count(report.atTarget()), filesText(total),
                            toNew ? QStringLiteral("nuevo") : QStringLiteral("anterior"));
    // Put in front once the headline exists. The text is empty or ends in a line break, so the
    // headline begins on its own line either way.
    out.text.prepend(foundAsText(report.foundAs, report.moves.folder,
                                 report.where.count(Whereabouts::Place::Missing)));
    // Steps never tried are given as a number here, and failures() below skips them, so no file is
    // both counted and listed.
    if (report.run.unavailable != 0) {
        out.clean = false;
        out.text += unavailableText(report.run, QStringLiteral("quedaron sin mover"));
    }
    // The false keeps cancelled steps in the list with their reason, since this report has no
    // sentence of its own for them as renameReportText does.
    const FailureLines lines = failures(report.moves, report.run, false);
    if (lines.count() > 0) {
        out.clean = false;
        out.text +=
            QStringLiteral("\nNo se %1 %2 %3:")
                .arg(lines.count() == 1 ? QStringLiteral("pudo") : QStringLiteral("pudieron"),
                     undo ? QStringLiteral("devolver") : QStringLiteral("mover"),
                     filesText(lines.count()));
        lines.appendTo(out.text);
    }
    if (!report.leftAlone.empty()) {
        out.clean = false;
        FailureLines left;
        for (const auto &entry : report.leftAlone) {
            const qsizetype step = entry.first;
            const QByteArray &goal = entry.second;
            // The lambda runs for the first ten entries and is merely counted after that, so the
            // present name is looked up just for lines that will be shown.
            left.other([&] {
                const QByteArray now = report.where.otherName(step);
                // An empty name means nothing was found for the step, so there is no present name
                // to print and the goal stands alone.
                return now.isEmpty()
                           ? QStringLiteral("%1: ya no existe").arg(name(goal))
                           : QStringLiteral("%1 → %2: cambió de nombre después; se dejó así")
                                 .arg(name(now), name(goal));
            });
        }
        out.text += left.count() == 1
                        ? QStringLiteral("\nSe dejó como está 1 archivo que cambió después:")
                        : QStringLiteral("\nSe dejaron como están %1 que cambiaron después:")
                              .arg(filesText(left.count()));
        left.appendTo(out.text);
    }
    if (!report.where.undecided.empty()) {
        // Names and sizes fit them more than one way: none was touched.
        out.clean = false;
        // Several files may share a possible name, so each name is listed once: entries A, A and B
        // give «A», «B». The number of files therefore comes from the places, not from the length
        // of this list.
        QStringList names;
        for (const auto &entry : report.where.undecided)
            if (const QString n = QStringLiteral("«%1»").arg(name(entry.second));
                !names.contains(n))
                names << n;
        const qsizetype files = report.where.count(Whereabouts::Place::Undecided);
        out.text += QStringLiteral("\nSe dejaron como están %1 que no se pueden distinguir entre "
                                   "sí (el mismo tamaño, y los mismos nombres posibles): %2")
                        .arg(filesText(files), names.join(QStringLiteral(", ")));
    }
    if (!report.secondNamesLeft.empty()) {
        out.clean = false;
        FailureLines both;
        for (const auto &entry : report.secondNamesLeft)
            both.other([&] {
                return QStringLiteral("«%1»: otro nombre de un archivo de la tanda, que se dejó")
                    .arg(name(entry.second));
            });
        out.text += both.count() == 1
                        ? QStringLiteral("\nQuedó 1 archivo con dos nombres a la vez:")
                        : QStringLiteral("\nQuedaron %1 con dos nombres a la vez:")
                              .arg(filesText(both.count()));
        both.appendTo(out.text);
    }
    return out;
}

// Words the question from where each file stands now. The journal's direction decides the title,
// the sentence and which button comes first: Back is an undo that was cut short, the rest a
// rename.
RecoveryQuestion recoveryQuestion(const RunJournal &journal, const Whereabouts &where,
                                  const RunFolder &found) {
    using Place = Whereabouts::Place;
    RecoveryQuestion q;
    const bool undoing = journal.direction() == RunJournal::Direction::Back;
    const QString folder = journal.plan().folder;
    const qsizetype total = journal.plan().size();
    q.title = undoing ? QStringLiteral("   Deshacer interrumpido")
                      : QStringLiteral("   Renombrado interrumpido");
    const QString what = undoing ? QStringLiteral("Deshacer el renombrado de %1 archivos")
                                 : QStringLiteral("El renombrado de %1 archivos");
    // %1 is the count under new names and %2 the count under old ones in both wordings; the undo
    // just mentions %2 first. With 3 new and 7 old it reads "7 ya volvieron a su nombre anterior y
    // 3 aún tienen…".
    q.text = what.arg(count(total)) +
             QStringLiteral(" en la carpeta\n%1\nno terminó: el programa se cerró a mitad.\n")
                 .arg(folder) +
             foundAsText(found.kind, found.path, where.count(Place::Missing)) +
             (undoing ? QStringLiteral("%2 ya volvieron a su nombre anterior y %1 aún tienen el "
                                       "nombre que les dio el renombrado")
                      : QStringLiteral("%1 tienen su nombre nuevo y %2 conservan el anterior"))
                 .arg(count(where.count(Place::NewName)), count(where.count(Place::OldName)));
    // These rarer states are named when their count is not zero. Each clause opens with a
    // semicolon because it continues the sentence above, which the full stop before the final
    // question closes.
    if (const qsizetype temp = where.count(Place::Temporary))
        q.text += QStringLiteral("; %1 tienen un nombre temporal").arg(count(temp));
    if (const qsizetype other = where.count(Place::Elsewhere))
        q.text += QStringLiteral("; %1 tienen otro nombre").arg(count(other));
    if (const qsizetype doubled = where.doubled())
        q.text += QStringLiteral("; %1 tienen dos nombres a la vez").arg(count(doubled));
    if (const qsizetype missing = where.count(Place::Missing))
        q.text += QStringLiteral("; %1 ya no están en la carpeta").arg(count(missing));
    if (const qsizetype undecided = where.count(Place::Undecided))
        q.text += QStringLiteral("; %1 no se pueden distinguir entre sí, y se dejarán como están")
                      .arg(count(undecided));
    q.text += QStringLiteral(".\n\n¿Qué desea hacer?");
    // Buttons and targets run in parallel: the button at position i leads to targets[i]. The first
    // finishes what was interrupted and the second reverses it, so the two targets swap places
    // with the direction.
    if (undoing) {
        q.buttons = {QStringLiteral("Terminar de deshacer"),
                     QStringLiteral("Volver a los nombres nuevos")};
        q.targets = {RestoreTarget::OldNames, RestoreTarget::NewNames};
    } else {
        q.buttons = {QStringLiteral("Terminar el renombrado"),
                     QStringLiteral("Devolver los nombres anteriores")};
        q.targets = {RestoreTarget::NewNames, RestoreTarget::OldNames};
    }
    // Added after the targets are set and without one of its own, so its position equals
    // targets.size(). It must stay last, and must be told apart before `targets` is indexed.
    q.buttons << QStringLiteral("Olvidar");
    // The total is filled in before the second part is joined on, which leaves that part's %1 open
    // for the caller to put the reason in.
    q.unavailable = what.arg(count(total)) +
                    QStringLiteral(" no terminó, pero no se puede recuperar ahora:\n%1\n"
                                   "«Olvidar» aparta su registro (no lo borra); «Ahora no» lo "
                                   "deja para la próxima vez que se inicie Tovimar.");
    return q;
}
