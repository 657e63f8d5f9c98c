#include "rename/name_helpers.h"

#include <QTest>

class TestNameHelpers : public QObject {
    Q_OBJECT
private slots:
    void soloExt_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("keeps letter case") << "foto.JPG"
                                           << "JPG";
        QTest::newRow("no dot") << "archivo"
                                << "";
        QTest::newRow("trailing dot") << "archivo."
                                      << "";
        QTest::newRow("leading dot") << ".htaccess"
                                     << "htaccess";
        QTest::newRow("last dot wins") << "a.b.c"
                                       << "c";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("dot only in folder part") << "/fotos.2010/leeme"
                                                 << "2010/leeme";
    }
    void soloExt() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(::soloExt(name), expected);
    }

    void nameExt_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("file in folder") << "/fotos/viaje.jpg"
                                        << "viaje.jpg";
        QTest::newRow("folder with trailing slash") << "/fotos/"
                                                    << "";
        QTest::newRow("no slash") << "viaje.jpg"
                                  << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("root") << "/viaje.jpg"
                              << "viaje.jpg";
        QTest::newRow("backslash is no separator") << "/a/C:\\x.jpg"
                                                   << "C:\\x.jpg";
    }
    void nameExt() {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(Name_ext(path), expected);
    }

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
        QCOMPARE(::soloValidos(text), expected);
    }
};

QTEST_GUILESS_MAIN(TestNameHelpers)
#include "test_name_helpers.moc"
