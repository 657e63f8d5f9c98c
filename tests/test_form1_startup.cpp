/*
 * Starts the main window over throwaway folders and checks what a user would find: captions,
 * positions, default choices, tab order, painted backgrounds, the remembered folders and the
 * contact link. Each test builds a Form1 on a program folder, usually through open(), then finds
 * its controls by object name and drives them with simulated keys and clicks. The dialogs are
 * fakes that supply answers and record messages and links, so the tests run unattended. Folders,
 * environment variables and the fake dialogs are renewed before each test row, and what a test
 * puts on disk must be there before the form is built.
 */
#include "app/focus_frame.h"
#include "app/form1.h"
#include "app/gradient.h"
#include "fake_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <unistd.h>

namespace {

// A failed open marks the test as failed but returns from this helper alone, so the calling test
// runs on. Earlier contents are dropped, and the bytes reach the disk when f is destroyed on
// return.
void writeBytes(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A file that can't be opened gives "(none)", which keeps a missing file apart from an empty one
// when contents are compared before and after.
QByteArray fileBytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
}

// Gives the entries in the order shown, so comparing lists checks order and count as well as text.
// An empty box gives an empty list.
QStringList comboItems(const QComboBox *combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

} // namespace

// Members are destroyed in reverse order of declaration: the form goes first, while the dialogs it
// was given and the temporary folders still exist. Keep m_form last.
class TestForm1Startup : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Kept apart from m_dir, so a test can tell a file written beside the program from one written
    // to the user's data folder.
    std::unique_ptr<QTemporaryDir> m_dataHome; // the user's $XDG_DATA_HOME
    // The form is built with this object and the tests read it afterwards: messages and links are
    // what the form asked to show or open, folderAnswers and linkOpens are set by the test.
    FakeDialogs m_dialogs;
    std::unique_ptr<Form1> m_form;

