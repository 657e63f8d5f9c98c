#include "app/form1.h"

#include "app/background_work.h"
#include "app/elided_combo_box.h"
#include "app/enter_presses.h"
#include "app/file_list_model.h"
#include "app/focus_frame.h"
#include "app/gradient.h"
#include "app/option_button.h"
#include "app/recovery_flow.h"
#include "app/step_labels.h"
#include "app/user_settings.h"
#include "app/window_icon.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDropEvent>
#include <QEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>

#include <cmath>

namespace {

// 15 twips make one pixel.
int px(int twips) {
    return static_cast<int>(std::lround(twips / 15.0));
}

QFont makeFont(const char *family, qreal points, bool bold = false) {
    const QString name = QString::fromLatin1(family);
    // Where the Windows faces are missing, metric-compatible ones keep the
    // captions inside their labels.
    const QString standIn = name.startsWith(QLatin1String("Times"))
                                ? QStringLiteral("Liberation Serif")
                                : QStringLiteral("Liberation Sans");
    QFont font(name);
    font.setFamilies({name, standIn});
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// cboOrden's captions and the order each one stands for.
constexpr std::pair<const char *, FileOrder> kOrders[] = {
    {"Alfabetico Ascendente", FileOrder::NameAscending},
    {"Alfabetico Descendente", FileOrder::NameDescending},
    {"Fecha de creación Ascendente", FileOrder::CreatedAscending},
    {"Fecha de creación Descendente", FileOrder::CreatedDescending},
    {"Tamaño Ascendente", FileOrder::SizeAscending},
    {"Tamaño Descendente", FileOrder::SizeDescending},
    {"Fecha de la foto Ascendente", FileOrder::TakenAscending},
    {"Fecha de la foto Descendente", FileOrder::TakenDescending},
};

const QColor kGreen(0, 255, 0);
const QColor kButtonFace(224, 224, 224);

void setColours(QWidget *w, const QColor &text, const QColor &back = QColor()) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::ButtonText, text);
    if (back.isValid()) {
        pal.setColor(QPalette::Window, back);
        w->setBackgroundRole(QPalette::Window); // buttons fill with Button otherwise
        w->setAutoFillBackground(true);
    }
    w->setPalette(pal);
}

void setButtonFace(QWidget *w) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Button, kButtonFace);
    w->setPalette(pal);
}

// Makes a control at its place in twips inside its container; a picture box
// measures from inside its border.
template <class W, class... Args>
W *place(QWidget *container, const char *name, int left, int top, int width, int height,
         Args &&...args) {
    auto *w = new W(std::forward<Args>(args)..., container);
    w->setObjectName(QString::fromLatin1(name));
    QPoint origin;
    if (auto *frame = qobject_cast<PaintedSurface *>(container); frame && !frame->isWindow())
        origin = frame->contentsRect().topLeft();
    w->setGeometry(origin.x() + px(left), origin.y() + px(top), px(width), px(height));
    return w;
}

} // namespace

void degradadoForm(Form1 &form, std::uint32_t topColour, std::uint32_t bottomColour) {
    form.setBackground(gradientImage(form.innerSize(), topColour, bottomColour));
}

void degradadoPicture(PaintedSurface &picture, std::uint32_t topColour,
                      std::uint32_t bottomColour) {
    picture.setBackground(gradientImage(picture.innerSize(), topColour, bottomColour));
}

