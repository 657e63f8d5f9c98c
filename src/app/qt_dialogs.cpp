#include "app/qt_dialogs.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

QString QtDialogs::chooseFolder(QWidget *owner, const QString &title, const QString &startFolder) {
    const QString start =
        !startFolder.isEmpty() && QFileInfo(startFolder).isDir() ? startFolder : QDir::homePath();
    // Qt's own dialog, not the desktop's: it speaks the program's Spanish
    // whatever language the desktop is set to.
    return QFileDialog::getExistingDirectory(
        owner, title, start, QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
}

void QtDialogs::message(QWidget *owner, const QString &text, const QString &title, int style) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (style) {
    case 16:
        icon = QMessageBox::Critical;
        break;
    case 48:
        icon = QMessageBox::Warning;
        break;
    case 64:
        icon = QMessageBox::Information;
        break;
    default:
        break;
    }
    QMessageBox box(icon, title, text, QMessageBox::Ok, owner);
    box.exec();
}

bool QtDialogs::openLink(const QUrl &url) {
    return QDesktopServices::openUrl(url);
}
