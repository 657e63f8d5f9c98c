/*
 * Drives the window as a user would, by dialog, drop, remembered list and typed path, and checks
 * which folder it ends up acting on and what the type box and the file list then show. Before each
 * case a fresh FormDriver and temporary work folder are made, with Fotos as the usual folder, and
 * the window is opened; both are thrown away afterwards. Most cases open a folder first and then
 * act, since the expected result depends on what was current before. The later cases also follow
 * the table behind the list: a chosen type fills it, a chosen order shows it.
 */
#include "fixture.h"
#include "form_driver.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>

#include <utime.h>

class TestForm1Folders : public QObject {
    Q_OBJECT
    std::unique_ptr<FormDriver> ui;
    // Parent of the folders a case makes. It goes away with its contents, so nothing a case
    // remembers or renames reaches the next one.
    std::unique_ptr<QTemporaryDir> work;
    QString fotos; // a folder holding a.JPG, b.jpg, c.Jpg, d.txt

    // Returns the full path, in the form the window is expected to show it. With no files given
    // the folder starts empty, for cases that add files of a set size or need only the name.
    QString makeFolder(const QString &name, const QStringList &files = {}) {
        const QString path = work->path() + "/" + name;
        QDir().mkpath(path);
        makeFiles(path, files);
        return path;
    }
    QString pathLabel() const { return ui->control<QLabel>("lbl_path")->text(); }

private slots:
    void init() {
        // The driver exists before the folders, but the window opens last, when Fotos is already
        // on disk.
        ui = std::make_unique<FormDriver>();
        work = std::make_unique<QTemporaryDir>();
        fotos = makeFolder("Fotos", {"a.JPG", "b.jpg", "c.Jpg", "d.txt"});
        ui->open();
    }
    void cleanup() {
        // The window goes before the folder it may still be showing.
        ui.reset();
        work.reset();
    }

    void folderFromTheDialog() {
        // Text left in the box beforehand, so that finding the folder's path there later proves it
        // was replaced.
        ui->control<QComboBox>("cbo_paths")->setEditText("algo");
        ui->browseTo(fotos);
        QCOMPARE(ui->dialogs.folderTitles, QStringList({"Seleccione una carpeta:"}));
        QCOMPARE(ui->form->currentFolder(), fotos);
        QCOMPARE(pathLabel(), fotos);
        QCOMPARE(ui->form->file1().folder(), fotos);
        QCOMPARE(ui->form->file1().pattern(), QString("*.*"));
        // The three spellings JPG, jpg and Jpg give one entry in small letters. The entry for
        // photos and videos comes after the real extensions.
        QCOMPARE(ui->items("cboExt"), QStringList({"jpg", "txt", "Fotos y vídeos"}));
        // A new folder has no type chosen, yet its files are listed whole, d.txt included.
        QCOMPARE(ui->control<QComboBox>("cboExt")->currentText(), QString());
        QCOMPARE(ui->lines(), QStringList({"a.JPG", "b.jpg", "c.Jpg", "d.txt"}));
        QCOMPARE(ui->items("cbo_paths"), QStringList({fotos}));
        // The box shows the folder the list acts on.
        QCOMPARE(ui->control<QComboBox>("cbo_paths")->currentText(), fotos);
        QCOMPARE(ui->form->recentPaths()[0], fotos);
    }

    // Each click on the button records where the dialog would start. The five starts come from no
    // folder, Fotos opened, Fotos picked from the box, the folder forgotten by a cancel, and the
    // dropped folder.
    void dialogOpensAtTheCurrentFolder() {
        const QString otra = makeFolder("Otra", {"x.png"});
        const QString soltada = makeFolder("Soltada", {"y.gif"});
        ui->browseTo(fotos); // first time: no folder yet, the dialog picks home
        ui->browseTo(otra);
        ui->pick("cbo_paths", fotos);
        ui->click("cmdBrowse"); // cancelled: no current folder any more
        ui->click("cmdBrowse");
        QVERIFY(ui->drop({soltada}));
        ui->click("cmdBrowse");
        QCOMPARE(ui->dialogs.folderStarts, QStringList({"", fotos, fotos, "", soltada}));
    }

