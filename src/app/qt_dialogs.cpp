/*
 * Shows the program's modal Qt dialogs and turns the answer into plain values: a path, a button's
 * position or a list of seconds. Each message box lives on the stack of the call that shows it,
 * and exec() keeps that call waiting in a nested event loop. Other code can run meanwhile, so open
 * questions are listed in m_questions, where closeQuestions() finds and rejects them.
 */
#include "app/qt_dialogs.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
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
    // Measured in bold, normally the wider weight: a title 200 pixels wide asks for 340.
    const int wanted =
        QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + kTitleBarButtons;
    // The spacer takes a new row across all columns and has no height, so it only sets a least
    // width.
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
}

} // namespace

QString QtDialogs::chooseFolder(QWidget *owner, const QString &title, const QString &startFolder) {
    // An empty start folder, or one that is no longer a folder, gives way to the home folder.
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

// Returns the clicked button's position in buttons, or -1 for no choice: with two buttons, the
// second gives 1.
int QtDialogs::ask(QWidget *owner, const QString &text, const QString &title,
                   const QStringList &buttons, const QString &none) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, owner);
    std::vector<QAbstractButton *> made;
    for (const QString &caption : buttons)
        made.push_back(box.addButton(caption, QMessageBox::AcceptRole));
    // Escape and the title bar's close button choose nothing.
    box.setEscapeButton(box.addButton(none, QMessageBox::RejectRole));
    fitTitle(box);
    // Listed before exec() blocks, so that closeQuestions() can find the box while this call
    // waits.
    m_questions.emplace_back(&box);
    box.exec();
    std::erase_if(m_questions, [&](const QPointer<QMessageBox> &q) { return !q || q == &box; });
    // The button for none is not in made, and reject() leaves no clicked button: both end in -1.
    const auto it = std::find(made.begin(), made.end(), box.clickedButton());
    return it == made.end() ? -1 : static_cast<int>(it - made.begin());
}

void QtDialogs::closeQuestions(QWidget *owner) {
    // reject() only ends the box's event loop; ask() takes the box off the list after this loop
    // has returned, so the walk is not disturbed.
    for (const QPointer<QMessageBox> &box : m_questions)
        if (box && box->parentWidget() == owner)
            box->reject(); // no button clicked: no choice
}

// Returns one shift in seconds for each camera, in the order of cameras. Cancelling gives nullopt,
// which is not the same as accepting shifts of zero.
std::optional<std::vector<std::int32_t>>
QtDialogs::cameraShifts(QWidget *owner, const std::vector<CameraClock> &cameras) {
    QDialog dialog(owner);
    dialog.setWindowTitle(QStringLiteral("Ajustar la hora de una cámara"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *intro = new QLabel(QStringLiteral("Cuánto adelantar (+) o atrasar (−) el reloj de cada "
                                            "cámara. Cambia el orden por fecha de la foto y los "
                                            "campos de fecha del nombre; no se escribe en "
                                            "ninguna foto."));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto *grid = new QGridLayout;
    layout->addLayout(grid);
    struct Row {
        QComboBox *sign;
        std::array<QSpinBox *, 4> parts;
    };
    std::vector<Row> rows;
    // Largest unit first, as the split below takes each unit from what the one before left. kMost
    // and Row::parts use the same positions.
    constexpr std::array<std::pair<const char *, int>, 4> kUnits{
        {{"d", 86400}, {"h", 3600}, {"min", 60}, {"s", 1}}};
    // The most that can be entered is 3650 days and 86399 seconds, 315446399 seconds in all, which
    // fits the std::int32_t returned.
    constexpr std::array<int, 4> kMost{3650, 23, 59, 59};
    for (size_t k = 0; k < cameras.size(); ++k) {
        const CameraClock &camera = cameras[k];
        const int line = static_cast<int>(k);
        // Escaped because the label reads HTML: a < in a camera's name could start a tag.
        auto *name =
            new QLabel(QStringLiteral("<b>%1</b><br>%2")
                           .arg(camera.name.toHtmlEscaped(), camera.summary.toHtmlEscaped()));
        grid->addWidget(name, line, 0);
        Row row{new QComboBox, {}};
        row.sign->addItems({QStringLiteral("+"), QStringLiteral("−")});
        row.sign->setAccessibleName(camera.name + QStringLiteral(": adelantar o atrasar"));
        row.sign->setCurrentIndex(camera.shiftSecs < 0 ? 1 : 0);
        grid->addWidget(row.sign, line, 1);
        // Widened before abs, as the lowest 32-bit value has no positive counterpart in 32 bits. A
        // shift of -93784 leaves 93784, split into 1 d, 2 h, 3 min and 4 s.
        std::int64_t left = std::abs(std::int64_t(camera.shiftSecs));
        for (size_t u = 0; u < kUnits.size(); ++u) {
            auto *box = new QSpinBox;
            box->setRange(0, kMost[u]);
            box->setSuffix(QLatin1Char(' ') + QLatin1String(kUnits[u].first));
            box->setValue(static_cast<int>(left / kUnits[u].second));
            left %= kUnits[u].second;
            box->setAccessibleName(camera.name + QLatin1Char(' ') + QLatin1String(kUnits[u].first));
            grid->addWidget(box, line, 2 + static_cast<int>(u));
            row.parts[u] = box;
        }
        name->setBuddy(row.sign);
        rows.push_back(row);
    }
    auto *buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("Aceptar"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    std::vector<std::int32_t> shifts;
    // The boxes belong to dialog, which is still alive here, so they can be read after exec(). The
    // example's parts with the minus sign give -93784 again.
    for (const Row &row : rows) {
        std::int64_t secs = 0;
        for (size_t u = 0; u < kUnits.size(); ++u)
            secs += std::int64_t(row.parts[u]->value()) * kUnits[u].second;
        shifts.push_back(static_cast<std::int32_t>(row.sign->currentIndex() == 1 ? -secs : secs));
    }
    return shifts;
}
