#pragma once

#include "catalogue/file_table.h"
#include "media/photo_date.h"

#include <QString>

#include <optional>
#include <vector>

// The words about the dates files go by in the orders by date.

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

// How many rows of the table go by their modification time (a row takes its
// group's date); empty when none.
QString undatedSummary(const FileTable &table);

// A camera as the user names it: its model, or "sin cámara".
QString cameraText(std::uint16_t camera);
// A shift of a camera's clock: "+ 6 h", "- 1 d 2 h 30 min".
QString shiftText(std::int32_t secs);
// What a camera dated: "120 fotos, del 03/08/2024 09:00:00 al …".
QString cameraSummaryText(const CameraSummary &camera);
// A camera's line: "Canon EOS 6D: 120 fotos, del 03/08/2024 09:00:00 al …".
QString cameraLine(const CameraSummary &camera);
// A camera asked for that no listed photo has, and those they have.
QString unknownCameraText(const QString &name, const std::vector<CameraSummary> &cameras);