    void dialogOnARememberedFolder() {
        const QString otra = makeFolder("Otra", {"x.png"});
        ui->browseTo(fotos);
        ui->browseTo(otra);
        // With the file deleted, its absence at the end shows that opening a remembered folder
        // writes nothing.
        QVERIFY(QFile::remove(ui->form->pathsFile()));
        ui->control<QComboBox>("cbo_paths")->setEditText("visto");
        ui->browseTo(fotos);
        QCOMPARE(ui->lines().size(), 4); // scanned again
        // Otra was opened last and stays first: a folder already in the list keeps its place when
        // opened again.
        QCOMPARE(ui->items("cbo_paths"), QStringList({otra, fotos}));
        QVERIFY(!QFile::exists(ui->form->pathsFile())); // not written
        QCOMPARE(ui->control<QComboBox>("cbo_paths")->currentText(), fotos);
    }

    // A cancel clears what the window shows and its current folder, but not the folder held by
    // file1 nor the remembered list. Code that needs the folder in use must therefore ask
    // currentFolder().
    void dialogCancelled() {
        ui->browseTo(fotos);
        ui->pick("cbo_paths", fotos);
        ui->click("cmdBrowse"); // no answer: cancelled
        QCOMPARE(ui->control<QComboBox>("cbo_paths")->currentText(), QString());
        QCOMPARE(ui->form->currentFolder(), QString());
        QCOMPARE(pathLabel(), QString());
        QCOMPARE(ui->items("cboExt"), QStringList());
        QCOMPARE(ui->lines(), QStringList());
        QCOMPARE(ui->form->file1().folder(), fotos);
        QCOMPARE(ui->items("cbo_paths"), QStringList({fotos}));
    }

    // Entries are taken in order. A missing path or a hidden folder is passed over, while a plain
    // file or a name ending in .lnk ends the search, so Fotos after leeme.txt is not opened but
    // Fotos after .oculta is.
    void drops_data() {
        QTest::addColumn<QStringList>("dropped"); // names inside the work folder
        QTest::addColumn<QString>("opened");      // empty: nothing changes
        QTest::newRow("folder then file") << QStringList({"Fotos", "leeme.txt"}) << "Fotos";
        QTest::newRow("file then folder") << QStringList({"leeme.txt", "Fotos"}) << "";
        QTest::newRow("shortcut") << QStringList({"Fotos.lnk", "Fotos"}) << "";
        QTest::newRow("shortcut in capitals, a folder") << QStringList({"FOTOS.LNK"}) << "";
        QTest::newRow("only a hidden folder") << QStringList({".oculta"}) << "";
        QTest::newRow("missing, then a folder") << QStringList({"no-existe", "Fotos"}) << "Fotos";
        QTest::newRow("hidden folder skipped") << QStringList({".oculta", "Fotos"}) << "Fotos";
    }
    void drops() {
        QFETCH(QStringList, dropped);
        QFETCH(QString, opened);
        makeFile(work->path(), "leeme.txt");
        makeFile(work->path(), "Fotos.lnk");
        // A real folder with a shortcut's name: the ending decides, in capitals too, not what the
        // entry is on disk.
        makeFolder("FOTOS.LNK");
        makeFolder(".oculta", {"z.jpg"});
        // Opened first so that "nothing changes" can be seen: its only type is gif, which Fotos
        // lacks.
        const QString before = makeFolder("Antes", {"q.gif"});
        ui->browseTo(before);

        QStringList paths;
        for (const QString &n : dropped)
            paths << work->path() + "/" + n;
        // The drop returns true and shows no message even in the rows that open nothing.
        QVERIFY(ui->drop(paths));
        QVERIFY(ui->dialogs.messages.empty());
        if (opened.isEmpty()) {
            QCOMPARE(ui->form->currentFolder(), before);
            QCOMPARE(ui->items("cboExt"), QStringList({"gif"}));
            QCOMPARE(ui->items("cbo_paths"), QStringList({before}));
            return;
        }
        const QString folder = work->path() + "/" + opened;
        QCOMPARE(ui->form->currentFolder(), folder);
        QCOMPARE(pathLabel(), folder);
        QCOMPARE(ui->items("cboExt"), QStringList({"jpg", "txt", "Fotos y vídeos"}));
        QCOMPARE(ui->lines().size(), 4);
        // A folder not yet remembered goes in at the front, before Antes.
        QCOMPARE(ui->items("cbo_paths"), QStringList({folder, before}));
        QCOMPARE(ui->control<QComboBox>("cbo_paths")->currentText(), folder);
    }

