#include "app/run_messages.h"

#include "platform/file_system.h"

#include <cerrno>

namespace {

constexpr int kListedFailures = 10;

QString count(qsizetype n) {
    return spanishCount(n);
}

QString name(QByteArrayView bytes) {
    return platform::decodeName(bytes);
}

// The lines about files that did not end as planned: those under a name
// that is neither their old nor their new one always, then the first others.
void appendLines(QString &text, const QStringList &stranded, const QStringList &others) {
    for (const QString &line : stranded)
        text += QLatin1Char('\n') + line;
    for (qsizetype i = 0; i < others.size(); ++i) {
        if (i == kListedFailures) {
            text += QStringLiteral("\n…");
            break;
        }
        text += QLatin1Char('\n') + others[i];
    }
}

} // namespace

QString spanishCount(std::int64_t n) {
    QString digits = QString::number(n < 0 ? -n : n);
    if (digits.size() > 4) // four digits stay together
        for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
            digits.insert(at, QLatin1Char('.'));
    return n < 0 ? QLatin1Char('-') + digits : digits;
}

QString blockedSummary(const PlanPreview &preview) {
    if (preview.blocked() == 0)
        return {};
    return QStringLiteral("%1 archivos no se renombrarán: %2")
        .arg(count(preview.blocked()), preview.tooLong()
                                           ? QStringLiteral("el nombre es demasiado largo")
                                           : QStringLiteral("el nombre ya existe"));
}

QString rowPreview(const NamePattern &pattern, const PlanPreview &preview, qsizetype row) {
    const QByteArray newName = pattern.nameAt(row);
    switch (preview.block(row)) {
    case PlanPreview::Block::None:
        return name(newName);
    case PlanPreview::Block::HeldOutside:
        return QStringLiteral("No se renombrará: ya existe «%1»").arg(name(newName));
    case PlanPreview::Block::TooLong:
        return QStringLiteral("No se renombrará: «%1» es demasiado largo (%2 bytes; el máximo es "
                              "%3)")
            .arg(name(newName))
            .arg(newName.size())
            .arg(PlanPreview::kMaxNameBytes);
    }
    return {};
}

QString refusalText(RunReport::Refusal refusal, int error, const QString &folder,
                    const QString &journalFolder) {
    switch (refusal) {
    case RunReport::Refusal::None:
        return {};
    case RunReport::Refusal::FolderUnavailable:
        return QStringLiteral("No se puede abrir la carpeta\n%1\n(%2).")
            .arg(folder, platform::describeError(error));
    case RunReport::Refusal::FolderReplaced:
        return QStringLiteral("La carpeta\n%1\nya no es la que se listó: se movió o se reemplazó "
                              "por otra. Vuelva a elegirla.")
            .arg(folder);
    case RunReport::Refusal::JournalFailed:
        return QStringLiteral("No se pudo escribir el registro del renombrado en\n%1\n(%2).")
            .arg(journalFolder, platform::describeError(error));
    }
    return {};
}

ReportText renameReportText(const RenamePlan &plan, const RunReport &report) {
    ReportText out;
    out.text = QStringLiteral("Se renombraron %1 archivos...").arg(report.renamed());
    qsizetype cancelled = 0;
    QStringList stranded, others;
    for (qsizetype k = 0; k < static_cast<qsizetype>(report.outcomes.size()); ++k) {
        const StepOutcome &o = report.outcomes[static_cast<size_t>(k)];
        if (o.state == StepState::Renamed)
            continue;
        if (o.state == StepState::LeftAsItWas && o.error == ECANCELED) {
            ++cancelled;
            continue;
        }
        const QString line = QStringLiteral("%1 → %2: %3")
                                 .arg(name(plan.from(k)), name(plan.to(k)), report.describe(k));
        (o.state == StepState::Stranded ? stranded : others) << line;
    }
    if (cancelled > 0) {
        out.clean = false;
        out.text +=
            QStringLiteral("\nSe canceló el renombrado: los otros %1 archivos quedaron como "
                           "estaban.")
                .arg(cancelled);
    }
    if (!stranded.isEmpty() || !others.isEmpty()) {
        out.clean = false;
        out.text += QStringLiteral("\nNo se pudieron renombrar %1 archivos:")
                        .arg(stranded.size() + others.size());
        appendLines(out.text, stranded, others);
    }
    return out;
}

