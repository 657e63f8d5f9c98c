// Choosing the folder, the file type and the order.
#include "app/form1.h"

#include "folders/extension_scan.h"
#include "platform/file_system.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>

QString folderDialog(Dialogs &dialogs, QWidget *owner, const QString &title,
                     const QString &startFolder) {
    return dialogs.chooseFolder(owner, title, startFolder);
}

void Form1::browse() {
    m_currentFolder =
        folderDialog(m_dialogs, this, QStringLiteral("Seleccione una carpeta:"), m_currentFolder);
    if (!m_currentFolder.isEmpty()) {
        m_file1.setFolder(m_currentFolder);
        lbl_path->setText(m_currentFolder);
    } else {
        lbl_path->setText(QString());
    }
}

void Form1::onBrowseClicked() {
    browse();
    if (m_currentFolder.isEmpty()) {
        cboExt->clear();
        Lista1->clear();
        return;
    }
    openCurrentFolder();
    rememberFolder(m_currentFolder);
}

QString Form1::droppedFolder(const QMimeData *data) {
    if (!data || !data->hasUrls())
        return {};
    for (const QUrl &url : data->urls()) {
        const QString path = url.toLocalFile();
        if (path.endsWith(QLatin1String(".lnk"), Qt::CaseInsensitive))
            return {};
        const platform::PathKind kind = platform::pathKind(path);
        switch (kind.kind) {
        case platform::PathKind::File:
            return {};
        case platform::PathKind::Folder:
            return QDir::cleanPath(path); // no trailing "/" but on the root
        case platform::PathKind::Failed:
            m_dialogs.message(this,
                              QString::number(kind.error) + QStringLiteral(" - ") +
                                  platform::describeError(kind.error),
                              QString(), 0);
            return {};
        case platform::PathKind::Nothing:
            break;
        }
    }
    return {};
}

void Form1::onDrop(const QMimeData *data) {
    const QString folder = droppedFolder(data);
    if (folder.isEmpty())
        return;
    rememberFolder(folder);
    cbo_paths->setEditText(folder);
    m_currentFolder = folder;
    openCurrentFolder();
}

void Form1::onPathPicked(int index) {
    m_currentFolder = cbo_paths->itemText(index);
    openCurrentFolder();
}

void Form1::openCurrentFolder() {
    pointFile1AtCurrentFolder();
    lbl_path->setText(m_currentFolder);
    extensionScan();
}

void Form1::pointFile1AtCurrentFolder() {
    m_file1.setFolder(m_currentFolder);
    m_file1.setPattern(QStringLiteral("*.*"));
    refreshFile1();
}

void Form1::refreshFile1() {
    if (m_file1.refresh())
        return;
    // A remembered folder may have gone or become unreadable: say so, and go
    // on with an empty list.
    m_dialogs.message(this,
                      QStringLiteral("No se puede leer la carpeta\n%1\n(%2).")
                          .arg(m_file1.folder(), platform::describeError(m_file1.lastError())),
                      QStringLiteral("   Carpeta no disponible"), 48);
}

void Form1::extensionScan() {
    cboExt->clear();
    cboExt->addItems(scanExtensions(m_file1));
    cboExt->setCurrentIndex(-1);
    listFile1InLista1();
}

void Form1::listFile1InLista1() {
    Lista1->clear();
    QStringList names;
    names.reserve(m_file1.count());
    for (qsizetype i = 0; i < m_file1.count(); ++i)
        names << m_file1.name(i);
    Lista1->addItems(names);
}

void Form1::onExtensionPicked() {
    m_file1.setPattern(QStringLiteral("*.") + cboExt->currentText());
    refreshFile1();
    m_fileCount = m_file1.count();
    Lista1->clear();
    m_fileTable.fill(m_file1);
    cboOrden->setCurrentIndex(cboOrden->findText(QStringLiteral("Alfabetico Ascendente")));
    onOrderPicked(); // selecting from the program runs the order handler too
}

void Form1::onOrderPicked() {
    struct Order {
        const char *caption;
        bool ascending;
        const char *key;
    };
    static const Order orders[] = {
        {"Alfabetico Ascendente", true, "nombre"},
        {"Fecha de creación Ascendente", true, "fecha"},
        {"Tamaño Ascendente", true, "tamanio"},
        {"Alfabetico Descendente", false, "nombre"},
        {"Fecha de creación Descendente", false, "fecha"},
        {"Tamaño Descendente", false, "tamanio"},
    };
    const QString chosen = cboOrden->currentText();
    for (const Order &o : orders) {
        if (chosen == QString::fromUtf8(o.caption)) {
            const QString key = QString::fromLatin1(o.key);
            o.ascending ? m_fileTable.sortAscending(key) : m_fileTable.sortDescending(key);
            break;
        }
    }
    showTableInLista1();
}

void Form1::showTableInLista1() {
    Lista1->clear();
    QStringList names;
    names.reserve(m_fileTable.size());
    for (const FileRow &row : m_fileTable.rows())
        names << row.name;
    Lista1->addItems(names);
}
