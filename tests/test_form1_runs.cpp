// A run seen whole before, undone after, recovered when cut short, and the
// window alive while work goes on.
#include "app/run_messages.h"
#include "failing_ops.h"
#include "fixture.h"
#include "form_driver.h"
#include "fs_rules_ops.h"
#include "journal/journaled_run.h"

#include <QAccessible>
#include <QAction>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QTimer>

#include <thread>

namespace {

QString contentOf(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Renames slowly, so that a test can act while a run goes on.
class SlowOps : public FailingOps {
public:
    int renameat2(int dirFd, const char *from, const char *to, unsigned flags) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        return FailingOps::renameat2(dirFd, from, to, flags);
    }
};

} // namespace

class TestForm1Runs : public QObject, WindowOnFolder {
    Q_OBJECT

    QLineEdit *name() const { return ui->control<QLineEdit>("txtNombre"); }
    QLabel *preview() const { return ui->control<QLabel>("lbl_newName"); }
    void typeName(const QString &text) { ui->typeName(text); }
    QString state() const { return ui->stateDir.path() + "/tovimar"; }

private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // Every line says the name its file will get, or why it will not get
    // one; the preview is right as soon as a type or an order is chosen.
    void wholeOutcomeBeforeTheRun() {
        makeFiles(folder, numbered("IMG_%1.jpg", 1, 12));
        makeFiles(folder, {"viaje_04.jpg"});         // in the run: it moves on, to viaje_13
        QVERIFY(QDir(folder).mkdir("viaje_03.jpg")); // held outside the run
        QVERIFY(QDir(folder).mkdir("viaje_13.jpg")); // so viaje_04 stays, and its waiter
        typeName("viaje");
        ui->browseTo(folder);
        ui->pick("cboExt", "jpg");
        // The last file keeps its name: the preview shows the last one renamed.
        QCOMPARE(preview()->text(), QString("viaje_12.jpg"));
        QCOMPARE(preview()->toolTip(),
                 QString("viaje_12.jpg\n3 archivos no se renombrarán: el nombre ya existe"));
        QStringList expected = numbered("viaje_%1.jpg", 1, 13, 2);
        expected[2] = "No se renombrará: ya existe «viaje_03.jpg»";
        expected[3] = "No se renombrará: ya existe «viaje_04.jpg»";
        expected[12] = "No se renombrará: ya existe «viaje_13.jpg»";
        QCOMPARE(ui->toolTips(), expected);
        QCOMPARE(ui->lines()[12], QString("viaje_04.jpg")); // the line keeps its own name

        // Another order: the same names, given in the new order.
        ui->pick("cboOrden", "Alfabetico Descendente");
        QCOMPARE(ui->lines().first(), QString("viaje_04.jpg"));
        QCOMPARE(ui->toolTips().first(), QString("viaje_01.jpg"));
        QCOMPARE(preview()->text(), QString("viaje_12.jpg"));
        QCOMPARE(preview()->toolTip(),
                 QString("viaje_12.jpg\n2 archivos no se renombrarán: el nombre ya existe"));

        // What the lines said is what the run does.
        const QStringList promised = ui->toolTips();
        const QStringList before = ui->lines();
        ui->click("cmdRename");
        for (int k = 0; k < promised.size(); ++k) {
            const QString now = promised[k].startsWith("No se") ? before[k] : promised[k];
            QVERIFY2(QFileInfo(folder + "/" + now).isFile(), qPrintable(now));
        }
    }

    // In an order by creation date each line's tool tip says which date its
    // file went by: its birth time, or, where the file system keeps none,
    // the modification time that stood for it.
    void creationOrderSaysWhichDate() {
        makeFiles(folder, {"a.jpg", "b.jpg"});
        ui->browseTo(folder);
        ui->pick("cboExt", "jpg");
        ui->pick("cboOrden", "Fecha de creación Ascendente");
        const QStringList tips = ui->toolTips();
        const platform::FolderHandle dir(folder);
        for (int k = 0; k < 2; ++k) {
            const auto facts =
                platform::fileFacts(dir.fd(), QFile::encodeName(ui->lines()[k]).constData());
            QVERIFY(facts);
            const QString at = QDateTime::fromSecsSinceEpoch(facts->createdSecs)
                                   .toLocalTime()
                                   .toString("dd/MM/yyyy HH:mm");
            QCOMPARE(tips[k], (facts->birth != 0 ? "Creado el "
                                                 : "Sin fecha de creación: "
                                                   "modificado el ") +
                                  at);
        }
        ui->pick("cboOrden", "Alfabetico Ascendente");
        QCOMPARE(ui->toolTips(), QStringList({"", ""}));
    }

