// The words the program uses about failures and runs, made from the
// engine's values: errno values and step states.
#include "app/date_messages.h"
#include "app/error_text.h"
#include "app/journal_messages.h"
#include "app/recovery_messages.h"
#include "app/run_messages.h"

#include "failing_state_files.h"
#include "fixture.h"
#include "media/date_text.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

namespace {

// A photo's date as the camera wrote it, ISO 8601 ("2024-08-03T11:00:00.25+02:00").
media::PhotoDate taken(const QString &written) {
    // The fraction and the zone are optional in what the tests write: "2024-08-03T11:00:02" and
    // "2024-08-03T11:00:00.25+02:00" both have to parse. A string that doesn't is a mistake in the
    // test's own table, so qFatal ends the whole program there instead of letting a comparison run
    // on an empty date.
    const auto t = media::parseDateTime(written.toStdString());
    if (!t)
        qFatal("no date: %s", qPrintable(written));
    // ExifOriginal is only the starting value; photoDateTellsItsSource puts another source over
    // it.
    media::PhotoDate d;
    d.source = media::DateSource::ExifOriginal;
    // The wall-clock seconds, with the offset still in them: this is the hour the texts show,
    // whatever the zone.
    d.shownSecs = t->secs;
    d.hasOffset = t->hasOffset;
    d.offsetSecs = t->offsetSecs;
    // Microseconds in UTC, so that dates from different zones compare by instant.
    // 11:00:00.75+02:00 and 10:00:00.25+01:00 both land in 09:00:00 UTC, 500,000 apart, though
    // their shownSecs differ by an hour. The offset is in seconds, so it has to come off before
    // the multiplication, and the micros go on after it.
    d.key = (t->secs - t->offsetSecs) * 1'000'000 + t->micros;
    return d;
}

} // namespace

// Qt Test calls a slot once for each row that the slot of the same name ending in _data has added,
// and QFETCH reads the row's columns by name and exact type. A renamed column or slot therefore
// breaks its partner at run time, not when compiling. The two slots at the end have no table and
// run once. Most of the tests build a report by hand and compare its words;
// aJournalNotUpdatedSaysWhy gets its report from a real restore in a temporary folder.
class TestRunMessages : public QObject {
    Q_OBJECT
private slots:
    void errors_data() {
        QTest::addColumn<int>("error");
        // A string literal streamed into a row is stored as a QString read from UTF-8, so the
        // column has to be a QString for the accented texts to match.
        QTest::addColumn<QString>("text");
        QTest::newRow("gone") << ENOENT << "ya no existe";
        QTest::newRow("name taken") << EEXIST << "el nombre ya está ocupado";
        QTest::newRow("permission") << EACCES << "permiso denegado";
        // EACCES and EPERM share one text: to the reader both are a refused permission.
        QTest::newRow("not permitted") << EPERM << "permiso denegado";
        QTest::newRow("read-only") << EROFS << "la unidad es de solo lectura";
        QTest::newRow("too long") << ENAMETOOLONG << "el nombre es demasiado largo";
        // On Linux EWOULDBLOCK and EAGAIN are the same number, so these words stand for both.
        QTest::newRow("held by a live run") << EWOULDBLOCK << "otro proceso lo está usando";
    }
    void errors() {
        QFETCH(int, error);
        QFETCH(QString, text);
        QCOMPARE(describeError(error), text);
    }

    // Only ENOENT is worded differently from describeError, which says "ya no existe" of a file
    // that was listed before. EACCES reads the same in both.
    void unreadableFolder() {
        QCOMPARE(whyUnreadable(ENOENT), QString("no existe")); // it never was there
        QCOMPARE(whyUnreadable(EACCES), QString("permiso denegado"));
    }

