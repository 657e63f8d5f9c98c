// Choosing the folder, the file type and the order.
#include "app/form1.h"

#include "app/background_work.h"
#include "app/date_messages.h"
#include "app/error_text.h"
#include "app/file_list_model.h"
#include "app/prefetch.h"
#include "app/user_settings.h"
#include "catalogue/companions.h"
#include "folders/extension_scan.h"
#include "folders/photo_types.h"
#include "platform/file_system.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>

#include <utility>

QString folderDialog(Dialogs &dialogs, QWidget *owner, const QString &title,
                     const QString &startFolder) {
    return dialogs.chooseFolder(owner, title, startFolder);
}

void Form1::browse() {
    m_currentFolder =
        folderDialog(m_dialogs, this, QStringLiteral("Seleccione una carpeta:"), m_currentFolder);
    lbl_path->setText(m_currentFolder); // the listing points the file list at it
}

void Form1::onBrowseClicked() {
    const QString before = m_currentFolder;
    browse();
    if (m_currentFolder.isEmpty()) {
        // No folder: the box, the list and the types all say so.
        m_work->abandon();
        setWorking(false, false);
        cboExt->clear();
        refreshPreview();
        m_listModel->showNothing();
        showFolderInBox(QString());
        return;
    }
    openCurrentFolder(m_currentFolder, FolderSource::Dialog, before);
}

void Form1::openFolder(const QString &folder) {
    if (recovering()) { // a listing now would drop the recovery's own work
        m_pendingFolder = folder;
        return;
    }
    const QString before = m_currentFolder;
    m_currentFolder = QDir::cleanPath(folder);
    lbl_path->setText(m_currentFolder);
    openCurrentFolder(m_currentFolder, FolderSource::Dialog, before);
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
                                  describeError(kind.error),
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
    openCurrentFolder(folder, FolderSource::Drop, m_currentFolder);
}

void Form1::onPathPicked(int index) {
    openCurrentFolder(cbo_paths->itemText(index), FolderSource::RecentList, m_currentFolder);
}

void Form1::onPathTyped() {
    const QString typed = cbo_paths->currentText().trimmed();
    // The folder the list shows, typed into a box that no longer shows it
    // (a run empties the box), is listed again: a choice like any other.
    const bool shown = typed == m_currentFolder && m_boxText == m_currentFolder;
    if (!typed.isEmpty() && !shown &&
        platform::pathKind(typed).kind == platform::PathKind::Folder) {
        openCurrentFolder(QDir::cleanPath(typed), FolderSource::Typed, m_currentFolder);
        return;
    }
    // Anything else goes back to the folder the list shows.
    showFolderInBox(m_currentFolder);
}

void Form1::onPathBoxLeft() {
    // Text typed and left without Enter is not a choice: the box goes back to
    // what the list shows.
    if (!cbo_paths->lineEdit()->hasFocus() && cbo_paths->currentText() != m_boxText)
        showFolderInBox(m_boxText);
}

void Form1::showFolderInBox(const QString &folder) {
    // Selecting the folder's own item keeps the box from "picking" it again.
    const int item = folder.isEmpty() ? -1 : cbo_paths->findText(folder, Qt::MatchExactly);
    cbo_paths->setCurrentIndex(item);
    cbo_paths->setEditText(folder);
    m_boxText = folder;
}

void Form1::setWorking(bool listing, bool renaming) {
    const bool idle = !listing && !renaming;
    // A control that is disabled gives the focus away; it gets it back when
    // the work is done, so keys go on where the user left them.
    if (!idle && !m_focusBeforeWork && isAncestorOf(QApplication::focusWidget()))
        m_focusBeforeWork = QApplication::focusWidget();
    // A new folder or type may replace a listing in flight, never a run.
    for (QWidget *w : std::initializer_list<QWidget *>{cbo_paths, cmdBrowse, cboExt})
        w->setEnabled(!renaming);
    for (QWidget *w : std::initializer_list<QWidget *>{cboOrden, cmdRename})
        w->setEnabled(idle);
    for (QWidget *w : std::initializer_list<QWidget *>{txtNombre, txtContador, Frame1})
        w->setEnabled(!renaming);
    for (QWidget *w : std::initializer_list<QWidget *>{opc_min, opc_may, opc_pro})
        w->setEnabled(!renaming);
    Lista1->setEnabled(!renaming);
    for (QAction *a : {m_companionsAction, m_subfoldersAction, m_perFolderAction})
        a->setEnabled(!renaming);
    m_idle = idle;
    m_undoAction->setEnabled(idle && !m_lastRun.journal.isEmpty());
    if (idle && m_focusBeforeWork) {
        if (m_focusBeforeWork->isEnabled() && m_focusBeforeWork->isVisible())
            m_focusBeforeWork->setFocus(Qt::OtherFocusReason);
        m_focusBeforeWork.clear();
    }
}