Form1::Form1(const QString &programFolder, Dialogs &dialogs, QWidget *parent)
    : PaintedSurface(parent), m_programFolder(programFolder), m_dialogs(dialogs),
      m_journals(JournalStore::defaultFolder()), m_work(new BackgroundWork(this)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tovimar v3.0"));
    setWindowIcon(tovimarIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFont(makeFont("Tahoma", 8.25));
    setFrameShape(QFrame::NoFrame);
    setFixedSize(px(8535), px(5580));
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // A job that fails is told, and the window goes on.
    m_work->setFailureHandler([this](const QString &what) {
        m_dialogs.message(
            this,
            QStringLiteral("Algo falló de forma inesperada y la tarea se detuvo:\n%1").arg(what),
            QStringLiteral("   Error"), 16);
    });
    buildControls();
    setTabOrder();
    m_recovery = std::make_unique<RecoveryFlow>(RecoveryFlow::Window{
        this, &m_dialogs, m_work, m_journals.folder(), [this] { return m_fileOps; },
        [this] { return m_fileTable; },
        [this](const std::shared_ptr<FileTable> &table, FileRows &&rows,
               const RestoreReport &report) { keepTableCurrent(table, std::move(rows), report); }});
    startUp();
}

Form1::~Form1() {
    // Children die after this body: nothing they signal may reach the
    // half-destroyed window (a combo box losing the focus, a job finishing).
    delete m_work;
    m_work = nullptr;
    for (QObject *child : findChildren<QObject *>()) {
        child->removeEventFilter(this);
        QObject::disconnect(child, nullptr, this, nullptr);
    }
}

void Form1::cancelWork() {
    m_work->cancel();
}

bool Form1::busy() const {
    return recovering() || (m_work && m_work->busy());
}

void Form1::buildControls() {
    Picture1 = place<PaintedSurface>(this, "Picture1", 300, 300, 7965, 4905);
    Picture1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Picture1->setLineWidth(2);
    QWidget *pic = Picture1;

    // Created first so that it lies behind the preview and frames it.
    lblSombra = place<QLabel>(pic, "lblSombra", 1575, 4245, 3180, 375);
    lblSombra->setFrameStyle(QFrame::Box | QFrame::Plain);
    setColours(lblSombra, Qt::black, Qt::white);

    cbo_paths = place<QComboBox>(pic, "cbo_paths", 450, 195, 3690, 315);
    cbo_paths->setEditable(true);
    cbo_paths->setInsertPolicy(QComboBox::NoInsert);
    // No inline completion turning a typed beginning into another folder, and
    // no pick on leaving the box: only a choice from the list, or Enter.
    cbo_paths->setCompleter(nullptr);
    QObject::disconnect(cbo_paths->lineEdit(), &QLineEdit::editingFinished, cbo_paths, nullptr);

    cmdBrowse = place<QPushButton>(pic, "cmdBrowse", 4275, 195, 540, 315, QStringLiteral("..."));
    cmdBrowse->setFont(makeFont("Times New Roman", 14.25));
    cmdBrowse->setToolTip(QStringLiteral(" Seleccionar carpeta "));
    cmdBrowse->setAcceptDrops(true);
    setButtonFace(cmdBrowse);

    txtNombre = place<QLineEdit>(pic, "txtNombre", 5550, 1050, 1965, 285);
    txtContador = place<QLineEdit>(pic, "txtContador", 7050, 1530, 550, 330, QStringLiteral("1"));
    txtContador->setFont(makeFont("Arial", 9, true));

    cmdRename =
        place<QPushButton>(pic, "cmdRename", 5730, 3720, 1215, 390, QStringLiteral("Rename"));
    cmdRename->setFont(makeFont("Times New Roman", 9.75, true));
    setButtonFace(cmdRename);

    // Out to the list's right edge: "Fotos y vídeos" shows whole when chosen.
    cboExt = place<ElidedComboBox>(pic, "cboExt", 3150, 758, 1665, 315);

    opc_min =
        place<OptionButton>(pic, "opc_min", 5700, 2670, 1140, 195, QStringLiteral("Minusculas"));
    setColours(opc_min, Qt::white, QColor(0, 56, 148));
    opc_may =
        place<OptionButton>(pic, "opc_may", 5700, 2925, 1290, 195, QStringLiteral("Mayusculas"));
    setColours(opc_may, Qt::white, QColor(0, 48, 136));
    opc_pro =
        place<OptionButton>(pic, "opc_pro", 5700, 3180, 1290, 195, QStringLiteral("Proper Case"));
    setColours(opc_pro, Qt::white, QColor(0, 42, 127));
    opc_min->setChecked(true);

    Frame1 = place<QFrame>(pic, "Frame1", 5625, 1950, 1275, 615);
    setColours(Frame1, kGreen, Qt::black);
    CheckSep = place<QCheckBox>(Frame1, "CheckSep", 60, 0, 1065, 195, QStringLiteral("Separador"));
    setColours(CheckSep, kGreen, Qt::black);
    CheckSep->setChecked(true);
    opcN = place<OptionButton>(Frame1, "opcN", 60, 300, 435, 195, QStringLiteral("-"));
    opcB = place<OptionButton>(Frame1, "opcB", 660, 300, 435, 195, QStringLiteral("_"));
    for (QRadioButton *r : {opcN, opcB}) {
        setColours(r, kGreen, Qt::black);
        r->setFont(makeFont("Tahoma", 9.75, true));
    }
    opcB->setChecked(true);
    // Qt's automatic groups take in the buttons of every frame inside the
    // container, so Frame1's pair would join the letter case: one group each.
    makeOptionGroup(this, {opc_min, opc_may, opc_pro});
    makeOptionGroup(this, {opcN, opcB});

    Lista1 = place<QListView>(pic, "Lista1", 75, 1275, 4740, 2790);
    Lista1->setSelectionMode(QAbstractItemView::SingleSelection);
    Lista1->setUniformItemSizes(true);
    // A million lines are laid out a slice at a time, never holding the window.
    Lista1->setLayoutMode(QListView::Batched);
    Lista1->setBatchSize(50000);
    Lista1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listModel = new FileListModel(this);
    m_listModel->setToolTip([this](qsizetype row) { return rowToolTip(row); });
    Lista1->setModel(m_listModel);

    m_undoAction = new QAction(QStringLiteral("Deshacer el último renombrado"), this);
    m_undoAction->setShortcut(QKeySequence::Undo);
    m_undoAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_undoAction, &QAction::triggered, this, &Form1::undoLastRun);
    addAction(m_undoAction);
    Lista1->setContextMenuPolicy(Qt::ActionsContextMenu);
    Lista1->addAction(m_undoAction);
    auto *separator = new QAction(this);
    separator->setSeparator(true);
    Lista1->addAction(separator);
    m_companionsOn = listChoice(ListChoice::Companions);
    m_companionsAction = new QAction(
        QStringLiteral("Renombrar también RAW, vídeos y archivos XMP de cada foto"), this);
    m_companionsAction->setCheckable(true);
    m_companionsAction->setChecked(m_companionsOn);
    m_companionsAction->setToolTip(
        QStringLiteral("El archivo RAW, el vídeo de una Live Photo y los archivos XMP, AAE y THM "
                       "de cada foto toman su número"));
    connect(m_companionsAction, &QAction::toggled, this, &Form1::onCompanionsToggled);
    Lista1->addAction(m_companionsAction);
    m_subfoldersOn = listChoice(ListChoice::Subfolders);
    m_subfoldersAction = new QAction(QStringLiteral("Incluir las subcarpetas"), this);
    m_subfoldersAction->setCheckable(true);
    m_subfoldersAction->setChecked(m_subfoldersOn);
    m_subfoldersAction->setToolTip(
        QStringLiteral("Lista el tipo elegido en la carpeta y en todas sus subcarpetas, en una "
                       "sola numeración; cada archivo se renombra en su carpeta"));
    connect(m_subfoldersAction, &QAction::toggled, this, &Form1::onSubfoldersToggled);
    Lista1->addAction(m_subfoldersAction);
    m_perFolderOn = listChoice(ListChoice::PerFolder);
    m_perFolderAction = new QAction(QStringLiteral("Numerar cada carpeta por separado"), this);
    m_perFolderAction->setCheckable(true);
    m_perFolderAction->setChecked(m_perFolderOn);
    m_perFolderAction->setToolTip(QStringLiteral(
        "Con subcarpetas: los archivos de cada carpeta empiezan en el primer número"));
    connect(m_perFolderAction, &QAction::toggled, this, &Form1::onPerFolderToggled);
    Lista1->addAction(m_perFolderAction);
    m_clockAction = new QAction(QStringLiteral("Ajustar la hora de una cámara…"), this);
    m_clockAction->setToolTip(QStringLiteral("Para una cámara con el reloj mal puesto: cambia el "
                                             "orden por fecha de la foto y los campos de fecha "
                                             "del nombre, no las fotos"));
    connect(m_clockAction, &QAction::triggered, this, &Form1::adjustCameraClocks);
    Lista1->addAction(m_clockAction);

    // Wider than its first 2445 twips, out to the room left by "..." and the
    // border: the longest orders show whole, with their direction.
    cboOrden = place<QComboBox>(pic, "cboOrden", 4950, 440, 2895, 315);

    const auto whiteLabel = [pic](const char *name, int l, int t, int w, int h, const char *text) {
        auto *label = place<QLabel>(pic, name, l, t, w, h, QString::fromUtf8(text));
        setColours(label, Qt::white);
        return label;
    };
    Label1 = whiteLabel("Label1", 900, 810, 2010, 195, "Tipo de archivo a procesar: ");
    Label3 = whiteLabel("Label3", 150, 4335, 1440, 195, "Nombre cambiado: ");
    Label4[0] = whiteLabel("Label4(0)", 5595, 825, 1110, 195, "Nuevo nombre:");
    Label4[0]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label4[1] = whiteLabel("Label4(1)", 5595, 1575, 1530, 195, "Iniciar contador en:");
    lblMail = whiteLabel("lblMail", 5655, 4425, 1350, 225, kContactWeb);
    lblMail->setFont(makeFont("Arial", 9, true));
    lblMail->setToolTip(QString::fromLatin1(kContactMail));
    lblMail->installEventFilter(this);
    Label2 = whiteLabel("Label2", 5625, 135, 1755, 225, "Como ordenar Lista: ");

    lbl_newName = place<QLabel>(pic, "lbl_newName", 1620, 4275, 3090, 315);
    lbl_newName->setFrameStyle(QFrame::Box | QFrame::Plain);
    lbl_newName->setAlignment(Qt::AlignCenter);
    setColours(lbl_newName, kGreen, Qt::black);

    struct StepNumber {
        int element;
        const char *caption;
        int left, top;
        QWidget *input; // what the step is done with
    };
    // Frame1 rather than the separator's check box inside it: assistive
    // technology looks for a control's labels among its siblings only.
    const StepNumber steps[] = {{1, "1", 150, 187, cbo_paths},     {0, "2", 150, 750, cboExt},
                                {6, "3", 5250, 75, cboOrden},      {2, "4", 5250, 900, txtNombre},
                                {3, "5", 5250, 1500, txtContador}, {4, "6", 5250, 2085, Frame1},
                                {7, "7", 5250, 2850, opc_min},     {5, "8", 5235, 3750, cmdRename}};
    for (const StepNumber &s : steps) {
        const QByteArray name = "miNum(" + QByteArray::number(s.element) + ")";
        const int width = (s.element == 5 || s.element == 7) ? 180 : 165;
        auto *label = place<QLabel>(pic, name.constData(), s.left, s.top, width, 330,
                                    QString::fromLatin1(s.caption));
        label->setFont(makeFont("Arial", 14.25, true));
        label->setAlignment(Qt::AlignCenter);
        setColours(label, kGreen, Qt::black);
        label->setBuddy(s.input);
        miNum[static_cast<size_t>(s.element)] = label;
    }
    // A screen reader names a box by what it holds ("jpg") and says its
    // labels with it: the step number and the caption beside it.
    for (const auto &[label, input] : {std::pair<QLabel *, QWidget *>{Label1, cboExt},
                                       {Label2, cboOrden},
                                       {Label3, lbl_newName},
                                       {Label4[0], txtNombre},
                                       {Label4[1], txtContador}})
        label->setBuddy(input);
    // The steps' numbers name every control of their step.
    alsoLabelledBy(cmdBrowse, miNum[1]);
    for (QAbstractButton *option : {opc_may, opc_pro})
        alsoLabelledBy(option, miNum[7]);
    for (QAbstractButton *option : std::initializer_list<QAbstractButton *>{CheckSep, opcN, opcB})
        alsoLabelledBy(option, miNum[4]);
    // Captions are spoken without the blanks they end with, and a tool tip
    // without those around it (the same words as the name: said once).
    for (QLabel *caption : {Label1, Label2, Label3})
        caption->setAccessibleName(caption->text().trimmed());
    cmdBrowse->setAccessibleDescription(cmdBrowse->toolTip().trimmed());
    lbl_newName->setAccessibleName(Label3->accessibleName()); // until it shows a name

    // Holds a copy of the folder being worked on; it lies below the client
    // area. A window of its own, never shown: assistive technology lists a
    // window's hidden children, never a window that was not shown.
    lbl_path = place<QLabel>(this, "lbl_path", 150, 6975, 4755, 195, QStringLiteral("lbl_path"));
    lbl_path->setWindowFlag(Qt::Window);
    lbl_path->hide();

    // What a screen reader says of each input: the caption beside it.
    const std::pair<QWidget *, const char *> spoken[] = {
        {cbo_paths, "Carpetas recientes"},
        {cmdBrowse, "Seleccionar carpeta"},
        {cboExt, "Tipo de archivo a procesar"},
        {cboOrden, "Como ordenar Lista"},
        {txtNombre, "Nuevo nombre"},
        {txtContador, "Contador"},
        {opcB, "Separador guion bajo"},
        {opcN, "Separador guion"},
        {Lista1, "Archivos"},
        {Frame1, "Separador"}, // else it takes its step's number, "6", for a name
    };
    for (const auto &[widget, name] : spoken)
        widget->setAccessibleName(QString::fromUtf8(name));
    cbo_paths->lineEdit()->setAccessibleName(cbo_paths->accessibleName());

    cmdBrowse->installEventFilter(this);

    connect(cmdBrowse, &QPushButton::clicked, this, &Form1::onBrowseClicked);
    connect(cbo_paths, &QComboBox::activated, this, &Form1::onPathPicked);
    connect(cbo_paths->lineEdit(), &QLineEdit::returnPressed, this, &Form1::onPathTyped);
    connect(cbo_paths->lineEdit(), &QLineEdit::editingFinished, this, &Form1::onPathBoxLeft);
    connect(cboExt, &QComboBox::activated, this, [this] { onExtensionPicked(); });
    connect(cboOrden, &QComboBox::activated, this, &Form1::onOrderPicked);

    for (QAbstractButton *option :
         std::initializer_list<QAbstractButton *>{CheckSep, opcB, opcN, opc_pro, opc_may, opc_min})
        connect(option, &QAbstractButton::clicked, this, &Form1::modelo);
    connect(txtNombre, &QLineEdit::textChanged, this, &Form1::modelo);
    connect(txtContador, &QLineEdit::textChanged, this, &Form1::modelo);
    txtContador->installEventFilter(this);
    txtNombre->installEventFilter(this);
    // The combo box hands key events to its line edit by a direct call;
    // watch both.
    cbo_paths->installEventFilter(this);
    cbo_paths->lineEdit()->installEventFilter(this);
    connect(cmdRename, &QPushButton::clicked, this, &Form1::onRenameClicked);
    pressOnEnter(this, {cmdBrowse, cmdRename, opc_min, opc_may, opc_pro, CheckSep, opcN, opcB});
}