    // Where the folder ignores letter case (asked of its file system, here
    // an exFAT played on the real folder), a name held in another case is
    // held: the lines, the count and the run agree.
    void wholeOutcomeBeforeTheRunWhereCaseIsIgnored() {
        FsRules exFat;
        exFat.exchange = exFat.links = false;
        exFat.caseInsensitive = true;
        FsRulesOps ops(exFat);
        ui->form->setFileOps(ops);
        makeMarked(folder, numbered("IMG_%1.jpg", 1, 12));
        makeMarked(folder, {"viaje_04.jpg"});        // in the run: it moves on, to VIAJE_13.JPG
        QVERIFY(QDir(folder).mkdir("viaje_03.jpg")); // held outside the run
        QVERIFY(QDir(folder).mkdir("Viaje_13.jpg")); // so viaje_04 stays, and its waiter
        ui->browseTo(folder);
        ui->pick("cboExt", "jpg");
        typeName("viaje");
        QTest::mouseClick(ui->control<QAbstractButton>("opc_may"), Qt::LeftButton, Qt::NoModifier,
                          QPoint(4, 6));
        QCOMPARE(preview()->text(), QString("VIAJE_12.JPG"));
        QCOMPARE(preview()->toolTip(),
                 QString("VIAJE_12.JPG\n3 archivos no se renombrarán: el nombre ya existe"));
        QStringList expected = numbered("VIAJE_%1.JPG", 1, 13, 2);
        // Each named as the folder spells it, where the user can find it.
        for (const auto &[held, holder] :
             {std::pair{2, "viaje_03.jpg"}, std::pair{3, "viaje_04.jpg"},
              std::pair{12, "Viaje_13.jpg"}})
            expected[held] = QString("No se renombrará: ya existe «%1»").arg(holder);
        QCOMPARE(ui->toolTips(), expected);

        const QStringList promised = ui->toolTips();
        const QStringList before = ui->lines();
        ui->click("cmdRename");
        QCOMPARE(lastMessage().text.section('\n', 0, 0), QString("Se renombraron 10 archivos..."));
        for (int k = 0; k < promised.size(); ++k) {
            const QString now = promised[k].startsWith("No se") ? before[k] : promised[k];
            QVERIFY2(filesIn(folder).contains(now), qPrintable(now)); // in that very case
        }
    }

    void nameTooLongForTheFileSystem() {
        makeFiles(folder, numbered("IMG_%1.jpg", 1, 3));
        ui->browseTo(folder);
        ui->pick("cboExt", "jpg");
        typeName(QString(250, 'a'));
        // No file gets a name: none is shown, only why.
        QCOMPARE(preview()->text(), QString());
        QCOMPARE(preview()->toolTip(),
                 QString("3 archivos no se renombrarán: el nombre es demasiado largo"));
        QVERIFY(ui->toolTips()[0].startsWith("No se renombrará: «aaa"));
        QVERIFY(ui->toolTips()[0].endsWith("es demasiado largo (256 bytes; el máximo es 255)"));
    }