void Form1::reportUnreadable(const QString &folder, const QString &why) {
    m_dialogs.message(this,
                      QStringLiteral("No se puede leer la carpeta\n%1\n(%2).").arg(folder, why),
                      QStringLiteral("   Carpeta no disponible"), 48);
}

void Form1::openCurrentFolder(const QString &folder, FolderSource source, const QString &before) {
    struct Listing {
        std::shared_ptr<platform::FileList> list = std::make_shared<platform::FileList>();
        QList<QByteArray> types;
        bool treePhotos = false; // a subfolder holds a photo or a video
        bool stopped = false;
    };
    auto found = std::make_shared<Listing>();
    found->list->setFolder(folder);
    found->list->setPattern(QStringLiteral("*.*"));
    // The tree's types, where asked; else whether its subfolders hold photos.
    found->list->setSubfolders(m_subfoldersOn);
    found->list->setNotesSubfolders(true);
    m_work->abandon(); // a newer choice replaces a listing in flight
    stopReading();
    setWorking(true, false);
    m_work->start(
        {QStringLiteral("Leyendo la carpeta…\n%1 de %2 archivos"),
         QStringLiteral("Leyendo la carpeta…\n%1 archivos")},
        [found](platform::Work &work) {
            const bool read = found->list->refresh(&work);
            found->stopped = work.stopRequested();
            if (read && !found->stopped)
                found->types = scanExtensions(*found->list, &work);
            if (read && !work.stopRequested() && !found->list->subfolders())
                found->treePhotos = found->list->subfoldersHold(photoAndVideoTypes(), &work);
            found->stopped = work.stopRequested();
        },
        [this, found, folder, source, before] {
            setWorking(false, false);
            if (found->stopped || m_work->cancelled()) { // as if the folder had not been chosen
                m_currentFolder = before;
                lbl_path->setText(before);
                showFolderInBox(m_file1->folder() == before ? before : QString());
                return;
            }
            m_currentFolder = folder;
            lbl_path->setText(folder);
            m_file1 = found->list;
            m_chosenType.clear(); // no type of this folder is chosen yet
            if (m_file1->lastError() != 0)
                reportUnreadable(m_file1->folder(), describeError(m_file1->lastError()));
            cboExt->clear();
            for (const QByteArray &type : found->types)
                cboExt->addItem(platform::decodeName(type), type);
            // Offered where it takes a file: in a folder without photos or
            // videos it would list nothing, as no other item does.
            if (anyPhotoOrVideoType(found->types))
                cboExt->addItem(QStringLiteral("Fotos y vídeos"), QByteArray(kPhotosAndVideos));
            // A card's root holds only folders: its whole tree, one click away.
            if (found->treePhotos)
                cboExt->addItem(QStringLiteral("Fotos y vídeos, con subcarpetas"),
                                QByteArray(kPhotosAndVideosTree));
            // The box keeps its size; its list is as wide as its longest item.
            cboExt->view()->setMinimumWidth(cboExt->view()->sizeHintForColumn(0) +
                                            2 * cboExt->view()->frameWidth());
            cboExt->setCurrentIndex(-1);
            refreshPreview(); // no type of this folder is chosen yet
            m_listModel->showListing(m_file1);
            Lista1->setToolTip(skippedFoldersText(folder, m_file1->skipped()));
            if (source != FolderSource::RecentList)
                rememberFolder(folder);
            showFolderInBox(folder);
            // Listed again for the subfolders' choice: the type shown goes on.
            if (const QByteArray again = std::exchange(m_pickAgain, QByteArray());
                !again.isNull() && cboExt->findData(again) >= 0) {
                cboExt->setCurrentIndex(cboExt->findData(again));
                onExtensionPicked(true);
            }
        });
}

