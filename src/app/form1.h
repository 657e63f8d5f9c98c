#pragma once

#include "app/dialogs.h"
#include "app/painted_surface.h"
#include "catalogue/file_table.h"
#include "folders/recent_paths.h"
#include "platform/file_list.h"
#include "rename/batch_rename.h"
#include "rename/naming.h"

#include <array>

class QCheckBox;
class QComboBox;
class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QMimeData;
class QPushButton;
class QRadioButton;

// The program's one window. Its handlers read the controls, call the engine
// and write the controls back; every control's objectName is its name in the
// layout ("cbo_paths", "miNum(1)", "Label4(0)"...), so tests can find it.
class Form1 : public PaintedSurface {
    Q_OBJECT
public:
    Form1(const QString &programFolder, Dialogs &dialogs, QWidget *parent = nullptr);

    static constexpr const char *kContactMail = "contacto@tovimar.test";
    static constexpr const char *kContactWeb = "tovimar.test";

    const QString &pathsFile() const { return m_pathsFile; }
    const RecentList &recentPaths() const { return m_recentPaths; }
    const platform::FileList &file1() const { return m_file1; }
    const QString &currentFolder() const { return m_currentFolder; }
    const FileTable &fileTable() const { return m_fileTable; }
    qsizetype fileCount() const { return m_fileCount; }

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
    // Where the renames go; tests put failures in.
    void setRenameOps(RenameOps &ops) { m_renameOps = &ops; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void setTabOrder();
    void startUp();
    void contactLink();
    void showRecentPaths();

    void onBrowseClicked();
    void onDrop(const QMimeData *data);
    void onPathPicked(int index);
    void onExtensionPicked();
    void onOrderPicked();
    // Lists the current folder and its extensions, the same for every way of choosing it.
    void openCurrentFolder();
    void pointFile1AtCurrentFolder();
    void extensionScan();
    void refreshFile1();
    void showTableInLista1();
    void listFile1InLista1();

    bool filterCounterKey(QKeyEvent *event) const;
    void cleanName();
    void onRenameClicked();
    // Shows a failed input check and gives the focus to the control to mend.
    void refuse(const char *text, const char *title, QWidget *focus);
    void showRenameReport(const std::vector<RenameStep> &steps, const BatchReport &report);

    QString m_programFolder;
    Dialogs &m_dialogs;
    QString m_pathsFile;
    RecentList m_recentPaths;
    platform::FileList m_file1;
    QString m_currentFolder;
    FileTable m_fileTable;
    qsizetype m_fileCount = 0;
    SystemRenameOps m_systemRenames;
    RenameOps *m_renameOps = &m_systemRenames;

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
    QListWidget *Lista1 = nullptr;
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
