// Photos numbered in the order they were taken: a camera's and a phone's
// photos in one folder, a burst, one without a date and one damaged. The
// window's order, the command line's dry run and the names after a run agree.
#include "fixture.h"
#include "form_driver.h"
#include "photo_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QProcess>

namespace {

// secs since 1970 UTC of a day of August 2024 at h:m.
std::int64_t august(int day, int h, int m) {
    return QDateTime(QDate(2024, 8, day), QTime(h, m), Qt::UTC).toSecsSinceEpoch();
}

struct Photo {
    const char *name;
    const char *original = ""; // Exif DateTimeOriginal; none: no date inside
    const char *subSeconds = "";
    const char *offset = "";
    std::int64_t modified = 0; // for a photo without a date

    PhotoStamp stamp() const {
        PhotoStamp s;
        s.dateTimeOriginal = original;
        s.subSecTimeOriginal = subSeconds;
        s.offsetTimeOriginal = offset;
        if (modified != 0)
            s.modifiedSecs = modified;
        return s;
    }
};

// In the order they were taken; the names say otherwise.
const Photo kTaken[] = {
    {"DSC_0009.jpg", "2024:08:02 18:00:00"},
    // No date inside: its modification time.
    {"nota.jpg", "", "", "", august(3, 8, 0)},
    // A phone, two hours east of UTC: 09:10 in UTC, before the camera's 10:15.
    {"IMG_20240803_111000.jpg", "2024:08:03 11:10:00", "", "+02:00"},
    {"DSC_0001.jpg", "2024:08:03 10:15:00"},
    // A burst within one second, told apart by its fractions.
    {"DSC_0003.jpg", "2024:08:03 12:00:00", "20"},
    {"DSC_0002.jpg", "2024:08:03 12:00:00", "90"},
};
// Not a photo Exiv2 can read: its modification time, last of all.
constexpr const char *kDamaged = "roto.jpg";
const std::int64_t kDamagedTime = august(3, 13, 0);

QStringList takenOrder() {
    QStringList names;
    for (const Photo &p : kTaken)
        names << QString::fromLatin1(p.name);
    return names << QString::fromLatin1(kDamaged);
}

QStringList reversed(QStringList list) {
    std::reverse(list.begin(), list.end());
    return list;
}

} // namespace

class TestPhotoOrder : public QObject, WindowOnFolder {
    Q_OBJECT
    Contents m_before;

    // Which of the photos each new name holds, in number order.
    QStringList byNumber(int count) const {
        const Contents after = contents(folder);
        QStringList held;
        for (int k = 1; k <= count; ++k) {
            const QByteArray bytes = after.value("viaje_" + QByteArray::number(k) + ".jpg");
            held << QString::fromLatin1(m_before.key(bytes));
        }
        return held;
    }

private slots:
    void initTestCase() { media::initMediaReading(); }
    void init() {
        setUp();
        for (const Photo &p : kTaken)
            QVERIFY(makePhoto(folder, p.name, p.stamp()));
        QVERIFY(writeFileAt(QFile::encodeName(folder) + "/" + kDamaged,
                            photoBytes(Photo{"x", "2030:01:01 00:00:00"}.stamp()).left(40) +
                                QByteArray(300, '\xff'),
                            kDamagedTime));
        m_before = contents(folder);
        QCOMPARE(m_before.size(), 7);
    }
    void cleanup() { tearDown(); }

