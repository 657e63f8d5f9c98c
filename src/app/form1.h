#pragma once

#include "app/background_work.h"
#include "app/date_messages.h"
#include "app/dialogs.h"
#include "app/painted_surface.h"
#include "catalogue/file_table.h"
#include "folders/recent_paths.h"
#include "journal/journaled_run.h"
#include "platform/file_list.h"
#include "platform/file_ops.h"
#include "rename/naming.h"
#include "rename/rename_plan.h"

#include <QPointer>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QAction;
class QListView;
class FileListModel;
class QMimeData;
class QPushButton;
class QRadioButton;
class RecoveryFlow;
template <class T> class Prefetch;

// The program's one window. Its handlers read the controls, call the engine
// and write the controls back; every control's objectName is its name in the
// layout ("cbo_paths", "miNum(1)", "Label4(0)"...), so tests can find it.
class Form1 : public PaintedSurface {
    Q_OBJECT
public:
    Form1(const QString &programFolder, Dialogs &dialogs, QWidget *parent = nullptr);
    ~Form1() override;

    static constexpr const char *kContactMail = "contacto@tovimar.test";
    static constexpr const char *kContactWeb = "tovimar.test";

    const QString &pathsFile() const { return m_pathsFile; }
    const RecentList &recentPaths() const { return m_recentPaths; }
    const platform::FileList &file1() const { return *m_file1; }
    const QString &currentFolder() const { return m_currentFolder; }
    const FileTable &fileTable() const { return *m_fileTable; }
    qsizetype fileCount() const { return m_fileCount; }
    const JournalStore &journals() const { return m_journals; }

    // True while work the window started (listing, sorting, renaming,
    // undoing, recovering) is still running or its result not yet shown.
    bool busy() const;
    // Undoes the last finished run (what Ctrl+Z and Lista1's menu call).
    void undoLastRun();
    // What the progress window's "Cancelar" does: asks the work in progress
    // to stop where it can leave everything as the user expects.
    void cancelWork();
    // Opens a folder as if it had been picked in the folder dialog; while
    // runs cut short are being offered at start-up, once that is over.
    void openFolder(const QString &folder);
    // Says that a folder cannot be read, and why; the window goes on with
    // what it had.
    void reportUnreadable(const QString &folder, const QString &why);

    // Loads the recent-folders file into recentPaths and cbo_paths.
    void llenaPaths();
    // Remembers a folder not yet in the list, newest first, and saves the list.
    void rememberFolder(const QString &folder);

    // Asks for a folder and makes it the current one (empty on cancel).
    void browse();
    // The first usable folder among dropped paths; empty when the drop is
    // refused (a shortcut or a file comes first) or holds no folder.
    QString droppedFolder(const QMimeData *data);

