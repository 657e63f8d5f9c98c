#include "app/qt_dialogs.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>

#include <algorithm>
#include <vector>

namespace {

// A narrow box has its title cut short by the window manager ("Operaci…
// terminada"): the box is made wide enough for its whole title, with room
// for the title bar's buttons. A screen reader says the title without the
// blanks that set it off.
void fitTitle(QMessageBox &box) {
    box.setAccessibleName(box.windowTitle().trimmed());
    constexpr int kTitleBarButtons = 140;
    QFont titleFont = box.font();
    titleFont.setBold(true);
    const int wanted =
        QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + kTitleBarButtons;
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
}

} // namespace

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
    fitTitle(box);
    box.exec();
}

bool QtDialogs::openLink(const QUrl &url) {
    return QDesktopServices::openUrl(url);
}

int QtDialogs::ask(QWidget *owner, const QString &text, const QString &title,
                   const QStringList &buttons, const QString &none) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, owner);
    std::vector<QAbstractButton *> made;
    for (const QString &caption : buttons)
        made.push_back(box.addButton(caption, QMessageBox::AcceptRole));
    // Escape and the title bar's close button choose nothing.
    box.setEscapeButton(box.addButton(none, QMessageBox::RejectRole));
    fitTitle(box);
    m_questions.emplace_back(&box);
    box.exec();
    std::erase_if(m_questions, [&](const QPointer<QMessageBox> &q) { return !q || q == &box; });
    const auto it = std::find(made.begin(), made.end(), box.clickedButton());
    return it == made.end() ? -1 : static_cast<int>(it - made.begin());
}

void QtDialogs::closeQuestions(QWidget *owner) {
    for (const QPointer<QMessageBox> &box : m_questions)
        if (box && box->parentWidget() == owner)
            box->reject(); // no button clicked: no choice
}
