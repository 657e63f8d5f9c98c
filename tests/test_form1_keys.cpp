/*
 * Checks the window as a keyboard or screen reader user meets it: what is spoken for its controls,
 * what Return, Enter, Space and the arrow keys do, and where the focus frame is drawn. The key
 * tests compare whole outcomes: each press gets a fresh window and folder, and its result is
 * flattened into a list of strings, so two presses are alike when their lists are equal. The other
 * tests query Qt's accessibility interfaces or the frame directly. Each test builds the window it
 * needs and, where files matter, the work folder; both are dropped after every data row. Tests
 * that depend on focus must first make the window active.
 */
#include "app/focus_frame.h"
#include "fixture.h"
#include "form_driver.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <functional>

namespace {
// The buttons whose checked state goes into outcome(). A button left out could change on a key
// press without the key tests seeing it. Each must be a QAbstractButton, since it is fetched as
// one.
const char *const kCheckables[] = {"opc_min", "opc_may", "opc_pro", "CheckSep", "opcN", "opcB"};
} // namespace

class TestForm1Keys : public QObject {
    Q_OBJECT
    std::unique_ptr<FormDriver> ui;
    // Holds the folders the window shows, so it must outlive the window: wherever both are
    // replaced or dropped, ui goes first. Tests that need no files leave it null.
    std::unique_ptr<QTemporaryDir> work;

    // Qt reports a focus widget, and sends focus events, only in the active window, so the tests
    // wait here for activation before they set focus or send keys.
    void openActive() {
        ui->open();
        QApplication::setActiveWindow(ui->form.get());
        QVERIFY(QTest::qWaitForWindowActive(ui->form.get()));
    }

    // A window with a folder of two photos open, jpg chosen and a name typed.
    void openReadyToRename() {
        openActive();
        // The photos sit in a subfolder, so that a second folder can lie beside them and a change
        // of folder shows in outcome() as a different last part of the path.
        const QString fotos = work->path() + "/Fotos";
        QDir().mkpath(fotos);
        makeFiles(fotos, {"a.jpg", "b.jpg"});
        QDir().mkpath(work->path() + "/Otra");
        makeFiles(work->path() + "/Otra", {"x.png"});
        ui->browseTo(fotos);
        ui->pick("cboExt", "jpg");
        ui->control<QLineEdit>("txtNombre")->setText("viaje");
        // Queued ahead because a press of "..." asks for a folder at once. The answer differs from
        // the open folder, so that the press leaves a trace.
        ui->dialogs.folderAnswers.push_back(work->path() + "/Otra"); // if "..." is pressed
    }

    // Everything a press could have changed, with the work folder left out.
    QStringList outcome() const {
        // Each entry starts with what it describes, except the file names at the end, so a failed
        // comparison of two lists points at the part that differs.
        QStringList out;
        out << "dialogs: " + QString::number(ui->dialogs.folderTitles.size());
        for (const auto &m : ui->dialogs.messages)
            out << "message: " + m.title + " / " + m.text;
        for (const char *name : kCheckables)
            out << name + QString(ui->control<QAbstractButton>(name)->isChecked() ? " on" : " off");
        out << "preview: " + ui->control<QLabel>("lbl_newName")->text();
        // Each window gets its own temporary folder with its own random name, so full paths would
        // never match between two runs. With the common part removed, what remains is for example
        // "/Fotos" or "/Otra". The QString made here is a copy, so the removal does not touch the
        // window's own value.
        out << "folder: " + QString(ui->form->currentFolder()).remove(work->path());
        // Read from the photo folder itself and not from the window's list, so a rename shows here
        // even if the window has moved to another folder.
        out << filesIn(work->path() + "/Fotos");
        return out;
    }

