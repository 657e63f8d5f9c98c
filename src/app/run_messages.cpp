#include "app/run_messages.h"

#include "app/error_text.h"
#include "platform/file_system.h"

#include <QDateTime>
#include <QDir>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

constexpr int kListedFailures = 10;

QString count(qsizetype n) {
    return spanishCount(n);
}

QString name(QByteArrayView bytes) {
    return platform::decodeName(bytes);
}

// The lines about files that did not end as planned: every one left under a
// name that is neither its old nor its new one, then the first few others.
// Lines past those are only counted, never made.
class FailureLines {
public:
    void stranded(QString line) { m_stranded << std::move(line); }
    template <class Make> void other(const Make &make) {
        if (m_others.size() < kListedFailures)
            m_others << make();
        ++m_otherCount;
    }
    qsizetype count() const { return m_stranded.size() + m_otherCount; }
    void appendTo(QString &text) const {
        for (const QString &line : m_stranded)
            text += QLatin1Char('\n') + line;
        for (const QString &line : m_others)
            text += QLatin1Char('\n') + line;
        if (m_otherCount > m_others.size())
            text += QStringLiteral("\n…");
    }

private:
    QStringList m_stranded, m_others;
    qsizetype m_otherCount = 0;
};

// Steps never tried because the folder went away, which the report counts
// rather than lists.
bool untried(const RunReport &report, const StepOutcome &o) {
    return report.unavailable != 0 && o.state == StepState::LeftAsItWas &&
           o.error == report.unavailable;
}

qsizetype untriedCount(const RunReport &report) {
    return std::count_if(report.outcomes.begin(), report.outcomes.end(),
                         [&](const StepOutcome &o) { return untried(report, o); });
}

// What a run cut short by its folder going away says, whatever it was doing.
QString unavailableText(const RunReport &report, const QString &untriedWhat) {
    const qsizetype left = untriedCount(report);
    QString text = QStringLiteral("\nLa carpeta dejó de estar disponible a mitad (%1): ¿se quitó "
                                  "la tarjeta o se desconectó la unidad? Se paró en ese momento")
                       .arg(describeError(report.unavailable));
    if (left > 0)
        text += QStringLiteral("; %1 %2").arg(filesText(left), untriedWhat);
    return text + QLatin1Char('.');
}

template <class Moves>
FailureLines failures(const Moves &moves, const RunReport &report, bool skipCancelled) {
    FailureLines lines;
    for (qsizetype k = 0; k < static_cast<qsizetype>(report.outcomes.size()); ++k) {
        const StepOutcome &o = report.outcomes[static_cast<size_t>(k)];
        if (o.state == StepState::Renamed || untried(report, o) ||
            (skipCancelled && o.state == StepState::LeftAsItWas && o.error == ECANCELED))
            continue;
        const auto line = [&] {
            return QStringLiteral("%1 → %2: %3")
                .arg(name(moves.from(k)), name(moves.to(k)), stepReason(report, k));
        };
        if (o.state == StepState::Stranded)
            lines.stranded(line());
        else
            lines.other(line);
    }
    return lines;
}

} // namespace

QString stepReason(const RunReport &report, qsizetype i) {
    const StepOutcome &o = report.outcomes[static_cast<size_t>(i)];
    switch (o.state) {
    case StepState::Renamed:
        return QString();
    case StepState::Pending:
    case StepState::LeftAsItWas:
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

QString spanishCount(std::int64_t n) {
    QString digits = QString::number(n < 0 ? -n : n);
    if (digits.size() > 4) // four digits stay together
        for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
            digits.insert(at, QLatin1Char('.'));
    return n < 0 ? QLatin1Char('-') + digits : digits;
}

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
    return (n == 1 ? QStringLiteral("1 archivo no se renombrará: %1")
                   : QStringLiteral("%1 archivos no se renombrarán: %2").arg(count(n)))
        .arg(why);
}

QString leftGroupsSummary(qsizetype groups) {
    return groups == 1
               ? QStringLiteral("1 foto no se renombrará con los archivos que la acompañan: "
                                "el nombre nuevo de uno de ellos no se puede dar")
               : QStringLiteral("%1 fotos no se renombrarán con los archivos que las "
                                "acompañan: el nombre nuevo de uno de cada grupo no se "
                                "puede dar")
                     .arg(count(groups));
}

QString leftGroupText(const RenamePlan &plan, const RenamePlan::LeftGroup &left) {
    return leftGroupText(plan.from(left.step), plan.to(left.step), left.why, left.holder,
                         left.step == left.group);
}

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
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char('.'));
    return QStringLiteral("y %1 archivos que acompañan a sus fotos").arg(digits);
}

