#pragma once

#include "app/form1.h"
#include "fake_dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Drives the window the way a user does, with the dialogs answered by the test.
struct FormDriver {
    QTemporaryDir programDir;
    QTemporaryDir stateDir;  // run journals go here, not to the user's own
    QTemporaryDir configDir; // and the window's settings
    FormDriver() {
        // Whatever the window prints is a fault: Qt warns of a misused call
        // (a missing argument, a bad connection) and goes on.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        qputenv("XDG_STATE_HOME", QFile::encodeName(stateDir.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configDir.path()));
    }
    FakeDialogs dialogs;
    std::unique_ptr<Form1> form;

    Form1 &open() {
        form = std::make_unique<Form1>(programDir.path(), dialogs);
        form->show();
        settle();
        return *form;
    }
    // Waits until the window has finished what it started.
    void settle() const { QTRY_VERIFY_WITH_TIMEOUT(!form->busy(), 60000); }
    template <class W = QWidget> W *control(const char *name) const {
        auto *w = form->findChild<W *>(QString::fromLatin1(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }

    void click(const char *button) {
        QTest::mouseClick(control<QPushButton>(button), Qt::LeftButton);
        settle();
    }

    // Picks an item of a combo box's list, as a user does with the mouse.
    void pick(const char *combo, const QString &text) {
        auto *box = control<QComboBox>(combo);
        const int i = box->findText(text, Qt::MatchExactly);
        QVERIFY2(i >= 0, qPrintable(text));
        box->setCurrentIndex(i);
        emit box->activated(i);
        settle();
    }

    // Types into the name box as a user does, replacing what it held.
    void typeName(const QString &text) {
        auto *box = control<QLineEdit>("txtNombre");
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, text);
    }

    void browseTo(const QString &folder) {
        dialogs.folderAnswers.push_back(folder);
        click("cmdBrowse");
    }

    // Drops local paths on the "..." button; true when the drag was accepted.
    bool drop(const QStringList &paths) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString &p : paths)
            urls << QUrl::fromLocalFile(p);
        mime.setUrls(urls);
        auto *target = control<QPushButton>("cmdBrowse");
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        settle();
        return true;
    }

    QStringList items(const char *combo) const {
        auto *box = control<QComboBox>(combo);
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    }
    QStringList lines() const { return column(Qt::DisplayRole); }
    QStringList toolTips() const { return column(Qt::ToolTipRole); }
    QStringList column(int role) const {
        const QAbstractItemModel *model = control<QListView>("Lista1")->model();
        QStringList out;
        for (int i = 0; i < model->rowCount(); ++i)
            out << model->index(i, 0).data(role).toString();
        return out;
    }
};

// A shown window beside an empty "fotos" folder, both made afresh for each
// test: call setUp() from init() and tearDown() from cleanup().
struct WindowOnFolder {
    std::unique_ptr<FormDriver> ui;
    std::unique_ptr<QTemporaryDir> work;
    QString folder;

    void setUp() {
        ui = std::make_unique<FormDriver>();
        work = std::make_unique<QTemporaryDir>();
        folder = work->path() + "/fotos";
        QDir().mkpath(folder);
        ui->open();
        QApplication::setActiveWindow(ui->form.get());
    }
    void tearDown() {
        ui.reset();
        work.reset();
    }
    const FakeDialogs::Message &lastMessage() const { return ui->dialogs.messages.back(); }
};