    void stepReasons_data() {
        // The step state travels as an int and is cast back in stepReasons.
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("alsoUnderOldName");
        QTest::addColumn<QString>("reason");
        using S = StepState;
        QTest::newRow("renamed") << int(S::Renamed) << 0 << false << "";
        QTest::newRow("failed") << int(S::Failed) << ENOENT << false << "ya no existe";
        // LeftAsItWas doesn't explain itself; the errno beside it picks the reason. ECANCELED
        // means the run was cancelled, and 0, in the next row, that another file of the same
        // exchange failed. The last test of the class has a third case, ENOTCONN.
        QTest::newRow("cancelled") << int(S::LeftAsItWas) << ECANCELED << false
                                   << "se dejó como estaba, porque se canceló el renombrado";
        QTest::newRow("its exchange failed")
            << int(S::LeftAsItWas) << 0 << false
            << "se dejó como estaba, porque otro archivo de su intercambio no se pudo renombrar";
        // A stranded step gives two facts in one line: the errno in words, then the temporary name
        // the file was left under.
        QTest::newRow("stranded")
            << int(S::Stranded) << EIO << false
            << "error de lectura o escritura del disco; quedó con el nombre «.t.tmp»";
        // With the file still under its old name as well, the text gains "también"; the rest is
        // the same as in the row above.
        QTest::newRow("stranded under two names")
            << int(S::Stranded) << EIO << true
            << "error de lectura o escritura del disco; quedó también con el nombre «.t.tmp»";
    }
    void stepReasons() {
        QFETCH(int, state);
        QFETCH(int, error);
        QFETCH(bool, alsoUnderOldName);
        QFETCH(QString, reason);
        // The step under test is the second of two. Step 0 is a plain rename and has to stay
        // without a reason in each row, which shows that a reason, and the temporary name in
        // leftUnder, are looked up by step and don't spill over to a neighbour.
        RunReport report;
        report.outcomes = {{StepState::Renamed, 0}, {StepState(state), error}};
        // The 1 is the index of the stranded step in outcomes. The other states leave no temporary
        // name behind, so they get no entry.
        if (StepState(state) == StepState::Stranded)
            report.leftUnder.push_back({1, ".t.tmp", alsoUnderOldName});
        QCOMPARE(stepReason(report, 0), QString());
        QCOMPARE(stepReason(report, 1), reason);
    }

    // Where a date came from is said where it is not the time of the shot.
    void photoDateTellsItsSource_data() {
        QTest::addColumn<int>("source");
        QTest::addColumn<QString>("shown");
        // Takes the enum and a UTF-8 literal and streams them in the types of the two columns, an
        // int and a QString.
        const auto row = [](const char *name, media::DateSource source, const char *shown) {
            QTest::newRow(name) << int(source) << QString::fromUtf8(shown);
        };
        // Exif's original date and XMP's give the same text. IPTC adds its name at the end, and
        // the image's own DateTime changes the verb too, from "tomada" to "guardada", since it
        // doesn't tell when the shot was made.
        row("exif", media::DateSource::ExifOriginal,
            "Foto tomada el 03/08/2024 11:00:00 (UTC-06:00)");
        row("xmp", media::DateSource::Xmp, "Foto tomada el 03/08/2024 11:00:00 (UTC-06:00)");
        row("iptc", media::DateSource::Iptc,
            "Foto tomada el 03/08/2024 11:00:00 (UTC-06:00) (fecha IPTC)");
        row("the image's DateTime", media::DateSource::ExifImage,
            "Foto guardada el 03/08/2024 11:00:00 (UTC-06:00) (sin fecha de la toma: la del "
            "archivo en su Exif)");
    }
    void photoDateTellsItsSource() {
        QFETCH(int, source);
        QFETCH(QString, shown);
        // The same instant in all the rows, so the texts can differ only by the source. The false
        // passed below asks for no fraction.
        media::PhotoDate d = taken("2024-08-03T11:00:00-06:00");
        d.source = media::DateSource(source);
        QCOMPARE(photoDateText(d, false), shown);
    }

