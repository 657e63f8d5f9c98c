#include "failing_ops.h"
#include "fixture.h"
#include "form_driver.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

// QObject has to stay the first base, because moc requires it; the fixture supplies the folder and
// the window that the tests share.
class TestForm1Rename : public QObject, WindowOnFolder {
    Q_OBJECT

    QLineEdit *name() const { return ui->control<QLineEdit>("txtNombre"); }
    QLineEdit *counter() const { return ui->control<QLineEdit>("txtContador"); }
    QString preview() const { return ui->control<QLabel>("lbl_newName")->text(); }

    // A folder with these files, opened, and jpg chosen.
    void openWith(const QStringList &files) {
        // The files must exist before the folder is browsed, and the type can be picked only once
        // the listing has found files of it.
        makeFiles(folder, files);
        ui->browseTo(folder);
        ui->pick("cboExt", "jpg");
    }
    // Selecting everything first makes the first key replace the old number. Each key is a change
    // of its own: "1001" passes through 1, 10 and 100 before it leaves the range. An empty text
    // would type nothing and leave the old number in place.
    void typeCounter(const QString &text) {
        counter()->selectAll();
        QTest::keyClicks(counter(), text);
    }
    void typeName(const QString &text) { ui->typeName(text); }
    void clickOption(const char *option) {
        // The point lies near the left edge. Qt takes a click on a check box or radio button only
        // over its mark and label, and the default point, the widget's centre, can miss both when
        // the widget is wide.
        QTest::mouseClick(ui->control<QAbstractButton>(option), Qt::LeftButton, Qt::NoModifier,
                          QPoint(4, 6));
    }

private slots:
    // Qt Test calls this before each data row too, not just before each test function.
    void init() { setUp(); }
    // Also runs after a failed QCOMPARE, which returns from the test early, so the tests need no
    // clean-up of their own.
    void cleanup() { tearDown(); }

    // The preview shows the last file's name, so the expected number is counter + files - 1.
    // Numbers are padded to the digits of that last number, and to five digits once it reaches
    // 1000.
    void previews_data() {
        QTest::addColumn<int>("files");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("option"); // clicked after typing, if any
        QTest::addColumn<QString>("expected");
        QTest::newRow("start-up settings") << 12 << "Viaje"
                                           << "1"
                                           << ""
                                           << "viaje_12.jpg";
        // Upper case applies to the extension as well.
        QTest::newRow("upper case") << 12 << "Viaje"
                                    << "1"
                                    << "opc_may"
                                    << "VIAJE_12.JPG";
        // Only the first letter of the whole name becomes a capital: the one after the underscore
        // stays small, and so does the extension.
        QTest::newRow("proper case") << 12 << "mi_VIAJE"
                                     << "1"
                                     << "opc_pro"
                                     << "Mi_viaje_12.jpg";
        // The separator is on at start-up, so one click takes it away.
        QTest::newRow("separator off") << 12 << "viaje"
                                       << "1"
                                       << "CheckSep"
                                       << "viaje12.jpg";
        QTest::newRow("dash") << 12 << "viaje"
                              << "1"
                              << "opcN"
                              << "viaje-12.jpg";
        // 5 + 12 - 1 = 16.
        QTest::newRow("counter 5") << 12 << "viaje"
                                   << "5"
                                   << ""
                                   << "viaje_16.jpg";
        // 1000 + 12 - 1 = 1011, which is shown with five digits, not four.
        QTest::newRow("counter 1000: five digits") << 12 << "viaje"
                                                   << "1000"
                                                   << ""
                                                   << "viaje_01011.jpg";
        // A single file gets the counter itself, 7 + 1 - 1, with no padding.
        QTest::newRow("one file from 7") << 1 << "viaje"
                                         << "7"
                                         << ""
                                         << "viaje_7.jpg";
        QTest::newRow("500 files from 1000") << 500 << "viaje"
                                             << "1000"
                                             << ""
                                             << "viaje_01499.jpg";
        // The counter is only 1 here: the width follows the last number, 1500, and not the first.
        QTest::newRow("1500 files") << 1500 << "viaje"
                                    << "1"
                                    << ""
                                    << "viaje_01500.jpg";
    }
    void previews() {
        QFETCH(int, files);
        QFETCH(QString, base);
        QFETCH(QString, count);
        QFETCH(QString, option);
        QFETCH(QString, expected);
        openWith(numbered("IMG_%1.jpg", 1, files));
        typeCounter(count);
        typeName(base);
        // The temporary byte array lives until the end of the full expression, so the pointer
        // stays valid throughout the call.
        if (!option.isEmpty())
            clickOption(option.toLatin1().constData());
        QCOMPARE(preview(), expected);
        QVERIFY(ui->dialogs.messages.empty());
    }

