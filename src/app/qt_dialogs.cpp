#include "app/qt_dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>

QString QtDialogs::chooseFolder(QWidget *owner, const QString &title) {
    return QFileDialog::getExistingDirectory(owner, title, QStringLiteral("/"),
                                             QFileDialog::ShowDirsOnly);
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