void Form1::setTabOrder() {
    // Focusable controls in the order of their tab indexes.
    const QWidget *order[] = {cbo_paths, cmdBrowse, txtNombre, txtContador, cmdRename,
                              cboExt,    opc_min,   opc_may,   opc_pro,     CheckSep,
                              opcN,      opcB,      Lista1,    cboOrden};
    for (size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(const_cast<QWidget *>(order[i - 1]), const_cast<QWidget *>(order[i]));
    // Qt's own focus mark is faint on these backgrounds.
    new FocusFrame(this, {std::begin(order), std::end(order)});
}

void Form1::startUp() {
    degradadoPicture(*Picture1, RGB(0, 128, 255), RGB(0, 0, 64));
    degradadoForm(*this, RGB(0, 0, 64), RGB(0, 128, 255));

    cboOrden->clear();
    for (const auto &[caption, order] : kOrders)
        cboOrden->addItem(QString::fromUtf8(caption), static_cast<int>(order));
    cboOrden->setCurrentIndex(-1);

    m_pathsFile = recentFileFor(m_programFolder);
    llenaPaths();

    // Runs cut short are offered once the window is up.
    offerJournalsLeft();
    updateUndoAvailability();
}

void Form1::offerJournalsLeft() {
    m_recoveryDue = true;
    setWorking(false, true);
    auto waiting = std::make_shared<QStringList>();
    m_work->start(
        {QStringLiteral("Leyendo los registros de renombrados…"),
         QStringLiteral("Leyendo los registros de renombrados…")},
        [waiting, journals = m_journals](platform::Work &) {
            // Every journal that keeps a folder from being renamed: runs cut
            // short, and journals that cannot be read.
            for (const JournalEntry &entry : journals.unfinishedEntries())
                if (!entry.live && !entry.finished)
                    *waiting << entry.path;
        },
        [this, waiting] { offerRecovery(*waiting); });
}

void Form1::llenaPaths() {
    if (auto loaded = readRecentFile(m_pathsFile))
        m_recentPaths = *loaded;
    showRecentPaths();
}

void Form1::showRecentPaths() {
    cbo_paths->clear();
    for (const QString &folder : m_recentPaths) {
        if (!folder.isEmpty())
            cbo_paths->addItem(folder);
    }
    cbo_paths->setCurrentIndex(-1);
    cbo_paths->setEditText(QString());
    m_boxText.clear();
}

void Form1::rememberFolder(const QString &folder) {
    if (!addRecentFolder(m_recentPaths, folder))
        return;
    bool saved = writeRecentFile(m_pathsFile, m_recentPaths);
    if (!saved) { // the program's folder refused it, or the user's copy has no folder yet
        m_pathsFile = userRecentFilePath();
        saved = writeRecentFileMakingFolder(m_pathsFile, m_recentPaths);
    }
    if (saved)
        llenaPaths();
    else
        showRecentPaths(); // nowhere to keep it: the list lasts for this run
}

void Form1::contactLink() {
    // No shell: the address goes to the desktop as a link; a failure shows nothing.
    (void)m_dialogs.openLink(QUrl(QStringLiteral("mailto:") + QString::fromLatin1(kContactMail)));
}

bool Form1::eventFilter(QObject *watched, QEvent *event) {
    if (watched == lblMail && event->type() == QEvent::MouseButtonDblClick) {
        contactLink();
        return true;
    }
    if (watched == txtContador && event->type() == QEvent::KeyPress)
        return filterCounterKey(static_cast<QKeyEvent *>(event));
    if (watched == txtNombre && event->type() == QEvent::FocusOut) {
        // A message box or another window taking the focus is no leaving of
        // the box: the user goes on typing when it closes.
        const auto reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            cleanName(); // and the event goes on to the box
    }
    if (watched == cmdBrowse) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto *drag = static_cast<QDropEvent *>(event);
            if (drag->mimeData()->hasUrls())
                drag->acceptProposedAction();
            return true;
        }
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            drop->acceptProposedAction();
            onDrop(drop->mimeData());
            return true;
        }
        default:
            break;
        }
    }
    return PaintedSurface::eventFilter(watched, event);
}