    void counterOutOfRangeGoesBackToOne_data() {
        QTest::addColumn<QString>("typed");
        // 0 and 1001 are the nearest values outside the range 1 to 1000.
        QTest::newRow("0") << "0";
        QTest::newRow("1001") << "1001";
    }
    void counterOutOfRangeGoesBackToOne() {
        QFETCH(QString, typed);
        openWith(numbered("IMG_%1.jpg", 1, 12));
        typeName("viaje");
        // Typed last, with type and name already given, so the check runs on the keystroke itself.
        typeCounter(typed);
        QCOMPARE(counter()->text(), QString("1"));
        QCOMPARE(preview(), QString("viaje_12.jpg"));
        // An out-of-range number is put right without a message, unlike an empty counter.
        QVERIFY(ui->dialogs.messages.empty());
    }

    void emptyCounterIsReported() {
        openWith(numbered("IMG_%1.jpg", 1, 12));
        typeName("viaje");
        // Select and delete empties the box in one edit, which is why exactly one message is
        // expected. typeCounter with an empty text would not delete anything.
        counter()->selectAll();
        QTest::keyClick(counter(), Qt::Key_Backspace);
        QCOMPARE(ui->dialogs.messages.size(), size_t(1));
        QCOMPARE(lastMessage().text, QString("El valor debe ser un número entre 1 y 1000"));
        QCOMPARE(lastMessage().title, QString("Tovimar"));
        QCOMPARE(lastMessage().style, 16);
        QCOMPARE(preview(), QString()); // no counter, no name to show
        QTest::keyClicks(name(), "x");  // every refresh says it again
        QCOMPARE(ui->dialogs.messages.size(), size_t(2));
    }

    // The preview shows the name the run would give, or nothing: never the
    // name of inputs, a folder or a type that are gone.
    void previewNeverOutlivesItsInputs_data() {
        QTest::addColumn<QString>("step");
        QTest::newRow("name emptied") << "name";
        QTest::newRow("another folder") << "folder";
        QTest::newRow("folder dialog cancelled") << "cancel";
    }
    void previewNeverOutlivesItsInputs() {
        QFETCH(QString, step);
        openWith(numbered("IMG_%1.jpg", 1, 12));
        typeName("viaje");
        QCOMPARE(preview(), QString("viaje_12.jpg"));
        if (step == "name") {
            name()->selectAll();
            QTest::keyClick(name(), Qt::Key_Backspace);
        } else if (step == "folder") {
            // A sibling of the scratch folder. It has jpg files too, but the type has to be chosen
            // again there, so no preview may remain.
            const QString other = work->path() + "/otra";
            QDir().mkpath(other);
            makeFiles(other, {"a.jpg", "b.jpg", "c.jpg"});
            ui->browseTo(other);
        } else {
            ui->click("cmdBrowse"); // the dialog gives nothing
        }
        QCOMPARE(preview(), QString());
        // The tool tip carries the name as well and has to go together with the text.
        QCOMPARE(ui->control<QLabel>("lbl_newName")->toolTip(), QString());
    }