void Form1::onCompanionsToggled(bool on) {
    if (on == m_companionsOn)
        return;
    m_companionsOn = on;
    // Where it cannot be kept, it lasts for this run.
    (void)setListChoice(ListChoice::Companions, on);
    // The type shown, listed again with or without its companions.
    if (!m_chosenType.isNull() && chosenItem() == m_chosenType && !m_file1->folder().isEmpty())
        onExtensionPicked(true);
}

void Form1::onSubfoldersToggled(bool on) {
    if (on == m_subfoldersOn)
        return;
    m_subfoldersOn = on;
    (void)setListChoice(ListChoice::Subfolders, on);
    // The folder read again: its types are the tree's now, or its own.
    if (m_currentFolder.isEmpty())
        return;
    const QByteArray item = chosenItem();
    m_pickAgain = item == kPhotosAndVideosTree && on ? QByteArray(kPhotosAndVideos) : item;
    openCurrentFolder(m_currentFolder, FolderSource::RecentList, m_currentFolder);
}

void Form1::onPerFolderToggled(bool on) {
    if (on == m_perFolderOn)
        return;
    m_perFolderOn = on;
    (void)setListChoice(ListChoice::PerFolder, on);
    modelo(); // the names shown, numbered again
}

void Form1::onExtensionPicked(bool keepOrder) {
    struct Filled {
        std::shared_ptr<platform::FileList> list = std::make_shared<platform::FileList>();
        std::shared_ptr<FileTable> table = std::make_shared<FileTable>();
        bool stopped = false;
    };
    auto filled = std::make_shared<Filled>();
    const QByteArray type = cboExt->currentData().toByteArray();
    filled->list->setFolder(m_file1->folder());
    if (type == kPhotosAndVideos || type == kPhotosAndVideosTree)
        filled->list->setTypes(photoAndVideoTypes());
    else
        filled->list->setPattern("*." + type);
    filled->list->setSubfolders(type == kPhotosAndVideosTree || m_subfoldersOn);
    if (m_companionsOn)
        keepCompanions(*filled->list);
    filled->list->setFileOps(m_fileOps); // what it asks of the file system, as the run will
    m_work->abandon();
    stopReading();
    setWorking(true, false);
    m_work->start(
        {QStringLiteral("Leyendo los archivos del tipo elegido…\n%1 de %2"),
         QStringLiteral("Leyendo los archivos del tipo elegido…\n%1")},
        [filled, journals = m_journals](platform::Work &work) {
            // Read before the listing: a run in between makes it stale.
            const auto generation = journals.generationAt(filled->list->folder());
            // In the table's name order at once; an unreadable folder gives an empty table.
            (void)filled->list->refresh(&work, platform::FileList::Order::CharacterCode);
            if (!work.stopRequested() && filled->table->fill(*filled->list, &work))
                filled->table->setGeneration(generation.forListingOf(filled->table->folderId()));
            filled->stopped = work.stopRequested();
        },
        [this, filled, keepOrder, order = m_shownOrder] {
            setWorking(false, false);
            if (filled->stopped || m_work->cancelled()) { // as if no type had been chosen
                cboExt->setCurrentIndex(m_chosenType.isNull() ? -1
                                                              : cboExt->findData(m_chosenType));
                return;
            }
            m_chosenType = cboExt->currentData().toByteArray();
            m_file1 = filled->list;
            if (m_file1->lastError() != 0)
                reportUnreadable(m_file1->folder(), describeError(m_file1->lastError()));
            m_fileTable = filled->table;
            m_fileCount = m_fileTable->size(); // one a group
            Lista1->setToolTip(skippedFoldersText(m_fileTable->folder(), m_fileTable->skipped()));
            m_tableListing = m_file1;
            // Sizes, dates and identities follow, read while the list is shown.
            m_facts.reset();
            m_dates.reset(); // read on the first order by them
            (void)tableFacts();
            cboOrden->setToolTip(QString());
            // Chosen by the program, as the new type starts in name order.
            cboOrden->setCurrentIndex(
                cboOrden->findData(static_cast<int>(FileOrder::NameAscending)));
            m_shownOrder = cboOrden->currentIndex();
            m_listModel->showTable(m_fileTable);
            modelo(); // a counter typed before the type is checked now
            if (keepOrder && order >= 0 && order != m_shownOrder) {
                cboOrden->setCurrentIndex(order);
                onOrderPicked();
            }
        });
}

