// A trip in the window: one line a group, each line's tool tip naming what
// follows it, the list's menu turning companions off (and remembering it),
// and a run of groups undone at once.
#include "app/user_settings.h"
#include "fixture.h"
#include "form_driver.h"
#include "photo_fixture.h"

#include <QAction>
#include <QLabel>
#include <QListView>

namespace {

QStringList sorted(QStringList names) {
    names.sort();
    return names;
}

} // namespace

class TestForm1Companions : public QObject, WindowOnFolder {
    Q_OBJECT

    QAction *companionsAction() const {
        for (QAction *a : ui->control<QListView>("Lista1")->actions())
            if (a->text() == "Renombrar también RAW, vídeos y archivos XMP de cada foto")
                return a;
        qFatal("no companions item in the list's menu");
    }
    QString newNameTip() const { return ui->control<QLabel>("lbl_newName")->toolTip(); }
    void put(const QString &name, const QByteArray &bytes) const {
        QVERIFY(writeFileAt(QFile::encodeName(folder + "/" + name), bytes));
    }

private slots:
    void initTestCase() { media::initMediaReading(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // A camera's raw and JPEG pair with darktable's sidecar, a phone's HEIC
    // with its Live Photo, a DNG with Lightroom's sidecar: one line a group
    // in the order the groups were taken, each line's tool tip naming its
    // companions' new names; the run takes them all, and undo brings back
    // every name.
    void tripRenamedAndUndone() {
        // The JPEG of the pair has no date: the raw file's dates the group.
        QVERIFY(makePhoto(folder, "IMG_0001.CR2", taken("2024:08:03 10:15:00"), PhotoFormat::Tiff));
        QVERIFY(makePhoto(folder, "IMG_0001.JPG", {}));
        put("IMG_0001.CR2.xmp", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
        QVERIFY(makePhoto(folder, "IMG_1234.HEIC", taken("2024:08:03 11:10:00", "+02:00"),
                          PhotoFormat::Heic));
        MovieStamp live;
        live.brand = "qt  ";
        put("IMG_1234.MOV", movieBytes(live));
        QVERIFY(makePhoto(folder, "DSC_0004.dng", taken("2024:08:03 09:00:00"), PhotoFormat::Tiff));
        put("DSC_0004.xmp", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
        put("nota.txt", "nota");
        const Contents before = contents(folder);

        ui->browseTo(folder);
        ui->pick("cboExt", "Fotos y vídeos");
        ui->pick("cboOrden", "Fecha de la foto Ascendente");
        ui->typeName("viaje");
        QCOMPARE(ui->lines(), QStringList({"DSC_0004.dng", "IMG_1234.HEIC", "IMG_0001.CR2"}));
        // Every line has its group's date: the undated JPEG, sidecars and
        // Live Photo are not counted as files without one.
        QCOMPARE(ui->control<QComboBox>("cboOrden")->toolTip(), QString());
        const QStringList tips = ui->toolTips();
        QCOMPARE(tips.size(), 3);
        QVERIFY2(tips[0].startsWith("viaje_1.dng\nArchivos que la acompañan, con su nombre "
                                    "nuevo:\n   DSC_0004.xmp → viaje_1.xmp\nFoto tomada el "),
                 qPrintable(tips[0]));
        QVERIFY2(tips[1].contains("viaje_2.heic\nArchivos que la acompañan, con su nombre "
                                  "nuevo:\n   IMG_1234.MOV → viaje_2.mov\n"),
                 qPrintable(tips[1]));
        QVERIFY2(tips[2].contains("\n   IMG_0001.JPG → viaje_3.jpg\n   IMG_0001.CR2.xmp → "
                                  "viaje_3.cr2.xmp\n"),
                 qPrintable(tips[2]));
        // A screen reader says the same.
        QCOMPARE(ui->column(Qt::AccessibleDescriptionRole), tips);
        QCOMPARE(newNameTip(), QString("viaje_3.cr2\ny 4 archivos que acompañan a sus fotos"));

        ui->click("cmdRename");
        QVERIFY2(lastMessage().text.contains("7 archivos"), qPrintable(lastMessage().text));
        const QStringList renamed{"viaje_1.dng", "viaje_1.xmp", "viaje_2.heic",   "viaje_2.mov",
                                  "viaje_3.cr2", "viaje_3.jpg", "viaje_3.cr2.xmp"};
        QCOMPARE(sorted(filesIn(folder)), sorted(renamed + QStringList{"nota.txt"}));
        // The list's lines are the groups' new names.
        QCOMPARE(ui->lines(), QStringList({"viaje_1.dng", "viaje_2.heic", "viaje_3.cr2"}));

        // The journal holds every member: undo gives every file its name back.
        ui->form->undoLastRun();
        ui->settle();
        QCOMPARE(contents(folder), before);
        QCOMPARE(ui->lines(), QStringList({"DSC_0004.dng", "IMG_1234.HEIC", "IMG_0001.CR2"}));
    }

    // "Nombre cambiado" counts the files that follow their photos, as Spanish
    // writes the count.
    void newNameCountsWhatFollows_data() {
        QTest::addColumn<int>("pairs");
        QTest::addColumn<int>("alone");
        QTest::addColumn<QString>("tip");
        QTest::newRow("none") << 0 << 2 << "fiesta_2.jpg";
        QTest::newRow("one") << 1 << 1 << "fiesta_2.jpg\ny 1 archivo que acompaña a su foto";
        QTest::newRow("thousands")
            << 1204 << 0 << "fiesta_01204.jpg\ny 1.204 archivos que acompañan a sus fotos";
    }
    void newNameCountsWhatFollows() {
        QFETCH(int, pairs);
        QFETCH(int, alone);
        QFETCH(QString, tip);
        QStringList names;
        for (int i = 0; i < pairs; ++i)
            names << QString("p%1.jpg").arg(i, 4, 10, QChar('0'))
                  << QString("p%1.xmp").arg(i, 4, 10, QChar('0'));
        for (int i = 0; i < alone; ++i)
            names << QString("s%1.jpg").arg(i);
        makeFiles(folder, names);
        ui->browseTo(folder);
        ui->pick("cboExt", "jpg");
        ui->typeName("fiesta");
        QCOMPARE(newNameTip(), tip);
    }

    // Off in the list's menu: the companions are listed as files of their
    // own and keep their names; a new window remembers the choice.
    void optionOffIsRemembered() {
        makeFiles(folder, {"IMG_1.jpg", "IMG_1.cr2", "IMG_1.xmp", "IMG_2.jpg"});
        ui->browseTo(folder);
        ui->pick("cboExt", "Fotos y vídeos");
        QVERIFY(companionsAction()->isCheckable());
        QVERIFY(companionsAction()->isChecked());
        QCOMPARE(ui->lines(), QStringList({"IMG_1.cr2", "IMG_2.jpg"}));

        companionsAction()->trigger();
        ui->settle();
        QVERIFY(!companionsAction()->isChecked());
        // Listed again at once, each photo on a line of its own.
        QCOMPARE(ui->lines(), QStringList({"IMG_1.cr2", "IMG_1.jpg", "IMG_2.jpg"}));
        ui->typeName("viaje");
        QCOMPARE(ui->toolTips(), QStringList({"viaje_1.cr2", "viaje_2.jpg", "viaje_3.jpg"}));
        QCOMPARE(newNameTip(), QString("viaje_3.jpg"));
        ui->click("cmdRename");
        QCOMPARE(sorted(filesIn(folder)),
                 QStringList({"IMG_1.xmp", "viaje_1.cr2", "viaje_2.jpg", "viaje_3.jpg"}));

        QVERIFY(QFile::exists(ui->configDir.path() + "/tovimar/tovimar.conf"));
        ui->form.reset();
        ui->open();
        QVERIFY(!companionsAction()->isChecked());
        companionsAction()->trigger(); // on again, with no type chosen: only remembered
        ui->settle();
        QVERIFY(listChoice(ListChoice::Companions));
    }

    // A companion's new name held by a file outside the run: the whole
    // group keeps its names, and its line says which file holds which name.
    void groupLeftWhole() {
        makeFiles(folder, {"IMG_1.jpg", "IMG_1.xmp", "IMG_2.jpg", "viaje_1.xmp"});
        ui->browseTo(folder);
        ui->pick("cboExt", "jpg");
        ui->typeName("viaje");
        QCOMPARE(ui->lines(), QStringList({"IMG_1.jpg", "IMG_2.jpg"}));
        QCOMPARE(ui->toolTips(),
                 QStringList({"No se renombrará, ni los archivos que la acompañan, por "
                              "«IMG_1.xmp»: ya existe «viaje_1.xmp»\nArchivos que la acompañan, "
                              "que se quedan como están:\n   IMG_1.xmp",
                              "viaje_2.jpg"}));
        QCOMPARE(newNameTip(),
                 QString("viaje_2.jpg\n1 foto no se renombrará con los archivos que la "
                         "acompañan: el nombre nuevo de uno de ellos no se puede dar"));
        ui->click("cmdRename");
        QCOMPARE(sorted(filesIn(folder)),
                 QStringList({"IMG_1.jpg", "IMG_1.xmp", "viaje_1.xmp", "viaje_2.jpg"}));
    }
};

QTEST_MAIN(TestForm1Companions)
#include "test_form1_companions.moc"