    // A counter typed before the type is checked when the type is chosen,
    // like any change of an input; the run gives the name the preview shows.
    void counterTypedBeforeTheType_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("counterAfter");
        QTest::addColumn<QString>("last");
        // The counter falls back to 1, so three files end at 1 + 3 - 1 = 3.
        QTest::newRow("0") << "0"
                           << "1"
                           << "viaje_3.jpg";
        QTest::newRow("5000") << "5000"
                              << "1"
                              << "viaje_3.jpg";
        // A value in range is kept: 7 + 3 - 1 = 9, still one digit.
        QTest::newRow("7, in range") << "7"
                                     << "7"
                                     << "viaje_9.jpg";
    }
    void counterTypedBeforeTheType() {
        QFETCH(QString, typed);
        QFETCH(QString, counterAfter);
        QFETCH(QString, last);
        makeFiles(folder, {"a.jpg", "b.jpg", "c.jpg"});
        ui->browseTo(folder);
        // No type is chosen yet, so 0 or 5000 stays in the box until the pick below.
        typeCounter(typed);
        typeName("viaje");
        ui->pick("cboExt", "jpg");
        QCOMPARE(counter()->text(), counterAfter);
        QCOMPARE(preview(), last);
        // Taken before the run, so that the files can be held against what the lines said
        // beforehand.
        const QStringList promised = ui->toolTips();
        QCOMPARE(promised.last(), last);
        ui->click("cmdRename");
        QCOMPARE(filesIn(folder), promised);
        QVERIFY(ui->dialogs.messages.size() == 1); // the closing message only
    }

    // Without a type there is nothing to number: the counter is not checked, so 0 stays, and
    // neither a preview nor a message appears.
    void noTypeChosenNoPreview() {
        makeFiles(folder, {"a.jpg"});
        ui->browseTo(folder);
        typeName("viaje");
        typeCounter("0");
        clickOption("opc_may");
        QCOMPARE(preview(), QString());
        QCOMPARE(counter()->text(), QString("0"));
        QVERIFY(ui->dialogs.messages.empty());
    }

    void counterTakesOnlyDigits() {
        counter()->setFocus();
        // Puts the cursor at the end with nothing selected, so an accepted digit is added to the
        // initial 1 and gives 12.
        counter()->end(false);
        QTest::keyClicks(counter(), "a-. ,+2");
        QCOMPARE(counter()->text(), QString("12"));
        QTest::keyClick(counter(), Qt::Key_Backspace);
        QCOMPARE(counter()->text(), QString("1"));
        QTest::keyClick(counter(), Qt::Key_Return);
        QCOMPARE(counter()->text(), QString("1"));
    }

    void nameIsCleanedWhenLeft() {
        openWith(numbered("IMG_%1.jpg", 1, 12));
        typeName("Mi foto 2010");
        QCOMPARE(preview(), QString("mifoto2010_12.jpg")); // the name the run will give
        // Leaving the box is what cleans it. Until then the box keeps its blanks, though the
        // preview already drops them.
        counter()->setFocus();
        // The capital stays in the box: the letter-case option shapes the name given to the files,
        // not the text typed.
        QCOMPARE(name()->text(), QString("Mifoto2010"));
        QCOMPARE(preview(), QString("mifoto2010_12.jpg"));
    }

    void renames_data() {
        QTest::addColumn<int>("files");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::newRow("12 from 1") << 12 << "1"
                                   << "viaje_01.jpg"
                                   << "viaje_12.jpg";
        QTest::newRow("9 from 1") << 9 << "1"
                                  << "viaje_1.jpg"
                                  << "viaje_9.jpg";
        // The last number is 8 + 5 - 1 = 12, so the first one is padded to 08.
        QTest::newRow("5 from 8") << 5 << "8"
                                  << "viaje_08.jpg"
                                  << "viaje_12.jpg";
        QTest::newRow("150 from 1") << 150 << "1"
                                    << "viaje_001.jpg"
                                    << "viaje_150.jpg";
        QTest::newRow("1 from 1000") << 1 << "1000"
                                     << "viaje_01000.jpg"
                                     << "viaje_01000.jpg";
    }
    void renames() {
        QFETCH(int, files);
        QFETCH(QString, count);
        QFETCH(QString, first);
        QFETCH(QString, last);
        openWith(numbered("IMG_%1.jpg", 1, files));
        typeCounter(count);
        typeName("viaje");
        ui->click("cmdRename");
        const QStringList after = filesIn(folder);
        // The same number of files as before means that none was overwritten.
        QCOMPARE(after.size(), files);
        // Equal padding makes alphabetical order the same as numerical order, so first and last
        // are the lowest and highest numbers.
        QCOMPARE(after.first(), first);
        QCOMPARE(after.last(), last);
        // The closing message keeps the plural even for one file, as in the last row.
        QCOMPARE(lastMessage().text, QStringLiteral("Se renombraron %1 archivos...").arg(files));
        QCOMPARE(lastMessage().title, QString("   Operación terminada"));
        // The tests expect style 64 when no file failed, 48 when some did and 16 when an input was
        // refused.
        QCOMPARE(lastMessage().style, 64);
        QCOMPARE(ui->lines(), after);
    }

    void firstFileUnderEachOption_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("expected");
        QTest::newRow("lower") << "opc_min"
                               << "viaje_01.jpg";
        QTest::newRow("proper") << "opc_pro"
                                << "Viaje_01.jpg";
        QTest::newRow("upper") << "opc_may"
                               << "VIAJE_01.JPG";
        QTest::newRow("separator off") << "CheckSep"
                                       << "viaje01.jpg";
        QTest::newRow("dash") << "opcN"
                              << "viaje-01.jpg";
    }
    void firstFileUnderEachOption() {
        QFETCH(QString, option);
        QFETCH(QString, expected);
        // The capital JPG belongs to the type jpg too, and its file comes first. The new extension
        // follows the letter-case option, not the old name.
        openWith(QStringList({"IMG_0001.JPG"}) + numbered("IMG_%1.jpg", 2, 11));
        typeName("viaje");
        clickOption(option.toLatin1().constData());
        ui->click("cmdRename");
        QVERIFY(filesIn(folder).contains(expected));
        QVERIFY(!filesIn(folder).contains("IMG_0001.JPG"));
    }

    void stateAfterARun() {
        openWith(numbered("IMG_%1.jpg", 1, 3));
        clickOption("opcN");
        typeName("viaje");
        ui->click("cmdRename");
        QCOMPARE(ui->items("cboExt"), QStringList());
        QCOMPARE(ui->control<QComboBox>("cbo_paths")->currentText(), QString());
        QCOMPARE(preview(), QString());
        QCOMPARE(name()->text(), QString());
        QCOMPARE(counter()->text(), QString("1"));
        QVERIFY(ui->control<QRadioButton>("opcN")->isChecked()); // options stay
        // Rows count from 0, so this is the third file. The table already holds the new names.
        QCOMPARE(ui->form->fileTable().name(2), QString("viaje-3.jpg"));
        QCOMPARE(ui->dialogs.messages.size(), size_t(1));

        ui->click("cmdRename"); // again at once
        // Name and type are both empty by now; the name is checked first, so its message is the
        // one shown.
        QCOMPARE(lastMessage().text, QString("Ingrese nuevo nombre."));
    }

    // The checks run in the order name, counter, type, and the first that fails gives the message
    // and takes the focus.
    void inputChecks_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("count");
        QTest::addColumn<bool>("chooseType");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("focus");
        QTest::newRow("no name") << ""
                                 << "1" << true << "Ingrese nuevo nombre."
                                 << "   Faltan datos.."
                                 << "txtNombre";
        QTest::newRow("only blanks") << "   "
                                     << "1" << true << "Ingrese nuevo nombre."
                                     << "   Faltan datos.."
                                     << "txtNombre";
        // Dots and slashes are all dropped, which leaves an empty name.
        QTest::newRow("nothing usable") << "../.."
                                        << "1" << true << "Ingrese nuevo nombre."
                                        << "   Faltan datos.."
                                        << "txtNombre";
        QTest::newRow("no counter") << "viaje"
                                    << "" << true << "Ingrese numero inicial del contador."
                                    << "   Faltan datos.."
                                    << "txtContador";
        QTest::newRow("pasted letters") << "viaje"
                                        << "abc" << true << "Ingrese numero inicial valido."
                                        << "   Valor erroneo.."
                                        << "txtContador";
        // The type is missing as well, which shows that the counter is checked before it.
        QTest::newRow("pasted negative") << "viaje"
                                         << "-5" << false << "Ingrese numero inicial valido."
                                         << "   Valor erroneo.."
                                         << "txtContador";
        QTest::newRow("no type") << "viaje"
                                 << "1" << false << "Seleccione un tipo de extensión."
                                 << "   Faltan datos.."
                                 << "cboExt";
    }
    void inputChecks() {
        QFETCH(QString, base);
        QFETCH(QString, count);
        QFETCH(bool, chooseType);
        QFETCH(QString, text);
        QFETCH(QString, title);
        QFETCH(QString, focus);
        makeFiles(folder, {"a.jpg", "b.jpg"});
        ui->browseTo(folder);
        if (chooseType)
            ui->pick("cboExt", "jpg");
        name()->setText(base);
        // setText gets past the key filter that counterTakesOnlyDigits tests, so the checks at the
        // click have to catch these values.
        counter()->setText(count); // as pasted
        // Setting the texts can already raise messages, as an empty counter does. Dropping them
        // ensures that the last message comes from the click.
        ui->dialogs.messages.clear();
        ui->click("cmdRename");
        QCOMPARE(lastMessage().text, text);
        QCOMPARE(lastMessage().title, title);
        QCOMPARE(lastMessage().style, 16);
        QCOMPARE(QApplication::focusWidget()->objectName(), focus);
        QCOMPARE(filesIn(folder), QStringList({"a.jpg", "b.jpg"}));
    }

    // Each file wants the name the other holds: in descending order foto_2 becomes foto_1 and
    // foto_1 becomes foto_2. The names look the same afterwards, so only the contents can show
    // that the swap took place.
    void swapOfNumberedFiles() {
        QFile::remove(folder + "/x");
        openWith({"foto_1.jpg", "foto_2.jpg"});
        QFile f(folder + "/foto_2.jpg");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("dos");
        f.close();
        ui->pick("cboOrden", "Alfabetico Descendente");
        typeName("foto");
        ui->click("cmdRename");
        QCOMPARE(filesIn(folder), QStringList({"foto_1.jpg", "foto_2.jpg"}));
        // Opens the same path again, which now leads to another file.
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray()); // foto_2.jpg is the old foto_1
        QFile one(folder + "/foto_1.jpg");
        QVERIFY(one.open(QIODevice::ReadOnly));
        QCOMPARE(one.readAll(), QByteArray("dos"));
        QCOMPARE(lastMessage().text, QString("Se renombraron 2 archivos..."));
    }

    void renumberingTwelveInReverse() {
        openWith(numbered("viaje_%1.jpg", 1, 12));
        // File number i is made i bytes long, so its size tells which file it was after the names
        // have changed.
        for (int i = 1; i <= 12; ++i)
            makeFile(folder, QStringLiteral("viaje_%1.jpg").arg(i, 4, 10, QLatin1Char('0')), i);
        // Choosing the type again reads the files as they are now, with their new sizes.
        ui->pick("cboExt", "jpg");
        ui->pick("cboOrden", "Alfabetico Descendente");
        typeName("viaje");
        ui->click("cmdRename");
        QCOMPARE(lastMessage().style, 64);
        // In descending order viaje_0012.jpg becomes viaje_01.jpg, so new number k holds 13 - k
        // bytes: 12 for the first, 1 for the last.
        for (int k = 1; k <= 12; ++k)
            QCOMPARE(
                QFileInfo(folder + QStringLiteral("/viaje_%1.jpg").arg(k, 2, 10, QLatin1Char('0')))
                    .size(),
                13 - k);
    }

    void nameHeldOutsideTheRun() {
        openWith(numbered("IMG_%1.jpg", 1, 12));
        // Made after the listing, so it is not part of the run and will not move away from the
        // name IMG_0003.jpg is due.
        makeFile(folder, "viaje_03.jpg");
        typeName("viaje");
        ui->click("cmdRename");
        QCOMPARE(lastMessage().style, 48);
        QCOMPARE(lastMessage().title, QString("   Operación terminada"));
        QCOMPARE(lastMessage().text,
                 QString("Se renombraron 11 archivos...\n"
                         "No se pudo renombrar 1 archivo:\n"
                         "IMG_0003.jpg → viaje_03.jpg: el nombre ya está ocupado"));
        QVERIFY(filesIn(folder).contains("IMG_0003.jpg"));
        // The files after the failed one keep their own numbers; the gap is not closed up.
        QVERIFY(filesIn(folder).contains("viaje_04.jpg"));
        // The row keeps the name the file really has.
        QCOMPARE(ui->form->fileTable().name(2), QString("IMG_0003.jpg"));
        QCOMPARE(ui->form->fileTable().name(3), QString("viaje_04.jpg"));
    }

    void manyFailuresAreCut() {
        openWith(numbered("IMG_%1.jpg", 1, 15));
        for (int i = 1; i <= 12; ++i)
            makeFile(folder, QStringLiteral("viaje_%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
        ui->pick("cboExt", "jpg"); // the held names are of the type too: 27 files
        typeCounter("1");
        typeName("x");
        ui->click("cmdRename");
        QCOMPARE(lastMessage().style, 64); // x_01..x_27 are all free
        // Now a run into names that are all held.
        ui->browseTo(folder);
        ui->pick("cboExt", "jpg");
        // Made after the type was chosen, so these 27 files are outside the run and each one holds
        // a name that the run wants.
        for (int i = 1; i <= 27; ++i)
            makeFile(folder, QStringLiteral("y_%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
        typeName("y");
        ui->click("cmdRename");
        const QStringList lines = lastMessage().text.split('\n');
        QCOMPARE(lines[0], QString("Se renombraron 0 archivos..."));
        QCOMPARE(lines[1], QString("No se pudieron renombrar 27 archivos:"));
        // Two heading lines, ten failures and the closing ellipsis make 13 lines; the other 17
        // failures are not listed.
        QCOMPARE(lines.size(), 2 + 10 + 1);
        QCOMPARE(lines.last(), QString("…"));
    }

    void forcedFailureMidwayLeavesNoTemporaryName() {
        openWith(numbered("viaje_%1.jpg", 1, 4));
        FailingOps ops;
        // Makes the rename of this one file fail with "permission denied", whatever the real
        // folder would allow.
        ops.failFor["viaje_0003.jpg"] = EACCES;
        ui->form->setFileOps(ops);
        ui->pick("cboOrden", "Alfabetico Descendente");
        typeName("viaje");
        typeCounter("1");
        ui->click("cmdRename");
        // 0004 -> 01 ... new names are all free here, so only 0003 fails.
        QCOMPARE(filesIn(folder),
                 QStringList({"viaje_0003.jpg", "viaje_1.jpg", "viaje_3.jpg", "viaje_4.jpg"}));
        QVERIFY(lastMessage().text.startsWith(
            "Se renombraron 3 archivos...\nNo se pudo renombrar 1 archivo:"));
        QVERIFY(lastMessage().text.contains("viaje_0003.jpg → viaje_2.jpg: permiso denegado"));
        // Hidden files are counted too, since a leftover temporary name could begin with a dot.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 4);
    }

    void sameNameCountsAndVanishedFileIsReported() {
        openWith({"viaje_1.jpg", "zz.jpg"});
        // Removed after the listing, so the run still has a row for it.
        QVERIFY(QFile::remove(folder + "/zz.jpg"));
        typeName("viaje");
        ui->click("cmdRename");
        // viaje_1.jpg already has the name it is due and counts as renamed, which makes the 1 in
        // the first line.
        QCOMPARE(lastMessage().text, QString("Se renombraron 1 archivos...\n"
                                             "No se pudo renombrar 1 archivo:\n"
                                             "zz.jpg → viaje_2.jpg: ya no existe"));
    }

    void typeWithNoFilesLeft() {
        makeFiles(folder, {"a.jpg"});
        ui->browseTo(folder);
        // The type is still offered because the folder was listed before the file went, but
        // choosing it finds no files. The run then ends normally with a count of 0.
        QVERIFY(QFile::remove(folder + "/a.jpg"));
        ui->pick("cboExt", "jpg");
        typeName("viaje");
        ui->click("cmdRename");
        QCOMPARE(lastMessage().text, QString("Se renombraron 0 archivos..."));
        QCOMPARE(lastMessage().style, 64);
    }

    void nameNeverBecomesAPath() {
        openWith({"a.jpg"});
        name()->setFocus();
        // With the focus still in the box, the cleaning done on leaving it has not happened, so
        // the run has to clean the name itself: only "etcx" is left.
        name()->setText("../../etc x");
        ui->control<QPushButton>("cmdRename")->click(); // from the keyboard: focus stays
        // The click only starts the work; the folder may be read once it has ended.
        ui->settle();
        QCOMPARE(filesIn(folder), QStringList({"etcx_1.jpg"}));
        // No file may have landed in the work directory itself either.
        QCOMPARE(filesIn(work->path()), QStringList());
    }
};

// Supplies main with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(TestForm1Rename)
#include "test_form1_rename.moc"
