// A trip from a camera (JPEG and raw) and a phone (HEIC, a video) in one
// folder, numbered in one sequence in the order taken, each file keeping its
// own extension: the window's preview, its run and its undo, and the
// command line, agree.
#include "fixture.h"
#include "form_driver.h"
#include "photo_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QRadioButton>

namespace {

constexpr const char *kPhotosAndVideos = "Fotos y vídeos";

// secs since 1970 UTC of 3 August 2024 at h:m.
std::int64_t august3(int h, int m) {
    return QDateTime(QDate(2024, 8, 3), QTime(h, m), Qt::UTC).toSecsSinceEpoch();
}

// The trip in the order taken, and the names it gets from "viaje".
const QStringList kTaken{"DSC_0004.dng", "IMG_1234.HEIC", "IMG_0001.JPG", "IMG_0002.CR2",
                         "MVI_0003.MOV"};
const QStringList kNumbered{"viaje_1.dng", "viaje_2.heic", "viaje_3.jpg", "viaje_4.cr2",
                            "viaje_5.mov"};

QStringList firstLines(const QStringList &tips) {
    QStringList out;
    for (const QString &tip : tips)
        out << tip.section('\n', 0, 0);
    return out;
}

} // namespace

class TestPhotoMix : public QObject, WindowOnFolder {
    Q_OBJECT
    Contents m_before;

    // Which file each of `wanted` holds now, by its content.
    QStringList holders(const QStringList &wanted) const {
        const Contents after = contents(folder);
        QStringList out;
        for (const QString &name : wanted)
            out << QString::fromUtf8(m_before.key(after.value(name.toUtf8()), "(ninguno)"));
        return out;
    }
    QByteArray runProgram(const QStringList &args, int &code, QByteArray *err = nullptr) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_STATE_HOME", ui->stateDir.path());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TOVIMAR_BINARY), QStringList{"--rename", folder} + args);
        if (!p.waitForFinished(60000))
            return {};
        code = p.exitCode();
        if (err)
            *err = p.readAllStandardError();
        return p.readAllStandardOutput();
    }