    // A fresh window, ready to rename, where `control` has the focus and
    // gets one key; what came of it.
    QStringList afterKey(const char *control, int key, Qt::KeyboardModifiers modifiers) {
        // Replacing ui first destroys the window of the previous call before the folder it had
        // open is deleted by the next line.
        ui = std::make_unique<FormDriver>();
        work = std::make_unique<QTemporaryDir>();
        openReadyToRename();
        QWidget *target = ui->control(control);
        target->setFocus(Qt::TabFocusReason);
        // Key 0 sends nothing: the control only gets the focus. That gives the baseline the tests
        // call "untouched", in which the effects of setting up and focusing are already counted.
        if (key)
            QTest::keyClick(target, Qt::Key(key), modifiers);
        ui->settle();
        return outcome();
    }

private slots:
    // QtTest runs this after every data row, also after a failed one. The window goes before its
    // folder; resetting a pointer the test never filled does nothing.
    void cleanup() {
        ui.reset();
        work.reset();
    }

    // A screen reader names every input by the caption beside it, and says
    // with it the labels linked to it: the step number and the caption, which
    // Qt on Linux needs once a box is named by its value ("jpg").
    void inputsHaveNames_data() {
        // QtTest calls the slot of the same name without "_data" once for each row added here. The
        // name is what is spoken for the control itself; the labels are the spoken names of all
        // labels linked to it, so a missing or an extra link both fail the row.
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("name box") << "txtNombre"
                                  << "Nuevo nombre" << QStringList{"4", "Nuevo nombre:"};
        QTest::newRow("counter") << "txtContador"
                                 << "Contador" << QStringList{"5", "Iniciar contador en:"};
        QTest::newRow("types") << "cboExt"
                               << "Tipo de archivo a procesar"
                               << QStringList{"2", "Tipo de archivo a procesar:"};
        QTest::newRow("orders") << "cboOrden"
                                << "Como ordenar Lista" << QStringList{"3", "Como ordenar Lista:"};
        QTest::newRow("recent folders") << "cbo_paths"
                                        << "Carpetas recientes" << QStringList{"1"};
        // A step's number names every control of its step.
        QTest::newRow("folder button") << "cmdBrowse"
                                       << "Seleccionar carpeta" << QStringList{"1"};
        QTest::newRow("underscore") << "opcB"
                                    << "Separador guion bajo" << QStringList{"6"};
        QTest::newRow("dash") << "opcN"
                              << "Separador guion" << QStringList{"6"};
        QTest::newRow("lower case") << "opc_min"
                                    << "Minusculas" << QStringList{"7"};
        QTest::newRow("upper case") << "opc_may"
                                    << "Mayusculas" << QStringList{"7"};
        QTest::newRow("proper case") << "opc_pro"
                                     << "Proper Case" << QStringList{"7"};
        QTest::newRow("separator") << "CheckSep"
                                   << "Separador" << QStringList{"6"};
        // Labels are looked for among a control's siblings: the separator's
        // step number goes with the frame that holds its inputs, and names it.
        QTest::newRow("separator frame") << "Frame1"
                                         << "Separador" << QStringList{"6"};
        QTest::newRow("rename") << "cmdRename"
                                << "Rename" << QStringList{"8"};
        QTest::newRow("list") << "Lista1"
                              << "Archivos" << QStringList{};
        // Named by its caption while it shows no name.
        QTest::newRow("preview") << "lbl_newName"
                                 << "Nombre cambiado:" << QStringList{"Nombre cambiado:"};
    }
    void inputsHaveNames() {
        QFETCH(QString, control);
        QFETCH(QString, name);
        QFETCH(QStringList, labels);
        ui = std::make_unique<FormDriver>();
        ui->open();
        // The bytes made by toLatin1 live until the end of this whole statement, long enough for
        // the lookup that uses their pointer.
        QAccessibleInterface *spoken =
            QAccessible::queryAccessibleInterface(ui->control(control.toLatin1().constData()));
        QVERIFY(spoken);
        QCOMPARE(spoken->text(QAccessible::Name), name);
        QStringList linked;
        for (const auto &[label, relation] : spoken->relations(QAccessible::Label))
            linked << label->text(QAccessible::Name);
        // The order in which Qt lists the relations is no part of the test, so both sides are
        // sorted before they are compared.
        linked.sort();
        labels.sort();
        QCOMPARE(linked, labels);
    }

