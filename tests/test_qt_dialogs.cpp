/*
 * Drives real Qt dialogs from inside their own modal calls. Such a call blocks until its dialog
 * closes, so a test first queues a probe with whenDialogOpens, then makes the call; the probe
 * reads the open dialog into locals, rejects it, and the test compares the locals once the call
 * returns. The Spanish texts are loaded once, before the first test, and nearly every check
 * depends on them. The long-work test differs: its dialog isn't modal to the test, which waits for
 * it while a worker is held running.
 */
#include "app/background_work.h"
#include "app/qt_dialogs.h"
#include "app/translations.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

// Runs look on the modal dialog once it is open, then closes it.
void whenDialogOpens(const std::function<void(QDialog *)> &look) {
    // On the heap and with look copied, because this function returns before the dialog exists.
    // The timer is also the connection's context, so the lambda goes with it.
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, look] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before look runs, so an event loop entered by look can't fire the probe again.
        // Deletion is deferred because this lambda belongs to the timer and is still running.
        poll->deleteLater();
        poll->stop();
        look(dialog);
        // Reached even when a QVERIFY inside look fails, as that normally returns from look alone;
        // without it the modal call would go on blocking.
        dialog->reject();
    });
    // Interval 0 fires on each pass of the event loop, so the probe keeps trying until a modal
    // dialog is visible. It must be started before the blocking call.
    poll->start(0);
}

// Button texts keep their mnemonic mark, so callers look for "&Seleccionar", not "Seleccionar".
QStringList texts(const QDialog *dialog) {
    QStringList out;
    for (const QLabel *label : dialog->findChildren<QLabel *>())
        out << label->text();
    for (const QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
        out << button->text();
    return out;
}

} // namespace

class TestQtDialogs : public QObject {
    Q_OBJECT
    QtDialogs m_dialogs;
    std::unique_ptr<QTemporaryDir> m_home;

private slots:
    void initTestCase() {
        // The system's language is not Spanish here (CI has none set).
        QVERIFY(loadSpanishQtTexts(*QCoreApplication::instance()));
    }
    void init() {
        // A fresh home for each test and data row; the assignment deletes the previous folder, so
        // HOME has to be set again right after.
        m_home = std::make_unique<QTemporaryDir>();
        qputenv("HOME", QFile::encodeName(m_home->path()));
    }

    void qtSpeaksSpanish_data() {
        QTest::addColumn<QByteArray>("context");
        QTest::addColumn<QByteArray>("english");
        QTest::addColumn<QString>("spanish");
        QTest::addColumn<QByteArray>("disambiguation");
        QTest::newRow("text box menu")
            << QByteArray("QLineEdit") << QByteArray("&Undo") << "&Deshacer" << QByteArray();
        QTest::newRow("standard button")
            << QByteArray("QPlatformTheme") << QByteArray("Cancel") << "Cancelar" << QByteArray();
        QTest::newRow("folder dialog")
            << QByteArray("QFileDialog") << QByteArray("Look in:") << "Ver en:" << QByteArray();
        // Missing from Qt's catalogue: the program's own text.
        QTest::newRow("type of a folder")
            << QByteArray("QAbstractFileIconProvider") << QByteArray("Folder") << "Carpeta"
            << QByteArray("All other platforms");
    }
    void qtSpeaksSpanish() {
        QFETCH(QByteArray, context);
        QFETCH(QByteArray, english);
        QFETCH(QString, spanish);
        QFETCH(QByteArray, disambiguation);
        // An empty column becomes a null pointer, meaning no disambiguation. A text with no
        // translation comes back in English, so a gap in the catalogue fails the comparison.
        QCOMPARE(QCoreApplication::translate(context, english,
                                             disambiguation.isEmpty() ? nullptr
                                                                      : disambiguation.constData()),
                 spanish);
    }

    void textBoxMenuInSpanish() {
        QLineEdit box("viaje");
        std::unique_ptr<QMenu> menu(box.createStandardContextMenu());
        QStringList entries;
        // Qt puts the shortcut after a tab: "&Deshacer\tCtrl+Z" is kept as "&Deshacer".
        for (const QAction *a : menu->actions())
            entries << a->text().section('\t', 0, 0);
        QVERIFY2(entries.contains("&Deshacer") && entries.contains("&Pegar"),
                 qPrintable(entries.join(", ")));
    }

