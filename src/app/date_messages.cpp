/*
 * Builds the Spanish texts that tell the user which date a file goes by, how a camera's clock is
 * shifted and what each camera dated. Most functions are pure: they take a date, a row or a
 * summary and return a text, empty where there is nothing to say. Times read off a camera are
 * printed digit for digit, while file times and film times are converted to the local zone.
 * SharedSeconds is the one piece with state: its constructor scans the rows once, and contains
 * then looks up the seconds that scan found.
 */
#include "app/date_messages.h"

#include "app/error_text.h"
#include "app/run_messages.h"

#include <QDateTime>

#include <algorithm>
#include <cstdlib>

namespace {

// A file's time, to the minute, as the clock here shows it.
QString localMinute(std::int64_t secs) {
    return QDateTime::fromSecsSinceEpoch(secs).toLocalTime().toString(
        QStringLiteral("dd/MM/yyyy HH:mm"));
}

// The time as the camera wrote it.
QString writtenTime(const media::PhotoDate &date) {
    // shownSecs holds the camera's wall clock counted as if it were UTC, so formatting in UTC
    // gives back the same digits. Local time here would move them by this machine's zone.
    return QDateTime::fromSecsSinceEpoch(date.shownSecs, Qt::UTC)
        .toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

} // namespace

QString cameraText(std::uint16_t camera) {
    const QString name = media::cameraName(camera);
    return name.isEmpty() ? QStringLiteral("sin cámara") : name;
}

QString shiftText(std::int32_t secs) {
    QStringList parts;
    // Widened before abs, since the lowest 32-bit value has no positive counterpart in 32 bits.
    std::int64_t left = std::abs(std::int64_t(secs));
    // Units go from largest to smallest, each taking what the one before left, and units that come
    // to zero are dropped. For -95400: 1 d leaves 9000, 2 h leaves 1800, 30 min leaves 0, giving
    // "- 1 d 2 h 30 min". Zero yields the sign alone, so photoDateText does not call this for a
    // zero shift.
    for (const auto &[unit, size] :
         {std::pair<const char *, std::int64_t>{"d", 86400}, {"h", 3600}, {"min", 60}, {"s", 1}})
        if (left >= size) {
            parts << QString::number(left / size) + QLatin1Char(' ') + QLatin1String(unit);
            left %= size;
        }
    return (secs < 0 ? QStringLiteral("- ") : QStringLiteral("+ ")) + parts.join(QLatin1Char(' '));
}

QString cameraSummaryText(const CameraSummary &camera) {
    const QString photos = camera.files == 1
                               ? QStringLiteral("1 foto")
                               : spanishCount(camera.files) + QStringLiteral(" fotos");
    // Compared as text, to the second: dates that differ only in their fraction count as one and
    // give the short form.
    const QString first = writtenTime(camera.first), last = writtenTime(camera.last);
    return photos + (first == last ? QStringLiteral(", el %1").arg(first)
                                   : QStringLiteral(", del %1 al %2").arg(first, last));
}

QString cameraLine(const CameraSummary &camera) {
    return cameraText(camera.camera) + QStringLiteral(": ") + cameraSummaryText(camera);
}

QString unknownCameraText(const QString &name, const std::vector<CameraSummary> &cameras) {
    QStringList known;
    for (const CameraSummary &c : cameras)
        known << QStringLiteral("«%1»").arg(cameraText(c.camera));
    // The name is put in before the rest is appended, so a "%1" typed by the user is not taken for
    // a later placeholder.
    return QStringLiteral("ninguna foto es de la cámara «%1»; ").arg(name) +
           (known.isEmpty()
                ? QStringLiteral("ninguna dice su cámara")
                : QStringLiteral("sus cámaras son %1").arg(known.join(QStringLiteral(", "))));
}

QString createdDateText(const FileTable &table, qsizetype row, std::optional<FileOrder> order) {
    // The order is tested before it is dereferenced, and the facts are known to be there before a
    // row of them is read below.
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
    // The error comes first: with one set, no other field of the date is read.
    if (date.error != 0)
        return QStringLiteral("Sin fecha de la foto: %1").arg(describeError(date.error));
    if (date.source == DateSource::Modified)
        return QStringLiteral("Sin fecha de la foto: modificado el %1")
            .arg(localMinute(date.shownSecs));
    // Built ahead of the branches because both films and photos append it.
    const QString shift =
        date.shiftSecs == 0
            ? QString()
            : QStringLiteral(" (hora de la cámara %1)").arg(shiftText(date.shiftSecs));
    if (date.source == DateSource::Video) // a film's time is UTC: shown as here
        return QStringLiteral("Vídeo grabado el %1")
                   .arg(QDateTime::fromSecsSinceEpoch(date.shownSecs)
                            .toLocalTime()
                            .toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))) +
               shift;
    // As the camera wrote it, with its offset from UTC where it gave one.
    // The image's own DateTime is when its file was written, which an
    // editor moves: not told as the time it was taken.
    QString text = (date.source == DateSource::ExifImage ? QStringLiteral("Foto guardada el %1")
                                                         : QStringLiteral("Foto tomada el %1"))
                       .arg(writtenTime(date));
    if (const std::int32_t micros = date.keyMicros(); withFraction && micros != 0) {
        // Hundredths at least, as cameras write them; no zeros past the last digit.
        QString digits = QStringLiteral("%1").arg(micros, 6, 10, QLatin1Char('0'));
        // The padding to six digits keeps the place value: 50000 micros is "050000" and ends as
        // "05", not "5". 250000 ends as "25", and 500000 stops at "50".
        while (digits.size() > 2 && digits.endsWith(QLatin1Char('0')))
            digits.chop(1);
        text += QLatin1Char(',') + digits;
    }
    if (date.hasOffset) {
        // The sign is written apart from the digits, or an offset under an hour would lose it:
        // -1800 gives 30 minutes and "-00:30". -12600 gives 210 minutes and "-03:30".
        const int minutes = std::abs(date.offsetSecs) / 60;
        text += QStringLiteral(" (UTC%1%2:%3)")
                    .arg(date.offsetSecs < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                    .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                    .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    text += shift;
    if (date.source == DateSource::Iptc)
        text += QStringLiteral(" (fecha IPTC)");
    else if (date.source == DateSource::ExifImage)
        text += QStringLiteral(" (sin fecha de la toma: la del archivo en su Exif)");
    return text;
}

// Compares each dated row only with the one before it, so rows of the same second must be
// adjacent; either direction of the order will do.
SharedSeconds::SharedSeconds(const FileRows &rowsByDate, const PhotoDates &dates) {
    const media::PhotoDate *before = nullptr;
    for (const FileRow &row : rowsByDate) {
        const media::PhotoDate &date = dates[row.file];
        // Rows with an error are passed over without touching before, so two equal seconds on
        // either side of one still meet.
        if (date.error != 0)
            continue;
        // The second test stores a second once however many files share it: 10, 10, 10, 12 leaves
        // just 10.
        if (before && before->keySecond() == date.keySecond() &&
            (m_seconds.empty() || m_seconds.back() != date.keySecond()))
            m_seconds.push_back(date.keySecond());
        before = &date;
    }
    // The binary search in contains needs ascending values.
    std::sort(m_seconds.begin(), m_seconds.end()); // a descending order gave them backwards
}

// A date with an error is turned away first, as the constructor took no seconds from such dates.
bool SharedSeconds::contains(const media::PhotoDate &date) const {
    return date.error == 0 &&
           std::binary_search(m_seconds.begin(), m_seconds.end(), date.keySecond());
}

QString undatedSummary(const FileTable &table) {
    if (!table.dates())
        return {};
    // Rows only: a sidecar or a video goes under its photo's date, which its
    // row shows, whatever date it has of its own.
    const PhotoDates &dates = *table.dates();
    const qsizetype n =
        std::count_if(table.rows().begin(), table.rows().end(), [&dates](const FileRow &row) {
            return dates[row.file].source == media::DateSource::Modified;
        });
    if (n == 0)
        return {};
    return filesText(n) + QStringLiteral(" sin fecha de la foto: se usa su fecha de modificación");
}