ReportText restoreReportText(const RestoreReport &report, bool undo, RestoreTarget target) {
    ReportText out;
    const bool toNew = target == RestoreTarget::NewNames;
    const qsizetype total = static_cast<qsizetype>(report.where.places.size());
    if (undo)
        out.text = QStringLiteral("Se devolvieron %1 archivos a su nombre anterior...")
                       .arg(report.run.renamed());
    else
        out.text = QStringLiteral("%1 de %2 archivos tienen ahora su nombre %3.")
                       .arg(count(report.atTarget()), count(total),
                            toNew ? QStringLiteral("nuevo") : QStringLiteral("anterior"));
    QStringList stranded, others;
    for (qsizetype m = 0; m < report.moves.size(); ++m) {
        const StepOutcome &o = report.run.outcomes[static_cast<size_t>(m)];
        if (o.state == StepState::Renamed)
            continue;
        const QString line =
            QStringLiteral("%1 → %2: %3")
                .arg(name(report.moves.from(m)), name(report.moves.to(m)), report.run.describe(m));
        (o.state == StepState::Stranded ? stranded : others) << line;
    }
    if (!stranded.isEmpty() || !others.isEmpty()) {
        out.clean = false;
        out.text += QStringLiteral("\nNo se pudieron %1 %2 archivos:")
                        .arg(undo ? QStringLiteral("devolver") : QStringLiteral("mover"))
                        .arg(stranded.size() + others.size());
        appendLines(out.text, stranded, others);
    }
    if (!report.leftAlone.empty()) {
        out.clean = false;
        QStringList lines;
        for (const auto &[step, expected] : report.leftAlone) {
            const QByteArray other = report.where.otherName(step);
            lines << (other.isEmpty() ? QStringLiteral("%1: ya no existe").arg(name(expected))
                                      : QStringLiteral("%1: ahora se llama «%2»; se dejó así")
                                            .arg(name(expected), name(other)));
        }
        out.text += QStringLiteral("\nSe dejaron como están %1 archivos que cambiaron después:")
                        .arg(lines.size());
        appendLines(out.text, {}, lines);
    }
    return out;
}

RecoveryQuestion recoveryQuestion(const RunJournal &journal, const Whereabouts &where) {
    using Place = Whereabouts::Place;
    RecoveryQuestion q;
    const bool undoing = journal.direction() == RunJournal::Direction::Back;
    const QString folder = journal.plan().folder;
    const qsizetype total = journal.plan().size();
    q.title = undoing ? QStringLiteral("   Deshacer interrumpido")
                      : QStringLiteral("   Renombrado interrumpido");
    const QString what = undoing ? QStringLiteral("Deshacer el renombrado de %1 archivos")
                                 : QStringLiteral("El renombrado de %1 archivos");
    q.text = what.arg(count(total)) +
             QStringLiteral(" en la carpeta\n%1\nno terminó: el programa se cerró a mitad.\n")
                 .arg(folder) +
             QStringLiteral("%1 tienen su nombre nuevo y %2 conservan el anterior")
                 .arg(count(where.count(Place::NewName)), count(where.count(Place::OldName)));
    if (const qsizetype temp = where.count(Place::Temporary) + where.count(Place::Elsewhere))
        q.text += QStringLiteral("; %1 están con un nombre temporal").arg(count(temp));
    if (const qsizetype missing = where.count(Place::Missing))
        q.text += QStringLiteral("; %1 ya no están en la carpeta").arg(count(missing));
    q.text += QStringLiteral(".\n\n¿Qué desea hacer?");
    if (undoing) {
        q.buttons = {QStringLiteral("Terminar de deshacer"),
                     QStringLiteral("Volver a los nombres nuevos")};
        q.targets = {RestoreTarget::OldNames, RestoreTarget::NewNames};
    } else {
        q.buttons = {QStringLiteral("Terminar el renombrado"),
                     QStringLiteral("Devolver los nombres anteriores")};
        q.targets = {RestoreTarget::NewNames, RestoreTarget::OldNames};
    }
    q.unavailable = what.arg(count(total)) +
                    QStringLiteral(" no terminó, pero no se puede recuperar ahora:\n%1\n"
                                   "Se volverá a ofrecer al iniciar el programa.");
    return q;
}