    void dropOfARememberedFolderStillShowsIt() {
        ui->browseTo(fotos);
        // The trailing slash must be dropped before the path is compared with the remembered ones,
        // or Fotos would be listed twice.
        QVERIFY(ui->drop({fotos + "/"}));
        QCOMPARE(ui->form->currentFolder(), fotos);
        QCOMPARE(ui->items("cbo_paths"), QStringList({fotos}));
        QCOMPARE(ui->control<QComboBox>("cbo_paths")->currentText(), fotos);
    }

    void dropThatCannotBeTested() {
        ui->browseTo(fotos);
        // A name of 300 characters is over the 255 bytes Linux file systems usually allow, so
        // asking about it fails with ENAMETOOLONG, number 36, instead of "not found". That is
        // reported, where a path merely missing is passed over in silence.
        QVERIFY(ui->drop({work->path() + "/" + QString(300, 'x'), fotos}));
        QCOMPARE(ui->dialogs.messages.size(), size_t(1));
        QCOMPARE(ui->dialogs.messages[0].text, QString("36 - el nombre es demasiado largo"));
        QCOMPARE(ui->dialogs.messages[0].style, 0);
        QCOMPARE(ui->form->currentFolder(), fotos);
    }

    // Dragged data with text but no file addresses yields an empty path, not an error.
    void dropWithoutFiles() {
        QMimeData text;
        text.setText("hola");
        QCOMPARE(ui->form->droppedFolder(&text), QString());
    }

    void rememberedFolderPicked() {
        QStringList folders;
        for (const char *n : {"F1", "F2", "F3", "F4"})
            ui->browseTo(folders.emplaceBack(makeFolder(n, {QString(n) + ".raw"})));
        const QStringList remembered = ui->items("cbo_paths");
        QVERIFY(QFile::remove(ui->form->pathsFile()));
        // The newest comes first, so the box holds F4, F3, F2, F1 and index 3 is F1, that is
        // folders[0]. Picking it must not move it to the front.
        ui->pick("cbo_paths", remembered[3]);
        QCOMPARE(ui->form->currentFolder(), folders[0]);
        QCOMPARE(pathLabel(), folders[0]);
        QCOMPARE(ui->lines(), QStringList({"F1.raw"}));
        QCOMPARE(ui->items("cbo_paths"), remembered);
        QCOMPARE(ui->control<QComboBox>("cbo_paths")->currentText(), folders[0]);
        QVERIFY(!QFile::exists(ui->form->pathsFile()));
    }

    void rememberedFolderThatVanished() {
        const QString gone = makeFolder("Borrada", {"x.jpg"});
        ui->browseTo(gone);
        // Deleted only after it was remembered, so the box still offers it. The pick then gives
        // one message naming the folder, and leaves types and list empty.
        QVERIFY(QDir(gone).removeRecursively());
        ui->pick("cbo_paths", gone);
        QCOMPARE(ui->dialogs.messages.size(), size_t(1));
        QVERIFY(ui->dialogs.messages[0].text.contains(gone));
        QVERIFY(ui->dialogs.messages[0].text.contains("ya no existe"));
        QCOMPARE(ui->items("cboExt"), QStringList());
        QCOMPARE(ui->lines(), QStringList());
    }

    void fileTypeFillsTheTable() {
        const QString mixed = makeFolder("Mixta", {"c.jpg", "A.JPG", "b.jpg", "x.png", "y.png"});
        ui->browseTo(mixed);
        // An order chosen before the type does not last: picking jpg sets the box back to
        // ascending by name.
        ui->pick("cboOrden", "Tamaño Descendente");
        ui->pick("cboExt", "jpg");
        QCOMPARE(ui->form->fileCount(), 3);
        QCOMPARE(ui->form->file1().pattern(), QString("*.jpg"));
        QCOMPARE(ui->lines(), QStringList({"A.JPG", "b.jpg", "c.jpg"}));
        QCOMPARE(ui->control<QComboBox>("cboOrden")->currentText(),
                 QString("Alfabetico Ascendente"));
        QCOMPARE(ui->form->fileTable().size(), 3);

        ui->pick("cboOrden", "Alfabetico Descendente");
        QCOMPARE(ui->lines(), QStringList({"c.jpg", "b.jpg", "A.JPG"}));
        // The same order picked twice sorts the same way again; it does not turn the list round.
        ui->pick("cboOrden", "Alfabetico Descendente");
        QCOMPARE(ui->lines(), QStringList({"c.jpg", "b.jpg", "A.JPG"}));
    }