    // Made, and done reading its journals.
    Form1 &open() {
        // The program folder is the temporary one, so files beside the program start out absent
        // unless the test wrote them first.
        m_form = std::make_unique<Form1>(m_dir->path(), m_dialogs);
        (void)QTest::qWaitFor([this] { return !m_form->busy(); }, 10000); // its journals read
        return *m_form;
    }
    // Looks through the whole tree below the form, so nesting doesn't matter. The type must match
    // too: asking for a QLabel named like a button finds nothing.
    template <class W> W *control(const char *name) {
        auto *w = m_form->findChild<W *>(QString::fromLatin1(name));
        // qFatal ends the whole test program, so callers can use the result without a null check.
        // A misspelt name therefore stops the later tests as well.
        if (!w)
            qFatal("no control %s", name);
        return w;
    }

private slots:
    // Runs before each data row, not just once per test function, so rows can't see each other's
    // files or recorded messages.
    void init() {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); // as every window test
        m_dir = std::make_unique<QTemporaryDir>();
        // Both variables must be set before a form is built, and both point into temporary folders
        // so that the tests stay out of the real user's state and data. A test that sets
        // XDG_DATA_HOME itself is undone here before the next one.
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir->path() + "/estado"));
        m_dataHome = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome->path()));
        m_dialogs = FakeDialogs();
    }
    void cleanup() {
        // The form goes before the folders it works on are replaced by the next init().
        m_form.reset();
        // A read-only program folder must be writable again to be removed.
        QFile::setPermissions(m_dir->path() + "/prog",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void windowAsItOpens() {
        // Gives the program folder a file that could be listed; without it the count of 0 at the
        // end would prove nothing.
        writeBytes(m_dir->path() + "/leeme.txt", "x");
        Form1 &form = open();
        QCOMPARE(form.windowTitle(), QString("Tovimar v3.0"));
        QCOMPARE(form.size(), QSize(569, 372));
        // Equal minimum and maximum sizes mean the window can't be resized, which the fixed
        // positions in layout() rely on.
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QVERIFY(!form.windowIcon().isNull());
        QCOMPARE(form.pathsFile(), m_dir->path() + "/aron.aval");

        QCOMPARE(comboItems(control<QComboBox>("cboOrden")),
                 QStringList({"Alfabetico Ascendente", "Alfabetico Descendente",
                              "Fecha de creación Ascendente", "Fecha de creación Descendente",
                              "Tamaño Ascendente", "Tamaño Descendente",
                              "Fecha de la foto Ascendente", "Fecha de la foto Descendente"}));
        // The eight orders are offered but none is chosen: index -1 and no text, rather than the
        // first entry.
        QCOMPARE(control<QComboBox>("cboOrden")->currentIndex(), -1);
        QCOMPARE(control<QComboBox>("cboOrden")->currentText(), QString());
        QCOMPARE(control<QComboBox>("cbo_paths")->count(), 0);
        QCOMPARE(control<QComboBox>("cbo_paths")->currentText(), QString());
        QCOMPARE(control<QComboBox>("cboExt")->count(), 0);
        QCOMPARE(control<QListView>("Lista1")->model()->rowCount(), 0);
        QCOMPARE(control<QLabel>("lbl_newName")->text(), QString());
        QCOMPARE(control<QLineEdit>("txtNombre")->text(), QString());
        QCOMPARE(control<QLineEdit>("txtContador")->text(), QString("1"));
        // The starting choices are a separator, "_" as that separator, and lower case. Both
        // buttons of a pair are checked, so two marked at once would fail.
        QVERIFY(control<QCheckBox>("CheckSep")->isChecked());
        QVERIFY(control<QRadioButton>("opcB")->isChecked());
        QVERIFY(!control<QRadioButton>("opcN")->isChecked());
        QVERIFY(control<QRadioButton>("opc_min")->isChecked());
        QVERIFY(!control<QRadioButton>("opc_may")->isChecked());
        QVERIFY(!control<QRadioButton>("opc_pro")->isChecked());
        QVERIFY(control<QPushButton>("cmdBrowse")->acceptDrops());
        QCOMPARE(control<QPushButton>("cmdBrowse")->toolTip(), QString(" Seleccionar carpeta "));
        // The window has not been shown, so isVisible() would be false for all its controls.
        // isHidden() is true here because the label was hidden explicitly.
        QVERIFY(control<QLabel>("lbl_path")->isHidden());
        // Nothing of the program's own folder is listed.
        QCOMPARE(form.file1().count(), 0);
    }

    // Rectangles are x, y, width and height in twips, relative to the container, and layout()
    // converts them at 15 to the pixel. Picture1's 7965 by 4905 becomes 531 by 327 pixels. The
    // container is also checked, so moving a control to another parent needs a change here.
    void layout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("container");
        QTest::addColumn<QRect>("twips");
        QTest::addColumn<QString>("caption");
        // Children of Picture1 are measured from inside its 2-pixel border.
        QTest::newRow("Picture1") << "Picture1"
                                  << "Form1" << QRect(300, 300, 7965, 4905) << "";
        QTest::newRow("cbo_paths") << "cbo_paths"
                                   << "Picture1" << QRect(450, 195, 3690, 315) << "";
        QTest::newRow("cmdBrowse") << "cmdBrowse"
                                   << "Picture1" << QRect(4275, 195, 540, 315) << "...";
        QTest::newRow("txtNombre") << "txtNombre"
                                   << "Picture1" << QRect(5550, 1050, 1965, 285) << "";
        QTest::newRow("txtContador") << "txtContador"
                                     << "Picture1" << QRect(7050, 1530, 550, 330) << "1";
        QTest::newRow("cmdRename") << "cmdRename"
                                   << "Picture1" << QRect(5730, 3720, 1215, 390) << "Rename";
        // Not a multiple of 15: 758 / 15 is 50.53, rounded to 51, and the 2-pixel border makes the
        // expected y 53.
        QTest::newRow("cboExt") << "cboExt"
                                << "Picture1" << QRect(3150, 758, 1665, 315) << "";
        QTest::newRow("opc_min") << "opc_min"
                                 << "Picture1" << QRect(5700, 2670, 1140, 195) << "Minusculas";
        QTest::newRow("opc_may") << "opc_may"
                                 << "Picture1" << QRect(5700, 2925, 1290, 195) << "Mayusculas";
        QTest::newRow("opc_pro") << "opc_pro"
                                 << "Picture1" << QRect(5700, 3180, 1290, 195) << "Proper Case";
        QTest::newRow("Frame1") << "Frame1"
                                << "Picture1" << QRect(5625, 1950, 1275, 615) << "";
        QTest::newRow("CheckSep") << "CheckSep"
                                  << "Frame1" << QRect(60, 0, 1065, 195) << "Separador";
        QTest::newRow("opcN") << "opcN"
                              << "Frame1" << QRect(60, 300, 435, 195) << "-";
        QTest::newRow("opcB") << "opcB"
                              << "Frame1" << QRect(660, 300, 435, 195) << "_";
        QTest::newRow("Lista1") << "Lista1"
                                << "Picture1" << QRect(75, 1275, 4740, 2790) << "";
        QTest::newRow("cboOrden") << "cboOrden"
                                  << "Picture1" << QRect(4950, 440, 2895, 315) << "";
        QTest::newRow("Label1") << "Label1"
                                << "Picture1" << QRect(900, 810, 2010, 195)
                                << "Tipo de archivo a procesar: ";
        QTest::newRow("Label3") << "Label3"
                                << "Picture1" << QRect(150, 4335, 1440, 195) << "Nombre cambiado: ";
        QTest::newRow("Label4(0)") << "Label4(0)"
                                   << "Picture1" << QRect(5595, 825, 1110, 195) << "Nuevo nombre:";
        QTest::newRow("Label4(1)")
            << "Label4(1)"
            << "Picture1" << QRect(5595, 1575, 1530, 195) << "Iniciar contador en:";
        QTest::newRow("lblMail") << "lblMail"
                                 << "Picture1" << QRect(5655, 4425, 1350, 225)
                                 << Form1::kContactWeb;
        QTest::newRow("Label2") << "Label2"
                                << "Picture1" << QRect(5625, 135, 1755, 225)
                                << "Como ordenar Lista: ";
        QTest::newRow("lbl_newName") << "lbl_newName"
                                     << "Picture1" << QRect(1620, 4275, 3090, 315) << "";
        QTest::newRow("lblSombra") << "lblSombra"
                                   << "Picture1" << QRect(1575, 4245, 3180, 375) << "";
        // At 6975 twips this label sits at y 465, below the 372-pixel window, and it is hidden as
        // well.
        QTest::newRow("lbl_path") << "lbl_path"
                                  << "Form1" << QRect(150, 6975, 4755, 195) << "lbl_path";
        QTest::newRow("miNum(1)") << "miNum(1)"
                                  << "Picture1" << QRect(150, 187, 165, 330) << "1";
        QTest::newRow("miNum(0)") << "miNum(0)"
                                  << "Picture1" << QRect(150, 750, 165, 330) << "2";
        QTest::newRow("miNum(6)") << "miNum(6)"
                                  << "Picture1" << QRect(5250, 75, 165, 330) << "3";
        QTest::newRow("miNum(2)") << "miNum(2)"
                                  << "Picture1" << QRect(5250, 900, 165, 330) << "4";
        QTest::newRow("miNum(3)") << "miNum(3)"
                                  << "Picture1" << QRect(5250, 1500, 165, 330) << "5";
        QTest::newRow("miNum(4)") << "miNum(4)"
                                  << "Picture1" << QRect(5250, 2085, 165, 330) << "6";
        QTest::newRow("miNum(7)") << "miNum(7)"
                                  << "Picture1" << QRect(5250, 2850, 180, 330) << "7";
        QTest::newRow("miNum(5)") << "miNum(5)"
                                  << "Picture1" << QRect(5235, 3750, 180, 330) << "8";
    }
    void layout() {
        QFETCH(QString, name);
        QFETCH(QString, container);
        QFETCH(QRect, twips);
        QFETCH(QString, caption);
        open();
        auto *w = m_form->findChild<QWidget *>(name);
        QVERIFY(w);
        QCOMPARE(w->parentWidget()->objectName(), container);
        // Qt measures a child from the outer corner of its parent, border included, while the
        // table measures from inside the border. Children of Form1 and Frame1 need no shift.
        const int inset = container == "Picture1" ? 2 : 0;
        // Position and size are rounded separately, not the far edges. For cbo_paths, 450, 195,
        // 3690, 315 become 30, 13, 246, 21, and with the border the expected rectangle is at 32,
        // 15.
        const auto px = [](int t) { return qRound(t / 15.0); };
        QCOMPARE(w->geometry(), QRect(inset + px(twips.x()), inset + px(twips.y()),
                                      px(twips.width()), px(twips.height())));
        // Stays empty for widgets that are not labels, buttons or line edits, such as combo boxes
        // and frames, so their rows must have an empty caption.
        QString text;
        if (auto *label = qobject_cast<QLabel *>(w))
            text = label->text();
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            text = button->text();
        else if (auto *edit = qobject_cast<QLineEdit *>(w))
            text = edit->text();
        QCOMPARE(text, caption);
    }

    // A closed box shows every entry whole: an order's direction is seen,
    // and so is "Fotos y vídeos" among the types.
    void entriesFitTheClosedBox_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("entries"); // empty: the box's own
        QTest::newRow("orders") << "cboOrden" << QStringList();
        // cboExt has no entries until a folder is chosen, so the row brings its own. They are
        // measured without being added to the box.
        QTest::newRow("types") << "cboExt" << QStringList({"Fotos y vídeos", "jpeg", "m2ts"});
    }
    void entriesFitTheClosedBox() {
        QFETCH(QString, name);
        QFETCH(QStringList, entries);
        open();
        auto *box = control<QComboBox>(qPrintable(name));
        if (entries.isEmpty())
            entries = comboItems(box);
        // Entries that don't fit are collected instead of failing at the first, so one run names
        // them all with the widths needed.
        QStringList cut;
        for (const QString &entry : entries) {
            // Asks the style where it would draw the text for this box, so arrow and frame are
            // taken off as the current style really does. The option must describe the box
            // correctly, since an editable box or one without a frame may get a different field.
            QStyleOptionComboBox option;
            option.initFrom(box);
            option.editable = box->isEditable();
            option.frame = box->hasFrame();
            option.currentText = entry;
            // The style draws the text one pixel in from each side of its field.
            const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                             QStyle::SC_ComboBoxEditField, box);
            const int needed = box->fontMetrics().horizontalAdvance(option.currentText);
            // Two pixels are lost to the margins: a field 150 wide holds text up to 148, and text
            // of 149 is reported as cut.
            if (needed > field.width() - 2)
                cut << QString("«%1» needs %2 pixels, has %3")
                           .arg(option.currentText)
                           .arg(needed)
                           .arg(field.width() - 2);
        }
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join("; ")));
    }

    // Widened to show their entries, the order and type boxes cover no
    // other control and stay inside Picture1.
    void boxKeepsToItsRoom_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("orders") << "cboOrden";
        QTest::newRow("types") << "cboExt";
    }
    void boxKeepsToItsRoom() {
        QFETCH(QString, name);
        open();
        const auto *box = control<QWidget>(qPrintable(name));
        const auto *picture = control<QFrame>("Picture1");
        // contentsRect() leaves out the border, so a box touching it fails. The comparison works
        // because the box's geometry is in Picture1's coordinates, which needs the box to be its
        // direct child.
        QVERIFY(picture->contentsRect().contains(box->geometry()));
        // Direct children are enough: Frame1 stands for the buttons inside it. Hidden widgets may
        // overlap, and isHidden() is used because the window is not shown in this test.
        for (const QObject *child : picture->children())
            if (auto *w = qobject_cast<const QWidget *>(child); w && w != box && !w->isHidden())
                QVERIFY2(!w->geometry().intersects(box->geometry()), qPrintable(w->objectName()));
    }

    void tabOrderFollowsTabIndexes() {
        open();
        // The expected order, and also the ring that walk() steps round. A new control that takes
        // the focus must be added at its place here.
        const char *order[] = {"cbo_paths", "cmdBrowse", "txtNombre", "txtContador", "cmdRename",
                               "cboExt",    "opc_min",   "opc_may",   "opc_pro",     "CheckSep",
                               "opcN",      "opcB",      "Lista1",    "cboOrden"};
        const int n = int(std::size(order));
        // Compares each neighbouring pair in Qt's focus chain without pressing keys. The step from
        // the last control back to the first is left to walk().
        for (int i = 1; i < n; ++i) {
            QWidget *w = control<QWidget>(order[i - 1])->nextInFocusChain();
            // Containers and inner parts (a combo box's line edit) take no tab stop.
            while (w->objectName().isEmpty() || w->focusPolicy() == Qt::NoFocus)
                w = w->nextInFocusChain();
            QCOMPARE(w->objectName(), QString::fromLatin1(order[i]));
        }

        // The keys reach every one, the focus frame with them. Twice round:
        // once an option button has had the focus, Qt would leave only one
        // of its group as a tab stop.
        m_form->show();
        // Without an active window no widget has the focus, and the key presses below would have
        // no target.
        QApplication::setActiveWindow(m_form.get());
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        const auto *frame = m_form->findChild<FocusFrame *>();
        QVERIFY(frame);
        // Starts at cbo_paths, position 0, and follows the expected position in step with the real
        // focus. A step of 1 goes forwards and -1 backwards; 28 presses go twice round the 14
        // controls.
        const auto walk = [&](int step, Qt::KeyboardModifiers modifiers) {
            control<QWidget>("cbo_paths")->setFocus(Qt::TabFocusReason);
            int at = 0;
            for (int press = 1; press <= 2 * n; ++press) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
                // Adding n keeps the index from going negative: backwards from 0 gives (0 - 1 +
                // 14) % 14 = 13, which is cboOrden.
                at = (at + step + n) % n;
                QWidget *expected = control<QWidget>(order[at]);
                QWidget *focused = QApplication::focusWidget();
                // In an editable combo box the focus may be on the line edit inside it, so a
                // descendant of the expected control counts as well. The focus frame must still
                // surround the whole control, as the next check demands.
                QVERIFY2(
                    focused == expected || expected->isAncestorOf(focused),
                    qPrintable(QString("press %1: %2 instead of %3")
                                   .arg(press)
                                   .arg(focused ? focused->objectName() : "nothing", order[at])));
                QCOMPARE(frame->framed(), expected);
            }
        };
        walk(1, Qt::NoModifier);
        // A failed check inside the lambda returns from the lambda alone. Without this test the
        // backward walk would run after a failure and bury the first message.
        if (!QTest::currentTestFailed())
            walk(-1, Qt::ShiftModifier);
    }

    // A click in one group must clear that group's other button and leave the other group alone.
    // The separator buttons sit in Frame1 and the letter case buttons directly in Picture1.
    void optionGroupsAreSeparate() {
        open();
        m_form->show();
        QTest::mouseClick(control<QRadioButton>("opcN"), Qt::LeftButton);
        QVERIFY(control<QRadioButton>("opcN")->isChecked());
        QVERIFY(!control<QRadioButton>("opcB")->isChecked());
        QVERIFY(control<QRadioButton>("opc_min")->isChecked());
        QTest::mouseClick(control<QRadioButton>("opc_pro"), Qt::LeftButton);
        QVERIFY(control<QRadioButton>("opc_pro")->isChecked());
        QVERIFY(!control<QRadioButton>("opc_min")->isChecked());
        QVERIFY(control<QRadioButton>("opcN")->isChecked());
    }

    void backgroundsArePaintedGradients() {
        open();
        const auto *picture = control<PaintedSurface>("Picture1");
        // The gradient fills the inside of the border: 531 by 327 less 2 pixels on each side gives
        // 527 by 323, so row 322 is the last.
        QCOMPARE(picture->background().size(), QSize(527, 323));
        QCOMPARE(QColor(picture->background().pixel(5, 0)), QColor(0, 128, 255));
        QCOMPARE(QColor(picture->background().pixel(5, 322)), QColor(0, 2, 67));
        QCOMPARE(m_form->background().size(), QSize(569, 372));
        // The form runs the opposite way to Picture1, from dark at the top to light at the bottom.
        QCOMPARE(QColor(m_form->background().pixel(5, 0)), QColor(0, 0, 64));
        QCOMPARE(QColor(m_form->background().pixel(5, 371)), QColor(0, 126, 252));

        // Drawn again on every repaint, also after the window was covered.
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        // Paints the window with its children into an image, so this checks what the paint code
        // draws and not just the stored backgrounds. The point (5, 2) lies outside Picture1 and
        // shows the form's own gradient.
        const QImage shot = m_form->grab().toImage();
        QCOMPARE(QColor(shot.pixel(5, 2)), QColor(0, 0, 64));
        // Picture1 starts at 20, its border is 2 wide: (30, 24) is in its first band.
        QCOMPARE(QColor(shot.pixel(30, 24)), QColor(0, 128, 255));
    }

    void recentFoldersAtStartUp_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("listed");
        // Each position is a two-byte length, low byte first, followed by that many bytes of path;
        // a length of zero is a free position. This file has "/a", a free one, "/c" and three more
        // free ones, six in all.
        QByteArray gaps = QByteArray::fromHex("02002f61") + QByteArray(2, '\0') +
                          QByteArray::fromHex("02002f63") + QByteArray(6, '\0');
        QTest::newRow("free positions skipped") << gaps << QStringList({"/a", "/c"});
        QTest::newRow("empty file") << QByteArray() << QStringList();
        // After "/a" comes a length of 255 with no bytes behind it. What was read before the
        // damage is kept and the rest is dropped.
        QTest::newRow("damaged: length past the end")
            << QByteArray::fromHex("02002f61ff00") << QStringList({"/a"});
    }
    void recentFoldersAtStartUp() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, listed);
        // Written before open(), because the form reads the list as it starts. Even the damaged
        // file must lead to no message.
        writeBytes(m_dir->path() + "/aron.aval", file);
        open();
        QCOMPARE(comboItems(control<QComboBox>("cbo_paths")), listed);
        QCOMPARE(control<QComboBox>("cbo_paths")->currentText(), QString());
        QVERIFY(m_dialogs.messages.empty());
    }

    void rememberingFolders() {
        Form1 &form = open();
        auto *paths = control<QComboBox>("cbo_paths");
        // The file is written at once, not on closing: a length of 8, the 8 bytes of the path,
        // then five free positions of two bytes each.
        form.rememberFolder("/d/Fotos");
        QFile file(form.pathsFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(),
                 QByteArray::fromHex("08002f642f466f746f73") + QByteArray(10, '\0'));
        file.close();
        QCOMPARE(comboItems(paths), QStringList({"/d/Fotos"}));
        QCOMPARE(paths->currentText(), QString());

        // Eight folders have now been remembered and six are kept, newest first, so "/d/Fotos" and
        // "/F1" drop off the end.
        for (int i = 1; i <= 7; ++i)
            form.rememberFolder(QStringLiteral("/F%1").arg(i));
        const QStringList newestFirst{"/F7", "/F6", "/F5", "/F4", "/F3", "/F2"};
        QCOMPARE(comboItems(paths), newestFirst);

        // A folder already remembered: nothing moves and the file is not written.
        QVERIFY(QFile::remove(form.pathsFile()));
        paths->setEditText("escrito");
        form.rememberFolder("/F4");
        QVERIFY(!QFile::exists(form.pathsFile()));
        QCOMPARE(comboItems(paths), newestFirst);
        QCOMPARE(paths->currentText(), QString("escrito"));

        // The list survives a restart.
        form.rememberFolder("/F8");
        // The old form must be gone before the new one is built. make_unique alone would build the
        // second while the first still existed.
        m_form.reset();
        open();
        QCOMPARE(comboItems(control<QComboBox>("cbo_paths")),
                 QStringList({"/F8", "/F7", "/F6", "/F5", "/F4", "/F3"}));
    }

    // With neither place writable the list lives in memory: both folders are shown, newest first,
    // and the failure to save causes no message.
    void unwritableProgramFolderKeepsListForTheRun() {
        const QString folder = m_dir->path() + "/no-existe";
        qputenv("XDG_DATA_HOME", "/proc/self/no-existe"); // nor the user's folder
        m_form = std::make_unique<Form1>(folder, m_dialogs);
        m_form->rememberFolder("/a");
        m_form->rememberFolder("/b");
        QCOMPARE(comboItems(control<QComboBox>("cbo_paths")), QStringList({"/b", "/a"}));
        QVERIFY(m_dialogs.messages.empty());
    }

    // Covers the choice between the file beside the program and the one in the user's data folder.
    // Where the first can't be written the second is used; where it can, it wins even if a user
    // copy already exists.
    void recentFoldersSurviveARestart_data() {
        QTest::addColumn<QString>("programFolder"); // under the test's folder, or absolute
        QTest::addColumn<QString>("setUp");
        QTest::addColumn<bool>("beside"); // kept beside the program
        // Folders under /proc refuse new files to root too, as CI runs.
        QTest::newRow("program folder under /proc") << "/proc/self"
                                                    << "" << false;
        QTest::newRow("aron.aval there is a folder") << "prog"
                                                     << "aron.aval is a folder" << false;
        QTest::newRow("read-only program folder") << "prog"
                                                  << "read-only" << false;
        QTest::newRow("missing program folder") << "no-existe"
                                                << "" << false;
        QTest::newRow("portable copy") << "prog"
                                       << "user copy exists" << true;
    }
    void recentFoldersSurviveARestart() {
        QFETCH(QString, programFolder);
        QFETCH(QString, setUp);
        QFETCH(bool, beside);
        if (!programFolder.startsWith('/'))
            programFolder = m_dir->path() + "/" + programFolder;
        else if (!QFileInfo(programFolder).isDir())
            QSKIP("no /proc here");
        const QString userFile = m_dataHome->path() + "/tovimar/aron.aval";
        QDir().mkpath(m_dir->path() + "/prog");
        // A folder with the file's own name can't be opened as a file, although the program folder
        // itself is writable.
        if (setUp == "aron.aval is a folder")
            QVERIFY(QDir().mkpath(programFolder + "/aron.aval"));
        if (setUp == "read-only") {
            if (geteuid() == 0)
                QSKIP("root writes through permission bits");
            QVERIFY(QFile::setPermissions(programFolder, QFile::ReadOwner | QFile::ExeOwner));
        }
        if (setUp == "user copy exists") {
            QVERIFY(QDir().mkpath(m_dataHome->path() + "/tovimar"));
            // One remembered folder, "/de", and five free positions. If the portable copy read
            // this file, "/de" would turn up in the list below.
            writeBytes(userFile, QByteArray::fromHex("0300") + "/de" + QByteArray(10, '\0'));
        }
        // Taken after the setup and before the form exists, so a later difference must come from
        // the program.
        const QByteArray userBefore = fileBytes(userFile);
        const QString chosen = m_dir->path() + "/Fotos";
        QVERIFY(QDir().mkpath(chosen));

        m_form = std::make_unique<Form1>(programFolder, m_dialogs);
        m_form->show();
        QTRY_VERIFY(!m_form->busy());
        // The answer is queued before the click, since the form asks for the folder while handling
        // it. The waits on either side let the form finish its work first.
        m_dialogs.folderAnswers.push_back(chosen);
        QTest::mouseClick(control<QPushButton>("cmdBrowse"), Qt::LeftButton);
        QTRY_VERIFY(!m_form->busy());
        QCOMPARE(comboItems(control<QComboBox>("cbo_paths")), QStringList({chosen}));

        m_form.reset(); // and the program starts again
        m_form = std::make_unique<Form1>(programFolder, m_dialogs);
        // The list and its path are checked without waiting for busy() to clear, so both must be
        // ready once the form is constructed.
        const QString besideFile = programFolder + "/aron.aval";
        QCOMPARE(m_form->pathsFile(), beside ? besideFile : userFile);
        QCOMPARE(comboItems(control<QComboBox>("cbo_paths")), QStringList({chosen}));
        // A portable run must leave the user's file byte for byte as it was. In the row with a
        // folder in the file's place, that folder must still be there and not have been replaced.
        if (beside) // the user's copy is not the portable one's business
            QCOMPARE(fileBytes(userFile), userBefore);
        else if (setUp == "aron.aval is a folder")
            QVERIFY(QFileInfo(besideFile).isDir());
        QVERIFY(m_dialogs.messages.empty());
    }

    void userCopyIsPrivate() {
        // Neither level of this path exists yet, so the program has to create the missing parents
        // as well as its own folder. The missing program folder is what sends the list here.
        const QString dataHome = m_dataHome->path() + "/nuevo/share";
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
        m_form = std::make_unique<Form1>(m_dir->path() + "/no-existe", m_dialogs);
        m_form->rememberFolder("/d/Fotos");
        QCOMPARE(m_form->pathsFile(), dataHome + "/tovimar/aron.aval");
        QCOMPARE(fileBytes(m_form->pathsFile()),
                 QByteArray::fromHex("08002f642f466f746f73") + QByteArray(10, '\0'));
        // It tells which folders the user opens: for the user's eyes only.
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        // Any single bit for group or others makes the result non-zero and fails. The check is on
        // the folder, which governs access to the file within.
        QCOMPARE(QFile::permissions(dataHome + "/tovimar") & others, QFile::Permissions());
    }

    void contactLink() {
        open();
        m_form->show();
        auto *mail = control<QLabel>("lblMail");
        // A single click must open nothing. The double click after it must open exactly one link,
        // though it too is made of presses and releases.
        QTest::mouseClick(mail, Qt::LeftButton);
        QVERIFY(m_dialogs.links.empty());
        QTest::mouseDClick(mail, Qt::LeftButton);
        QCOMPARE(m_dialogs.links.size(), size_t(1));
        QCOMPARE(m_dialogs.links[0].scheme(), QString("mailto"));
        QCOMPARE(m_dialogs.links[0].path(), QString(Form1::kContactMail));

        m_dialogs.linkOpens = false; // nothing takes the link: still no message
        QTest::mouseDClick(mail, Qt::LeftButton);
        QVERIFY(m_dialogs.messages.empty());
    }

    void closingNeverAsks() {
        open();
        m_form->show();
        // Leaves typed text that has not been used, the situation in which a program might ask
        // before closing. close() returns true when the window accepted it.
        control<QLineEdit>("txtNombre")->setText("viaje");
        QVERIFY(m_form->close());
        QVERIFY(m_dialogs.messages.empty());
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc include has to follow
// because the class with Q_OBJECT is defined in a source file, not a header.
QTEST_MAIN(TestForm1Startup)
#include "test_form1_startup.moc"