    void folderDialogOpensAt_data() {
        QTest::addColumn<QString>("start"); // "~" for a folder inside home
        QTest::addColumn<bool>("atStart");
        QTest::newRow("the current folder") << "~/Fotos" << true;
        QTest::newRow("none yet") << "" << false;
        QTest::newRow("gone since") << "~/no-existe" << false;
    }
    void folderDialogOpensAt() {
        QFETCH(QString, start);
        QFETCH(bool, atStart);
        QVERIFY(QDir().mkpath(m_home->path() + "/Fotos"));
        // "~/Fotos" becomes the Fotos folder just made in the temporary home; an empty start stays
        // empty.
        start.replace('~', m_home->path());
        QString openedAt;
        QStringList shown;
        whenDialogOpens([&](QDialog *dialog) {
            auto *files = qobject_cast<QFileDialog *>(dialog);
            QVERIFY(files);
            openedAt = files->directory().absolutePath();
            shown = texts(dialog);
        });
        // The probe rejects the dialog, so no folder is chosen and the result is empty.
        QCOMPARE(m_dialogs.chooseFolder(nullptr, "Seleccione una carpeta:", start), QString());
        // An empty or vanished start falls back to the home folder.
        QCOMPARE(openedAt, atStart ? start : m_home->path());
        // Qt's own dialog, in Spanish.
        for (const char *text : {"Ver en:", "Directorio:", "&Seleccionar", "Cancelar"})
            QVERIFY2(shown.contains(text), qPrintable(text + (" not in " + shown.join(" | "))));
    }

    // Titles begin with blanks; a box narrower than its title would show
    // "Operaci… terminada". A screen reader says the title without them.
    void boxesAreAsWideAsTheirTitle_data() {
        QTest::addColumn<bool>("question");
        QTest::newRow("message") << false;
        QTest::newRow("question") << true;
    }
    void boxesAreAsWideAsTheirTitle() {
        QFETCH(bool, question);
        const QString title = "   Operación terminada";
        int width = 0, titleWidth = 0;
        QString spoken;
        whenDialogOpens([&](QDialog *dialog) {
            width = dialog->width();
            spoken = QAccessible::queryAccessibleInterface(dialog)->text(QAccessible::Name);
            QFont bold = dialog->font();
            bold.setBold(true);
            titleWidth = QFontMetrics(bold).horizontalAdvance(title);
        });
        if (question)
            m_dialogs.ask(nullptr, "¿Seguro?", title, {"Sí"}, "Ahora no");
        else
            m_dialogs.message(nullptr, "Hecho", title, 64);
        // Measured in bold, leading blanks included, with 100 pixels to spare beyond the text.
        QVERIFY2(width >= titleWidth + 100,
                 qPrintable(QString("%1 for %2").arg(width).arg(titleWidth)));
        QCOMPARE(spoken, QString("Operación terminada"));
    }

    // What a question asked about is over: it closes, as if closed without a choice.
    void questionClosedFromOutside() {
        QWidget owner;
        bool closed = false;
        whenDialogOpens([&](QDialog *dialog) {
            // Runs inside ask's own loop with the same owner. Visibility is read before the
            // probe's reject, so only closeQuestions can have hidden the dialog.
            m_dialogs.closeQuestions(&owner);
            closed = !dialog->isVisible();
        });
        QCOMPARE(
            m_dialogs.ask(&owner, "¿Detenerlo?", "   Renombrado en curso", {"Detener"}, "Ahora no"),
            -1);
        QVERIFY(closed);
    }

    // The progress dialog of long work shows the counts its wording has room
    // for, and no warning for those it has not.
    void progressWordsTakeTheirCounts_data() {
        QTest::addColumn<QString>("wording");
        QTest::addColumn<QString>("shown");
        QTest::newRow("both counts") << "Renombrando archivos…\n%1 de %2"
                                     << "Renombrando archivos…\n3 de 12.000";
        QTest::newRow("none") << "Ordenando la lista…"
                              << "Ordenando la lista…";
    }
    void progressWordsTakeTheirCounts() {
        QFETCH(QString, wording);
        QFETCH(QString, shown);
        // QString::arg warns when its text has no place marker left, which is how filling
        // "Ordenando la lista…" with counts would show up.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QWidget owner;
        BackgroundWork work(&owner);
        std::atomic<bool> release{false};
        bool done = false;
        work.start(
            {wording, wording},
            [&](platform::Work &w) {
                w.setTotal(12000);
                w.setDone(3);
                // Holds the work open so the dialog can appear and be read; a stop request ends it
                // too.
                while (!release.load() && !w.stopRequested())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            },
            [&] { done = true; });
        QProgressDialog *dialog = nullptr;
        // The dialog and its counts arrive some time after start, so both are polled for. 12000 is
        // expected with Spanish grouping, "12.000".
        QTRY_VERIFY_WITH_TIMEOUT((dialog = owner.findChild<QProgressDialog *>()) != nullptr &&
                                     dialog->labelText() == shown,
                                 5000);
        // The worker and the final callback refer to this function's locals, so the test waits for
        // done before they go out of scope.
        release = true;
        QTRY_VERIFY(done);
    }

    void messageButtonInSpanish() {
        QStringList shown;
        whenDialogOpens([&](QDialog *dialog) {
            QVERIFY(qobject_cast<QMessageBox *>(dialog));
            shown = texts(dialog);
        });
        m_dialogs.message(nullptr, "Listo", "Tovimar", 64);
        QVERIFY2(shown.contains("Aceptar"), qPrintable(shown.join(" | ")));
    }
};

QTEST_MAIN(TestQtDialogs)
#include "test_qt_dialogs.moc"