    // A type longer than its box is cut in the middle, and told whole in the
    // box's tool tip; one that fits has none.
    void longTypeToldWhole() {
        const QString backups =
            makeFolder("Copias", {"a.numbers_backup", "b.numbers_backup", "c.jpg"});
        ui->browseTo(backups);
        auto *box = ui->control<QComboBox>("cboExt");
        ui->pick("cboExt", "numbers_backup");
        QCOMPARE(box->toolTip(), QString("numbers_backup"));
        QCOMPARE(ui->lines(), QStringList({"a.numbers_backup", "b.numbers_backup"}));
        // The tip must go when a short type follows a long one, or it would name a type no longer
        // chosen.
        ui->pick("cboExt", "jpg");
        QCOMPARE(box->toolTip(), QString());
    }

    void emptyExtension() {
        // A name with no dot and one ending in a dot both count as having an empty extension. The
        // pattern "*." finds both, although "leeme" has no dot to match.
        const QString sin = makeFolder("Sin", {"leeme", "nota.", "x.txt"});
        ui->browseTo(sin);
        QCOMPARE(ui->items("cboExt"), QStringList({"", "txt"}));
        ui->pick("cboExt", "");
        QCOMPARE(ui->form->file1().pattern(), QString("*."));
        QCOMPARE(ui->lines(), QStringList({"leeme", "nota."}));
    }

    void sizeOrder() {
        const QString d = makeFolder("Tam");
        // Sizes 10, 9, 10 check two things: 9 comes before 10, which comparing them as text would
        // reverse, and equal sizes keep their name order. Descending is thus a, c, b and not the
        // ascending list read backwards.
        makeFile(d, "a.jpg", 10);
        makeFile(d, "b.jpg", 9);
        makeFile(d, "c.jpg", 10);
        ui->browseTo(d);
        ui->pick("cboExt", "jpg");
        ui->pick("cboOrden", "Tamaño Ascendente");
        QCOMPARE(ui->lines(), QStringList({"b.jpg", "a.jpg", "c.jpg"}));
        ui->pick("cboOrden", "Tamaño Descendente");
        QCOMPARE(ui->lines(), QStringList({"a.jpg", "c.jpg", "b.jpg"}));
    }

    // Opening a folder lists its files without filling the table. Choosing an order shows the
    // table, which is still empty while no type has been picked.
    void orderBeforeAnyTypeEmptiesTheList() {
        ui->browseTo(fotos);
        QCOMPARE(ui->lines().size(), 4);
        ui->pick("cboOrden", "Alfabetico Ascendente");
        QCOMPARE(ui->lines(), QStringList());
    }

