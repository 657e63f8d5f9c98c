#include "app/qt_dialogs.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <vector>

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

int QtDialogs::ask(QWidget *owner, const QString &text, const QString &title,
                   const QStringList &buttons) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, owner);
    std::vector<QAbstractButton *> made;
    for (const QString &caption : buttons)
        made.push_back(box.addButton(caption, QMessageBox::AcceptRole));
    // Escape and the title bar's close button choose nothing.
    QAbstractButton *none = box.addButton(QStringLiteral("Ahora no"), QMessageBox::RejectRole);
    box.setEscapeButton(none);
    box.exec();
    const auto it = std::find(made.begin(), made.end(), box.clickedButton());
    return it == made.end() ? -1 : static_cast<int>(it - made.begin());
}