    // Linked to a second label, a button stays what it was to a screen
    // reader: its role, its checked state, its action.
    void labelledButtonsKeepTheirKind() {
        ui = std::make_unique<FormDriver>();
        ui->open();
        QAccessibleInterface *upper = QAccessible::queryAccessibleInterface(ui->control("opc_may"));
        QCOMPARE(upper->role(), QAccessible::RadioButton);
        // Lower case is the choice the window opens with, so upper case must start unchecked;
        // otherwise the toggle below would prove nothing.
        QVERIFY(upper->state().checkable && !upper->state().checked);
        QVERIFY(upper->actionInterface());
        // Goes through the accessibility action, the way a screen reader presses a button, and not
        // through a simulated click or key.
        upper->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        ui->settle();
        QVERIFY(ui->control<QRadioButton>("opc_may")->isChecked());
        QVERIFY(upper->state().checked);
        // The toggle must also release the old choice, which shows that the exclusive group still
        // works when it is driven this way.
        QVERIFY(!ui->control<QRadioButton>("opc_min")->isChecked());
        QAccessibleInterface *browse =
            QAccessible::queryAccessibleInterface(ui->control("cmdBrowse"));
        QCOMPARE(browse->role(), QAccessible::PushButton);
        QVERIFY(browse->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::pressAction()));
    }

    // The hidden copy of the folder is nothing a screen reader finds.
    void hiddenPathIsNotSpoken() {
        ui = std::make_unique<FormDriver>();
        ui->open();
        QStringList names;
        // A std::function, because the lambda has to call itself by name; it is captured by
        // reference for the same reason.
        std::function<void(QAccessibleInterface *)> walk = [&](QAccessibleInterface *node) {
            names << node->text(QAccessible::Name);
            for (int i = 0; i < node->childCount(); ++i)
                walk(node->child(i));
        };
        walk(QAccessible::queryAccessibleInterface(ui->form.get()));
        // Shows that the walk really reached the controls. Without it, a walk that found nothing
        // would also pass the check that follows.
        QVERIFY(names.contains("Archivos"));
        QVERIFY2(!names.contains("lbl_path"), qPrintable(names.join(", ")));
    }

    // What a line's tool tip says, a screen reader says of it: the new name,
    // or why the file will not get one.
    void linesDescribeTheirOutcome() {
        ui = std::make_unique<FormDriver>();
        work = std::make_unique<QTemporaryDir>();
        openActive();
        makeFiles(work->path(), {"a.jpg", "b.jpg", "c.jpg"});
        // A folder takes the name the third file would get: a.jpg and b.jpg can become viaje_1.jpg
        // and viaje_2.jpg, but c.jpg finds viaje_3.jpg in use. The result is verified because the
        // last expected description rests on it.
        QVERIFY(QDir(work->path()).mkdir("viaje_3.jpg"));
        ui->browseTo(work->path());
        ui->pick("cboExt", "jpg");
        ui->typeName("viaje");
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(ui->control("Lista1"));
        QVERIFY(list && list->tableInterface());
        QStringList described;
        for (int row = 0; row < list->tableInterface()->rowCount(); ++row)
            described << list->tableInterface()->cellAt(row, 0)->text(QAccessible::Description);
        QCOMPARE(described, QStringList({"viaje_1.jpg", "viaje_2.jpg",
                                         "No se renombrará: ya existe «viaje_3.jpg»"}));
    }

    void enterDoesWhatSpaceDoes_data() {
        QTest::addColumn<QByteArray>("control");
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("spaceChangesSomething");
        struct Button {
            const char *name;
            bool changes; // false: Space on the chosen option only runs the preview again
        };
        // The two marked false are the options already chosen when the window opens, one in each
        // group; pressing them again leaves outcome() as it was. The eight buttons with two keys
        // each make sixteen rows.
        const Button buttons[] = {{"cmdBrowse", true}, {"cmdRename", true}, {"opc_min", false},
                                  {"opc_may", true},   {"opc_pro", true},   {"CheckSep", true},
                                  {"opcN", true},      {"opcB", false}};
        for (const Button &b : buttons) {
            QTest::addRow("%s Return", b.name) << QByteArray(b.name) << int(Qt::Key_Return)
                                               << Qt::KeyboardModifiers() << b.changes;
            // Qt delivers Enter on the keypad with KeypadModifier set. It must still press the
            // button, so a check for "no modifiers at all" would fail these rows.
            QTest::addRow("%s keypad Enter", b.name)
                << QByteArray(b.name) << int(Qt::Key_Enter)
                << Qt::KeyboardModifiers(Qt::KeypadModifier) << b.changes;
        }
    }
    void enterDoesWhatSpaceDoes() {
        QFETCH(QByteArray, control);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, spaceChangesSomething);
        const QStringList untouched = afterKey(control, 0, {});
        const QStringList space = afterKey(control, Qt::Key_Space, {});
        // Guards the comparison below: had Space done nothing on a button where it should act,
        // Enter doing nothing as well would look like agreement.
        QCOMPARE(space != untouched, spaceChangesSomething);
        QCOMPARE(afterKey(control, key, modifiers), space);
    }

    void enterWithCtrlOrAltPressesNothing_data() {
        QTest::addColumn<QByteArray>("control");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::newRow("Ctrl+Return on ...")
            << QByteArray("cmdBrowse") << Qt::KeyboardModifiers(Qt::ControlModifier);
        QTest::newRow("Alt+Return on Rename")
            << QByteArray("cmdRename") << Qt::KeyboardModifiers(Qt::AltModifier);
        QTest::newRow("Ctrl+Return on -")
            << QByteArray("opcN") << Qt::KeyboardModifiers(Qt::ControlModifier);
    }
    void enterWithCtrlOrAltPressesNothing() {
        QFETCH(QByteArray, control);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        const QStringList untouched = afterKey(control, 0, {});
        // Compared with the untouched window and not with Space: holding Ctrl or Alt must leave
        // everything as focus alone left it.
        QCOMPARE(afterKey(control, Qt::Key_Return, modifiers), untouched);
    }

    void arrowsStillChooseWithinAGroup_data() {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<QByteArray>("to");
        QTest::newRow("letter case, down")
            << QByteArray("opc_min") << int(Qt::Key_Down) << QByteArray("opc_may");
        QTest::newRow("letter case, up")
            << QByteArray("opc_pro") << int(Qt::Key_Up) << QByteArray("opc_may");
        QTest::newRow("separator, left")
            << QByteArray("opcB") << int(Qt::Key_Left) << QByteArray("opcN");
    }
    void arrowsStillChooseWithinAGroup() {
        QFETCH(QByteArray, from);
        QFETCH(int, key);
        QFETCH(QByteArray, to);
        ui = std::make_unique<FormDriver>();
        openActive();
        auto *start = ui->control<QAbstractButton>(from);
        // Checked by hand first, since opc_pro is not the choice at opening. Otherwise the later
        // check that the start has lost its mark would hold without the arrow doing anything.
        start->setChecked(true);
        start->setFocus(Qt::TabFocusReason);
        QTest::keyClick(start, Qt::Key(key));
        QCOMPARE(QApplication::focusWidget(), ui->control(to));
        QVERIFY(ui->control<QAbstractButton>(to)->isChecked());
        QVERIFY(!start->isChecked());
        // The other group keeps its choice.
        const char *other = from.startsWith("opc_") ? "opcB" : "opc_min";
        QVERIFY(ui->control<QAbstractButton>(other)->isChecked());
    }

    void frameFollowsTheFocus_data() {
        QTest::addColumn<QByteArray>("control");
        for (const char *name :
             {"cbo_paths", "cmdBrowse", "txtNombre", "txtContador", "cmdRename", "cboExt",
              "opc_min", "opc_may", "opc_pro", "CheckSep", "opcN", "opcB", "Lista1", "cboOrden"})
            QTest::newRow(name) << QByteArray(name);
    }
    void frameFollowsTheFocus() {
        QFETCH(QByteArray, control);
        ui = std::make_unique<FormDriver>();
        openActive();
        auto *frame = ui->form->findChild<FocusFrame *>();
        QVERIFY(frame);

        QWidget *target = ui->control(control);
        target->setFocus(Qt::TabFocusReason);
        QCOMPARE(frame->framed(), target);
        QVERIFY(frame->isVisible());
        const int w = FocusFrame::kWidth;
        // Mapped to the window's coordinates, which the frame's geometry is compared in. With a
        // width of 2, a control at 10, 20 of size 100 by 30 needs a frame at 8, 18 of size 104 by
        // 34.
        const QRect inside(target->mapTo(ui->form.get(), QPoint(0, 0)), target->size());
        QCOMPARE(frame->geometry(), inside.adjusted(-w, -w, w, w));

        // Drawn around the control, over the background, and not over it.
        const QImage shot = ui->form->grab().toImage();
        const QColor mark = FocusFrame::colour();
        // QRect's right() and bottom() are the last pixels inside, so the frame starts one further
        // on. With a width of 2 and a control over columns 10 to 109, the frame fills 8 to 9 and
        // 110 to 111; the points here are 9 and 111. Left and bottom thus test the edge next to
        // the control, right and top the outer edge.
        for (const QPoint &p : {QPoint(inside.left() - 1, inside.center().y()),
                                QPoint(inside.right() + w, inside.center().y()),
                                QPoint(inside.center().x(), inside.top() - w),
                                QPoint(inside.center().x(), inside.bottom() + 1)})
            QCOMPARE(QColor(shot.pixel(p)), mark);
        QVERIFY(QColor(shot.pixel(inside.center())) != mark);

        target->clearFocus();
        QVERIFY(!frame->isVisible());
        QCOMPARE(frame->framed(), nullptr);
    }

    void frameLeavesWhenAMessageTakesTheFocus() {
        ui = std::make_unique<FormDriver>();
        openActive();
        auto *frame = ui->form->findChild<FocusFrame *>();
        ui->control("cmdRename")->setFocus(Qt::TabFocusReason);
        QVERIFY(frame->isVisible());
        // A window of its own, though the form is its parent. Being a local object, it is
        // destroyed at the end of the test, before cleanup destroys the form, so the form never
        // deletes it.
        QWidget box(ui->form.get(), Qt::Dialog); // stands for a message box
        auto *ok = new QPushButton("Aceptar", &box);
        box.show();
        QApplication::setActiveWindow(&box);
        ok->setFocus(Qt::TabFocusReason);
        QVERIFY(QTest::qWaitForWindowActive(&box));
        QVERIFY(!frame->isVisible());
        box.close();
        QApplication::setActiveWindow(ui->form.get());
        QVERIFY(QTest::qWaitForWindowActive(ui->form.get()));
        // Nobody sets the focus again here: Qt gives it back to the control that had it when the
        // window becomes active, and the frame must follow.
        QCOMPARE(frame->framed(), ui->control("cmdRename"));
    }

    void windowClosesWithAFramedControl_data() {
        QTest::addColumn<QByteArray>("control");
        QTest::newRow("button") << QByteArray("cmdBrowse");
        QTest::newRow("option button") << QByteArray("opcN");
        QTest::newRow("list") << QByteArray("Lista1");
    }
    void windowClosesWithAFramedControl() {
        QFETCH(QByteArray, control);
        ui = std::make_unique<FormDriver>();
        openActive();
        ui->control(control)->setFocus(Qt::TabFocusReason);
        ui->form.reset(); // destroyed while shown: the frame must not follow dying controls
        // Reaching this line is the real result, since a frame that touched a control already
        // destroyed could crash in the reset above.
        QVERIFY(!ui->form);
    }
};

// Supplies main() with the application object that widgets need. The class is declared in a source
// file, so its generated moc code has to be included after it.
QTEST_MAIN(TestForm1Keys)
#include "test_form1_keys.moc"