std::optional<FileOrder> Form1::orderAt(int index) const {
    const QVariant data = cboOrden->itemData(index);
    return data.isValid() ? std::optional(static_cast<FileOrder>(data.toInt())) : std::nullopt;
}

void Form1::onOrderPicked() {
    // No order chosen: nothing is sorted, and the list shows the table all the same.
    const auto order = orderAt(cboOrden->currentIndex());
    auto table = m_fileTable;
    auto facts = order && needsFacts(*order) ? tableFacts() : nullptr;
    auto dates = order && needsDates(*order) ? tableDates() : nullptr;
    const CameraShifts shifts = currentShifts();
    struct Sorted {
        FileRows rows;
        SharedFacts facts; // kept for the lines' tool tips
        SharedDates dates;
        SharedSeconds sharedSeconds;
    };
    auto sorted = std::make_shared<Sorted>();
    m_work->abandon();
    setWorking(true, false);
    BackgroundWork::Wording wording{QStringLiteral("Ordenando la lista…"),
                                    QStringLiteral("Ordenando la lista…")};
    if (dates)
        wording.waiting = QStringLiteral("Leyendo la fecha de las fotos…\n%1 de %2");
    m_work->start(
        wording,
        [table, facts, dates, sorted, order, shifts](platform::Work &work) {
            if (facts && !(sorted->facts = facts->wait(work)))
                return; // cancelled while the facts were read
            if (dates &&
                !(sorted->dates = table->groupDates(shiftedDates(dates->wait(work), shifts))))
                return; // or the dates; each group goes by its own
            sorted->rows = order
                               ? table->sortedRows(*order, sorted->facts.get(), sorted->dates.get())
                               : table->rows();
            if (sorted->dates)
                sorted->sharedSeconds = SharedSeconds(sorted->rows, *sorted->dates);
        },
        [this, table, sorted] {
            setWorking(false, false);
            if (table != m_fileTable)
                return;                // another type was chosen meanwhile
            if (m_work->cancelled()) { // the order that was shown stays
                cboOrden->setCurrentIndex(m_shownOrder);
                return;
            }
            m_shownOrder = cboOrden->currentIndex();
            if (sorted->facts)
                m_fileTable->setFacts(sorted->facts);
            if (sorted->dates) {
                m_fileTable->setDates(sorted->dates);
                m_sharedSeconds = std::move(sorted->sharedSeconds);
            }
            cboOrden->setToolTip(sorted->dates ? undatedSummary(*m_fileTable) : QString());
            m_fileTable->setRows(std::move(sorted->rows));
            m_listModel->showTable(m_fileTable);
            refreshPreview();
        });
}

std::shared_ptr<Prefetch<FileFactsList>> Form1::tableFacts() {
    if (!m_tableListing)
        return nullptr; // a table made by hand holds its facts
    if (!m_facts || m_facts->stopped())
        m_facts = std::make_shared<Prefetch<FileFactsList>>(
            [list = m_tableListing](platform::Work &work) { return readFileFacts(*list, &work); });
    return m_facts;
}

std::shared_ptr<Prefetch<PhotoDates>> Form1::tableDates() {
    if (!m_tableListing)
        return nullptr;
    // Once a listing, whichever direction.
    if (!m_dates || m_dates->stopped())
        m_dates = std::make_shared<Prefetch<PhotoDates>>(
            [list = m_tableListing](platform::Work &work) { return readFileDates(*list, &work); });
    return m_dates;
}

void Form1::stopReading() {
    // A new listing is coming: what the shown one still reads gives way to
    // it, and is read again only if that listing is cancelled and needs it.
    if (m_facts)
        m_facts->stop();
    if (m_dates)
        m_dates->stop();
}
