// The naming inputs, the preview and the batch rename.
#include "app/form1.h"

#include "platform/file_system.h"
#include "rename/name_helpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>

namespace {
// Larger starts would leave the 64-bit range of the running number.
constexpr double kMaxStart = 1e15;
} // namespace

NamingOptions Form1::namingOptions() const {
    NamingOptions o;
    o.baseName = txtNombre->text();
    o.counterText = txtContador->text();
    o.separatorOn = CheckSep->isChecked();
    o.separator = opcB->isChecked() ? QLatin1Char('_') : QLatin1Char('-');
    o.letterCase = opc_may->isChecked()   ? LetterCase::Upper
                   : opc_pro->isChecked() ? LetterCase::Proper
                                          : LetterCase::Lower;
    o.extension = cboExt->currentText();
    return o;
}

void Form1::modelo() {
    if (cboExt->currentText().isEmpty())
        return;
    const auto value = counterValue(txtContador->text());
    if (!value) {
        m_dialogs.message(this, QStringLiteral("El valor debe ser un número entre 1 y 1000"),
                          QStringLiteral("Tovimar"), 16);
        return;
    }
    if (*value < 1 || *value > 1000)
        txtContador->setText(QStringLiteral("1")); // runs modelo again, nested
    const NamingOptions o = namingOptions();
    if (o.baseName.isEmpty())
        return;
    const Numbering run = numbering(startNumber(*counterValue(o.counterText)), m_fileCount);
    lbl_newName->setText(composeName(o, run.last, run.width));
}

bool Form1::filterCounterKey(QKeyEvent *event) const {
    const QString text = event->text();
    if (text.isEmpty() ||
        (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false; // no character typed, or a shortcut such as paste
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return false;
    default:
        break;
    }
    const QChar c = text.front();
    return c < QLatin1Char('0') || c > QLatin1Char('9');
}

void Form1::cleanName() {
    txtNombre->setText(txtNombre->text().trimmed());
    txtNombre->setText(soloValidos(txtNombre->text()));
}

void Form1::refuse(const char *text, const char *title, QWidget *focus) {
    m_dialogs.message(this, QString::fromUtf8(text), QString::fromUtf8(title), 16);
    focus->setFocus();
}

void Form1::onRenameClicked() {
    // Pressed from the keyboard the name box may still have the focus: clean
    // the name now, so no "/" or ".." can reach a path.
    cleanName();
    const NamingOptions o = namingOptions();
    if (o.baseName.trimmed().isEmpty())
        return refuse("Ingrese nuevo nombre.", "   Faltan datos..", txtNombre);
    if (o.counterText.isEmpty())
        return refuse("Ingrese numero inicial del contador.", "   Faltan datos..", txtContador);
    const auto value = counterValue(o.counterText);
    if (!value || *value < 0 || *value > kMaxStart)
        return refuse("Ingrese numero inicial valido.", "   Valor erroneo..", txtContador);
    if (o.extension.isEmpty())
        return refuse("Seleccione un tipo de extensión.", "   Faltan datos..", cboExt);

    const QString folder = lbl_path->text();
    std::vector<FileRow> &rows = m_fileTable.rows();
    m_fileCount = static_cast<qsizetype>(rows.size());
    const Numbering run = numbering(startNumber(*value), m_fileCount);
    std::vector<RenameStep> steps;
    steps.reserve(rows.size());
    for (size_t k = 0; k < rows.size(); ++k) {
        const QString newName = composeName(o, run.start + static_cast<std::int64_t>(k), run.width);
        steps.push_back({rows[k].nativeName, platform::encodePath(newName)});
    }
    QGuiApplication::setOverrideCursor(Qt::WaitCursor); // thousands of files take a moment
    const BatchReport report = runBatchRename(folder, steps, *m_renameOps);
    QGuiApplication::restoreOverrideCursor();
    // A row takes its new name only where the file really has it.
    for (size_t k = 0; k < rows.size(); ++k) {
        if (report.outcome[k] == 0) {
            rows[k].nativeName = steps[k].to;
            rows[k].name = Name_ext(platform::joinPath(folder, platform::decodeName(steps[k].to)));
        }
    }

    // The folder as it is on disk now.
    m_file1.setFolder(m_currentFolder);
    m_file1.setPattern(QStringLiteral("*.") + o.extension);
    refreshFile1();
    listFile1InLista1();

    showRenameReport(steps, report);

    cboExt->clear();
    cbo_paths->setEditText(QString());
    lbl_newName->setText(QString());
    txtNombre->setText(QString());
    txtContador->setText(QStringLiteral("1"));
}

void Form1::showRenameReport(const std::vector<RenameStep> &steps, const BatchReport &report) {
    QString text = QStringLiteral("Se renombraron %1 archivos...").arg(report.renamed());
    if (report.failed() == 0) {
        m_dialogs.message(this, text, QStringLiteral("   Operación terminada"), 64);
        return;
    }
    text += QStringLiteral("\nNo se pudieron renombrar %1 archivos:").arg(report.failed());
    int shown = 0;
    for (size_t k = 0; k < steps.size(); ++k) {
        const int outcome = report.outcome[k];
        if (outcome == 0)
            continue;
        if (++shown > 10) {
            text += QStringLiteral("\n…");
            break;
        }
        QString reason = describeOutcome(outcome);
        if (outcome == BatchReport::kStranded)
            reason += QStringLiteral(" «%1»").arg(platform::decodeName(report.strandedAs[k]));
        text += QStringLiteral("\n%1 → %2: %3")
                    .arg(platform::decodeName(steps[k].from), platform::decodeName(steps[k].to),
                         reason);
    }
    m_dialogs.message(this, text, QStringLiteral("   Operación terminada"), 48);
}
