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
};

QTEST_GUILESS_MAIN(TestRunMessages)
#include "test_run_messages.moc"
