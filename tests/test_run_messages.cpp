// The words the program uses about failures and runs, made from the
// engine's values: errno values and step states.
#include "app/error_text.h"
#include "app/run_messages.h"

#include <QTest>

#include <cerrno>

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
        report.unavailable = ENOTCONN;
        report.outcomes = {{StepState::Renamed, 0},
                           {StepState::Renamed, 0},
                           {StepState::Failed, ENOTCONN},
                           {StepState::LeftAsItWas, ENOTCONN},
                           {StepState::LeftAsItWas, ENOTCONN},
                           {StepState::LeftAsItWas, ENOTCONN}};
        const ReportText text = renameReportText(plan, report);
        QVERIFY(!text.clean);
        QCOMPARE(text.text,
                 QString("Se renombraron 2 archivos...\n"
                         "La carpeta dejó de estar disponible a mitad (la unidad se desconectó): "
                         "¿se quitó la tarjeta o se desconectó la unidad? Se paró en ese momento; "
                         "3 archivos quedaron como estaban.\n"
                         "No se pudo renombrar 1 archivo:\n"
                         "IMG_3.jpg → viaje_3.jpg: la unidad se desconectó\n"
                         "El renombrado queda anotado como sin terminar. Cuando la carpeta vuelva "
                         "a estar disponible, Tovimar ofrecerá al iniciarse terminarlo o devolver "
                         "los nombres anteriores; desde una terminal:\n"
                         "  tovimar --recover '/media/tarjeta/DCIM' --finish      (terminarlo)\n"
                         "  tovimar --recover '/media/tarjeta/DCIM' --rollback    (devolver los "
                         "nombres anteriores)"));
        QCOMPARE(stepReason(report, 4),
                 QString("se dejó como estaba, porque la carpeta dejó de estar disponible"));
    }
};

QTEST_GUILESS_MAIN(TestRunMessages)
#include "test_run_messages.moc"
