// "tovimar CARPETA": the window starts with that folder chosen, as if picked
// in the folder dialog.
#include "app/start_folder.h"
#include "fixture.h"
#include "form_driver.h"
#include "journal/run_journal.h"
#include "platform/file_system.h"

#include <QLabel>

#include <optional>

Q_DECLARE_METATYPE(std::optional<QString>)

class TestStartFolder : public QObject {
    Q_OBJECT
    std::unique_ptr<FormDriver> ui;
    std::unique_ptr<QTemporaryDir> work;
    QString fotos; // a.jpg, b.jpg, c.txt
    QString startDir;

    // The window as main() starts it: shown, and the folder handed over at once.
    void start(const QString &path) {
        ui->form = std::make_unique<Form1>(ui->programDir.path(), ui->dialogs);
        ui->form->show();
        openStartFolder(*ui->form, path);
        ui->settle();
        QTest::qWait(0); // a message is shown once the window is up
        ui->settle();
    }

private slots:
    void init() {
        startDir = QDir::currentPath();
        ui = std::make_unique<FormDriver>();
        work = std::make_unique<QTemporaryDir>();
        fotos = work->path() + "/Fotos";
        QVERIFY(QDir().mkpath(fotos));
        makeFiles(fotos, {"a.jpg", "b.jpg", "c.txt"});
        QVERIFY(QDir::setCurrent(work->path()));
    }
    void cleanup() {
        QDir::setCurrent(startDir);
        ui.reset();
        work.reset();
    }

    void windowArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<std::optional<QString>>("folder");
        QTest::newRow("none") << QStringList{} << std::optional<QString>(QString());
        QTest::newRow("one") << QStringList{"Fotos"} << std::optional<QString>("Fotos");
        QTest::newRow("after --") << QStringList{"--", "-raro"} << std::optional<QString>("-raro");
        QTest::newRow("two") << QStringList{"a", "b"} << std::optional<QString>();
    }
    void windowArguments() {
        QFETCH(QStringList, arguments);
        QFETCH(std::optional<QString>, folder);
        QCOMPARE(windowFolder(arguments), folder);
    }

    // The folder is listed and remembered as a dialog's pick, also when a run
    // cut short is offered first (the offer used to swallow the listing).
    void opensTheFolder_data() {
        QTest::addColumn<bool>("interruptedRun");
        QTest::newRow("plain start") << false;
        QTest::newRow("after the offer to recover a run") << true;
    }
    void opensTheFolder() {
        QFETCH(bool, interruptedRun);
        if (interruptedRun) {
            RenamePlan plan;
            plan.folder = fotos;
            plan.folderId = platform::FolderHandle(fotos).id();
            plan.add("c.txt", "d.txt");
            int error = 0;
            QVERIFY(RunJournal::create(JournalStore::defaultFolder(), plan, error) != nullptr);
        }
        start(QStringLiteral("Fotos/")); // relative, as typed in a terminal
        QCOMPARE(ui->dialogs.questions.size(), size_t(interruptedRun ? 1 : 0));
        QVERIFY(ui->dialogs.messages.empty());
        QCOMPARE(ui->form->currentFolder(), fotos);
        QCOMPARE(ui->control<QLabel>("lbl_path")->text(), fotos);
        QCOMPARE(ui->form->file1().folder(), fotos);
        QCOMPARE(ui->lines(), QStringList({"a.jpg", "b.jpg", "c.txt"}));
        QCOMPARE(ui->items("cboExt"), QStringList({"jpg", "txt", "Fotos y vídeos"}));
        QCOMPARE(ui->form->recentPaths()[0], fotos);
        QVERIFY(!ui->form->busy());
    }

    // Anything else: the window starts with nothing chosen and says why.
    void notAFolder_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("why");
        QTest::newRow("missing") << "nada"
                                 << "no existe";
        QTest::newRow("a file") << "Fotos/a.jpg"
                                << "no es una carpeta";
    }
    void notAFolder() {
        QFETCH(QString, path);
        QFETCH(QString, why);
        start(path);
        QCOMPARE(ui->dialogs.messages.size(), size_t(1));
        QCOMPARE(ui->dialogs.messages[0].text,
                 QStringLiteral("No se puede leer la carpeta\n%1/%2\n(%3).")
                     .arg(work->path(), path, why));
        QCOMPARE(ui->dialogs.messages[0].title, QStringLiteral("   Carpeta no disponible"));
        QCOMPARE(ui->form->currentFolder(), QString());
        QVERIFY(ui->items("cboExt").isEmpty());
        QVERIFY(ui->form->recentPaths()[0].isEmpty());
    }
};

QTEST_MAIN(TestStartFolder)
#include "test_start_folder.moc"