    void windowOrdersByTheDateTaken() {
        ui->browseTo(folder);
        ui->pick("cboExt", "jpg");
        ui->pick("cboOrden", "Fecha de la foto Ascendente");
        QCOMPARE(ui->lines(), takenOrder());
        const QStringList tips = ui->toolTips();
        QCOMPARE(tips[3], QString("Foto tomada el 03/08/2024 10:15:00"));
        QCOMPARE(tips[2], QString("Foto tomada el 03/08/2024 11:10:00 (UTC+02:00)"));
        // The burst: its fractions are what orders it.
        QCOMPARE(tips[4], QString("Foto tomada el 03/08/2024 12:00:00,20"));
        QCOMPARE(tips[5], QString("Foto tomada el 03/08/2024 12:00:00,90"));
        QCOMPARE(tips[1], "Sin fecha de la foto: modificado el " +
                              QDateTime::fromSecsSinceEpoch(august(3, 8, 0))
                                  .toLocalTime()
                                  .toString("dd/MM/yyyy HH:mm"));
        QVERIFY(tips[6].startsWith("Sin fecha de la foto: modificado el "));
        QCOMPARE(ui->control<QComboBox>("cboOrden")->toolTip(),
                 QString("2 archivos sin fecha de la foto: se usa su fecha de modificación"));

        // The other direction is its exact reverse, from the dates already read.
        ui->pick("cboOrden", "Fecha de la foto Descendente");
        QCOMPARE(ui->lines(), reversed(takenOrder()));
        ui->pick("cboOrden", "Alfabetico Ascendente");
        QCOMPARE(ui->control<QComboBox>("cboOrden")->toolTip(), QString());

        // Numbered in the order taken, with each name as its tool tip said.
        ui->pick("cboOrden", "Fecha de la foto Ascendente");
        ui->typeName("viaje");
        QCOMPARE(ui->toolTips()[0].section('\n', 0, 0), QString("viaje_1.jpg"));
        ui->click("cmdRename");
        QCOMPARE(byNumber(7), takenOrder());
    }

    void commandLineOrdersTheSameWay() {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_STATE_HOME", ui->stateDir.path());
        p.setProcessEnvironment(env);
        const QStringList args{"--rename", folder,  "--type",  "jpg",
                               "--name",   "viaje", "--order", "taken"};
        p.start(QStringLiteral(TOVIMAR_BINARY), args + QStringList{"--dry-run"});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QStringList planned;
        for (const QByteArray &line : p.readAllStandardOutput().split('\n'))
            if (!line.isEmpty())
                planned << QString::fromUtf8(line).section(" → ", 0, 0);
        QCOMPARE(planned, takenOrder());
        QVERIFY(p.readAllStandardError().contains("2 archivos sin fecha de la foto"));
        QCOMPARE(contents(folder), m_before); // a dry run touches nothing

        p.start(QStringLiteral(TOVIMAR_BINARY), args + QStringList{"--descending"});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(byNumber(7), reversed(takenOrder()));
    }

    // Undated files are counted by the lines listed: not the files of other
    // types beside them, nor a sidecar or a video under a dated photo.
    void undatedCountsTheListedLines_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("jpg") << "jpg" << QByteArray("1 archivo sin fecha de la foto");
        QTest::newRow("png") << "png" << QByteArray("3 archivos sin fecha de la foto");
        QTest::newRow("photos and videos: a group by its photo")
            << "fotos" << QByteArray("4 archivos sin fecha de la foto");
    }
    void undatedCountsTheListedLines() {
        QFETCH(QString, type);
        QFETCH(QByteArray, said);
        const QString mixed = work->path() + "/mezcla";
        QVERIFY(QDir().mkpath(mixed));
        QVERIFY(makePhoto(mixed, "A.jpg", Photo{"A", "2024:08:02 18:00:00"}.stamp()));
        QVERIFY(makePhoto(mixed, "B.jpg", Photo{"B", "", "", "", august(3, 8, 0)}.stamp()));
        for (const char *name : {"c.png", "d.png", "e.png", "z.xmp"})
            QVERIFY(writeFileAt(QFile::encodeName(mixed) + "/" + name, "x", august(3, 9, 0)));
        // A trip's shot: its sidecar and its film carry no date of their own.
        QVERIFY(makePhoto(mixed, "DSC_0001.jpg", Photo{"D", "2024:08:03 10:15:00"}.stamp()));
        for (const char *name : {"DSC_0001.xmp", "DSC_0001.mov"})
            QVERIFY(writeFileAt(QFile::encodeName(mixed) + "/" + name, "x", august(3, 9, 0)));

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_STATE_HOME", ui->stateDir.path());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TOVIMAR_BINARY), {"--rename", mixed, "--type", type, "--name", "x",
                                                 "--order", "taken", "--dry-run"});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(err.contains("tovimar: " + said + ":"), err.constData());

        ui->browseTo(mixed);
        ui->pick("cboExt", type == "fotos" ? "Fotos y vídeos" : type);
        ui->pick("cboOrden", "Fecha de la foto Ascendente");
        QVERIFY(ui->control<QComboBox>("cboOrden")->toolTip().startsWith(QString::fromUtf8(said)));
    }
};

QTEST_MAIN(TestPhotoOrder)
#include "test_photo_order.moc"
