// The naming inputs, the preview and the batch rename.
#include "app/form1.h"

#include "app/background_work.h"
#include "app/date_messages.h"
#include "app/file_list_model.h"
#include "app/journal_messages.h"
#include "app/prefetch.h"
#include "app/recovery_flow.h"
#include "app/recovery_messages.h"
#include "app/run_messages.h"
#include "folders/photo_types.h"
#include "journal/journal_format.h"
#include "platform/file_system.h"
#include "rename/name_helpers.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <utility>

namespace {
RunOptions optionsFor(platform::FileOps *ops, platform::Work &work) {
    RunOptions options;
    options.ops = ops;
    options.work = &work;
    return options;
}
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
    const QByteArray item = chosenItem();
    if (item == kPhotosAndVideos || item == kPhotosAndVideosTree)
        o.types = photoAndVideoTypes();
    else
        o.extension = item;
    o.perFolder = m_perFolderOn;
    return o;
}

QByteArray Form1::chosenItem() const {
    return cboExt->currentText().isEmpty() ? QByteArray() : cboExt->currentData().toByteArray();
}

void Form1::modelo() {
    if (cboExt->currentText().isEmpty()) {
        refreshPreview(); // no type: no name to show
        return;
    }
    const auto value = counterValue(txtContador->text());
    if (!value) {
        refreshPreview(); // nothing stale stays under the message
        m_dialogs.message(this, QStringLiteral("El valor debe ser un número entre 1 y 1000"),
                          QStringLiteral("Tovimar"), 16);
        return;
    }
    if (*value < 1 || *value > 1000)
        txtContador->setText(QStringLiteral("1")); // runs modelo again, nested
    refreshPreview();
}

std::optional<NamingOptions> Form1::usableOptions() const {
    NamingOptions o = namingOptions();
    // The name the run will use: the box is cleaned when it is left.
    o.baseName = soloValidos(o.baseName.trimmed());
    const auto value = counterValue(o.counterText);
    if (!o.hasType() || o.baseName.isEmpty() || !value || *value < 1 || *value > 1000)
        return std::nullopt;
    return o;
}

void Form1::showPreview(const NamingOptions &options, double counter) {
    m_pattern.emplace(namePatternFor(options, startNumber(counter), *m_fileTable));
    m_preview = PlanPreview(*m_fileTable, *m_pattern);
    m_groups = GroupPreview(*m_fileTable, *m_pattern, m_preview);
    // The name of the last file the run renames: never one it cannot give.
    qsizetype last = m_preview.lastRenamed();
    while (last >= 0 && m_groups.leftOf(last))
        --last;
    QStringList why;
    for (const QString &line :
         {last < 0 ? QString() : followingText(m_groups.following()), blockedSummary(m_preview),
          // Groups not counted above already, as their own rows.
          m_groups.groups() > m_groups.groupsBlockedAsRows()
              ? leftGroupsSummary(m_groups.groups() - m_groups.groupsBlockedAsRows())
              : QString()})
        if (!line.isEmpty())
            why << line;
    if (m_fileTable->size() == 0)
        why = QStringList{QStringLiteral("No hay archivos de este tipo que renombrar")};
    showNewName(last < 0
                    ? QString()
                    : platform::decodeName(m_pattern->nameAt(last, m_fileTable->nativeName(last))),
                why.join(QLatin1Char('\n')));
}

void Form1::showNewName(const QString &name, const QString &remark) {
    // Cut in the middle, so the number and the extension stay in sight; the
    // whole name is in the tool tip and is what a screen reader says.
    const int room = lbl_newName->contentsRect().width() - 2 * lbl_newName->margin();
    lbl_newName->setText(lbl_newName->fontMetrics().elidedText(name, Qt::ElideMiddle, room));
    // Empty, it goes by its caption's name.
    lbl_newName->setAccessibleName(name.isEmpty() ? Label3->text().trimmed() : name);
    QStringList tip;
    for (const QString &line : {name, remark})
        if (!line.isEmpty())
            tip << line;
    lbl_newName->setToolTip(tip.join(QLatin1Char('\n')));
}

