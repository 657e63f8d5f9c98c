// A camera card's own root chosen in the window: its whole tree one click
// away, one sequence in the order the photos were taken, each file renamed
// in its own folder, and undone; any type over the tree from the list's
// menu, each folder numbered apart where asked.
#include "card_fixture.h"
#include "form_driver.h"

#include <QAction>
#include <QLabel>

namespace {

constexpr const char *kTree = "Fotos y vídeos, con subcarpetas";

QAction *menuItem(FormDriver &ui, const QString &text) {
    for (QAction *a : ui.control<QListView>("Lista1")->actions())
        if (a->text() == text)
            return a;
    qFatal("no menu item %s", qPrintable(text));
}

} // namespace

class TestForm1Tree : public QObject, WindowOnFolder {
    Q_OBJECT
    QString m_card;
    QTemporaryDir m_outside;

private slots:
    void init() {
        setUp();
        m_card = work->path() + "/card";
        makeCameraCard(m_card, m_outside.path());
    }
    void cleanup() { tearDown(); }

    void aCardsRootInOneSequence() {
        const Contents before = treeContents(m_card);
        ui->browseTo(m_card);
        // The root holds only folders: the tree is the one thing to offer.
        QCOMPARE(ui->items("cboExt"), QStringList{kTree});
        ui->pick("cboExt", kTree);
        QCOMPARE(ui->lines().size(), 21);
        QVERIFY(ui->lines().contains("DCIM/Camera/IMG_1234.HEIC"));
        ui->pick("cboOrden", "Fecha de la foto Ascendente");
        const QStringList lines = ui->lines();
        QCOMPARE(lines.mid(4, 3),
                 QStringList({"DCIM/100CANON/IMG_9994.JPG", "DCIM/Camera/IMG_1234.HEIC",
                              "DCIM/100CANON/IMG_9995.JPG"}));
        QCOMPARE(lines.last(), QString("DCIM/101CANON/IMG_0010.JPG"));
        ui->typeName("viaje");
        const QStringList tips = ui->toolTips();
        QCOMPARE(tips[5].section('\n', 0, 0), QString("DCIM/Camera/viaje_06.heic"));
        QCOMPARE(ui->control<QLabel>("lbl_newName")->text(), QString("DCIM/101CANON/viaje_21.jpg"));

        ui->click("cmdRename");
        QVERIFY2(lastMessage().text.startsWith("Se renombraron 24 archivos"),
                 qPrintable(lastMessage().text));
        const Contents after = treeContents(m_card);
        QCOMPARE(after.value("DCIM/Camera/viaje_06.heic"),
                 before.value("DCIM/Camera/IMG_1234.HEIC"));
        QCOMPARE(after.value("DCIM/Camera/viaje_06.mov"), before.value("DCIM/Camera/IMG_1234.MOV"));
        QCOMPARE(after.value("DCIM/100CANON/viaje_01.cr2"),
                 before.value("DCIM/100CANON/IMG_9990.CR2"));
        QCOMPARE(after.value("DCIM/101CANON/viaje_12.jpg"),
                 before.value("DCIM/101CANON/IMG_0001.JPG"));
        QCOMPARE(after.size(), before.size());
        QVERIFY(ui->lines().contains("DCIM/Camera/viaje_06.heic"));

        ui->form->undoLastRun();
        ui->settle();
        QVERIFY2(lastMessage().text.startsWith("Se devolvieron 24 archivos a su nombre anterior"),
                 qPrintable(lastMessage().text));
        QCOMPARE(treeContents(m_card), before);
    }

    // "Incluir las subcarpetas" lists a type over the tree, remembered;
    // "Numerar cada carpeta por separado" starts each folder at the first
    // number.
    void anyTypeOverTheTree() {
        ui->browseTo(m_card + "/DCIM");
        QCOMPARE(ui->items("cboExt"), QStringList{kTree});
        // Turned on, the folder is read again with its whole tree's types.
        menuItem(*ui, "Incluir las subcarpetas")->setChecked(true);
        ui->settle();
        QStringList types = ui->items("cboExt");
        QCOMPARE(types.takeLast(), QString("Fotos y vídeos"));
        types.sort();
        QCOMPARE(types, QStringList({"cr2", "heic", "jpg", "mov"}));
        ui->pick("cboExt", "jpg");
        QCOMPARE(ui->lines().size(), 20);
        QVERIFY(ui->lines().contains("101CANON/IMG_0001.JPG"));
        ui->browseTo(m_card);
        ui->pick("cboExt", "Fotos y vídeos");
        QCOMPARE(ui->lines().size(), 21);
        ui->typeName("v");
        menuItem(*ui, "Numerar cada carpeta por separado")->setChecked(true);
        ui->settle();
        const QStringList tips = ui->toolTips();
        QCOMPARE(tips[0].section('\n', 0, 0), QString("DCIM/100CANON/v_01.cr2"));
        QCOMPARE(tips[10].section('\n', 0, 0), QString("DCIM/101CANON/v_01.jpg"));
        QCOMPARE(tips[20].section('\n', 0, 0), QString("DCIM/Camera/v_01.heic"));
        // Kept for the next start.
        ui->form.reset();
        ui->open();
        QVERIFY(menuItem(*ui, "Incluir las subcarpetas")->isChecked());
        QVERIFY(menuItem(*ui, "Numerar cada carpeta por separado")->isChecked());
    }
};

QTEST_MAIN(TestForm1Tree)
#include "test_form1_tree.moc"