QString groupPreview(const NamePattern &pattern, const PlanPreview &preview,
                     const GroupPreview &groups, const FileTable &table, qsizetype row) {
    const std::span<const Companion> members = table.companions(row);
    const platform::NameStore &names = *table.names();
    const std::int64_t number = pattern.numbering().start + row;
    const GroupPreview::Left *left = groups.leftOf(row);
    QStringList lines;
    if (!left) {
        lines << rowPreview(pattern, preview, table, row);
    } else if (members.empty()) { // alone, for a name a group keeps
        lines << QStringLiteral("No se renombrará: ya existe «%1»").arg(name(left->holder));
    } else {
        const bool own = left->member < 0;
        const QByteArrayView member =
            own ? table.nativeName(row) : names.view(members[size_t(left->member)].name);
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

namespace {

// A file's time, to the minute, as the clock here shows it.
QString localMinute(std::int64_t secs) {
    return QDateTime::fromSecsSinceEpoch(secs).toLocalTime().toString(
        QStringLiteral("dd/MM/yyyy HH:mm"));
}

} // namespace

QString createdDateText(const FileTable &table, qsizetype row, std::optional<FileOrder> order) {
    if (!order || sortKeyOf(*order) != SortKey::Created || !table.facts())
        return {};
    const FileFacts &facts = table.facts(row);
    // Without a birth time the order went by the modification time.
    return (facts.birth != 0 ? QStringLiteral("Creado el %1")
                             : QStringLiteral("Sin fecha de creación: modificado el %1"))
        .arg(localMinute(facts.created));
}

QString photoDateText(const media::PhotoDate &date, bool withFraction) {
    using media::DateSource;
    if (date.error != 0)
        return QStringLiteral("Sin fecha de la foto: %1").arg(describeError(date.error));
    if (date.source == DateSource::Modified)
        return QStringLiteral("Sin fecha de la foto: modificado el %1")
            .arg(localMinute(date.shownSecs));
    if (date.source == DateSource::Video) // a film's time is UTC: shown as here
        return QStringLiteral("Vídeo grabado el %1")
            .arg(QDateTime::fromSecsSinceEpoch(date.shownSecs)
                     .toLocalTime()
                     .toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
    // As the camera wrote it, with its offset from UTC where it gave one.
    QString text = QStringLiteral("Foto tomada el %1")
                       .arg(QDateTime::fromSecsSinceEpoch(date.shownSecs, Qt::UTC)
                                .toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
    if (const std::int32_t micros = date.keyMicros(); withFraction && micros != 0) {
        // Hundredths at least, as cameras write them; no zeros past the last digit.
        QString digits = QStringLiteral("%1").arg(micros, 6, 10, QLatin1Char('0'));
        while (digits.size() > 2 && digits.endsWith(QLatin1Char('0')))
            digits.chop(1);
        text += QLatin1Char(',') + digits;
    }
    if (date.hasOffset) {
        const int minutes = std::abs(date.offsetSecs) / 60;
        text += QStringLiteral(" (UTC%1%2:%3)")
                    .arg(date.offsetSecs < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                    .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                    .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    return text;
}

SharedSeconds::SharedSeconds(const FileRows &rowsByDate, const PhotoDates &dates) {
    const media::PhotoDate *before = nullptr;
    for (const FileRow &row : rowsByDate) {
        const media::PhotoDate &date = dates[row.file];
        if (date.error != 0)
            continue;
        if (before && before->keySecond() == date.keySecond() &&
            (m_seconds.empty() || m_seconds.back() != date.keySecond()))
            m_seconds.push_back(date.keySecond());
        before = &date;
    }
    std::sort(m_seconds.begin(), m_seconds.end()); // a descending order gave them backwards
}

bool SharedSeconds::contains(const media::PhotoDate &date) const {
    return date.error == 0 &&
           std::binary_search(m_seconds.begin(), m_seconds.end(), date.keySecond());
}

QString undatedSummary(const FileTable &table) {
    if (!table.dates())
        return {};
    const qsizetype n =
        std::count_if(table.dates()->begin(), table.dates()->end(), [](const media::PhotoDate &d) {
            return d.source == media::DateSource::Modified;
        });
    if (n == 0)
        return {};
    return filesText(n) + QStringLiteral(" sin fecha de la foto: se usa su fecha de modificación");
}

QString shellQuoted(const QString &path) {
    QString quoted = path;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString recoverCommands(const QString &folder) {
    const QString q = shellQuoted(folder);
    return QStringLiteral("  tovimar --recover %1 --finish      (terminarlo)\n"
                          "  tovimar --recover %1 --rollback    (devolver los nombres "
                          "anteriores)")
        .arg(q);
}

QString recoveryWays(Reader reader, const QString &folder) {
    return (reader == Reader::Window
                ? QStringLiteral("Se ofrece al iniciar Tovimar, o desde una terminal:\n%1")
                : QStringLiteral("Se ofrece al abrir la ventana de Tovimar, o con:\n%1"))
        .arg(recoverCommands(folder));
}

QString forgetCommand(const QString &folder, const QString &journal) {
    // A folder's path that does not come back the same from a shell is no use.
    const bool byFolder = !folder.isEmpty() && QDir::isAbsolutePath(folder) &&
                          platform::decodeName(platform::encodePath(folder)) == folder;
    return QStringLiteral("tovimar --forget ") + shellQuoted(byFolder ? folder : journal);
}

QString stateFolderText(int error, const QString &journalFolder) {
    QString why;
    switch (error) {
    case kStateFolderNotOwned:
        why = QStringLiteral("pertenece a otro usuario: Tovimar no la usa");
        break;
    case EROFS:
        why = QStringLiteral("está en una unidad de solo lectura");
        break;
    case ENOSPC:
        why = QStringLiteral("está en un disco sin espacio libre");
        break;
    case EDQUOT:
        why = QStringLiteral("no admite más datos: se acabó la cuota de disco");
        break;
    default: // EACCES, EPERM, EIO...
        why = QStringLiteral("no se puede escribir (%1)").arg(describeError(error));
        break;
    }
    return QStringLiteral("La carpeta de registros\n%1\n%2.").arg(journalFolder, why);
}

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
                              "y se volvió a poner): sus archivos se reconocen por su tamaño y su "
                              "fecha de modificación, y están todos%1.\n")
            .arg(but);
    case RunFolder::Kind::Moved:
        return missing == 0 ? QStringLiteral("La carpeta se movió o cambió de nombre: sus archivos "
                                             "están todos en\n%1\n")
                                  .arg(where)
                            : QStringLiteral("La carpeta se movió o cambió de nombre: sus archivos "
                                             "están en\n%1\n(todos%2).\n")
                                  .arg(where, but);
    default:
        return {};
    }
}

QString refusalText(Reader reader, RunReport::Refusal refusal, int error, const QString &folder,
                    const QString &journalFolder, const QString &journal) {
    const bool window = reader == Reader::Window;
    const QString shown = folder.isEmpty() ? QStringLiteral("(carpeta desconocida)") : folder;
    switch (refusal) {
    case RunReport::Refusal::None:
        return {};
    case RunReport::Refusal::FolderUnavailable:
        return QStringLiteral("No se puede abrir la carpeta\n%1\n(%2).")
            .arg(shown, describeError(error));
    case RunReport::Refusal::FolderReplaced:
        return window ? QStringLiteral("La carpeta\n%1\nya no es la que se listó: se movió o se "
                                       "reemplazó por otra. Vuelva a elegirla.")
                            .arg(shown)
                      : QStringLiteral("La carpeta\n%1\nya no es la misma: se movió o se "
                                       "reemplazó por otra.")
                            .arg(shown);
    case RunReport::Refusal::Unfinished:
        return QStringLiteral("Un renombrado anterior en la carpeta\n%1\nno terminó: hay que "
                              "terminarlo o deshacerlo antes. %2")
            .arg(shown, recoveryWays(reader, folder));
    case RunReport::Refusal::Busy:
        // Named where it is known; never an empty line.
        return folder.isEmpty() ? QStringLiteral("La carpeta está ocupada por otro renombrado. "
                                                 "Vuelva a intentarlo cuando termine.")
                                : QStringLiteral("La carpeta está ocupada por otro renombrado:\n%1"
                                                 "\nVuelva a intentarlo cuando termine.")
                                      .arg(folder);
    case RunReport::Refusal::Stale:
        return window ? QStringLiteral("Otro renombrado cambió la carpeta\n%1\ndesde que se "
                                       "listó. Vuelva a elegirla.")
                            .arg(shown)
                      : QStringLiteral("Otro renombrado cambió la carpeta\n%1\ndesde que se "
                                       "leyó.")
                            .arg(shown);
    case RunReport::Refusal::DamagedJournal:
        return QStringLiteral("El registro de un renombrado en la carpeta\n%1\nestá dañado y no "
                              "se puede leer%2. Mientras esté, no se cambia nada en esa carpeta; "
                              "«%3» lo aparta (no lo borra).")
            .arg(shown,
                 journal.isEmpty() ? QString() : QStringLiteral(":\n%1\n").arg(journal).chopped(1),
                 forgetCommand(folder, journal));
    case RunReport::Refusal::NewerJournal:
        return QStringLiteral("El registro de un renombrado en la carpeta\n%1\nlo escribió una "
                              "versión más nueva de Tovimar%2: esta no sabe leerlo. Mientras esté, "
                              "no se cambia nada en esa carpeta; «%3» lo aparta (no lo borra).")
            .arg(shown, journal.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(journal),
                 forgetCommand(folder, journal));
    case RunReport::Refusal::FolderRemounted:
        return QStringLiteral(
                   "La carpeta\n%1\nse montó de nuevo (una tarjeta o una memoria que se "
                   "sacó y se volvió a poner): el sistema numera ahora sus archivos de "
                   "otra manera. Todos los archivos del renombrado están en ella, con su "
                   "tamaño y su fecha de modificación.")
            .arg(shown);
    case RunReport::Refusal::FolderMoved:
        return QStringLiteral("Los archivos de un renombrado de la carpeta\n%1\nestán todos en "
                              "otra carpeta, con su tamaño y su fecha de modificación: la carpeta "
                              "se movió o se cambió de nombre.")
            .arg(shown);
    case RunReport::Refusal::JournalFailed:
        return stateFolderText(error, journalFolder) +
               QStringLiteral(" Sin registro, Tovimar no cambia ningún nombre.");
    }
    return {};
}

QString journalStateText(const JournalEntry &entry) {
    switch (entry.state) {
    case JournalEntry::State::Unfinished:
        return QStringLiteral("sin terminar");
    case JournalEntry::State::Finished:
        return QStringLiteral("terminado");
    case JournalEntry::State::Damaged:
        return QStringLiteral("dañado");
    case JournalEntry::State::UnknownVersion:
        return QStringLiteral("versión desconocida");
    case JournalEntry::State::FolderGone:
        return QStringLiteral("carpeta no disponible");
    case JournalEntry::State::Remounted:
        return entry.finished ? QStringLiteral("terminado, en una carpeta montada de nuevo")
                              : QStringLiteral("sin terminar, en una carpeta montada de nuevo");
    case JournalEntry::State::Moved:
        return entry.finished ? QStringLiteral("terminado, en una carpeta movida")
                              : QStringLiteral("sin terminar, en una carpeta movida");
    }
    return {};
}

QString journalDamageText(const JournalEntry &entry) {
    using Damage = JournalEntry::Damage;
    switch (entry.damage) {
    case Damage::None:
        return {};
    case Damage::Unreadable:
        return QStringLiteral("no se puede leer (%1)").arg(describeError(entry.error));
    case Damage::NotOwnFile:
        return QStringLiteral("no es un archivo normal del usuario");
    case Damage::Bounds:
        return QStringLiteral("está cortado o una longitud pasa del final");
    case Damage::Checksum:
        return QStringLiteral("la suma de comprobación no coincide");
    case Damage::Name:
        return QStringLiteral("tiene un nombre que no es un nombre de archivo simple");
    case Damage::Identity:
        return QStringLiteral("la carpeta que dice no es la de su nombre");
    }
    return {};
}

QString journalFolderText(const JournalEntry &entry) {
    if (!entry.folder.isEmpty())
        return entry.folder;
    if (entry.folderIdKnown)
        return QStringLiteral("(carpeta desconocida: dispositivo %1, nodo %2)")
            .arg(static_cast<qulonglong>(entry.folderId.device))
            .arg(static_cast<qulonglong>(entry.folderId.inode));
    return QStringLiteral("(carpeta desconocida)");
}

QString runDateText(std::int64_t msecs) {
    if (msecs <= 0)
        return QStringLiteral("fecha desconocida");
    return QDateTime::fromMSecsSinceEpoch(msecs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

namespace {

// A journal that could not be marked finished stays as a run cut short.
QString notMarkedFinished(int error) {
    return QStringLiteral("No se pudo anotar en el registro que el renombrado terminó (%1): se "
                          "conserva como sin terminar.")
        .arg(describeError(error));
}

} // namespace

QString journalKeptText(Reader reader, const RestoreReport &report, const QString &folder,
                        bool undo) {
    using Journal = RestoreReport::Journal;
    const QString again = reader == Reader::Window
                              ? QStringLiteral("Ctrl+Z vuelve a intentarlo con los que faltan.")
                              : QStringLiteral("«tovimar --undo %1» vuelve a intentarlo con los "
                                               "que faltan.")
                                    .arg(shellQuoted(folder));
    if (report.journalError != 0) {
        // The journal, not the files, is why it stays: said as it is.
        const QString why = describeError(report.journalError);
        if (report.journal == Journal::KeptFinished) // its record made it, its name did not
            return QStringLiteral("No se pudo cambiar el nombre del registro (%1), pero queda "
                                  "anotado como terminado%2")
                .arg(why, undo ? QStringLiteral(": ") + again
                               : QStringLiteral(", y se puede deshacer como cualquier otro."));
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
        if (!undo)
            return {}; // a finished run, undoable as any other
        return QStringLiteral("El registro se conserva: ") + again;
    case Journal::KeptUnfinished:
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

ReportText renameReportText(Reader reader, const RenamePlan &plan, const RunReport &report) {
    ReportText out;
    // As it always was: the count in plain digits.
    out.text = QStringLiteral("Se renombraron %1 archivos...").arg(report.renamed());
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
    const FailureLines lines = failures(plan, report, true);
    if (lines.count() > 0) {
        out.clean = false;
        out.text +=
            lines.count() == 1
                ? QStringLiteral("\nNo se pudo renombrar 1 archivo:")
                : QStringLiteral("\nNo se pudieron renombrar %1:").arg(filesText(lines.count()));
        lines.appendTo(out.text);
    }
    if (report.unavailable != 0)
        out.text += QStringLiteral("\nEl renombrado queda anotado como sin terminar, para cuando "
                                   "la carpeta vuelva a estar disponible: terminarlo o devolver "
                                   "los nombres anteriores. ") +
                    recoveryWays(reader, plan.folder);
    if (report.finishError != 0) {
        out.clean = false;
        out.text += QLatin1Char('\n') + notMarkedFinished(report.finishError) + QLatin1Char(' ') +
                    recoveryWays(reader, plan.folder);
    }
    return out;
}

ReportText restoreReportText(const RestoreReport &report, bool undo, RestoreTarget target) {
    ReportText out;
    const bool toNew = target == RestoreTarget::NewNames;
    const qsizetype total = static_cast<qsizetype>(report.where.places.size());
    const qsizetype back = report.run.renamed();
    if (undo)
        out.text = (back == 1 ? QStringLiteral("Se devolvió 1 archivo a su nombre anterior...")
                              : QStringLiteral("Se devolvieron %1 a su nombre anterior...")
                                    .arg(filesText(back))) +
                   QStringLiteral("\nCarpeta: %1").arg(report.moves.folder);
    else
        out.text = QStringLiteral("%1 de %2 tienen ahora su nombre %3.")
                       .arg(count(report.atTarget()), filesText(total),
                            toNew ? QStringLiteral("nuevo") : QStringLiteral("anterior"));
    out.text.prepend(foundAsText(report.foundAs, report.moves.folder,
                                 report.where.count(Whereabouts::Place::Missing)));
    if (report.run.unavailable != 0) {
        out.clean = false;
        out.text += unavailableText(report.run, QStringLiteral("quedaron sin mover"));
    }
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
            left.other([&] {
                const QByteArray now = report.where.otherName(step);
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
    q.text = what.arg(count(total)) +
             QStringLiteral(" en la carpeta\n%1\nno terminó: el programa se cerró a mitad.\n")
                 .arg(folder) +
             foundAsText(found.kind, found.path, where.count(Place::Missing)) +
             (undoing ? QStringLiteral("%2 ya volvieron a su nombre anterior y %1 aún tienen el "
                                       "nombre que les dio el renombrado")
                      : QStringLiteral("%1 tienen su nombre nuevo y %2 conservan el anterior"))
                 .arg(count(where.count(Place::NewName)), count(where.count(Place::OldName)));
    if (const qsizetype temp = where.count(Place::Temporary))
        q.text += QStringLiteral("; %1 tienen un nombre temporal").arg(count(temp));
    if (const qsizetype other = where.count(Place::Elsewhere))
        q.text += QStringLiteral("; %1 tienen otro nombre").arg(count(other));
    if (const qsizetype doubled = where.doubled())
        q.text += QStringLiteral("; %1 tienen dos nombres a la vez").arg(count(doubled));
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
    q.buttons << QStringLiteral("Olvidar");
    q.unavailable = what.arg(count(total)) +
                    QStringLiteral(" no terminó, pero no se puede recuperar ahora:\n%1\n"
                                   "«Olvidar» aparta su registro (no lo borra); «Ahora no» lo "
                                   "deja para la próxima vez que se inicie Tovimar.");
    return q;
}

JournalQuestion journalQuestion(const JournalEntry &entry, const QString &journalFolder) {
    JournalQuestion q;
    const QString folder = journalFolderText(entry);
    const QString aside =
        QStringLiteral("\n\n«Olvidar» lo aparta en\n%1\n(no lo borra); «Ahora no» lo deja para la "
                       "próxima vez que se inicie Tovimar.")
            .arg(journalFolder + QStringLiteral("/olvidados"));
    switch (entry.state) {
    case JournalEntry::State::UnknownVersion:
        q.title = QStringLiteral("   Registro de otra versión");
        q.text = QStringLiteral("El registro de un renombrado en la carpeta\n%1\nlo escribió una "
                                "versión más nueva de Tovimar, y esta no sabe leerlo: no puede "
                                "terminar ni deshacer ese renombrado, y mientras el registro esté "
                                "no cambia nada en esa carpeta.")
                     .arg(folder);
        break;
    case JournalEntry::State::FolderGone:
        q.title = QStringLiteral("   Carpeta no disponible");
        q.text = QStringLiteral("Un renombrado en la carpeta\n%1\nno terminó, y la carpeta ya no "
                                "está: se borró, se movió o es de una unidad que no está "
                                "conectada. Si vuelve, se podrá terminar el renombrado o "
                                "devolver los nombres anteriores.")
                     .arg(folder);
        break;
    default:
        q.title = QStringLiteral("   Registro dañado");
        q.text = QStringLiteral("El registro de un renombrado en la carpeta\n%1\nestá dañado: "
                                "%2. No se puede terminar ni deshacer ese renombrado, y mientras "
                                "el registro esté no cambia nada en esa carpeta.")
                     .arg(folder, journalDamageText(entry));
        break;
    }
    q.text += aside;
    return q;
}