void Form1::refreshPreview() {
    // The exact name the run would give with the inputs as they stand, or nothing.
    if (const auto o = usableOptions()) {
        // Names with date fields wait for the dates; a listing or a sort
        // under way shows the preview again when it is done (from where
        // they may be read).
        if (hasDateFields(o->baseName) && !m_fileTable->dates() && m_fileTable->size() > 0) {
            m_pattern.reset();
            m_groups = GroupPreview();
            showNewName(QString(), QString());
            if (!recovering() && m_work->current() == 0)
                readNameDates();
            return;
        }
        showPreview(*o, *counterValue(o->counterText));
        return;
    }
    m_pattern.reset();
    m_groups = GroupPreview();
    showNewName(QString(), QString());
}

namespace {

// What the progress says while the photos' dates are read.
BackgroundWork::Wording readingDates() {
    return {QStringLiteral("Leyendo la fecha de las fotos…"),
            QStringLiteral("Leyendo la fecha de las fotos…"),
            QStringLiteral("Leyendo la fecha de las fotos…\n%1 de %2")};
}

} // namespace

void Form1::readNameDates() {
    auto dates = tableDates();
    if (!dates)
        return; // a table made by hand holds its dates
    auto table = m_fileTable;
    struct Read {
        SharedDates dates;
        SharedSeconds sharedSeconds;
    };
    auto read = std::make_shared<Read>();
    setWorking(true, false);
    m_work->start(
        readingDates(),
        [table, dates, read, shifts = currentShifts()](platform::Work &work) {
            if (!(read->dates = table->groupDates(shiftedDates(dates->wait(work), shifts))))
                return;
            // Which seconds two photos share, as the date orders tell them.
            read->sharedSeconds = SharedSeconds(
                table->sortedRows(FileOrder::TakenAscending, nullptr, read->dates.get()),
                *read->dates);
        },
        [this, table, read] {
            setWorking(false, false);
            if (table != m_fileTable || m_work->cancelled() || !read->dates)
                return; // another type meanwhile, or stopped: the preview stays empty
            m_fileTable->setDates(read->dates);
            m_sharedSeconds = std::move(read->sharedSeconds);
            m_listModel->showTable(m_fileTable);
            refreshPreview();
        });
}

void Form1::adjustCameraClocks() {
    auto dates = tableDates();
    if (busy() || !dates || m_fileTable->size() == 0)
        return;
    auto table = m_fileTable;
    auto raw = std::make_shared<SharedDates>();
    setWorking(true, false);
    m_work->start(
        readingDates(), [dates, raw](platform::Work &work) { *raw = dates->wait(work); },
        [this, table, raw] {
            setWorking(false, false);
            if (table != m_fileTable || m_work->cancelled() || !*raw)
                return;
            const std::vector<CameraSummary> cameras = camerasOf(*table, **raw);
            if (cameras.empty()) {
                m_dialogs.message(this,
                                  QStringLiteral("Ninguna foto de la lista dice cuándo se tomó."),
                                  QStringLiteral("Tovimar"), 64);
                return;
            }
            CameraShifts shifts = currentShifts();
            std::vector<CameraClock> clocks;
            for (const CameraSummary &c : cameras)
                clocks.push_back({cameraText(c.camera), cameraSummaryText(c), shifts[c.camera]});
            const auto answer = m_dialogs.cameraShifts(this, clocks);
            if (!answer || answer->size() != cameras.size())
                return;
            for (size_t k = 0; k < cameras.size(); ++k)
                shifts[cameras[k].camera] = (*answer)[k];
            std::erase_if(shifts, [](const auto &shift) { return shift.second == 0; });
            m_shifts[m_currentFolder] = shifts;
            // A date order sorts again; else the names and tool tips follow.
            if (const auto order = orderAt(m_shownOrder); order && needsDates(*order)) {
                onOrderPicked();
                return;
            }
            // Dates shown already are read again, moved (their shared
            // seconds too); the names follow from there.
            if (m_fileTable->dates())
                readNameDates();
            else
                refreshPreview();
        });
}