    // A photo's tool tip shows the fraction of its second where another file
    // of the listing falls in the same second: there the fraction decides.
    void photoFractionsWhereTheyDecide_data() {
        // The two lists run in parallel: shown[k] is the text for the date in written[k].
        QTest::addColumn<QStringList>("written");
        QTest::addColumn<QStringList>("shown");
        const QString day = "Foto tomada el 03/08/2024 ";
        // The dates are out of order on purpose of the check: the texts have to come back in the
        // order written, not in the sorted one. The decimal sign is a comma.
        QTest::newRow("a burst") << QStringList{"2024-08-03T11:00:00.50", "2024-08-03T11:00:00.25",
                                                "2024-08-03T11:00:00.75"}
                                 << QStringList{day + "11:00:00,50", day + "11:00:00,25",
                                                day + "11:00:00,75"};
        // The fractions .25 and .50 are dropped here, as no two files share a second.
        QTest::newRow("each alone in its second")
            << QStringList{"2024-08-03T11:00:00.25", "2024-08-03T11:00:01.50",
                           "2024-08-03T11:00:02"}
            << QStringList{day + "11:00:00", day + "11:00:01", day + "11:00:02"};
        // The date with no fraction stays "11:00:00" even though its second is shared, and .5 is
        // filled up to two digits, ",50".
        QTest::newRow("a whole second beside a fraction")
            << QStringList{"2024-08-03T11:00:00", "2024-08-03T11:00:00.5"}
            << QStringList{day + "11:00:00", day + "11:00:00,50"};
        // Two digits are the least that is shown, not the most: .1 becomes ",10" while .123456
        // keeps its six.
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
        // Negative keys have to be rounded down to their second, not towards zero. With an offset
        // of 0 the keys are -750,000, -250,000 and 500,000: rounded down they fall in seconds -1,
        // -1 and 0, so the first two share one. Cut towards zero, all three would fall in second 0
        // and the last would show a fraction too.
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
            // Name and date are added in pairs, so row k of the table belongs to dates[k];
            // sortedRows and SharedSeconds both rely on that match. The size is read before the
            // push, which makes the first name "0.jpg".
            table.add(QByteArray::number(dates.size()) + ".jpg");
            dates.push_back(taken(w));
        }
        // The seconds that are shared don't depend on the direction of the sort, so both orders
        // have to give the same texts.
        for (const FileOrder order : {FileOrder::TakenAscending, FileOrder::TakenDescending}) {
            const SharedSeconds shared(table.sortedRows(order, nullptr, &dates), dates);
            QStringList texts;
            // Goes through the dates as they were added, not as sorted, to line up with shown.
            for (const media::PhotoDate &date : dates)
                texts << photoDateText(date, shared.contains(date));
            QCOMPARE(texts, shown);
        }
    }

    // In an order by creation date, a line's tool tip says which date its
    // file went by: its birth time, or its modification time where the file
    // system keeps none.
    void creationDateOrWhatStoodForIt_data() {
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("shown"); // a file with a birth time, one without
        // The expected text is made in the local zone of the machine, so the test holds wherever
        // it runs: at UTC+2 it reads 03/08/2024 12:15.
        const QString at = QDateTime::fromSecsSinceEpoch(1722680100) // 2024-08-03 10:15 UTC
                               .toLocalTime()
                               .toString("dd/MM/yyyy HH:mm");
        // Both files carry the same instant, so only the words tell a birth time from a
        // modification time.
        const QStringList both{"Creado el " + at, "Sin fecha de creación: modificado el " + at};
        QTest::newRow("creation date, ascending") << int(FileOrder::CreatedAscending) << both;
        QTest::newRow("creation date, descending") << int(FileOrder::CreatedDescending) << both;
        QTest::newRow("name") << int(FileOrder::NameAscending) << QStringList{"", ""};
        QTest::newRow("size") << int(FileOrder::SizeAscending) << QStringList{"", ""};
    }
    void creationDateOrWhatStoodForIt() {
        QFETCH(int, order);
        QFETCH(QStringList, shown);
        FileTable table;
        // The modification time is in seconds and the birth time, last, in nanoseconds: the same
        // 1722680100 with nine more digits.
        table.add("con.jpg", 1722680100, 10, 1, 1722680100'000000000ull);
        // A birth time of 0 stands for none, and the text falls back on the modification time.
        table.add("sin.jpg", 1722680100, 10, 2, 0); // FAT, exFAT, a network share
        QCOMPARE(createdDateText(table, 0, FileOrder(order)), shown[0]);
        QCOMPARE(createdDateText(table, 1, FileOrder(order)), shown[1]);
        QCOMPARE(createdDateText(table, 0, std::nullopt), QString());           // no order chosen
        QCOMPARE(createdDateText(FileTable(), 0, FileOrder(order)), QString()); // no facts yet
    }

    // A text the window and a terminal share uses the words of the place
    // it is read: a terminal is never asked to choose a folder, press
    // Ctrl+Z or wait for the window's start; the window keeps its words.
    void wordsOfThePlaceTheyAreRead_data() {
        // The kind chooses the branch of the test that builds the text; a kind it doesn't name
        // falls into the last branch, the run not marked finished.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("reader");
        QTest::addColumn<QStringList>("words"); // each in the text
        const int window = int(Reader::Window), terminal = int(Reader::Terminal);
        const auto row = [](const char *tag, const char *kind, int reader,
                            const QStringList &words) {
            QTest::newRow(tag) << QString(kind) << reader << words;
        };
        // The words are fragments, not whole texts, so the wording around them may change without
        // touching these rows.
        row("stale listing, window", "stale", window, {"Vuelva a elegirla."});
        row("stale listing, terminal", "stale", terminal, {"desde que se leyó."});
        row("folder replaced, window", "replaced", window, {"Vuelva a elegirla."});
        row("folder replaced, terminal", "replaced", terminal, {"se movió o se reemplazó"});
        row("run cut short, window", "unfinished", window,
            {"Se ofrece al iniciar Tovimar, o desde una terminal:", "--recover '/f' --finish"});
        row("run cut short, terminal", "unfinished", terminal,
            {"Se ofrece al abrir la ventana de Tovimar, o con:", "--recover '/f' --finish"});
        row("undo kept, window", "undo kept", window, {"Ctrl+Z vuelve a intentarlo"});
        row("undo kept, terminal", "undo kept", terminal, {"«tovimar --undo '/f'» vuelve a"});
        row("run not marked finished, window", "not marked", window,
            {"Se ofrece al iniciar Tovimar"});
        row("run not marked finished, terminal", "not marked", terminal,
            {"tovimar --recover '/f' --finish"});
    }
    void wordsOfThePlaceTheyAreRead() {
        QFETCH(QString, kind);
        QFETCH(int, reader);
        QFETCH(QStringList, words);
        const Reader r = Reader(reader);
        QString text;
        if (kind == "stale" || kind == "replaced" || kind == "unfinished") {
            // Three of the kinds are refusals to start a run and differ only in the Refusal
            // passed.
            text = refusalText(r,
                               kind == "stale"      ? RunReport::Refusal::Stale
                               : kind == "replaced" ? RunReport::Refusal::FolderReplaced
                                                    : RunReport::Refusal::Unfinished,
                               0, "/f", "/estado");
        } else if (kind == "undo kept") {
            // The last argument is true for this undo, which can be tried again; the test of the
            // journals that were not updated passes false.
            RestoreReport report;
            report.journal = RestoreReport::Journal::KeptFinished;
            text = journalKeptText(r, report, "/f", true);
        } else {
            RenamePlan plan;
            plan.folder = "/f";
            RunReport report;
            // An error in finishing is enough to bring out the offer to recover the run, even with
            // no steps in the plan and no outcomes.
            report.finishError = EIO;
            text = renameReportText(r, plan, report).text;
        }
        for (const QString &word : words)
            QVERIFY2(text.contains(word), qPrintable(text));
        // The check goes one way only: the window may name terminal commands, but a terminal may
        // not be given the window's words. "elegir" also catches "elegirla".
        if (r == Reader::Terminal)
            for (const char *windows :
                 {"elegir", "Ctrl+Z", "al iniciar Tovimar", "desde una terminal"})
                QVERIFY2(!text.contains(QLatin1String(windows)), qPrintable(text));
    }

    // A journal that could not be marked or removed after a restore says
    // so, with the errno in words, in the window and in a terminal alike;
    // never that a file was left under a name that is neither.
    void aJournalNotUpdatedSaysWhy_data() {
        QTest::addColumn<QString>("restore");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("said");
        QTest::newRow("finished on a full disk")
            << "finish" << ENOSPC
            << "No se pudo anotar en el registro que el renombrado terminó (no queda espacio en "
               "el disco): se conserva como sin terminar.";
        QTest::newRow("finished, over quota")
            << "finish" << EDQUOT << "terminó (se acabó la cuota de disco)";
        QTest::newRow("put back, not removed")
            << "roll back" << EIO
            << "No se pudo quitar el registro (error de lectura o escritura del disco): se "
               "conserva, y se volverá a ofrecer.";
    }
    // Leaves a run half done, restores it while one call on the journal fails, and looks at three
    // things: the files arrived, the texts tell the errno, and a second restore with nothing
    // failing clears the journal.
    void aJournalNotUpdatedSaysWhy() {
        QFETCH(QString, restore);
        QFETCH(int, error);
        QFETCH(QString, said);
        QTemporaryDir dir;
        const QString folder = dir.path() + "/fotos", state = dir.path() + "/estado";
        QVERIFY(QDir().mkpath(folder));
        makeMarked(folder, {"a", "b"});
        QString path;
        {
            // The journal object lives only in this block, so that its creator has let go of it
            // before it is opened again below; the path is kept outside for that.
            int e = 0;
            const auto j = RunJournal::create(state, planIn(folder, {{"a", "x"}, {"b", "y"}}), e);
            QVERIFY(j);
            path = j->path();
            // Only the first of the two renames is done, by hand. Either restore then has one file
            // to move: finishing takes b to y, putting back takes x to a.
            QVERIFY(QFile::rename(folder + "/a", folder + "/x")); // then cut short
        }
        FailingStateFiles files;
        // Gets the name of each call and its data, and returns the errno to fail it with, or 0 to
        // let it through.
        files.failIf = [&](const char *call, const QByteArray &, QByteArrayView data) {
            const QByteArray c(call);
            // Picks out one record by its size and its first bytes, so that other writes to the
            // journal succeed and the files still get renamed. If the layout of that record
            // changes, this has to follow, or nothing fails and the test sees no error.
            if (restore == "finish") // the finish record
                return c == "write" && data.size() == 16 && data.startsWith("ENOD") ? error : 0;
            return c == "unlink" ? error : 0;
        };
        // The store is given a pointer to files, which is declared earlier and so outlives both
        // the store and the journal opened from it.
        const JournalStore store(state, &files);
        int e = 0;
        auto journal = RunJournal::open(store, path, e);
        QVERIFY(journal);
        const RestoreTarget target =
            restore == "finish" ? RestoreTarget::NewNames : RestoreTarget::OldNames;
        const RestoreReport report = recoverRun(*journal, target);
        // Lets go of the journal before the run is listed and opened a second time.
        journal.reset();
        // One file was in place already and the restore moved the other: 1 + 1 = 2 for both
        // targets.
        QCOMPARE(report.atTarget(), 2); // the files are all where they were to go
        QCOMPARE(report.journalError, error);
        QCOMPARE(report.journal, RestoreReport::Journal::KeptUnfinished);
        // The text about the files stays clean, since they all arrived; the trouble with the
        // journal is told apart, by journalKeptText.
        QVERIFY(restoreReportText(report, false, target).clean);
        for (const Reader reader : {Reader::Window, Reader::Terminal}) {
            const QString kept = journalKeptText(reader, report, folder, false);
            QVERIFY2(kept.contains(said), qPrintable(kept));
            QVERIFY2(!kept.contains("algún archivo no quedó"), qPrintable(kept));
        }
        // Offered again, and finished or put back again.
        QCOMPARE(JournalStore(state).unfinished(), QStringList({path}));
        // This store has no failing files behind it. The files are already at the target, so the
        // restore has to succeed with nothing left to move.
        journal = RunJournal::open(JournalStore(state), path, e);
        QVERIFY(journal);
        QCOMPARE(recoverRun(*journal, target).journalError, 0);
    }

    // The count of a finished run reads as every other count: by thousands.
    void aBigRunsCountIsGrouped() {
        RenamePlan plan;
        plan.folder = QStringLiteral("/f");
        RunReport report;
        // The plan has no steps to match these outcomes: for renamed files the report needs only
        // their number.
        report.outcomes.assign(100000, {StepState::Renamed, 0});
        QCOMPARE(renameReportText(Reader::Window, plan, report).text,
                 QString("Se renombraron 100.000 archivos..."));
    }

    // A run cut short by its folder going away says so, counts the files it
    // never tried rather than listing them, and says how to finish the run
    // or put it back once the folder is there again.
    void aRunWhoseFolderWentAway() {
        RenamePlan plan;
        plan.folder = QStringLiteral("/media/tarjeta/DCIM");
        for (int k = 1; k <= 6; ++k)
            plan.add("IMG_" + QByteArray::number(k) + ".jpg",
                     "viaje_" + QByteArray::number(k) + ".jpg");
        RunReport report;
        // The errno that made the folder unavailable. It brings the offer to finish or put back
        // into the text without finishError being set.
        report.unavailable = ENOTCONN;
        // One outcome for each step of the plan, in the same order: two renamed, one failed, three
        // never tried, which are the 2, 1 and 3 in the text. Only the failed one, the third, is
        // named, as IMG_3.jpg.
        report.outcomes = {{StepState::Renamed, 0},
                           {StepState::Renamed, 0},
                           {StepState::Failed, ENOTCONN},
                           {StepState::LeftAsItWas, ENOTCONN},
                           {StepState::LeftAsItWas, ENOTCONN},
                           {StepState::LeftAsItWas, ENOTCONN}};
        const ReportText text = renameReportText(Reader::Window, plan, report);
        QVERIFY(!text.clean);
        QCOMPARE(text.text,
                 QString("Se renombraron 2 archivos...\n"
                         "La carpeta dejó de estar disponible a mitad (la unidad se desconectó): "
                         "¿se quitó la tarjeta o se desconectó la unidad? Se paró en ese momento; "
                         "3 archivos quedaron como estaban.\n"
                         "No se pudo renombrar 1 archivo:\n"
                         "IMG_3.jpg → viaje_3.jpg: la unidad se desconectó\n"
                         "El renombrado queda anotado como sin terminar, para cuando la carpeta "
                         "vuelva a estar disponible: terminarlo o devolver los nombres anteriores. "
                         "Se ofrece al iniciar Tovimar, o desde una terminal:\n"
                         "  tovimar --recover '/media/tarjeta/DCIM' --finish      (terminarlo)\n"
                         "  tovimar --recover '/media/tarjeta/DCIM' --rollback    (devolver los "
                         "nombres anteriores)"));
        // Step 4 is IMG_5.jpg, one of those counted but not listed; asked about by itself, it
        // still gives its reason.
        QCOMPARE(stepReason(report, 4),
                 QString("se dejó como estaba, porque la carpeta dejó de estar disponible"));
    }
};

// Runs on a QCoreApplication, so no display is needed. The .moc has to be included because the
// Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestRunMessages)
#include "test_run_messages.moc"