    // The naming inputs as the controls hold them now.
    NamingOptions namingOptions() const;
    // Shows in lbl_newName the name the last file of a run would get, and
    // keeps the counter between 1 and 1000.
    void modelo();
    // The system calls renames are made of; tests put failures in.
    void setFileOps(platform::FileOps &ops) { m_fileOps = &ops; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Closing while files are being renamed asks first: the run would stop
    // halfway with nobody told.
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void setTabOrder();
    void startUp();
    void contactLink();
    void showRecentPaths();

    void onBrowseClicked();
    void onDrop(const QMimeData *data);
    void onPathPicked(int index);
    void onPathTyped();
    void onPathBoxLeft();
    // keepOrder: the order shown is kept (the same type listed again).
    void onExtensionPicked(bool keepOrder = false);
    // The list's menu item: whether a photo's raw file, video and sidecars
    // go with it; remembered, and the type shown is listed again.
    void onCompanionsToggled(bool on);
    // The list's menu items: every type listed in the folder's whole tree,
    // and each of its folders numbered apart; remembered, and the type shown
    // is listed or named again.
    void onSubfoldersToggled(bool on);
    void onPerFolderToggled(bool on);
    // Asks how far to move each camera's clock among the listed photos, then
    // orders and names them again with it.
    void adjustCameraClocks();
    // The clocks moved for the folder shown (none for another folder).
    CameraShifts currentShifts() const { return m_shifts.value(m_currentFolder); }
    // cboExt's item shown, or null: a type's extension key, or
    // kPhotosAndVideos for every photo and video type in one sequence, or
    // kPhotosAndVideosTree for those of the folder's whole tree.
    QByteArray chosenItem() const;
    static constexpr const char *kPhotosAndVideos = "/"; // in no file name
    static constexpr const char *kPhotosAndVideosTree = "//";
    void onOrderPicked();
    // How a folder came to be chosen: what is remembered and shown after.
    enum class FolderSource { Dialog, Drop, RecentList, Typed };
    // Lists the folder and its extensions off the window's thread, the same
    // for every way of choosing it; the window changes only once it is done.
    // `before`: the current folder to go back to if the listing is cancelled.
    void openCurrentFolder(const QString &folder, FolderSource source, const QString &before);
    void showFolderInBox(const QString &folder);
    // Controls that would start work conflicting with work in progress.
    void setWorking(bool listing, bool renaming);

    bool filterCounterKey(QKeyEvent *event) const;
    void cleanName();
    void onRenameClicked();
    // Shows a failed input check and gives the focus to the control to mend.
    void refuse(const char *text, const char *title, QWidget *focus);
    void showRenameReport(const RenamePlan &plan, const RunReport &report);
    bool showRefusal(RunReport::Refusal refusal, int error, const QString &folder,
                     const QString &action, const QString &journal = {});
    // The names a restore gave to files of the table shown, and the folder's
    // generation after it.
    void keepTableCurrent(const std::shared_ptr<FileTable> &table, FileRows &&rows,
                          const RestoreReport &report);
    void clearAfterRun();

    // The preview of a run with the inputs as they stand: lbl_newName, its
    // tool tip, and Lista1's tool tips.
    std::optional<NamingOptions> usableOptions() const;
    void showPreview(const NamingOptions &options, double counter);
    // lbl_newName's name, and its tool tip: the name whole, then the remark.
    void showNewName(const QString &name, const QString &remark);
    void refreshPreview();
    // Reads the photos' dates a base name with date fields needs, then
    // shows the preview again.
    void readNameDates();
    QString rowToolTip(qsizetype row) const;
    // The order of cboOrden's item `index`; none for no item.
    std::optional<FileOrder> orderAt(int index) const;

    // `where`: a folder to look for the runs in besides their own (see RecoveryFlow).
    void offerRecovery(const QStringList &journals, const QString &where = {});
    // Reads the journals off the window's thread and offers every one that
    // keeps a folder from being renamed: runs cut short, journals that
    // cannot be read.
    void offerJournalsLeft();
    // The facts and photo dates of the table's files, being read or read;
    // read again where a newer listing stopped them.
    std::shared_ptr<Prefetch<FileFactsList>> tableFacts();
    std::shared_ptr<Prefetch<PhotoDates>> tableDates();
    void stopReading();
    bool recovering() const;
    void showRestoreReport(const RestoreReport &report, const RenamePlan &plan, bool undo,
                           RestoreTarget target);
    // What Ctrl+Z would undo: the newest finished run, read from the journals.
    struct LastRun {
        QString journal; // none: nothing to undo
        QString folder;
        platform::FolderId folderId;
        qsizetype files = 0;
        int error = 0; // the state folder could not be read (see JournalStore::lastFinished)
    };
    static LastRun lastRun(const JournalStore &journals);
    void updateUndoAvailability();
    void undoRunOf(const LastRun &last);
    // A journal that keeps runs from a folder is offered at once; false when
    // the refusal is not about one.
    bool offerBlockingJournal(RunReport::Refusal refusal, const QString &journal);
    // Starts a rename or an undo of files in `folder`: the controls that
    // would conflict stay off until `done` has shown its report.
    void startRun(const QString &folder, bool undo, const BackgroundWork::Wording &wording,
                  std::function<void(platform::Work &)> body, std::function<void()> done);

    QString m_programFolder;
    Dialogs &m_dialogs;
    QString m_pathsFile;
    RecentList m_recentPaths;
    std::shared_ptr<platform::FileList> m_file1 = std::make_shared<platform::FileList>();
    QString m_currentFolder;
    std::shared_ptr<FileTable> m_fileTable = std::make_shared<FileTable>();
    qsizetype m_fileCount = 0;
    platform::FileOps *m_fileOps = &platform::systemFileOps();
    JournalStore m_journals;
    BackgroundWork *m_work = nullptr;
    std::unique_ptr<RecoveryFlow> m_recovery;
    FileListModel *m_listModel = nullptr;
    QAction *m_undoAction = nullptr;
    QAction *m_companionsAction = nullptr;
    QAction *m_clockAction = nullptr;
    QAction *m_subfoldersAction = nullptr;
    QAction *m_perFolderAction = nullptr;
    bool m_subfoldersOn = false;
    QByteArray m_pickAgain; // the type to list again once the folder is read again
    bool m_perFolderOn = false;
    // Each folder's cameras' clocks as the user moved them, until the program closes.
    QHash<QString, CameraShifts> m_shifts;
    bool m_companionsOn = true;
    bool m_recoveryDue = false; // runs cut short are about to be offered
    QString m_runFolder;        // where a rename or an undo is running, if one is
    bool m_runIsUndo = false;
    bool m_closeWhenDone = false; // the user chose to stop the run and close
    bool m_askingToClose = false; // the question whether to stop the run is open
    LastRun m_lastRun;
    bool m_idle = true;      // no work conflicts with a new one
    QString m_pendingFolder; // opened once the recovery at start-up is over
    QByteArray m_chosenType; // cboExt's item the table holds
    QString m_boxText;       // what the window last showed in cbo_paths
    QPointer<QWidget> m_focusBeforeWork;
    std::optional<NamePattern> m_pattern;
    // The facts of the table's files, read in the background once it is shown.
    std::shared_ptr<Prefetch<FileFactsList>> m_facts;
    // The dates inside the photos, read once a listing, for an order by them.
    std::shared_ptr<Prefetch<PhotoDates>> m_dates;
    // Where the table's dates need their fractions of a second to be told apart.
    SharedSeconds m_sharedSeconds;
    std::shared_ptr<const platform::FileList> m_tableListing; // what the table was filled from
    int m_shownOrder = -1;                                    // cboOrden's item the list is in
    PlanPreview m_preview;
    GroupPreview m_groups;

    PaintedSurface *Picture1 = nullptr;
    QFrame *Frame1 = nullptr;
    QComboBox *cbo_paths = nullptr;
    QPushButton *cmdBrowse = nullptr;
    QLineEdit *txtNombre = nullptr;
    QLineEdit *txtContador = nullptr;
    QPushButton *cmdRename = nullptr;
    QComboBox *cboExt = nullptr;
    QRadioButton *opc_min = nullptr;
    QRadioButton *opc_may = nullptr;
    QRadioButton *opc_pro = nullptr;
    QCheckBox *CheckSep = nullptr;
    QRadioButton *opcN = nullptr;
    QRadioButton *opcB = nullptr;
    QListView *Lista1 = nullptr;
    QComboBox *cboOrden = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    std::array<QLabel *, 2> Label4{};
    QLabel *lblMail = nullptr;
    QLabel *lbl_newName = nullptr;
    QLabel *lblSombra = nullptr;
    QLabel *lbl_path = nullptr;
    std::array<QLabel *, 8> miNum{};
};

// The modal folder picker, opening at startFolder; the empty text when
// nothing was chosen.
QString folderDialog(Dialogs &dialogs, QWidget *owner, const QString &title,
                     const QString &startFolder);

// Paint the window's and a picture box's backgrounds with a 64-band gradient.
void degradadoForm(Form1 &form, std::uint32_t topColour, std::uint32_t bottomColour);
void degradadoPicture(PaintedSurface &picture, std::uint32_t topColour, std::uint32_t bottomColour);