    // "Nombre cambiado" shows a name the run gives: the new name of the last
    // file that will be renamed, or nothing and why.
    void previewShowsANameTheRunGives_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("toolTip");
        QTest::newRow("the last file's name is a folder's")
            << QStringList{"a.jpg", "b.jpg", "c.jpg"} << QStringList{"viaje_3.jpg"} << "viaje_2.jpg"
            << "viaje_2.jpg\n1 archivo no se renombrará: el nombre ya existe";
        // viaje_2.jpg cannot move on to viaje_3.jpg, so b.jpg cannot take its name.
        QTest::newRow("the file before waits for it")
            << QStringList{"a.jpg", "b.jpg", "viaje_2.jpg"} << QStringList{"viaje_3.jpg"}
            << "viaje_1.jpg"
            << "viaje_1.jpg\n2 archivos no se renombrarán: el nombre ya existe";
        QTest::newRow("no file gets its name")
            << QStringList{"a.jpg"} << QStringList{"viaje_1.jpg"} << ""
            << "1 archivo no se renombrará: el nombre ya existe";
        QTest::newRow("every file gets its name")
            << QStringList{"a.jpg", "b.jpg"} << QStringList{"viaje_9.jpg"} << "viaje_2.jpg"
            << "viaje_2.jpg";
    }
    void previewShowsANameTheRunGives() {
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        QFETCH(QString, shown);
        QFETCH(QString, toolTip);
        makeFiles(folder, files);
        for (const QString &f : folders)
            QVERIFY(QDir(folder).mkdir(f));
        ui->browseTo(folder);
        ui->pick("cboExt", "jpg");
        typeName("viaje");
        QCOMPARE(preview()->text(), shown);
        QCOMPARE(preview()->toolTip(), toolTip);

        const QStringList before = filesIn(folder);
        ui->click("cmdRename");
        if (shown.isEmpty()) {
            QCOMPARE(filesIn(folder), before);
        } else {
            QVERIFY(!before.contains(shown));
            QVERIFY(filesIn(folder).contains(shown));
        }
    }

    // A long name is cut in the middle, so its number and extension show;
    // the tool tip and a screen reader have it whole.
    void longNameKeepsItsEnd_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("folderInTheWay"); // a folder holds the fifth file's name
        QTest::addColumn<QString>("remark");
        QTest::newRow("short") << "viaje" << false << "";
        QTest::newRow("long") << "comienzo_" + QString(80, 'm') + "_final" << false << "";
        QTest::newRow("long, a file not renamed")
            << "comienzo_" + QString(80, 'm') + "_final" << true
            << "\n1 archivo no se renombrará: el nombre ya existe";
    }
    void longNameKeepsItsEnd() {
        QFETCH(QString, base);
        QFETCH(bool, folderInTheWay);
        QFETCH(QString, remark);
        makeFiles(folder, numbered("IMG_%1.jpg", 1, 12));
        if (folderInTheWay)
            QVERIFY(QDir(folder).mkdir(base + "_05.jpg"));
        ui->browseTo(folder);
        ui->pick("cboExt", "jpg");
        typeName(base);
        const QString whole = base + "_12.jpg";
        const QString shown = preview()->text();
        QVERIFY2(preview()->fontMetrics().horizontalAdvance(shown) <=
                     preview()->contentsRect().width(),
                 qPrintable(shown));
        QVERIFY2(shown.startsWith(base.left(8)) && shown.endsWith(base.right(4) + "_12.jpg"),
                 qPrintable(shown));
        QCOMPARE(shown == whole, base.size() < 20);
        QCOMPARE(preview()->toolTip(), whole + remark);
        QCOMPARE(QAccessible::queryAccessibleInterface(preview())->text(QAccessible::Name), whole);
    }

    void undoWithTheKeyboardAndTheMenu() {
        makeMarked(folder, numbered("IMG_%1.jpg", 1, 5));
        ui->browseTo(folder);
        ui->pick("cboExt", "jpg");
        typeName("viaje");
        ui->click("cmdRename");
        QCOMPARE(lastMessage().text, QString("Se renombraron 5 archivos...")); // as always
        auto *rename = ui->control<QPushButton>("cmdRename");
        QCOMPARE(rename->toolTip(), "Ctrl+Z deshace el último renombrado: 5 archivos en " + folder);
        QCOMPARE(ui->lines(), numbered("viaje_%1.jpg", 1, 5, 1));

        auto *list = ui->control<QListView>("Lista1");
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Z, Qt::ControlModifier);
        ui->settle();
        QCOMPARE(lastMessage().text,
                 "Se devolvieron 5 archivos a su nombre anterior...\nCarpeta: " + folder);
        QCOMPARE(lastMessage().style, 64);
        QCOMPARE(filesIn(folder), numbered("IMG_%1.jpg", 1, 5));
        QCOMPARE(contentOf(folder + "/IMG_0002.jpg"), QString("IMG_0002.jpg"));
        QCOMPARE(ui->lines(), numbered("IMG_%1.jpg", 1, 5)); // the list follows
        QCOMPARE(rename->toolTip(), QString());

        // Again after the program was closed and started again, from the menu.
        ui->browseTo(folder);
        ui->pick("cboExt", "jpg");
        typeName("otro");
        ui->click("cmdRename");
        ui->form.reset();
        ui->open();
        QVERIFY(ui->control<QPushButton>("cmdRename")
                    ->toolTip()
                    .startsWith("Ctrl+Z deshace el último renombrado"));
        const auto actions = ui->control<QListView>("Lista1")->actions();
        // Undo first; after a separator, whether companions follow their
        // photos, whether subfolders are listed and numbered apart, and the
        // cameras' clocks.
        QCOMPARE(actions.size(), 6);
        QCOMPARE(actions[0]->text(), QString("Deshacer el último renombrado"));
        QVERIFY(actions[1]->isSeparator());
        QCOMPARE(actions[2]->text(),
                 QString("Renombrar también RAW, vídeos y archivos XMP de cada foto"));
        QVERIFY(actions[2]->isChecked());
        QCOMPARE(actions[3]->text(), QString("Incluir las subcarpetas"));
        QVERIFY(actions[3]->isCheckable() && !actions[3]->isChecked());
        QCOMPARE(actions[4]->text(), QString("Numerar cada carpeta por separado"));
        QVERIFY(actions[4]->isCheckable() && !actions[4]->isChecked());
        QCOMPARE(actions[5]->text(), QString("Ajustar la hora de una cámara…"));
        QVERIFY(actions[0]->isEnabled());
        // No folder is shown now: the undo asks first, and closing the box does nothing.
        actions[0]->trigger();
        ui->settle();
        QCOMPARE(ui->dialogs.questions.size(), size_t(1));
        const auto &asked = ui->dialogs.questions[0];
        QVERIFY(asked.text.contains("5 archivos en la carpeta\n" + folder));
        QCOMPARE(asked.buttons, QStringList({"Deshacer"}));
        QCOMPARE(asked.none, QString("Cancelar"));
        QCOMPARE(filesIn(folder), numbered("otro_%1.jpg", 1, 5, 1));
        ui->dialogs.answers = {0};
        actions[0]->trigger();
        ui->settle();
        QCOMPARE(filesIn(folder), numbered("IMG_%1.jpg", 1, 5));
        QVERIFY(!actions[0]->isEnabled());

        ui->form->undoLastRun(); // nothing left
        ui->settle();
        QCOMPARE(lastMessage().text, QString("No hay ningún renombrado que deshacer."));
    }

    void undoLeavesAloneWhatChangedSince() {
        makeMarked(folder, numbered("IMG_%1.jpg", 1, 3));
        ui->browseTo(folder);
        ui->pick("cboExt", "jpg");
        typeName("viaje");
        ui->click("cmdRename");
        QVERIFY(QFile::rename(folder + "/viaje_2.jpg", folder + "/mia.jpg"));
        ui->form->undoLastRun();
        ui->settle();
        QCOMPARE(lastMessage().text,
                 "Se devolvieron 2 archivos a su nombre anterior...\nCarpeta: " + folder +
                     "\nSe dejó como está 1 archivo que cambió después:\n"
                     "mia.jpg → IMG_0002.jpg: cambió de nombre después; se "
                     "dejó así");
        QCOMPARE(lastMessage().style, 48);
        QCOMPARE(filesIn(folder), QStringList({"IMG_0001.jpg", "IMG_0003.jpg", "mia.jpg"}));
    }

    // A run cut short is offered at start-up: finish it, put it back, or
    // leave it for later. An undo cut short is told in the undo's own terms.
    void recoveryAtStartUp_data() {
        QTest::addColumn<bool>("undoing");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("after");
        // The card taken out after the kill and put back: new inode numbers.
        QTest::addColumn<bool>("remounted");
        QTest::newRow("finish") << false << 0 << QStringList({"b", "c", "d", "x"}) << false;
        QTest::newRow("put back") << false << 1 << QStringList({"a", "b", "c", "x"}) << false;
        QTest::newRow("closed without a choice")
            << false << -1 << QStringList({"a", "c", "d", "x"}) << false;
        QTest::newRow("undo: finish it") << true << 0 << QStringList({"a", "b", "c", "x"}) << false;
        QTest::newRow("undo: back to the new names")
            << true << 1 << QStringList({"b", "c", "d", "x"}) << false;
        QTest::newRow("card put back: finish")
            << false << 0 << QStringList({"b", "c", "d", "x"}) << true;
        QTest::newRow("card put back: put back")
            << false << 1 << QStringList({"a", "b", "c", "x"}) << true;
    }
    void recoveryAtStartUp() {
        QFETCH(bool, undoing);
        QFETCH(int, answer);
        QFETCH(QStringList, after);
        QFETCH(bool, remounted);
        makeMarked(folder, {"a", "b", "c", "x"});
        spreadTimes(folder, {"a", "b", "c", "x"});
        {
            const RenamePlan plan = planIn(folder, {{"a", "b"}, {"b", "c"}, {"c", "d"}});
            int error = 0;
            const auto journal = RunJournal::create(state(), plan, error);
            QVERIFY(journal);
            // Cut short: c -> d and b -> c done, a -> b not.
            QVERIFY(QFile::rename(folder + "/c", folder + "/d"));
            QVERIFY(QFile::rename(folder + "/b", folder + "/c"));
            if (undoing) { // the run ended, and its undo was cut short after b -> a
                QVERIFY(QFile::rename(folder + "/a", folder + "/b"));
                QCOMPARE(journal->markFinished(), 0);
                QCOMPARE(journal->markUndoing(), 0);
                QVERIFY(QFile::rename(folder + "/b", folder + "/a"));
            }
        }
        if (remounted)
            remount(folder);
        ui->dialogs.answers.push_back(answer);
        // While its report waits for the user, the folder is free for another run.
        bool freeDuringReport = false;
        ui->dialogs.onMessage = [&](const FakeDialogs::Message &) {
            int error = 0;
            freeDuringReport =
                JournalStore(state()).lockFolder(platform::FolderHandle(folder).id(), error).held();
        };
        ui->form.reset();
        ui->open();
        ui->dialogs.onMessage = nullptr;
        QCOMPARE(ui->dialogs.questions.size(), size_t(1));
        const auto &q = ui->dialogs.questions[0];
        QVERIFY(q.text.contains(folder));
        QCOMPARE(q.text.contains("La carpeta se montó de nuevo"), remounted);
        if (undoing) {
            QCOMPARE(q.title, QString("   Deshacer interrumpido"));
            QVERIFY2(q.text.contains("1 ya volvieron a su nombre anterior y 2 aún tienen el "
                                     "nombre que les dio el renombrado"),
                     qPrintable(q.text));
            QCOMPARE(q.buttons, QStringList({"Terminar de deshacer", "Volver a los nombres nuevos",
                                             "Olvidar"}));
        } else {
            QCOMPARE(q.title, QString("   Renombrado interrumpido"));
            QVERIFY(q.text.contains("2 tienen su nombre nuevo y 1 conservan el anterior"));
            QCOMPARE(q.buttons, QStringList({"Terminar el renombrado",
                                             "Devolver los nombres anteriores", "Olvidar"}));
        }
        QCOMPARE(filesIn(folder), after);
        const bool kept = answer < 0;
        QCOMPARE(JournalStore(state()).unfinished().size(), kept ? 1 : 0);
        QCOMPARE(freeDuringReport, !kept);
        if (!kept) // the report says again where the run was found
            QCOMPARE(lastMessage().text,
                     (remounted ? q.text.section('\n', 3, 3) + "\n" : QString()) +
                         QStringLiteral("3 de 3 archivos tienen ahora su nombre %1.")
                             .arg(after.contains("a") ? "anterior" : "nuevo"));
        if (answer < 0) { // offered again at the next start
            ui->form.reset();
            ui->open();
            QCOMPARE(ui->dialogs.questions.size(), size_t(2));
        }
    }

    // Cancelled midway through renumbering in reverse: every file under its
    // old or its new name, and the message says how many of each.
    void cancelledRunIsHonest() {
        const QStringList names = numbered("viaje_%1.jpg", 1, 300, 3);
        makeMarked(folder, names);
        ui->browseTo(folder);
        ui->pick("cboExt", "jpg");
        ui->pick("cboOrden", "Alfabetico Descendente");
        SlowOps slow;
        // No exchange: each pair is three renames, slow enough to cancel midway.
        slow.failIf = [](const char *, const QByteArray &, const QByteArray &, unsigned flags) {
            return (flags & RENAME_EXCHANGE) ? EINVAL : 0;
        };
        ui->form->setFileOps(slow);
        typeName("viaje");
        QTest::mouseClick(ui->control<QPushButton>("cmdRename"), Qt::LeftButton);
        QVERIFY(ui->form->busy());
        QVERIFY(!ui->control<QPushButton>("cmdRename")->isEnabled());
        QVERIFY(!ui->control<QPushButton>("cmdBrowse")->isEnabled());
        QProgressDialog *progress = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (progress = ui->form->findChild<QProgressDialog *>()) && progress->isVisible(), 10000);
        QVERIFY(progress->labelText().startsWith("Renombrando archivos…"));
        auto *cancel = progress->findChild<QPushButton *>();
        QCOMPARE(cancel->text(), QString("Cancelar"));
        QTest::mouseClick(cancel, Qt::LeftButton);
        ui->settle();

        const QStringList lines = lastMessage().text.split('\n');
        QCOMPARE(lines.size(), 2);
        const int renamed = lines[0].section(' ', 2, 2).toInt();
        QCOMPARE(lines[0], QStringLiteral("Se renombraron %1 archivos...").arg(renamed));
        QCOMPARE(lines[1],
                 QStringLiteral("Se canceló el renombrado: los otros %1 archivos quedaron "
                                "como estaban.")
                     .arg(300 - renamed));
        QVERIFY(renamed > 0 && renamed < 300);
        QVERIFY(renamed % 2 == 0);        // whole swaps only
        QCOMPARE(filesIn(folder), names); // no name lost, none temporary
        int moved = 0;
        for (int k = 0; k < 300; ++k)
            moved += contentOf(folder + "/" + names[k]) != names[k];
        QCOMPARE(moved, renamed);
    }

    // Closing the window while files are renamed asks first; stopping the
    // run reports how far it got before the window goes; closing an idle
    // window asks nothing.
    void closingDuringARunAsksFirst_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("not now") << -1;
        QTest::newRow("stop and close") << 0;
    }
    void closingDuringARunAsksFirst() {
        QFETCH(int, answer);
        const QStringList names = numbered("foto_%1.jpg", 1, 300, 3);
        makeMarked(folder, names);
        ui->browseTo(folder);
        ui->pick("cboExt", "jpg");
        SlowOps slow;
        ui->form->setFileOps(slow);
        typeName("viaje");
        QTest::mouseClick(ui->control<QPushButton>("cmdRename"), Qt::LeftButton);
        QVERIFY(ui->form->busy());
        // Files are being renamed (not their facts read first).
        QTRY_VERIFY(!QDir(folder).entryList({"viaje_*"}).isEmpty());
        ui->dialogs.answers = {answer};
        QVERIFY(!ui->form->close());
        QCOMPARE(ui->dialogs.questions.size(), size_t(1));
        QCOMPARE(ui->dialogs.questions[0].buttons, QStringList({"Detener y cerrar"}));
        QVERIFY(ui->dialogs.questions[0].text.contains(folder));
        const bool stopped = answer == 0;
        if (stopped) { // closing again while it stops neither asks nor hides the report
            QVERIFY(!ui->form->close());
            QCOMPARE(ui->dialogs.questions.size(), size_t(1));
        }
        ui->settle();

        QTRY_COMPARE(ui->form->isVisible(), !stopped);
        const QStringList lines = lastMessage().text.split('\n');
        const int renamed = lines[0].section(' ', 2, 2).toInt();
        QCOMPARE(lines.size(), stopped ? 2 : 1);
        QCOMPARE(renamed < 300, stopped);
        const QStringList files = filesIn(folder);
        QCOMPARE(files.size(), 300);
        QCOMPARE(files.filter(QRegularExpression("^viaje_")).size(), renamed);
        if (!stopped) {
            QVERIFY(ui->form->close());
            QCOMPARE(ui->dialogs.questions.size(), size_t(1));
        }
    }

    // The run ends while the question whether to stop it is still open: the
    // question goes before the report comes, and the window stays.
    void questionGoesWhenTheRunEnds() {
        makeMarked(folder, numbered("IMG_%1.jpg", 1, 30));
        ui->browseTo(folder);
        ui->pick("cboExt", "jpg");
        SlowOps slow;
        ui->form->setFileOps(slow);
        typeName("viaje");
        QTest::mouseClick(ui->control<QPushButton>("cmdRename"), Qt::LeftButton);
        ui->dialogs.onAsk = [&](const FakeDialogs::Question &) {
            QTRY_VERIFY_WITH_TIMEOUT(!ui->form->busy(), 60000); // left unanswered
        };
        QVERIFY(!ui->form->close());
        ui->dialogs.onAsk = nullptr;
        QCOMPARE(ui->dialogs.events, QStringList({"ask", "close", "message"}));
        QVERIFY(lastMessage().text.startsWith("Se renombraron 30 archivos"));
        QVERIFY(ui->form->isVisible());
        QCOMPARE(filesIn(folder), numbered("viaje_%1.jpg", 1, 30, 2));
    }

    // "Cancelar" while a type's files are read: as if the type had not been
    // chosen, and "Rename" never acts on the table of the folder before.
    void cancelledTypeLeavesNothingToRename() {
        makeMarked(folder, numbered("IMG_%1.jpg", 1, 3));
        const QString other = work->path() + "/otra";
        QDir().mkpath(other);
        makeMarked(other, numbered("DSC_%1.jpg", 1, 3));
        ui->browseTo(folder);
        ui->pick("cboExt", "jpg");
        typeName("viaje");
        ui->browseTo(other);
        auto *types = ui->control<QComboBox>("cboExt");
        types->setCurrentIndex(types->findText("jpg"));
        emit types->activated(types->currentIndex());
        ui->form->cancelWork();
        ui->settle();
        QCOMPARE(types->currentIndex(), -1);
        ui->click("cmdRename");
        QCOMPARE(lastMessage().text, QString("Seleccione un tipo de extensión."));
        QCOMPARE(filesIn(folder), numbered("IMG_%1.jpg", 1, 3));
        QCOMPARE(filesIn(other), numbered("DSC_%1.jpg", 1, 3));
    }

    // "Cancelar" while an order waits for the files' sizes or dates: the list
    // stays in the order it was shown in, and the box says so.
    void cancelledOrderKeepsTheOrderShown() {
        makeFile(folder, "a.jpg", 30);
        makeFile(folder, "b.jpg", 10);
        makeFile(folder, "c.jpg", 20);
        ui->browseTo(folder);
        ui->pick("cboExt", "jpg");
        ui->pick("cboOrden", "Alfabetico Descendente");
        auto *orders = ui->control<QComboBox>("cboOrden");
        orders->setCurrentIndex(orders->findText("Tamaño Ascendente"));
        emit orders->activated(orders->currentIndex());
        ui->form->cancelWork();
        ui->settle();
        QCOMPARE(orders->currentText(), QString("Alfabetico Descendente"));
        QCOMPARE(ui->lines(), QStringList({"c.jpg", "b.jpg", "a.jpg"}));
        ui->pick("cboOrden", "Tamaño Ascendente"); // not cancelled: it waits, then sorts
        QCOMPARE(ui->lines(), QStringList({"b.jpg", "c.jpg", "a.jpg"}));
    }

    // "Cancelar" while a folder is read: as if it had not been chosen.
    void cancelledListingLeavesTheWindowAsItWas() {
        makeMarked(folder, {"a.jpg"});
        const QString other = work->path() + "/otra";
        QDir().mkpath(other);
        makeMarked(other, {"b.png"});
        ui->browseTo(folder);
        ui->pick("cboExt", "jpg");
        ui->dialogs.folderAnswers.push_back(other);
        QTest::mouseClick(ui->control<QPushButton>("cmdBrowse"), Qt::LeftButton);
        ui->form->cancelWork();
        ui->settle();
        QCOMPARE(ui->form->currentFolder(), folder);
        QCOMPARE(ui->control<QLabel>("lbl_path")->text(), folder);
        QCOMPARE(ui->control<QComboBox>("cbo_paths")->currentText(), folder);
        QCOMPARE(ui->control<QComboBox>("cboExt")->currentText(), QString("jpg"));
        QCOMPARE(ui->lines(), QStringList({"a.jpg"}));
        QCOMPARE(ui->items("cbo_paths"), QStringList({folder})); // not remembered
    }

    // Keys go on where the user left them: the focus comes back after work.
    void focusComesBackAfterWork() {
        makeMarked(folder, numbered("IMG_%1.jpg", 1, 3));
        ui->browseTo(folder);
        ui->pick("cboExt", "jpg");
        auto *order = ui->control<QComboBox>("cboOrden");
        order->setFocus();
        ui->pick("cboOrden", "Tamaño Descendente");
        QCOMPARE(QApplication::focusWidget(), order);
        typeName("viaje");
        auto *rename = ui->control<QPushButton>("cmdRename");
        rename->setFocus();
        ui->click("cmdRename");
        QCOMPARE(QApplication::focusWidget(), rename);
    }

    // Ctrl+Z in a text box with nothing of its own to undo undoes the run.
    void undoFromATextBox() {
        makeMarked(folder, numbered("IMG_%1.jpg", 1, 2));
        ui->browseTo(folder);
        ui->pick("cboExt", "jpg");
        typeName("viaje");
        ui->click("cmdRename");
        // In a text box Ctrl+Z undoes typing, never a run: not even with
        // nothing typed to undo.
        for (QLineEdit *box : {ui->control<QComboBox>("cbo_paths")->lineEdit(), name(),
                               ui->control<QLineEdit>("txtContador")}) {
            box->setFocus();
            QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
            ui->settle();
            QCOMPARE(filesIn(folder), numbered("viaje_%1.jpg", 1, 2, 1));
        }
        ui->form->undoLastRun();
        ui->settle();
        // With typing to undo, Ctrl+Z undoes the typing only.
        ui->browseTo(folder);
        ui->pick("cboExt", "jpg");
        typeName("otro");
        ui->click("cmdRename");
        name()->setFocus();
        QTest::keyClicks(name(), "xy");
        QTest::keyClick(name(), Qt::Key_Z, Qt::ControlModifier);
        ui->settle();
        QCOMPARE(filesIn(folder), numbered("otro_%1.jpg", 1, 2, 1));
    }

    // A run cut short in a folder is offered again before a new run there.
    void newRunWaitsForTheOneCutShort() {
        makeMarked(folder, {"a.jpg", "b.jpg"});
        ui->browseTo(folder);
        ui->pick("cboExt", "jpg");
        {
            RenamePlan plan;
            plan.folder = folder;
            const platform::FolderHandle dir(folder);
            plan.folderId = dir.id();
            plan.add("a.jpg", "x.jpg", platform::fileFacts(dir.fd(), "a.jpg")->inode);
            int error = 0;
            QVERIFY(RunJournal::create(state(), plan, error));
            QVERIFY(QFile::rename(folder + "/a.jpg", folder + "/x.jpg"));
        }
        typeName("viaje");
        ui->dialogs.answers = {1}; // put back
        ui->click("cmdRename");
        QCOMPARE(ui->dialogs.questions.size(), size_t(1));
        QCOMPARE(filesIn(folder), QStringList({"a.jpg", "b.jpg"})); // put back, not renamed
        QCOMPARE(ui->lines(), QStringList({"a.jpg", "b.jpg"}));
        ui->click("cmdRename"); // now the run itself
        QCOMPARE(filesIn(folder), QStringList({"viaje_1.jpg", "viaje_2.jpg"}));
    }

    // Choosing another folder while a listing runs replaces it.
    void newChoiceReplacesAListingInFlight() {
        const QString big = work->path() + "/grande";
        QDir().mkpath(big);
        for (int i = 0; i < 20000; ++i)
            makeFile(big, QStringLiteral("f%1.raw").arg(i));
        makeFiles(folder, {"a.jpg"});
        ui->dialogs.folderAnswers = {big, folder};
        QTest::mouseClick(ui->control<QPushButton>("cmdBrowse"), Qt::LeftButton);
        QVERIFY(ui->form->busy());
        QTest::mouseClick(ui->control<QPushButton>("cmdBrowse"), Qt::LeftButton);
        ui->settle();
        QCOMPARE(ui->form->currentFolder(), folder);
        QCOMPARE(ui->lines(), QStringList({"a.jpg"}));
        QCOMPARE(ui->items("cboExt"), QStringList({"jpg", "Fotos y vídeos"}));
        QCOMPARE(ui->form->recentPaths()[0], folder);
        QVERIFY(ui->form->recentPaths()[1].isEmpty()); // the abandoned one is not remembered
    }

    // The window answers while a large folder is listed: its thread keeps
    // handling events the whole time.
    void windowAnswersDuringALongListing() {
        const QString big = work->path() + "/grande";
        QDir().mkpath(big);
        for (int i = 0; i < 250000; ++i)
            makeFile(big, QStringLiteral("IMG_%1.jpg").arg(i));
        int beatsWhileBusy = 0;
        qint64 longestGap = 0;
        QElapsedTimer sinceBeat;
        QTimer heartbeat;
        connect(&heartbeat, &QTimer::timeout, [&] {
            if (ui->form->busy()) {
                ++beatsWhileBusy;
                longestGap = std::max(longestGap, sinceBeat.elapsed());
            }
            sinceBeat.restart();
        });
        sinceBeat.start();
        heartbeat.start(2);
        ui->dialogs.folderAnswers = {big};
        QTest::mouseClick(ui->control<QPushButton>("cmdBrowse"), Qt::LeftButton);
        typeName("mientras"); // typed while the folder is read
        ui->settle();
        QCOMPARE(name()->text(), QString("mientras"));
        QVERIFY2(beatsWhileBusy >= 3, qPrintable(QString::number(beatsWhileBusy)));
        QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));
        QCOMPARE(ui->lines().size(), 250000);
    }

    void folderReplacedBeforeTheRun() {
        makeMarked(folder, {"a.jpg", "b.jpg"});
        ui->browseTo(folder);
        ui->pick("cboExt", "jpg");
        typeName("viaje");
        QVERIFY(QDir().rename(folder, folder + "-movida"));
        QVERIFY(QDir().mkpath(folder));
        makeMarked(folder, {"otra.jpg"});
        ui->click("cmdRename");
        QVERIFY(lastMessage().text.contains("ya no es la que se listó"));
        QVERIFY(lastMessage().text.endsWith("No se renombró ningún archivo."));
        QCOMPARE(filesIn(folder), QStringList({"otra.jpg"}));
        QCOMPARE(filesIn(folder + "-movida"), QStringList({"a.jpg", "b.jpg"}));
    }

    void countsAreWrittenTheSpanishWay() {
        const struct {
            std::int64_t n;
            const char *text;
        } cases[] = {{0, "0"},          {999, "999"},        {1000, "1000"},
                     {10000, "10.000"}, {123456, "123.456"}, {1000000, "1.000.000"}};
        for (const auto &c : cases)
            QCOMPARE(spanishCount(c.n), QString(c.text));
    }

    // A file left under a name that is neither its old nor its new one is
    // always named, before the other failures, however many they are.
    void reportNamesStrandedFilesFirst() {
        RenamePlan plan;
        RunReport report;
        for (int k = 0; k < 14; ++k) {
            plan.add(QByteArray("a") + QByteArray::number(k),
                     QByteArray("b") + QByteArray::number(k));
            report.outcomes.push_back({StepState::Failed, EACCES});
        }
        report.outcomes[13] = {StepState::Stranded, EIO};
        report.leftUnder.push_back({13, ".tovimar-1-13.tmp", false});
        const QStringList lines = renameReportText(Reader::Window, plan, report).text.split('\n');
        QCOMPARE(lines[0], QString("Se renombraron 0 archivos..."));
        QCOMPARE(lines[1], QString("No se pudieron renombrar 14 archivos:"));
        QCOMPARE(lines[2],
                 QString("a13 → b13: error de lectura o escritura del disco; quedó con el "
                         "nombre «.tovimar-1-13.tmp»"));
        QCOMPARE(lines[3], QString("a0 → b0: permiso denegado"));
        QCOMPARE(lines.size(), 2 + 1 + 10 + 1);
        QCOMPARE(lines.last(), QString("…"));
    }

    // Extensions that are not UTF-8 are types of their own, and keep their bytes.
    void extensionBytesAreKept() {
        const QByteArray base = QFile::encodeName(folder);
        makeFileNative(base + "/x.jp\xff");
        makeFileNative(base + "/y.jp\xfe");
        ui->browseTo(folder);
        auto *types = ui->control<QComboBox>("cboExt");
        QCOMPARE(types->count(), 2);
        types->setCurrentIndex(0);
        emit types->activated(0);
        ui->settle();
        typeName("viaje");
        ui->click("cmdRename");
        QCOMPARE(lastMessage().text, QString("Se renombraron 1 archivos..."));
        QCOMPARE(::access((base + "/viaje_1.jp\xff").constData(), F_OK), 0);
        QCOMPARE(::access((base + "/y.jp\xfe").constData(), F_OK), 0);
        removeNative(folder);
    }
};

QTEST_MAIN(TestForm1Runs)
#include "test_form1_runs.moc"
