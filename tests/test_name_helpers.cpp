/*
 * Runs soloValidos over a table of texts and compares what is left of each. The rows show that
 * characters are dropped rather than replaced: ó does not become o, and ü goes although ñ stays.
 */
#include "rename/name_helpers.h"

#include <QTest>

class TestNameHelpers : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs this table with the slot of the same name without _data.
    void soloValidos_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("blanks removed") << "Mi foto 2010"
                                        << "Mifoto2010";
        QTest::newRow("ñ, - and _ kept") << "año_nuevo-1"
                                         << "año_nuevo-1";
        QTest::newRow("Ñ kept") << "AÑO"
                                << "AÑO";
        QTest::newRow("accent and dot removed") << "canción.mp3"
                                                << "cancinmp3";
        QTest::newRow("only blanks and punctuation") << "  .,;:!? /\\"
                                                     << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("path characters removed") << "../../etc/x"
                                                 << "etcx";
        QTest::newRow("other scripts removed") << "Ωmega ü ß"
                                               << "mega";
    }
    void soloValidos() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // The leading :: reaches the free function; without it the name would mean this slot.
        QCOMPARE(::soloValidos(text), expected);
    }
};

QTEST_GUILESS_MAIN(TestNameHelpers)
#include "test_name_helpers.moc"