private slots:
    void initTestCase() { media::initMediaReading(); }
    void init() {
        setUp();
        // A phone two hours east of UTC: 09:10 in UTC, after the raw
        // file's 09:00 and before the camera's 10:15.
        QVERIFY(makePhoto(folder, "IMG_1234.HEIC", taken("2024:08:03 11:10:00", "+02:00"),
                          PhotoFormat::Heic));
        QVERIFY(makePhoto(folder, "IMG_0001.JPG", taken("2024:08:03 10:15:00")));
        // Raw files: TIFFs carrying the camera's date, as raw files do.
        QVERIFY(makePhoto(folder, "IMG_0002.CR2", taken("2024:08:03 10:20:00"), PhotoFormat::Tiff));
        QVERIFY(makePhoto(folder, "DSC_0004.dng", taken("2024:08:03 09:00:00"), PhotoFormat::Tiff));
        MovieStamp movie;
        movie.movieCreated = august3(10, 30);
        movie.brand = "qt  ";
        QVERIFY(writeFileAt(QFile::encodeName(folder) + "/MVI_0003.MOV", movieBytes(movie)));
        // Neither a photo nor a video: never in the sequence.
        QVERIFY(writeFileAt(QFile::encodeName(folder) + "/IMG_0001.xmp", "<x:xmpmeta/>"));
        QVERIFY(writeFileAt(QFile::encodeName(folder) + "/nota.txt", "nota"));
        m_before = contents(folder);
    }
    void cleanup() { tearDown(); }

    // The entry comes after the folder's own types, and only where it
    // would take a file.
    void entryAfterTheFolderTypes() {
        ui->browseTo(folder);
        QCOMPARE(ui->items("cboExt"),
                 QStringList({"dng", "jpg", "xmp", "cr2", "heic", "mov", "txt", kPhotosAndVideos}));

        const QString other = work->path() + "/textos";
        QDir().mkpath(other);
        makeFiles(other, {"a.txt", "b.xmp", "c.gif"});
        ui->browseTo(other);
        QCOMPARE(ui->items("cboExt"), QStringList({"txt", "xmp", "gif"}));
    }

    void windowNumbersTheTripInOneSequence() {
        // A folder named as the JPEG's new name keeps it from the JPEG; one
        // with the raw file's number but a JPEG's extension keeps nothing.
        QVERIFY(QDir(folder).mkdir("viaje_3.jpg"));
        QVERIFY(QDir(folder).mkdir("viaje_4.jpg"));
        ui->browseTo(folder);
        ui->pick("cboExt", kPhotosAndVideos);
        QCOMPARE(ui->lines().size(), 5);
        ui->pick("cboOrden", "Fecha de la foto Ascendente");
        QCOMPARE(ui->lines(), kTaken);
        ui->typeName("viaje");
        QStringList expected = kNumbered;
        // Its sidecar stays with it.
        expected[2] = "No se renombrará, ni los archivos que la acompañan: ya existe «viaje_3.jpg»";
        QCOMPARE(firstLines(ui->toolTips()), expected);
        QCOMPARE(ui->toolTips()[3].section('\n', 1), QString("Foto tomada el 03/08/2024 10:20:00"));
        auto *shown = ui->control<QLabel>("lbl_newName");
        QCOMPARE(shown->toolTip(), QString("viaje_5.mov\n1 archivo no se renombrará: el nombre ya "
                                           "existe"));
        // In capitals the folder holds no new name: the sidecar follows its JPEG.
        ui->control<QRadioButton>("opc_may")->click();
        ui->settle();
        QCOMPARE(shown->toolTip(), QString("VIAJE_5.MOV\ny 1 archivo que acompaña a su foto"));
        QCOMPARE(firstLines(ui->toolTips()),
                 QStringList(
                     {"VIAJE_1.DNG", "VIAJE_2.HEIC", "VIAJE_3.JPG", "VIAJE_4.CR2", "VIAJE_5.MOV"}));
        ui->control<QRadioButton>("opc_min")->click();
        ui->settle();

        ui->click("cmdRename");
        QVERIFY2(lastMessage().text.startsWith("Se renombraron 4 archivos"),
                 qPrintable(lastMessage().text));
        QCOMPARE(holders({"viaje_1.dng", "viaje_2.heic", "IMG_0001.JPG", "viaje_4.cr2",
                          "viaje_5.mov", "IMG_0001.xmp", "nota.txt"}),
                 QStringList({"DSC_0004.dng", "IMG_1234.HEIC", "IMG_0001.JPG", "IMG_0002.CR2",
                              "MVI_0003.MOV", "IMG_0001.xmp", "nota.txt"}));

        // Undone as one run, every type back.
        ui->form->undoLastRun();
        ui->settle();
        QVERIFY2(lastMessage().text.startsWith("Se devolvieron 4 archivos a su nombre anterior"),
                 qPrintable(lastMessage().text));
        QCOMPARE(contents(folder), m_before);
    }

    // The day each photo was taken in its name, numbered anew each day: a
    // photo of the next day, and one without a date that goes by its
    // modification time. The dates are read for the name in any order.
    void dateInTheName() {
        QVERIFY(makePhoto(folder, "IMG_0005.JPG", taken("2024:08:04 08:00:00")));
        PhotoStamp undated;
        undated.modifiedSecs = august3(12, 0) - 86400;
        QVERIFY(makePhoto(folder, "IMG_0006.JPG", undated));
        m_before = contents(folder);
        // Typed before the type is chosen: the dates are read once it is listed.
        ui->browseTo(folder);
        ui->typeName("{fecha}_viaje");
        ui->pick("cboExt", kPhotosAndVideos);
        QCOMPARE(firstLines(ui->toolTips()),
                 QStringList({"2024-08-03_viaje_1.dng", "2024-08-03_viaje_2.jpg",
                              "2024-08-03_viaje_3.cr2", "2024-08-04_viaje_1.jpg",
                              "2024-08-02_viaje_1.jpg", "2024-08-03_viaje_4.heic",
                              "2024-08-03_viaje_5.mov"}));
        QVERIFY(ui->toolTips()[1].contains("2024-08-03_viaje_2.xmp"));
        QVERIFY(ui->toolTips()[4].section('\n', 1).startsWith(
            "Sin fecha de la foto: modificado el 02/08/2024"));

        ui->pick("cboOrden", "Fecha de la foto Ascendente");
        const QStringList named{"2024-08-02_viaje_1.jpg",  "2024-08-03_viaje_1.dng",
                                "2024-08-03_viaje_2.heic", "2024-08-03_viaje_3.jpg",
                                "2024-08-03_viaje_4.cr2",  "2024-08-03_viaje_5.mov",
                                "2024-08-04_viaje_1.jpg"};
        QCOMPARE(firstLines(ui->toolTips()), named);
        QCOMPARE(ui->control<QLabel>("lbl_newName")->text(), named.last());

        // A name held outside the run is found by its day and number.
        QVERIFY(QDir(folder).mkdir("2024-08-04_viaje_1.jpg"));
        ui->pick("cboExt", kPhotosAndVideos);
        ui->pick("cboOrden", "Fecha de la foto Ascendente");
        QVERIFY2(ui->toolTips().last().startsWith(QString::fromUtf8("No se renombrará")) &&
                     ui->toolTips().last().contains("2024-08-04_viaje_1.jpg"),
                 qPrintable(ui->toolTips().last()));
        QCOMPARE(firstLines(ui->toolTips()).mid(0, 6), named.mid(0, 6));
        QVERIFY(QDir(folder).rmdir("2024-08-04_viaje_1.jpg"));
        ui->pick("cboExt", kPhotosAndVideos);
        ui->pick("cboOrden", "Fecha de la foto Ascendente");
        QCOMPARE(firstLines(ui->toolTips()), named);

        // The command line gives the same names, each with its date.
        int code = -1;
        const QByteArray planned = runProgram(
            {"--type", "fotos", "--name", "{fecha}_viaje", "--order", "taken", "--dry-run"}, code);
        QCOMPARE(code, 0);
        QVERIFY2(planned.contains("IMG_0005.JPG \xe2\x86\x92 2024-08-04_viaje_1.jpg    (Foto "
                                  "tomada el 04/08/2024 08:00:00)\n"),
                 planned.constData());
        for (const QString &name : named)
            QVERIFY2(planned.contains(name.toUtf8()), qPrintable(name));

        ui->click("cmdRename");
        QVERIFY2(lastMessage().text.startsWith("Se renombraron 8 archivos"),
                 qPrintable(lastMessage().text));
        QCOMPARE(holders(named + QStringList{"2024-08-03_viaje_3.xmp"}),
                 QStringList({"IMG_0006.JPG", "DSC_0004.dng", "IMG_1234.HEIC", "IMG_0001.JPG",
                              "IMG_0002.CR2", "MVI_0003.MOV", "IMG_0005.JPG", "IMG_0001.xmp"}));
        ui->form->undoLastRun();
        ui->settle();
        QCOMPARE(contents(folder), m_before);
    }

    // A camera left on home time, six hours behind, beside a phone whose
    // clock was right: its clock moved by +6 h, the trip is numbered in the
    // order the photos were really taken, by day, the raw file beside its
    // JPEG; written into no photo, and undone.
    void cameraClockPutRight() {
        const QString trip = work->path() + "/viaje";
        QVERIFY(QDir().mkpath(trip));
        const auto shot = [&](const char *name, const char *written, const char *make,
                              const char *model, PhotoFormat format = PhotoFormat::Jpeg) {
            PhotoStamp s = taken(written);
            s.make = make;
            s.model = model;
            QVERIFY(makePhoto(trip, name, s, format));
        };
        // The camera's clock: real time minus six hours.
        shot("CAM_0001.JPG", "2024:08:03 14:00:00", "Canon", "Canon EOS 6D");
        shot("CAM_0002.JPG", "2024:08:03 17:30:00", "Canon", "Canon EOS 6D");
        shot("CAM_0002.CR2", "2024:08:03 17:30:00", "Canon", "Canon EOS 6D", PhotoFormat::Tiff);
        shot("CAM_0003.JPG", "2024:08:04 03:00:00", "Canon", "Canon EOS 6D");
        shot("CAM_0004.JPG", "2024:08:03 20:00:00", "Canon", "Canon EOS 6D");
        shot("IMG_A.JPG", "2024:08:03 21:00:00", "Apple", "iPhone XR");
        shot("IMG_B.JPG", "2024:08:04 01:00:00", "Apple", "iPhone XR");
        m_before = contents(trip);

        ui->browseTo(trip);
        ui->pick("cboExt", kPhotosAndVideos);
        ui->pick("cboOrden", "Fecha de la foto Ascendente");
        ui->typeName("{fecha}_viaje");
        ui->settle();
        QCOMPARE(ui->lines(), QStringList({"CAM_0001.JPG", "CAM_0002.CR2", "CAM_0004.JPG",
                                           "IMG_A.JPG", "IMG_B.JPG", "CAM_0003.JPG"}));

        ui->dialogs.clockAnswers.push_back(std::vector<std::int32_t>{6 * 3600, 0});
        QAction *clock = nullptr;
        for (QAction *a : ui->control("Lista1")->actions())
            if (a->text() == QString::fromUtf8("Ajustar la hora de una cámara…"))
                clock = a;
        QVERIFY(clock);
        clock->trigger();
        ui->settle();
        QCOMPARE(ui->dialogs.clocksShown.size(), size_t(1));
        const std::vector<CameraClock> &shown = ui->dialogs.clocksShown[0];
        QCOMPARE(shown.size(), size_t(2));
        QCOMPARE(shown[0].name, QString("Canon EOS 6D"));
        QCOMPARE(shown[0].summary,
                 QString("5 fotos, del 03/08/2024 14:00:00 al 04/08/2024 03:00:00"));
        QCOMPARE(shown[1].name, QString("iPhone XR"));
        QCOMPARE(shown[1].shiftSecs, 0);

        const QStringList named{"2024-08-03_viaje_1.jpg", "2024-08-03_viaje_2.jpg",
                                "2024-08-03_viaje_3.cr2", "2024-08-04_viaje_1.jpg",
                                "2024-08-04_viaje_2.jpg", "2024-08-04_viaje_3.jpg"};
        QCOMPARE(ui->lines(), QStringList({"CAM_0001.JPG", "IMG_A.JPG", "CAM_0002.CR2", "IMG_B.JPG",
                                           "CAM_0004.JPG", "CAM_0003.JPG"}));
        QCOMPARE(firstLines(ui->toolTips()), named);
        QCOMPARE(ui->toolTips()[0].section('\n', 1),
                 QString("Foto tomada el 03/08/2024 20:00:00 (hora de la cámara + 6 h)"));
        QVERIFY(ui->toolTips()[2].contains("CAM_0002.JPG \u2192 2024-08-03_viaje_3.jpg"));

        // The same from the command line: the cameras, then the run planned.
        int code = -1;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_STATE_HOME", ui->stateDir.path());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TOVIMAR_BINARY), {"--rename", trip, "--type", "fotos", "--cameras"});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()),
                 QString("Canon EOS 6D: 5 fotos, del 03/08/2024 14:00:00 al 04/08/2024 03:00:00\n"
                         "iPhone XR: 2 fotos, del 03/08/2024 21:00:00 al 04/08/2024 01:00:00\n"));
        QCOMPARE(contents(trip), m_before);
        p.start(QStringLiteral(TOVIMAR_BINARY),
                {"--rename", trip, "--type", "fotos", "--name", "{fecha}_viaje", "--order", "taken",
                 "--shift", "canon eos 6d=+5h30min", "--shift", "Canon EOS 6D=+6h", "--dry-run"});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QStringList planned;
        for (const QByteArray &line : p.readAllStandardOutput().split('\n'))
            if (!line.isEmpty() && !line.startsWith(' '))
                planned << QString::fromUtf8(line).section(" \u2192 ", 1).section(' ', 0, 0);
        QCOMPARE(planned, named);
        code = -1;
        (void)code;

        ui->click("cmdRename");
        QVERIFY2(lastMessage().text.startsWith("Se renombraron 7 archivos"),
                 qPrintable(lastMessage().text));
        const Contents after = contents(trip);
        QCOMPARE(after.value("2024-08-03_viaje_3.cr2"), m_before.value("CAM_0002.CR2"));
        QCOMPARE(after.value("2024-08-04_viaje_2.jpg"), m_before.value("CAM_0004.JPG"));
        ui->form->undoLastRun();
        ui->settle();
        QCOMPARE(contents(trip), m_before);
    }

    // A camera named that no photo has, or a shift that does not read, is
    // refused before anything is done.
    void shiftsRefused_data() {
        QTest::addColumn<QString>("shift");
        QTest::addColumn<QString>("said");
        QTest::newRow("no such camera")
            << "Nikon D300S=+1h"
            << QString::fromUtf8("ninguna foto es de la cámara «Nikon D300S»; sus cámaras son «sin "
                                 "cámara»");
        QTest::newRow("no unit") << "sin cámara=6" << QString::fromUtf8("no se entiende");
        QTest::newRow("no camera") << "=+6h" << QString::fromUtf8("no se entiende");
        QTest::newRow("an unknown unit") << "sin cámara=+6w" << QString::fromUtf8("no se entiende");
    }
    void shiftsRefused() {
        QFETCH(QString, shift);
        QFETCH(QString, said);
        int code = -1;
        QByteArray err;
        runProgram({"--type", "fotos", "--name", "x", "--order", "taken", "--shift", shift}, code,
                   &err);
        QCOMPARE(code, 2);
        QVERIFY2(QString::fromUtf8(err).contains(said), err.constData());
        QCOMPARE(contents(folder), m_before);
    }

    // A base name near the limit: the names of four-letter extensions are
    // too long where those of three letters fit; and a name held besides.
    void tooLongForSomeTypesOnly() {
        const QString other = work->path() + "/largo";
        QDir().mkpath(other);
        makeFiles(other, {"a.jpg", "b.heic", "c.JPG"});
        const QString base(249, 'a');
        QVERIFY(QDir(other).mkdir(base + "_1.jpg"));
        ui->browseTo(other);
        ui->pick("cboExt", kPhotosAndVideos);
        ui->typeName(base);
        const QStringList tips = ui->toolTips();
        QCOMPARE(tips[0], "No se renombrará: ya existe «" + base + "_1.jpg»");
        QCOMPARE(tips[1], "No se renombrará: «" + base +
                              "_2.heic» es demasiado largo (256 bytes; el máximo es 255)");
        QCOMPARE(tips[2], base + "_3.jpg");
        QCOMPARE(ui->control<QLabel>("lbl_newName")->toolTip(),
                 base + "_3.jpg\n2 archivos no se renombrarán: 1 porque el nombre ya existe y 1 "
                        "porque es demasiado largo");
        ui->click("cmdRename");
        QStringList files = QDir(other).entryList(QDir::Files);
        files.sort();
        QCOMPARE(files, QStringList({"a.jpg", base + "_3.jpg", "b.heic"}));
    }

    // "fotos" or a list of types: the window's sequence, from a terminal;
    // the JPEG's sidecar follows it, indented under it, unless told not to.
    void commandLineTakesTheSameTypes_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("from");
        QTest::addColumn<QStringList>("to");
        QTest::addColumn<QString>("sidecar"); // IMG_0001.xmp's new name; empty: it stays
        QTest::newRow("fotos, in the order taken")
            << QStringList{"--type", "fotos", "--order", "taken"} << kTaken << kNumbered
            << "viaje_3.xmp";
        QTest::newRow("a list, in any case, by name")
            << QStringList{"--type", "CR2,jpg", "--case", "upper"}
            << QStringList{"IMG_0001.JPG", "IMG_0002.CR2"}
            << QStringList{"VIAJE_1.JPG", "VIAJE_2.CR2"} << "VIAJE_1.XMP";
        QTest::newRow("fotos, no companions")
            << QStringList{"--type", "fotos", "--order", "taken", "--no-companions"} << kTaken
            << kNumbered << QString();
    }
    void commandLineTakesTheSameTypes() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, from);
        QFETCH(QStringList, to);
        QFETCH(QString, sidecar);
        args << "--name"
             << "viaje";
        int code = -1;
        const QByteArray plan = runProgram(args + QStringList{"--dry-run"}, code);
        QCOMPARE(code, 0);
        QStringList expected;
        for (qsizetype k = 0; k < from.size(); ++k) {
            expected << from[k] + " → " + to[k];
            if (from[k] == "IMG_0001.JPG" && !sidecar.isEmpty())
                expected << "    IMG_0001.xmp → " + sidecar;
        }
        QCOMPARE(QString::fromUtf8(plan).split('\n', Qt::SkipEmptyParts), expected);
        QCOMPARE(contents(folder), m_before);

        (void)runProgram(args, code);
        QCOMPARE(code, 0);
        QCOMPARE(holders(to), from);
        QCOMPARE(holders({sidecar.isEmpty() ? "IMG_0001.xmp" : sidecar}),
                 QStringList{"IMG_0001.xmp"});
    }

    void commandLineWithoutPhotos() {
        const QString other = work->path() + "/textos";
        QDir().mkpath(other);
        makeFiles(other, {"a.txt"});
        QProcess p;
        p.start(QStringLiteral(TOVIMAR_BINARY),
                {"--rename", other, "--type", "fotos", "--name", "viaje"});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(p.readAllStandardError().contains("no hay ninguna foto ni ningún vídeo"));
    }
};

QTEST_MAIN(TestPhotoMix)
#include "test_photo_mix.moc"