QString Form1::rowToolTip(qsizetype row) const {
    if (row >= m_fileTable->size())
        return {};
    QStringList lines;
    if (m_pattern)
        lines << groupPreview(*m_pattern, m_preview, m_groups, *m_fileTable, row);
    if (const SharedDates &dates = m_fileTable->dates()) {
        const media::PhotoDate &date = (*dates)[m_fileTable->row(row).file];
        lines << photoDateText(date, m_sharedSeconds.contains(date));
    }
    if (const QString created = createdDateText(*m_fileTable, row, orderAt(m_shownOrder));
        !created.isEmpty())
        lines << created;
    return lines.join(QLatin1Char('\n'));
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
    if (busy())
        return; // one run at a time, however fast the clicks
    // Pressed from the keyboard the name box may still have the focus: clean
    // the name now, so no "/" or ".." can reach a path.
    cleanName();
    const NamingOptions o = namingOptions();
    if (o.baseName.trimmed().isEmpty())
        return refuse("Ingrese nuevo nombre.", "   Faltan datos..", txtNombre);
    if (o.counterText.isEmpty())
        return refuse("Ingrese numero inicial del contador.", "   Faltan datos..", txtContador);
    const auto value = counterValue(o.counterText);
    if (!value || *value < 0 || *value > double(kMaxStart))
        return refuse("Ingrese numero inicial valido.", "   Valor erroneo..", txtContador);
    // The table must be the one listed for the type shown, in the folder shown.
    if (!o.hasType() || chosenItem() != m_chosenType || m_fileTable->folder() != m_currentFolder)
        return refuse("Seleccione un tipo de extensión.", "   Faltan datos..", cboExt);

    // Names with date fields need the dates: read first, then pressed again.
    if (hasDateFields(o.baseName) && !m_fileTable->dates() && m_fileTable->size() > 0)
        return refreshPreview();
    m_fileCount = m_fileTable->size();
    const NamePattern pattern = namePatternFor(o, startNumber(*value), *m_fileTable);
    struct Outcome {
        bool started = false;
        RenamePlan plan;
        RunReport report;
        FileRows rows;
    };
    auto outcome = std::make_shared<Outcome>();
    auto table = m_fileTable;
    auto facts = tableFacts();
    const JournalStore journals = m_journals;
    platform::FileOps *ops = m_fileOps;
    startRun(
        m_currentFolder, false,
        {QStringLiteral("Renombrando archivos…\n%1 de %2"),
         QStringLiteral("Renombrando archivos…")},
        [outcome, table, facts, pattern, journals, ops](platform::Work &work) {
            // Each step records its file's identity: those facts come first.
            const SharedFacts identities = facts ? facts->wait(work) : table->facts();
            if (!identities)
                return; // cancelled before the first rename
            outcome->started = true;
            outcome->plan = planRun(*table, pattern, *identities);
            outcome->report = runJournaled(outcome->plan, journals, optionsFor(ops, work));
            outcome->rows = rowsAfterRun(*table, outcome->plan, outcome->report);
        },
        [this, outcome, table] {
            if (!outcome->started) {
                m_dialogs.message(this,
                                  QStringLiteral("Se canceló el renombrado antes de empezar: no "
                                                 "se renombró ningún archivo."),
                                  QStringLiteral("   Operación no realizada"), 48);
                return;
            }
            const RunReport &report = outcome->report;
            // A journal of this folder that keeps runs from it comes first:
            // offered now, and this run waits for another press of "Rename".
            if (offerBlockingJournal(report.refusal, report.journal))
                return;
            if (showRefusal(report.refusal, report.refusalError, outcome->plan.folder,
                            QStringLiteral("No se renombró ningún archivo."), report.journal))
                return;
            if (!outcome->rows.empty() && table == m_fileTable) {
                m_fileTable->setRows(std::move(outcome->rows));
                m_listModel->tableChanged();
            }
            showRenameReport(outcome->plan, report);
            clearAfterRun();
            updateUndoAvailability();
        });
}

void Form1::keepTableCurrent(const std::shared_ptr<FileTable> &table, FileRows &&rows,
                             const RestoreReport &report) {
    if (table != m_fileTable)
        return; // another type was chosen meanwhile
    if (!rows.empty()) {
        m_fileTable->setRows(std::move(rows));
        m_listModel->tableChanged();
        refreshPreview();
    }
    // The window's own undo or recovery: its listing, brought up to date
    // above, stays usable for a run.
    if (m_fileTable->folderId() == report.moves.folderId &&
        m_fileTable->generation() == report.generationBefore)
        m_fileTable->setGeneration(report.generation);
}

void Form1::clearAfterRun() {
    cboExt->clear();
    m_chosenType.clear();
    cbo_paths->setEditText(QString());
    m_boxText.clear();
    refreshPreview();
    txtNombre->setText(QString());
    txtContador->setText(QStringLiteral("1"));
}

