// The words the program uses about failures and runs, made from the
// engine's values: errno values and step states.
#include "app/error_text.h"
#include "app/run_messages.h"

#include "media/date_text.h"

#include <QTest>

#include <cerrno>

namespace {

// A photo's date as the camera wrote it, ISO 8601 ("2024-08-03T11:00:00.25+02:00").
media::PhotoDate taken(const QString &written) {
    const auto t = media::parseDateTime(written.toStdString());
    if (!t)
        qFatal("no date: %s", qPrintable(written));
    media::PhotoDate d;
    d.source = media::DateSource::ExifOriginal;
    d.shownSecs = t->secs;
    d.hasOffset = t->hasOffset;
    d.offsetSecs = t->offsetSecs;
    d.key = (t->secs - t->offsetSecs) * 1'000'000 + t->micros;
    return d;
}

} // namespace

class TestRunMessages : public QObject {
    Q_OBJECT
private slots:
    void errors_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("gone") << ENOENT << "ya no existe";
        QTest::newRow("name taken") << EEXIST << "el nombre ya está ocupado";
        QTest::newRow("permission") << EACCES << "permiso denegado";
        QTest::newRow("not permitted") << EPERM << "permiso denegado";
        QTest::newRow("read-only") << EROFS << "la unidad es de solo lectura";
        QTest::newRow("too long") << ENAMETOOLONG << "el nombre es demasiado largo";
        QTest::newRow("held by a live run") << EWOULDBLOCK << "otro proceso lo está usando";
    }
    void errors() {
        QFETCH(int, error);
        QFETCH(QString, text);
        QCOMPARE(describeError(error), text);
    }

    void unreadableFolder() {
        QCOMPARE(whyUnreadable(ENOENT), QString("no existe")); // it never was there
        QCOMPARE(whyUnreadable(EACCES), QString("permiso denegado"));
    }

    void stepReasons_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("alsoUnderOldName");
        QTest::addColumn<QString>("reason");
        using S = StepState;
        QTest::newRow("renamed") << int(S::Renamed) << 0 << false << "";
        QTest::newRow("failed") << int(S::Failed) << ENOENT << false << "ya no existe";
        QTest::newRow("cancelled") << int(S::LeftAsItWas) << ECANCELED << false
                                   << "se dejó como estaba, porque se canceló el renombrado";
        QTest::newRow("its exchange failed")
            << int(S::LeftAsItWas) << 0 << false
            << "se dejó como estaba, porque otro archivo de su intercambio no se pudo renombrar";
        QTest::newRow("stranded")
            << int(S::Stranded) << EIO << false
            << "error de lectura o escritura del disco; quedó con el nombre «.t.tmp»";
        QTest::newRow("stranded under two names")
            << int(S::Stranded) << EIO << true
            << "error de lectura o escritura del disco; quedó también con el nombre «.t.tmp»";
    }
    void stepReasons() {
        QFETCH(int, state);
        QFETCH(int, error);
        QFETCH(bool, alsoUnderOldName);
        QFETCH(QString, reason);
        RunReport report;
        report.outcomes = {{StepState::Renamed, 0}, {StepState(state), error}};
        if (StepState(state) == StepState::Stranded)
            report.leftUnder.push_back({1, ".t.tmp", alsoUnderOldName});
        QCOMPARE(stepReason(report, 0), QString());
        QCOMPARE(stepReason(report, 1), reason);
    }

    // A photo's tool tip shows the fraction of its second where another file
    // of the listing falls in the same second: there the fraction decides.
    void photoFractionsWhereTheyDecide_data() {
        QTest::addColumn<QStringList>("written");
        QTest::addColumn<QStringList>("shown");
        const QString day = "Foto tomada el 03/08/2024 ";
        QTest::newRow("a burst") << QStringList{"2024-08-03T11:00:00.50", "2024-08-03T11:00:00.25",
                                                "2024-08-03T11:00:00.75"}
                                 << QStringList{day + "11:00:00,50", day + "11:00:00,25",
                                                day + "11:00:00,75"};
        QTest::newRow("each alone in its second")
            << QStringList{"2024-08-03T11:00:00.25", "2024-08-03T11:00:01.50",
                           "2024-08-03T11:00:02"}
            << QStringList{day + "11:00:00", day + "11:00:01", day + "11:00:02"};
        QTest::newRow("a whole second beside a fraction")
            << QStringList{"2024-08-03T11:00:00", "2024-08-03T11:00:00.5"}
            << QStringList{day + "11:00:00", day + "11:00:00,50"};
        QTest::newRow("to the microsecond")
            << QStringList{"2024-08-03T11:00:00.123456", "2024-08-03T11:00:00.1"}
            << QStringList{day + "11:00:00,123456", day + "11:00:00,10"};
        // The same instant in two time zones: ordered by the fractions.
        QTest::newRow("one second in UTC")
            << QStringList{"2024-08-03T11:00:00.75+02:00", "2024-08-03T10:00:00.25+01:00"}
            << QStringList{day + "11:00:00,75 (UTC+02:00)", day + "10:00:00,25 (UTC+01:00)"};
        // One wall-clock second, an hour apart: the seconds decide.
        QTest::newRow("one wall-clock second in two zones")
            << QStringList{"2024-08-03T11:00:00.75+02:00", "2024-08-03T11:00:00.25+01:00"}
            << QStringList{day + "11:00:00 (UTC+02:00)", day + "11:00:00 (UTC+01:00)"};
        QTest::newRow("before 1970")
            << QStringList{"1969-12-31T23:59:59.25", "1969-12-31T23:59:59.75",
                           "1970-01-01T00:00:00.5"}
            << QStringList{"Foto tomada el 31/12/1969 23:59:59,25",
                           "Foto tomada el 31/12/1969 23:59:59,75",
                           "Foto tomada el 01/01/1970 00:00:00"};
    }
    void photoFractionsWhereTheyDecide() {
        QFETCH(QStringList, written);
        QFETCH(QStringList, shown);
        FileTable table;
        PhotoDates dates;
        for (const QString &w : written) {
            table.add(QByteArray::number(dates.size()) + ".jpg");
            dates.push_back(taken(w));
        }
        for (const FileOrder order : {FileOrder::TakenAscending, FileOrder::TakenDescending}) {
            const SharedSeconds shared(table.sortedRows(order, nullptr, &dates), dates);
            QStringList texts;
            for (const media::PhotoDate &date : dates)
                texts << photoDateText(date, shared.contains(date));
            QCOMPARE(texts, shown);
        }
    }
};

QTEST_GUILESS_MAIN(TestRunMessages)
#include "test_run_messages.moc"