    // What the box shows is the folder the list and "Rename" act on.
    void typedPaths_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("opened"); // empty: the box goes back to the current folder
        QTest::newRow("a folder") << "Otra"
                                  << "Otra";
        QTest::newRow("a folder with a trailing slash") << "Otra/"
                                                        << "Otra";
        QTest::newRow("a file") << "Otra/x.png"
                                << "";
        QTest::newRow("nothing there") << "no-existe"
                                       << "";
        // Completion would turn "Fo" into the remembered Fotos; without it the text names nothing
        // and the box goes back.
        QTest::newRow("the beginning of a remembered folder") << "Fo"
                                                              << "";
    }
    void typedPaths() {
        QFETCH(QString, typed);
        QFETCH(QString, opened);
        makeFolder("Otra", {"x.png"});
        ui->browseTo(fotos);
        auto *box = ui->control<QComboBox>("cbo_paths");
        QVERIFY(!box->completer()); // no inline completion into another folder
        box->lineEdit()->setFocus();
        // Selected so that the typed path replaces the folder shown instead of being added to it.
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), work->path() + "/" + typed);
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        ui->settle();
        const QString now = opened.isEmpty() ? fotos : work->path() + "/" + opened;
        QCOMPARE(box->currentText(), now);
        QCOMPARE(ui->form->currentFolder(), now);
        QCOMPARE(ui->items("cbo_paths").first(), now); // remembered
        // Four files are those of Fotos, one is Otra's x.png.
        QCOMPARE(ui->lines().size(), opened.isEmpty() ? 4 : 1);
    }

    // Leaving the box never opens a folder (the type chosen stays), and text
    // left there without Enter goes back to the folder the list shows.
    void leavingTheBox_data() {
        QTest::addColumn<QString>("typed"); // empty: nothing typed
        QTest::newRow("after a drop, nothing typed") << "";
        QTest::newRow("another remembered folder typed") << "Otra";
        QTest::newRow("something else typed") << "xyz";
    }
    void leavingTheBox() {
        QFETCH(QString, typed);
        ui->browseTo(makeFolder("Otra", {"x.png"}));
        QVERIFY(ui->drop({fotos}));
        // Opening any folder clears the chosen type, so jpg still being there at the end shows
        // that no folder was opened again.
        ui->pick("cboExt", "jpg");
        // Focus changes reach the box only in an active window.
        QApplication::setActiveWindow(ui->form.get());
        auto *box = ui->control<QComboBox>("cbo_paths");
        QTest::mouseClick(box->lineEdit(), Qt::LeftButton);
        if (!typed.isEmpty()) {
            box->lineEdit()->selectAll();
            QTest::keyClicks(box->lineEdit(), typed == "Otra" ? work->path() + "/Otra" : typed);
        }
        // The click on another field takes the focus from the box, which is the event under test.
        QTest::mouseClick(ui->control<QLineEdit>("txtNombre"), Qt::LeftButton);
        ui->settle();
        QCOMPARE(ui->form->currentFolder(), fotos);
        QCOMPARE(box->currentText(), fotos);
        QCOMPARE(ui->control<QComboBox>("cboExt")->currentText(), QString("jpg"));
        QCOMPARE(ui->lines(), QStringList({"a.JPG", "b.jpg", "c.Jpg"}));
    }

    // Destroyed while shown with the focus in the box, whose text names a
    // remembered folder it is not set to: no listing runs on the dying window.
    void destroyedWithTheFocusInTheBox() {
        const QString otra = makeFolder("Otra", {"x.png"});
        ui->browseTo(otra);
        ui->browseTo(fotos);
        auto *box = ui->control<QComboBox>("cbo_paths");
        QApplication::setActiveWindow(ui->form.get());
        box->lineEdit()->setFocus();
        // Changes only the text: the box's chosen entry and the current folder remain Fotos.
        box->setEditText(otra);
        // The box loses the focus as the window dies; neither of the two
        // signals that open a folder from the box may come of it.
        QSignalSpy left(box->lineEdit(), &QLineEdit::editingFinished);
        // Opening a folder from the box hangs on these two signals, a pick from the list and
        // Enter.
        QSignalSpy picked(box, &QComboBox::activated);
        QSignalSpy entered(box->lineEdit(), &QLineEdit::returnPressed);
        ui->form.reset();
        // The one signal proves the box did lose the focus during destruction; without it the two
        // zeros below would prove nothing.
        QCOMPARE(left.count(), 1);
        QCOMPARE(picked.count(), 0);
        QCOMPARE(entered.count(), 0);
    }

    // A run empties the box; the same folder typed again is listed again.
    void sameFolderTypedAfterARun() {
        ui->browseTo(fotos);
        ui->pick("cboExt", "txt");
        ui->typeName("nota");
        // The run turns d.txt into nota_1.txt, the name looked for at the end to show the folder
        // was read afresh.
        ui->click("cmdRename");
        ui->settle();
        auto *box = ui->control<QComboBox>("cbo_paths");
        QCOMPARE(box->currentText(), QString());
        QCOMPARE(ui->items("cboExt"), QStringList());
        box->lineEdit()->setFocus();
        // The box is empty after the run, so nothing needs selecting first.
        QTest::keyClicks(box->lineEdit(), fotos);
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        ui->settle();
        QCOMPARE(box->currentText(), fotos);
        QVERIFY(ui->items("cboExt").contains("txt"));
        QVERIFY(ui->lines().contains("nota_1.txt"));
    }

    // The table outlives a change of folder: it still holds d.txt from Fotos while the list shows
    // Otra's z.png. Picking an order shows the table, so d.txt comes back.
    void orderAfterAnotherFolderShowsTheOldTable() {
        ui->browseTo(fotos);
        ui->pick("cboExt", "txt");
        ui->browseTo(makeFolder("Otra", {"z.png"}));
        QCOMPARE(ui->lines(), QStringList({"z.png"}));
        ui->pick("cboOrden", "Tamaño Ascendente");
        QCOMPARE(ui->lines(), QStringList({"d.txt"}));
    }
};

// Makes a full QApplication, which the window's widgets need.
QTEST_MAIN(TestForm1Folders)
#include "test_form1_folders.moc"
