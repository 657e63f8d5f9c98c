// Journals the window cannot recover from (damaged, of a newer version, of a
// folder that is gone) are told, at start-up and on "Rename" in their
// folder, and can be forgotten: set aside, never deleted. A job that throws
// is told and leaves the window working.
#include "failing_ops.h"
#include "fixture.h"
#include "form_driver.h"
#include "journal/journaled_run.h"

#include <QLineEdit>

#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

class TestForm1Journals : public QObject, WindowOnFolder {
    Q_OBJECT

    QString state() const { return ui->stateDir.path() + "/tovimar"; }
    QString asideFolder() const { return state() + "/olvidados"; }
    QStringList waiting() const { return QDir(state()).entryList({"run-*.journal"}, QDir::Files); }
    QStringList aside() const { return QDir(asideFolder()).entryList(QDir::Files); }

    // A run of a.jpg -> b.jpg in `in`, cut short before it renamed anything,
    // its journal then made what `kind` says.
    QString cutShort(const QString &in, const QString &kind) {
        makeMarked(in, {"a.jpg", "c.jpg"});
        int error = 0;
        QString path;
        {
            const auto journal =
                RunJournal::create(state(), planIn(in, {{"a.jpg", "b.jpg"}}), error);
            if (!journal)
                return {};
            path = journal->path();
        }
        QFile f(path);
        if (!f.open(QIODevice::ReadWrite))
            return {};
        QByteArray bytes = f.readAll();
        if (kind == "damaged")
            bytes[bytes.size() - 12] = char(bytes[bytes.size() - 12] ^ 0x40);
        else if (kind == "newer")
            makeNewerVersion(bytes);
        f.resize(0);
        f.seek(0);
        f.write(bytes);
        f.close();
        if (kind == "folder gone")
            QDir(in).removeRecursively();
        return path;
    }

private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // At start-up each such journal is said, with its folder and why, and
    // "Olvidar" sets it aside; "Ahora no" keeps it for the next start.
    void toldAtStartUp_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("why");
        QTest::addColumn<int>("answer");
        const struct {
            const char *kind, *title, *why;
        } kinds[] = {{"damaged", "   Registro dañado", "está dañado"},
                     {"newer", "   Registro de otra versión", "versión más nueva"},
                     {"folder gone", "   Carpeta no disponible", "la carpeta ya no está"}};
        for (const auto &k : kinds)
            for (const int answer : {0, -1})
                QTest::addRow("%s, %s", k.kind, answer == 0 ? "forgotten" : "kept")
                    << k.kind << k.title << k.why << answer;
    }
    void toldAtStartUp() {
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(QString, why);
        QFETCH(int, answer);
        const QString other = work->path() + "/otra";
        QDir().mkpath(other);
        const QString journal = cutShort(other, kind);
        QVERIFY(!journal.isEmpty());
        const Contents before = contents(other);

        ui->dialogs.answers = {answer};
        ui->form.reset();
        ui->open();
        QCOMPARE(ui->dialogs.questions.size(), size_t(1));
        const auto &q = ui->dialogs.questions[0];
        QCOMPARE(q.title, title);
        QVERIFY2(q.text.contains(why), qPrintable(q.text));
        if (kind != "newer") // the damaged byte may be the folder's own
            QVERIFY2(q.text.contains(other) || kind == "damaged", qPrintable(q.text));
        QCOMPARE(q.buttons, QStringList({"Olvidar"}));
        QCOMPARE(q.none, QString("Ahora no"));
        QCOMPARE(contents(other), before); // nothing was touched
        const QString name = QFileInfo(journal).fileName();
        if (answer == 0) {
            QCOMPARE(waiting(), QStringList());
            QCOMPARE(aside(), QStringList({name})); // set aside, not deleted
        } else {
            QCOMPARE(waiting(), QStringList({name}));
            ui->form.reset();
            ui->open();
            QCOMPARE(ui->dialogs.questions.size(), size_t(2)); // offered again
        }
    }

    // A run cut short can be forgotten too, beside its two ways of recovery.
    void runCutShortCanBeForgotten() {
        const QString journal = cutShort(folder, "readable");
        ui->dialogs.answers = {2};
        ui->form.reset();
        ui->open();
        QCOMPARE(ui->dialogs.questions.size(), size_t(1));
        QCOMPARE(ui->dialogs.questions[0].buttons.last(), QString("Olvidar"));
        QCOMPARE(aside(), QStringList({QFileInfo(journal).fileName()}));
        QCOMPARE(filesIn(folder), QStringList({"a.jpg", "c.jpg"}));
    }

    // "Rename" in a folder whose journal cannot be read never does nothing
    // silently: the journal is said again, and once forgotten, the run goes.
    void renameInAFolderWithADamagedJournal() {
        cutShort(folder, "damaged");
        ui->dialogs.answers = {-1}; // at start-up: not now
        ui->form.reset();
        ui->open();
        ui->browseTo(folder);
        ui->pick("cboExt", "jpg");
        ui->typeName("viaje");
        ui->dialogs.answers = {0};
        ui->click("cmdRename");
        QCOMPARE(ui->dialogs.questions.size(), size_t(2));
        QCOMPARE(ui->dialogs.questions[1].title, QString("   Registro dañado"));
        QCOMPARE(filesIn(folder), QStringList({"a.jpg", "c.jpg"}));
        QCOMPARE(aside().size(), 1);
        ui->typeName("viaje");
        ui->click("cmdRename");
        QCOMPARE(lastMessage().text, QString("Se renombraron 2 archivos..."));
        QCOMPARE(filesIn(folder), QStringList({"viaje_1.jpg", "viaje_2.jpg"}));
    }

    // Undoing a run whose journal was damaged since says so and offers to
    // forget it; the files stay as the run left them.
    void undoOfARunWhoseJournalIsDamaged() {
        makeMarked(folder, {"a.jpg", "c.jpg"});
        ui->browseTo(folder);
        ui->pick("cboExt", "jpg");
        ui->typeName("viaje");
        ui->click("cmdRename");
        ui->settle();
        const QStringList done = QDir(state()).entryList({"run-*.done"}, QDir::Files);
        QCOMPARE(done.size(), 1);
        QFile f(state() + "/" + done[0]);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        const qsizetype at = bytes.indexOf("c.jpg"); // one of the run's names
        QVERIFY(at > 0);
        bytes[at] = 'd';
        f.seek(0);
        f.write(bytes);
        f.close();
        ui->dialogs.answers = {0};
        ui->form->undoLastRun();
        ui->settle();
        QCOMPARE(ui->dialogs.questions.size(), size_t(1));
        QCOMPARE(ui->dialogs.questions[0].title, QString("   Registro dañado"));
        QCOMPARE(ui->dialogs.questions[0].buttons.last(), QString("Olvidar"));
        QCOMPARE(aside(), done);
        QCOMPARE(filesIn(folder), QStringList({"viaje_1.jpg", "viaje_2.jpg"}));
    }

    // A state folder that cannot be written (here read-only) keeps a sound
    // journal from being recovered: that is what is said, never that the
    // journal is damaged; it stays, offered again at the next start.
    void aStateFolderThatCannotBeWrittenDamagesNoJournal() {
        const QString journal = cutShort(folder, "readable");
        QVERIFY(!journal.isEmpty());
        const QByteArray native = QFile::encodeName(state());
        QByteArray said = "no se puede escribir (permiso denegado)";
        if (::geteuid() != 0) {
            QCOMPARE(::chmod(native.constData(), 0500), 0);
        } else { // root writes anywhere a file system lets it
            if (::mount(native.constData(), native.constData(), nullptr, MS_BIND, nullptr) != 0)
                QSKIP("a read-only state folder needs a bind mount, which is not allowed here");
            QCOMPARE(::mount(nullptr, native.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                             nullptr),
                     0);
            said = "está en una unidad de solo lectura";
        }
        ui->form.reset();
        ui->open();
        const auto questions = ui->dialogs.questions;
        const auto messages = ui->dialogs.messages;
        ui->form.reset(); // lets go of the state folder before it is made writable again
        if (::geteuid() == 0)
            ::umount2(native.constData(), MNT_DETACH);
        else
            ::chmod(native.constData(), 0700);
        QCOMPARE(questions.size(), size_t(0));
        QCOMPARE(messages.size(), size_t(1));
        QCOMPARE(messages[0].title, QString("   Operación no realizada"));
        QVERIFY2(messages[0].text.contains(QString::fromUtf8(said)) &&
                     !messages[0].text.contains("dañado"),
                 qPrintable(messages[0].text));
        QCOMPARE(waiting(), QStringList({QFileInfo(journal).fileName()}));
        QCOMPARE(filesIn(folder), QStringList({"a.jpg", "c.jpg"}));
    }

    // A run whose work throws is told as such; its journal explains the
    // files and is offered at once; the window goes on.
    void failureInARunIsTold() {
        makeMarked(folder, numbered("IMG_%1.jpg", 1, 3));
        ui->browseTo(folder);
        ui->pick("cboExt", "jpg");
        FailingOps throwing;
        int calls = 0;
        throwing.failIf = [&](const char *, const QByteArray &, const QByteArray &,
                              unsigned) -> int {
            if (++calls == 2)
                throw std::runtime_error("fallo de prueba");
            return 0;
        };
        ui->form->setFileOps(throwing);
        ui->typeName("viaje");
        ui->dialogs.answers = {1}; // put the names back
        ui->click("cmdRename");
        QVERIFY(!ui->form->busy());
        QCOMPARE(ui->dialogs.messages[0].title, QString("   Error"));
        QVERIFY(ui->dialogs.messages[0].text.contains("fallo de prueba"));
        QCOMPARE(ui->dialogs.questions.size(), size_t(1));
        QCOMPARE(ui->dialogs.questions[0].title, QString("   Renombrado interrumpido"));
        QCOMPARE(filesIn(folder), numbered("IMG_%1.jpg", 1, 3));
        QVERIFY(ui->control<QLineEdit>("txtNombre")->isEnabled());
    }
};

QTEST_MAIN(TestForm1Journals)
#include "test_form1_journals.moc"