bool Form1::showRefusal(RunReport::Refusal refusal, int error, const QString &folder,
                        const QString &action, const QString &journal) {
    const QString text =
        refusalText(Reader::Window, refusal, error, folder, m_journals.folder(), journal);
    if (text.isEmpty())
        return false;
    m_dialogs.message(this, text + QLatin1Char('\n') + action,
                      QStringLiteral("   Operación no realizada"), 48);
    return true;
}

void Form1::showRenameReport(const RenamePlan &plan, const RunReport &report) {
    const ReportText text = renameReportText(Reader::Window, plan, report);
    m_dialogs.message(this, text.text, QStringLiteral("   Operación terminada"),
                      text.clean ? 64 : 48);
}

bool Form1::offerBlockingJournal(RunReport::Refusal refusal, const QString &journal) {
    switch (refusal) {
    case RunReport::Refusal::Unfinished:
    case RunReport::Refusal::DamagedJournal:
    case RunReport::Refusal::NewerJournal:
        if (journal.isEmpty())
            return false;
        offerRecovery({journal}, m_fileTable->folder()); // its run may be found there
        return true;
    default:
        return false;
    }
}

void Form1::updateUndoAvailability() {
    // The journals are read off the window's thread; until then Ctrl+Z waits.
    auto last = std::make_shared<LastRun>();
    m_work->startQuiet([last, journals = m_journals] { *last = lastRun(journals); },
                       [this, last] {
                           m_lastRun = *last;
                           m_undoAction->setEnabled(m_idle && !m_lastRun.journal.isEmpty());
                           cmdRename->setToolTip(
                               m_lastRun.journal.isEmpty()
                                   ? QString()
                                   : QStringLiteral("Ctrl+Z deshace el último renombrado: %1 en %2")
                                         .arg(filesText(m_lastRun.files), m_lastRun.folder));
                       });
}

Form1::LastRun Form1::lastRun(const JournalStore &journals) {
    LastRun last;
    last.journal = journals.lastFinished(last.error);
    if (last.journal.isEmpty())
        return last;
    if (const auto head = JournalStore::summary(last.journal)) {
        last.folder = head->folder;
        last.files = head->files;
    }
    last.folderId =
        JournalName::parse(QFile::encodeName(QFileInfo(last.journal).fileName())).folder;
    return last;
}

void Form1::undoLastRun() {
    if (busy())
        return;
    // Which run is the last is read now, not from what the tool tip said.
    auto last = std::make_shared<LastRun>();
    m_work->start(
        {QStringLiteral("Buscando el último renombrado…"),
         QStringLiteral("Buscando el último renombrado…")},
        [last, journals = m_journals](platform::Work &) { *last = lastRun(journals); },
        [this, last] {
            if (m_work->cancelled())
                return;
            if (showRefusal(last->error == 0 ? RunReport::Refusal::None
                                             : RunReport::Refusal::JournalFailed,
                            last->error, {}, QStringLiteral("No se deshizo ningún renombrado.")))
                return;
            if (last->journal.isEmpty()) {
                m_dialogs.message(this, QStringLiteral("No hay ningún renombrado que deshacer."),
                                  QStringLiteral("   Deshacer"), 64);
                return;
            }
            // A run in the folder shown goes at once; one elsewhere is asked about.
            const bool shown = m_file1->folderId() == last->folderId ||
                               (!m_currentFolder.isEmpty() && m_currentFolder == last->folder);
            if (!shown &&
                m_dialogs.ask(this,
                              QStringLiteral("El último renombrado no es de la carpeta que se "
                                             "muestra: cambió %1 en la carpeta\n%2\n¿Deshacerlo?")
                                  .arg(filesText(last->files), last->folder),
                              QStringLiteral("   Deshacer"), {QStringLiteral("Deshacer")},
                              QStringLiteral("Cancelar")) != 0)
                return;
            undoRunOf(*last);
        });
}

void Form1::undoRunOf(const LastRun &last) {
    struct Outcome {
        UndoResult undo;
        FileRows rows;
    };
    auto outcome = std::make_shared<Outcome>();
    auto table = m_fileTable;
    const JournalStore journals = m_journals;
    platform::FileOps *ops = m_fileOps;
    startRun(
        last.folder, true,
        {QStringLiteral("Deshaciendo el último renombrado…\n%1 de %2"),
         QStringLiteral("Deshaciendo el último renombrado…")},
        [outcome, table, journals, ops, journal = last.journal](platform::Work &work) {
            outcome->undo = undoRun(journals, journal, optionsFor(ops, work));
            outcome->rows = rowsAfterRestore(*table, outcome->undo.report);
        },
        [this, outcome, table] {
            const UndoResult &undo = outcome->undo;
            if (!undo.found) {
                m_dialogs.message(this, QStringLiteral("No hay ningún renombrado que deshacer."),
                                  QStringLiteral("   Deshacer"), 64);
            } else if (offerBlockingJournal(undo.report.refusal, undo.report.refusalJournal)) {
                // told by the flow
            } else if (undo.report.refusal == RunReport::Refusal::FolderUnavailable &&
                       undo.report.refusalError == ENOENT) {
                offerRecovery({undo.journal}); // the folder is gone: it can be forgotten
            } else if (!showRefusal(undo.report.refusal, undo.report.refusalError, undo.folder,
                                    QStringLiteral("No se deshizo el renombrado."),
                                    undo.report.refusalJournal)) {
                keepTableCurrent(table, std::move(outcome->rows), undo.report);
                const ReportText text =
                    restoreReportText(undo.report, true, RestoreTarget::OldNames);
                const QString kept =
                    journalKeptText(Reader::Window, undo.report, undo.folder, true);
                m_dialogs.message(this,
                                  kept.isEmpty() ? text.text : text.text + QLatin1Char('\n') + kept,
                                  QStringLiteral("   Deshacer terminado"),
                                  text.clean && kept.isEmpty() ? 64 : 48);
            }
            updateUndoAvailability();
        });
}

void Form1::startRun(const QString &folder, bool undo, const BackgroundWork::Wording &wording,
                     std::function<void(platform::Work &)> body, std::function<void()> done) {
    setWorking(false, true);
    m_runFolder = folder;
    m_runIsUndo = undo;
    m_work->start(wording, std::move(body), [this, done = std::move(done)] {
        setWorking(false, false);
        if (m_askingToClose) // whether to stop it: the run is over, so is the question
            m_dialogs.closeQuestions(this);
        if (m_work->failed())
            offerJournalsLeft(); // whatever the run left is explained by its journal
        else
            done();
        m_runFolder.clear();
        if (m_closeWhenDone) // once the report of the stopped run has been seen
            QTimer::singleShot(0, this, &QWidget::close);
    });
}

void Form1::closeEvent(QCloseEvent *event) {
    if (m_runFolder.isEmpty()) {
        PaintedSurface::closeEvent(event);
        return;
    }
    if (m_closeWhenDone) { // already stopping: the window closes after its report
        event->ignore();
        return;
    }
    const QString text =
        (m_runIsUndo ? QStringLiteral("Se está deshaciendo el último renombrado en\n%1\n")
                     : QStringLiteral("Se están renombrando archivos en\n%1\n"))
            .arg(m_runFolder) +
        QStringLiteral("¿Detenerlo y cerrar Tovimar? Lo hecho hasta ahora se queda así y el "
                       "resto de los archivos queda como estaba.");
    // "Ahora no", or closing the box, lets the run go on.
    m_askingToClose = true;
    const int choice =
        m_dialogs.ask(this, text, QStringLiteral("   Renombrado en curso"),
                      {QStringLiteral("Detener y cerrar")}, QStringLiteral("Ahora no"));
    m_askingToClose = false;
    if (choice != 0) {
        event->ignore();
        return;
    }
    if (m_runFolder.isEmpty()) { // it ended while the question was open
        PaintedSurface::closeEvent(event);
        return;
    }
    m_closeWhenDone = true;
    m_work->cancel();
    event->ignore(); // closed once the run has stopped and said how far it got
}

bool Form1::recovering() const {
    return m_recoveryDue || (m_recovery && m_recovery->active());
}

void Form1::offerRecovery(const QStringList &journals, const QString &where) {
    // Nothing else may start meanwhile: it would replace the recovery's work.
    m_recoveryDue = false;
    setWorking(false, true);
    m_recovery->offer(
        journals,
        [this] {
            setWorking(false, false);
            updateUndoAvailability();
            if (!m_pendingFolder.isEmpty())
                openFolder(std::exchange(m_pendingFolder, QString()));
        },
        where);
}
