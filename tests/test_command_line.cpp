// The real program on the command line: no display, a temporary folder of
// files, a temporary state folder for the journals.
#include "fixture.h"
#include "journal/journaled_run.h"
#include "journal/run_journal.h"
#include "platform/file_system.h"

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What one launch of the program left behind. The code stays -1 unless the process ended by
// itself, so a crash or a killed hang can never pass for one of the statuses 0 to 4 the tests
// compare with.
struct Result {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// The separator with its blanks, so a dry run's line is exactly old name + kArrow + new name. It
// is kept as bytes because the output is compared as bytes, with no decoding in between.
const QByteArray kArrow = " \xe2\x86\x92 ";

// The file's first byte tells which of the fixture's files it is.
QByteArray contentOf(const QByteArray &path) {
    // Gives an empty array for whatever has no first byte to read: an empty file, a file that
    // cannot be opened, and a folder, which opens for reading but refuses read(). That is why a
    // folder appears in a snapshot as "viaje_2.jpg=" with nothing after the sign.
    char first = 0;
    const int fd = ::open(path.constData(), O_RDONLY);
    const bool read = fd >= 0 && ::read(fd, &first, 1) == 1;
    if (fd >= 0)
        ::close(fd);
    return read ? QByteArray(1, first) : QByteArray();
}

// Every entry of a folder as "name=first byte", sorted; names as bytes.
QList<QByteArray> snapshot(const QString &folder) {
    // Goes through opendir and readdir so that names that are not valid UTF-8 come back unchanged.
    // It looks one level deep, and a folder that cannot be opened gives an empty list.
    QList<QByteArray> entries;
    const QByteArray base = QFile::encodeName(folder);
    if (DIR *dir = ::opendir(base.constData())) {
        while (const dirent *e = ::readdir(dir)) {
            const QByteArray name(e->d_name);
            // Just the two entries for the folder itself and its parent are dropped. Other names
            // that begin with a dot stay in, so a hidden file left in the folder makes a
            // comparison fail.
            if (name != "." && name != "..")
                entries << name + "=" + contentOf(base + "/" + name);
        }
        ::closedir(dir);
    }
    // readdir promises no order. Without the sort, two snapshots of an unchanged folder could
    // differ.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Every file under a folder with its size: a journal that got a record
// more is a change.
QStringList filesUnder(const QString &folder) {
    // Subfolders are entries too, so a folder created or removed under the state folder changes
    // the list as a file would. A folder that does not exist gives an empty list.
    QStringList files;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        files << it.filePath() + "=" + QString::number(it.fileInfo().size());
    }
    files.sort();
    return files;
}

// Undoes what a test did to the system when it ends, however it ends.
struct Undone {
    // Set this once there is something to take back; left empty, the destructor does nothing. The
    // checks and skips of Qt Test leave a test function in the middle, so a mount or a changed
    // owner has to be reverted from a destructor and not from the last lines of the test.
    std::function<void()> undo;
    ~Undone() {
        if (undo)
            undo();
    }
};

// The `«tovimar --forget '…'»` a message suggests: its path.
QString suggestedForget(const QByteArray &said) {
    // The path is what stands between the two single quotes. When nothing matches, the result is
    // an empty string, which the callers catch by checking for it or by comparing it with the
    // journal's real path.
    static const QRegularExpression command("«tovimar --forget '([^']*)'»");
    return command.match(QString::fromUtf8(said)).captured(1);
}

// Takes its list by value, so a test can write the expected entries in any order. It sorts by
// bytes just as snapshot() does, capitals before small letters, which is what makes the two lists
// comparable.
QList<QByteArray> sorted(QList<QByteArray> list) {
    std::sort(list.begin(), list.end());
    return list;
}

// Names as bytes: QFile cannot make a name that is not valid UTF-8.
void makeContentFile(const QString &folder, const QByteArray &name, char content, int size) {
    // Fills the file with one repeated letter, the letter contentOf() later reads to tell which
    // file it is whatever its name has become. A check that fails here ends this helper but not
    // the test that called it, though that test is still marked as failed.
    const QByteArray path = QFile::encodeName(folder) + "/" + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY2(fd >= 0, path.constData());
    const QByteArray bytes(size, content);
    QCOMPARE(::write(fd, bytes.constData(), size_t(size)), ssize_t(size));
    ::close(fd);
}

} // namespace

// Each test gets a new folder of photos and an empty journal folder, starts the program as a child
// process, and then looks at its status, its two outputs, the names on disk and the journals. Many
// tests also write journals themselves through RunJournal, to set up runs cut short, undone
// halfway or damaged. This works because the child and this process are pointed at the same state
// folder, which lives as long as the class, while the photos' folder is replaced for each test.
class TestCommandLine : public QObject {
    Q_OBJECT
    QTemporaryDir m_state;
    // Held by pointer so that init() can replace it for each test and cleanup() can delete it at a
    // set moment, after the names it could not remove itself are gone.
    std::unique_ptr<QTemporaryDir> m_work;
    QString m_fotos; // a.JPG (300 bytes), b.jpg (100), c.jpg (200), d.png

    // The folder the program uses inside XDG_STATE_HOME. initTestCase() checks that JournalStore
    // gives the same path, since the tests write their own journals here for the program to find.
    QString journalFolder() const { return m_state.path() + "/tovimar"; }
    // Lists files and not folders, so the "olvidados" subfolder does not count as a journal. It
    // gives an empty list while the state folder does not exist yet, as after a dry run.
    QStringList journals() const {
        return QDir(journalFolder()).entryList(QDir::Files | QDir::Hidden);
    }

    // The program as a script runs it: no display of any kind.
    static QProcessEnvironment environment(const QString &stateHome) {
        // Starts from the caller's environment and takes out what could give Qt a screen.
        // QT_QPA_PLATFORM has to go as well: if the caller had set it to offscreen, the window
        // would open with no display and windowWithoutADisplay() would test nothing.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        env.insert("XDG_STATE_HOME", stateHome);
        return env;
    }

    Result runProgram(const QString &program, const QStringList &args,
                      const QStringList &extraEnvironment = {}) const {
        // Extra settings go in after environment() has removed the display variables, so a row can
        // put one back. Each is cut at its first "=" and the rest is kept whole: "DISPLAY=:97"
        // gives the name DISPLAY and the value ":97".
        QProcess p;
        QProcessEnvironment env = environment(m_state.path());
        for (const QString &setting : extraEnvironment)
            env.insert(setting.section('=', 0, 0), setting.section('=', 1));
        p.setProcessEnvironment(env);
        // Relative paths are resolved from here, which is how the bare argument "Fotos" in
        // windowWithoutADisplay() names the photos' folder.
        p.setWorkingDirectory(m_work->path());
        p.start(program, args);
        // A program that hangs, for example on a window nobody can close, is killed after two
        // minutes. The second wait lets the process really end before its outputs are read and the
        // QProcess is destroyed.
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
        }
        Result r;
        // exitCode() means something just after a normal exit; after a crash or the kill above, -1
        // is kept instead.
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }
    // A plan of one file of folder, with its inode.
    static RenamePlan planOf(const QString &folder, const QByteArray &from,
                             const QByteArray &to = "renombrado.jpg") {
        // The smallest plan a journal can be made from. Tests pass it to RunJournal::create to
        // leave the journal of a run that has begun, without moving the file; those that need a
        // run cut halfway then rename the file by hand.
        RenamePlan plan;
        plan.folder = folder;
        const platform::FolderHandle dir(folder);
        plan.folderId = dir.id();
        // The marks are read from the file as it is now, so the file must exist before this is
        // called and must not have been moved yet. If it is not found, its inode and birth time go
        // in as 0.
        const auto facts = platform::fileFacts(dir.fd(), from.constData());
        plan.add(from, to, facts ? facts->inode : 0, facts ? facts->birth : 0);
        return plan;
    }
    // The parent of the photos' folder. Tests make further folders beside "Fotos" here, and they
    // go away with m_work. No test runs a renaming on this folder itself, so it can stand for a
    // folder without journals.
    QString m_dir() const { return m_work->path(); }

    // TOVIMAR_BINARY is the program's path, given by the build as a string literal.
    Result run(const QStringList &args, const QStringList &extraEnvironment = {}) const {
        return runProgram(QStringLiteral(TOVIMAR_BINARY), args, extraEnvironment);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_state.isValid());
        // The child gets this variable from environment() anyway; setting it here is for the
        // test's own process, where JournalStore::defaultFolder() is called directly.
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_state.path()));
        QCOMPARE(JournalStore::defaultFolder(), journalFolder());
    }

    // The sizes are chosen so that order by size (b, c, a) differs from order by name (a, b, c),
    // and one extension is in capitals so that matching a type by its exact letters would lose a
    // file. d.png is there to stay untouched when the type is jpg.
    void init() {
        m_work = std::make_unique<QTemporaryDir>();
        m_fotos = m_work->path() + "/Fotos";
        QVERIFY(QDir().mkpath(m_fotos));
        makeContentFile(m_fotos, "a.JPG", 'a', 300);
        makeContentFile(m_fotos, "b.jpg", 'b', 100);
        makeContentFile(m_fotos, "c.jpg", 'c', 200);
        makeContentFile(m_fotos, "d.png", 'd', 50);
        // The state folder outlives the test, so a journal left by the previous one would block or
        // add to this one. Removing the whole folder also takes "olvidados" with it, and the
        // program has to create it again.
        QDir(journalFolder()).removeRecursively();
    }

    // The order matters: the photos' folder is emptied first, and then m_work can delete what is
    // left. The other way round, a file such as the "f\xff.jpg" of namesAsBytes() would stay on
    // the disk along with its folders.
    void cleanup() {
        removeNative(m_fotos); // names QTemporaryDir cannot remove
        m_work.reset();
    }

    void helpAndVersion_data() {
        // Each text is a piece the output must contain, not the whole output, so the help may grow
        // without a change here.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArrayList>("shown");
        QTest::newRow("help") << QStringList{"--help"}
                              << QByteArrayList{"Uso:",
                                                "--rename CARPETA",
                                                "--type EXT",
                                                "--name NOMBRE",
                                                "--start N",
                                                "--order",
                                                "--descending",
                                                "--separator",
                                                "--case",
                                                "--dry-run",
                                                "--undo",
                                                "Estado de salida",
                                                "--forget CARPETA | REGISTRO",
                                                "  4  no se hizo nada: la carpeta de registros"};
        // The folder does not exist, and the type and the name are missing. Any of these alone
        // would give status 2, yet with --help present the program has to answer with the help and
        // status 0.
        QTest::newRow("help wins over the rest")
            << QStringList{"--rename", "/nowhere", "--help"} << QByteArrayList{"Uso:"};
        QTest::newRow("version, as the window's title says it")
            << QStringList{"--version"} << QByteArrayList{"Tovimar 3.0\n"};
    }
    void helpAndVersion() {
        QFETCH(QStringList, args);
        QFETCH(QByteArrayList, shown);
        const Result r = run(args);
        QCOMPARE(r.code, 0);
        QCOMPARE(r.err, QByteArray());
        for (const QByteArray &text : shown)
            QVERIFY2(r.out.contains(text), text.constData());
    }

    // Each option, first as a dry run (the plan on stdout, nothing touched,
    // no journal), then for real (the same names on disk).
    void options_data() {
        // Each row's arguments are added to a command that already has the folder, the type jpg
        // and the name viaje. The plan is written as "old=new", in the order the numbers are given
        // out.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArrayList>("plan"); // the dry run's lines, in order
        QTest::addColumn<QByteArray>("note");     // on stderr

        // With no note given, stderr must be exactly empty, so an unexpected warning fails the row
        // even when the names are right.
        const auto row = [](const char *tag, const QStringList &args, const QByteArrayList &plan,
                            const QByteArray &note = {}) {
            QTest::newRow(tag) << args << plan << note;
        };
        // The whole message is built, since stderr is compared for equality. It is expected when
        // characters inside the name were dropped. Blanks around the name, or a change of case,
        // give no note, as the rows below show.
        const auto cleaned = [](const char *name) {
            return QStringLiteral("tovimar: el nombre base queda en «%1»: solo se conservan las "
                                  "letras de la «a» a la «z» y la «ñ», las cifras, «-» y «_», "
                                  "y los campos de fecha {fecha}, {hora}, {año}, {mes} y {día}.\n")
                .arg(QString::fromUtf8(name))
                .toUtf8();
        };
        row("defaults", {}, {"a.JPG=viaje_1.jpg", "b.jpg=viaje_2.jpg", "c.jpg=viaje_3.jpg"});
        row("type in capitals", {"--type", "JPG"},
            {"a.JPG=viaje_1.jpg", "b.jpg=viaje_2.jpg", "c.jpg=viaje_3.jpg"});
        row("type with its dot", {"--type", ".jpg"},
            {"a.JPG=viaje_1.jpg", "b.jpg=viaje_2.jpg", "c.jpg=viaje_3.jpg"});
        // The types share one run of numbers ordered by name and not by type: the three photos
        // take 1 to 3 and d.png takes 4, keeping png as its extension.
        row("several types in one sequence, each keeping its extension", {"--type", "png,JPG"},
            {"a.JPG=viaje_1.jpg", "b.jpg=viaje_2.jpg", "c.jpg=viaje_3.jpg", "d.png=viaje_4.png"});
        row("every photo and video type", {"--type", "fotos", "--case", "upper"},
            {"a.JPG=VIAJE_1.JPG", "b.jpg=VIAJE_2.JPG", "c.jpg=VIAJE_3.JPG", "d.png=VIAJE_4.PNG"});
        row("a list of one, blanks around its types", {"--type", "jpg, .jpg "},
            {"a.JPG=viaje_1.jpg", "b.jpg=viaje_2.jpg", "c.jpg=viaje_3.jpg"});
        row("order name descending", {"--descending"},
            {"c.jpg=viaje_1.jpg", "b.jpg=viaje_2.jpg", "a.JPG=viaje_3.jpg"});
        // By size the files are b (100 bytes), c (200) and a (300), so b.jpg gets number 1
        // although a.JPG comes first by name.
        row("order size", {"--order", "size"},
            {"b.jpg=viaje_1.jpg", "c.jpg=viaje_2.jpg", "a.JPG=viaje_3.jpg"});
        row("order size descending", {"--order=size", "--descending"},
            {"a.JPG=viaje_1.jpg", "c.jpg=viaje_2.jpg", "b.jpg=viaje_3.jpg"});
        row("separator -", {"--separator", "-"},
            {"a.JPG=viaje-1.jpg", "b.jpg=viaje-2.jpg", "c.jpg=viaje-3.jpg"});
        row("separator none", {"--separator", "none"},
            {"a.JPG=viaje1.jpg", "b.jpg=viaje2.jpg", "c.jpg=viaje3.jpg"});
        row("case upper", {"--case", "upper"},
            {"a.JPG=VIAJE_1.JPG", "b.jpg=VIAJE_2.JPG", "c.jpg=VIAJE_3.JPG"});
        row("case proper, extension as the type list shows it",
            {"--case", "proper", "--type", "JPG"},
            {"a.JPG=Viaje_1.jpg", "b.jpg=Viaje_2.jpg", "c.jpg=Viaje_3.jpg"});
        row("case lower of a name in capitals", {"--name", "VIAJE"},
            {"a.JPG=viaje_1.jpg", "b.jpg=viaje_2.jpg", "c.jpg=viaje_3.jpg"});
        // The slash, the dots, the blanks and the exclamation marks are dropped and the letters
        // close up: "  vi/a..je ¡! " becomes "viaje".
        row("name cleaned like the window's", {"--name", "  vi/a..je ¡! "},
            {"a.JPG=viaje_1.jpg", "b.jpg=viaje_2.jpg", "c.jpg=viaje_3.jpg"}, cleaned("viaje"));
        row("blanks around the name go unsaid", {"--name", "  viaje "},
            {"a.JPG=viaje_1.jpg", "b.jpg=viaje_2.jpg", "c.jpg=viaje_3.jpg"});
        row("name with ñ", {"--name", "Año nuevo", "--case", "proper"},
            {"a.JPG=Añonuevo_1.jpg", "b.jpg=Añonuevo_2.jpg", "c.jpg=Añonuevo_3.jpg"},
            cleaned("Añonuevo"));
        row("start 0", {"--start", "0"},
            {"a.JPG=viaje_0.jpg", "b.jpg=viaje_1.jpg", "c.jpg=viaje_2.jpg"});
        // Three files from 8 are numbered 8, 9 and 10. The last has two digits, so the first two
        // are padded to 08 and 09 and the names still sort in numeric order.
        row("start 8: the last number decides the width", {"--start", "8"},
            {"a.JPG=viaje_08.jpg", "b.jpg=viaje_09.jpg", "c.jpg=viaje_10.jpg"});
        // From 998 the numbers are 998, 999 and 1000. Because the last one passes 999 the width
        // jumps to five and not to four, which gives 00998, 00999 and 01000.
        row("start 998: five digits past 999", {"--start=998"},
            {"a.JPG=viaje_00998.jpg", "b.jpg=viaje_00999.jpg", "c.jpg=viaje_01000.jpg"});
        // The limit applies to the first number and not to the last: three files starting at the
        // limit go two past it and are still numbered. badInput() checks that a start one higher
        // is refused.
        row("largest start", {"--start", "1000000000000000"},
            {"a.JPG=viaje_1000000000000000.jpg", "b.jpg=viaje_1000000000000001.jpg",
             "c.jpg=viaje_1000000000000002.jpg"});
        // The start is read as a number, so 007 is 7, and its zeros do not set the width: 7, 8 and
        // 9 have one digit each.
        row("leading zeros of the start", {"--start", "007"},
            {"a.JPG=viaje_7.jpg", "b.jpg=viaje_8.jpg", "c.jpg=viaje_9.jpg"});
    }
    void options() {
        QFETCH(QStringList, args);
        QFETCH(QByteArrayList, plan);
        QFETCH(QByteArray, note);
        // A row that gives --type or --name again has that option twice on the command line. The
        // tests count on the last one being used, so a row need not repeat the rest of the
        // command.
        QStringList full{"--rename", m_fotos, "--type", "jpg", "--name", "viaje"};
        full += args; // later values win
        const QList<QByteArray> before = snapshot(m_fotos);

        const Result dry = run(full + QStringList{"--dry-run"});
        QCOMPARE(dry.code, 0);
        QCOMPARE(dry.err, note);
        QByteArray expected;
        // Turns the row's "old=new" pairs into the lines the program prints. It relies on no file
        // name in the rows having an "=" of its own.
        for (const QByteArray &pair : plan)
            expected += QByteArray(pair).replace("=", kArrow) + "\n";
        QCOMPARE(dry.out, expected);
        // A dry run must leave the names as they were and must not leave even a journal. The same
        // folder is then used for the real run, which therefore starts from the same files.
        QCOMPARE(snapshot(m_fotos), before);
        QVERIFY(journals().isEmpty());

        const Result real = run(full);
        QCOMPARE(real.code, 0);
        QCOMPARE(real.err, note);
        QVERIFY2(real.out.startsWith(
                     QStringLiteral("Se renombraron %1 archivos...\n").arg(plan.size()).toUtf8()),
                 real.out.constData());
        // Works out the expected folder from the old snapshot. For the pair "a.JPG=viaje_1.jpg"
        // and the entry "a.JPG=a", the new name is taken from after the "=" of the pair and "=a"
        // from the entry, giving "viaje_1.jpg=a". So the check is that each content got its own
        // new name, not merely that the names exist.
        QList<QByteArray> after = before;
        for (const QByteArray &pair : plan) {
            const QByteArray from = pair.left(pair.indexOf('='));
            for (QByteArray &entry : after)
                if (entry.startsWith(from + "="))
                    entry = pair.mid(from.size() + 1) + entry.mid(from.size());
        }
        QCOMPARE(snapshot(m_fotos), sorted(after));
    }

    // Creation dates are kept to the second: files a second apart.
    void dateOrder() {
        // The files are made in the order c, a, b, which is neither the order of their names nor
        // its reverse, so a program that sorted by name in either direction would fail. A wait of
        // 1.1 seconds puts each file in a later second than the one before.
        QTemporaryDir dated;
        for (const char *name : {"c.jpg", "a.jpg", "b.jpg"}) {
            if (name[0] != 'c')
                QTest::qSleep(1100);
            makeContentFile(dated.path(), name, name[0], 10);
        }
        const QStringList base{"--rename", dated.path(), "--type", "jpg",      "--name",
                               "v",        "--order",    "date",   "--dry-run"};
        Result r = run(base);
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, "c.jpg" + kArrow + "v_1.jpg\na.jpg" + kArrow + "v_2.jpg\nb.jpg" + kArrow +
                            "v_3.jpg\n");
        // The same command with one more option. Nothing was renamed by the first, as it was a dry
        // run, so the same three files are there to be listed the other way round.
        r = run(base + QStringList{"--descending"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, "b.jpg" + kArrow + "v_1.jpg\na.jpg" + kArrow + "v_2.jpg\nc.jpg" + kArrow +
                            "v_3.jpg\n");
    }

    // A new name held by something that is not renamed stays with it: that
    // file keeps its name, the others go on, the status says so.
    void nameHeldOutsideTheRun() {
        // The name is held by a folder because a file called viaje_2.jpg would be of the type
        // being renamed and so part of the run. The file inside it shows afterwards that the
        // folder was left with its content.
        QVERIFY(QDir().mkpath(m_fotos + "/viaje_2.jpg"));
        makeContentFile(m_fotos + "/viaje_2.jpg", "dentro", 'x', 1);
        const QStringList args{"--rename", m_fotos, "--type", "jpg", "--name", "viaje"};

        // The dry run still lists the whole plan on stdout, b.jpg included, and says on stderr
        // which file will not get its name. Its status is already 1, so a script can tell before
        // anything is renamed.
        const Result dry = run(args + QStringList{"--dry-run"});
        QCOMPARE(dry.code, 1);
        QCOMPARE(dry.out, "a.JPG" + kArrow + "viaje_1.jpg\nb.jpg" + kArrow + "viaje_2.jpg\nc.jpg" +
                              kArrow + "viaje_3.jpg\n");
        QVERIFY2(dry.err.contains("1 archivo no se renombrará: el nombre ya existe"),
                 dry.err.constData());
        QVERIFY2(dry.err.contains("b.jpg: No se renombrará"), dry.err.constData());

        const Result r = run(args);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.out.startsWith("Se renombraron 2 archivos...\nNo se pudo renombrar 1 "
                                  "archivo:\nb.jpg \xe2\x86\x92 viaje_2.jpg: el nombre ya está "
                                  "ocupado\n"),
                 r.out.constData());
        // The numbers are not closed up: b.jpg keeps its name, c.jpg still becomes viaje_3.jpg as
        // planned, and viaje_2.jpg is the folder, with no content after its "=".
        QCOMPARE(snapshot(m_fotos),
                 sorted({"b.jpg=b", "d.png=d", "viaje_1.jpg=a", "viaje_2.jpg=", "viaje_3.jpg=c"}));
        QCOMPARE(snapshot(m_fotos + "/viaje_2.jpg"), QList<QByteArray>{"dentro=x"});
    }

    // Names go out and types come in as bytes, whatever their encoding.
    void namesAsBytes() {
        // The usual photos are removed so that just these names count. x and z end in the same
        // byte with JP in different case and belong to one type. y ends in another byte that is
        // not valid UTF-8 either; if extensions were turned into text, both bytes would become the
        // same replacement character and y would be taken with them.
        removeNative(m_fotos);
        makeContentFile(m_fotos, "f\xff.jpg", 'f', 1);
        makeContentFile(m_fotos, "g.jpg", 'g', 1);
        makeContentFile(m_fotos, "x.jp\xff", 'x', 1);
        makeContentFile(m_fotos, "y.jp\xfe", 'y', 1);
        makeContentFile(m_fotos, "z.JP\xff", 'z', 1);

        const Result dry =
            run({"--rename", m_fotos, "--type", "jpg", "--name", "viaje", "--dry-run"});
        QCOMPARE(dry.code, 0);
        QCOMPARE(dry.out, "f\xff.jpg" + kArrow + "viaje_1.jpg\ng.jpg" + kArrow + "viaje_2.jpg\n");

        // An argument that is not UTF-8 cannot travel through QProcess: a shell
        // makes the byte.
        const Result r =
            runProgram("/bin/sh", {"-c",
                                   "exec \"$0\" --rename \"$1\" --type \"$(printf 'JP\\377')\" "
                                   "--name viaje",
                                   QStringLiteral(TOVIMAR_BINARY), m_fotos});
        // The shell replaces itself with the program through exec, so this is the program's own
        // status. The program and the folder travel as $0 and $1 and are quoted there, so no
        // character in the paths is read by the shell.
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.startsWith("Se renombraron 2 archivos..."), r.out.constData());
        // Typed as JP and the byte, the type takes in both x and z, and the new names have the
        // letters in lower case with the byte unchanged. y, f and g are of other types and stay.
        QCOMPARE(snapshot(m_fotos), sorted({"f\xff.jpg=f", "g.jpg=g", "viaje_1.jp\xff=x",
                                            "viaje_2.jp\xff=z", "y.jp\xfe=y"}));
    }

    // Bad input: status 2, a reason on stderr, nothing renamed, no journal.
    void badInput_data() {
        // Placeholders are needed because Qt Test builds the rows before init() runs for them. The
        // folder each row will use does not exist yet at this point, so badInput() puts in the
        // paths.
        QTest::addColumn<QStringList>("args"); // %D: the folder; %F: a file in it
        QTest::addColumn<QByteArray>("reason");
        // A command that is right as it stands. with() adds one mistake to it, so the refusal can
        // be put down to that mistake; where an option is given twice, the bad value comes last
        // and is the one used.
        const QStringList ok{"--rename", "%D", "--type", "jpg", "--name", "viaje"};
        const auto with = [&](const QStringList &more) { return ok + more; };
        QTest::newRow("unknown option")
            << with({"--colour", "red"}) << QByteArray("opción desconocida: «--colour»");
        QTest::newRow("a single-dash option") << with({"-n"}) << QByteArray("argumento inesperado");
        QTest::newRow("an argument too many") << with({"otra"}) << QByteArray("«otra»");
        QTest::newRow("missing value at the end")
            << QStringList{"--rename", "%D", "--name", "viaje", "--type"}
            << QByteArray("falta el valor de «--type»");
        // An option's name is not taken as the value of the one before it: --type is reported as
        // lacking a value, where it could have been given "--name" as its type.
        QTest::newRow("missing value before an option")
            << QStringList{"--rename", "%D", "--type", "--name", "viaje"}
            << QByteArray("falta el valor de «--type»");
        QTest::newRow("missing folder")
            << QStringList{"--rename", "--type", "jpg", "--name", "viaje"}
            << QByteArray("falta el valor de «--rename»");
        QTest::newRow("no --rename")
            << QStringList{"--type", "jpg", "--name", "viaje"} << QByteArray("«--rename»");
        QTest::newRow("missing --type")
            << QStringList{"--rename", "%D", "--name", "viaje"} << QByteArray("falta «--type»");
        QTest::newRow("missing --name")
            << QStringList{"--rename", "%D", "--type", "jpg"} << QByteArray("falta «--name»");
        QTest::newRow("name empty after cleaning")
            << with({"--name", " ¡¿?! ./ "}) << QByteArray("ningún carácter válido");
        QTest::newRow("empty type") << with({"--type="}) << QByteArray("tipo no válido");
        QTest::newRow("every type") << with({"--type", "*"}) << QByteArray("tipo no válido");
        QTest::newRow("two extensions")
            << with({"--type", "tar.gz"}) << QByteArray("tipo no válido");
        QTest::newRow("an empty type in a list")
            << with({"--type", "jpg,,png"}) << QByteArray("tipo no válido: «»");
        // The good type in the list does not save it: the whole command is refused, and the
        // message names the one bad type and not the full list.
        QTest::newRow("a bad type in a list")
            << with({"--type", "jpg,tar.gz"}) << QByteArray("tipo no válido: «tar.gz»");
        // Signs, decimals with a point or a comma, exponents and an empty value are all refused,
        // as is a number one above the limit of 1000000000000000. The long row of nines does not
        // fit in 64 bits, so it also covers a conversion that overflows. They are given as
        // --start=value so that "-1" and the empty text arrive as values.
        for (const char *start :
             {"abc", "-1", "1.5", "1,5", "1e3", "1000000000000001", "99999999999999999999999", ""})
            QTest::newRow(qPrintable(QStringLiteral("start «%1»").arg(start)))
                << with({QStringLiteral("--start=%1").arg(start)})
                << QByteArray("el primer número debe ser un número entero de 0 a "
                              "1000000000000000");
        QTest::newRow("unknown order")
            << with({"--order", "fecha"}) << QByteArray("orden desconocido: «fecha»");
        QTest::newRow("unknown separator")
            << with({"--separator", "."}) << QByteArray("separador desconocido: «.»");
        QTest::newRow("unknown case")
            << with({"--case", "Upper"}) << QByteArray("letras desconocidas: «Upper»");
        QTest::newRow("a flag with a value")
            << with({"--dry-run=no"}) << QByteArray("«--dry-run» no lleva valor");
        QTest::newRow("undo with a rename") << with({"--undo"}) << QByteArray("«--undo»");
        QTest::newRow("recover with neither way")
            << QStringList{"--recover", "%D"} << QByteArray("«--finish»");
        QTest::newRow("recover both ways")
            << QStringList{"--recover", "%D", "--finish", "--rollback"}
            << QByteArray("uno de los dos");
        QTest::newRow("recover without a folder")
            << QStringList{"--recover", "--finish"} << QByteArray("falta el valor de «--recover»");
        QTest::newRow("finish alone")
            << QStringList{"--finish"} << QByteArray("«--finish» solo vale con «--recover»");
        QTest::newRow("recover with a rename")
            << with({"--recover", "%D", "--finish"}) << QByteArray("«--recover»");
        QTest::newRow("runs with more")
            << QStringList{"--runs", "--dry-run"} << QByteArray("«--runs» no se combina");
        QTest::newRow("forget without a folder")
            << QStringList{"--forget"} << QByteArray("falta el valor de «--forget»");
        QTest::newRow("forget with an undo")
            << QStringList{"--forget", "%D", "--undo"} << QByteArray("«--undo»");
        QTest::newRow("folder that does not exist")
            << QStringList{"--rename", "%D/nada", "--type", "jpg", "--name", "viaje"}
            << QByteArray("no se puede leer la carpeta «%D/nada»: no existe");
        QTest::newRow("folder that is a file")
            << QStringList{"--rename", "%F", "--type", "jpg", "--name", "viaje"}
            << QByteArray("no es una carpeta");
        QTest::newRow("folder that cannot be read")
            << QStringList{"--rename", "%D/cerrada", "--type", "jpg", "--name", "viaje"}
            << QByteArray("permiso denegado");
    }
    void badInput() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, reason);
        // This row needs a folder without permissions, which is made here because the path is
        // known only now. Permission bits do not stop root, so for root the row is skipped.
        if (QByteArray(QTest::currentDataTag()) == "folder that cannot be read") {
            if (::geteuid() == 0)
                QSKIP("root reads any folder");
            QVERIFY(QDir().mkpath(m_fotos + "/cerrada"));
            QVERIFY(::chmod(QFile::encodeName(m_fotos + "/cerrada").constData(), 0) == 0);
        }
        // The placeholders are replaced in the expected reason too, since the message names the
        // folder it could not read.
        for (QString &a : args)
            a.replace("%D", m_fotos).replace("%F", m_fotos + "/b.jpg");
        reason.replace("%D", m_fotos.toUtf8());
        // Taken while "cerrada" is closed and compared after it is open again. It reads the same
        // both times: opening it fails at first and reading it fails later, and either way the
        // entry is "cerrada=".
        const QList<QByteArray> before = snapshot(m_fotos);
        // The permissions are given back right after the program ends and before any check, since
        // a failed check would leave the test with a folder cleanup() may not be able to remove.
        // In the other rows there is no such folder and the call has no effect.
        const Result r = run(args);
        ::chmod(QFile::encodeName(m_fotos + "/cerrada").constData(), 0700);
        QCOMPARE(r.code, 2);
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(r.err.startsWith("tovimar: ") && r.err.contains(reason), r.err.constData());
        QCOMPARE(snapshot(m_fotos), before);
        QVERIFY(journals().isEmpty());
    }

    // The window without a display: what to do instead, never Qt's abort.
    void windowWithoutADisplay_data() {
        // Two different failures lie behind these rows: with no display named there is nothing to
        // try, while in the last row one is named and connecting to it fails. Both must end in the
        // same message.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("environment");
        QTest::newRow("no display named") << QStringList() << QStringList();
        QTest::newRow("with a folder") << QStringList{"Fotos"} << QStringList();
        QTest::newRow("a display that is not there") << QStringList() << QStringList{"DISPLAY=:97"};
    }
    void windowWithoutADisplay() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, environment);
        const Result r = run(args, environment);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.startsWith("tovimar: la ventana necesita una pantalla gráfica"),
                 r.err.constData());
        QVERIFY(r.err.contains("tovimar --rename") && r.err.contains("tovimar --help"));
        // "Reinstalling" is a word of the message Qt prints before it aborts when no platform
        // plugin can start. Finding it would mean that Qt had spoken before the program could.
        QVERIFY2(!r.err.contains("Reinstalling"), r.err.constData());
    }

    // A type with no file in the folder: said, with the types there are.
    void typeWithNoFiles_data() {
        // "jgp" is a slip for jpg, the case this message helps with. RAW is given in capitals and
        // said back in lower case, as the program compares it.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("one") << "jgp" << QByteArray("no hay ningún archivo del tipo «jgp»");
        QTest::newRow("several") << "jgp,RAW"
                                 << QByteArray("no hay ningún archivo de los tipos «jgp, raw»");
    }
    void typeWithNoFiles() {
        QFETCH(QString, type);
        QFETCH(QByteArray, said);
        const Result r = run({"--rename", m_fotos, "--type", type, "--name", "viaje"});
        QCOMPARE(r.code, 1);
        QCOMPARE(r.out, QByteArray());
        // The types offered are those found in the folder, each once: a.JPG, b.jpg and c.jpg all
        // count as jpg, and d.png adds png.
        QVERIFY2(r.err.contains(said) && r.err.contains("jpg, png"), r.err.constData());
        QCOMPARE(snapshot(m_fotos), sorted({"a.JPG=a", "b.jpg=b", "c.jpg=c", "d.png=d"}));
        QVERIFY(journals().isEmpty());
    }

    // A run leaves the journal the window's Ctrl+Z goes by.
    void aRunCanBeUndone() {
        // The undo is made in this process through undoLastRun(), on the journal the program
        // wrote. undoOption() goes the same way through the program itself.
        const QList<QByteArray> before = snapshot(m_fotos);
        const Result r = run({"--rename", m_fotos, "--type", "jpg", "--name", "viaje"});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains("«tovimar --undo» o Ctrl+Z en la ventana lo deshacen."));
        const JournalStore store(JournalStore::defaultFolder());
        QVERIFY(!store.lastFinished().isEmpty());
        QVERIFY(store.unfinished().isEmpty());

        const UndoResult undo = undoLastRun(store);
        QVERIFY(undo.found);
        QCOMPARE(undo.folder, m_fotos);
        QCOMPARE(undo.report.run.renamed(), 3);
        QCOMPARE(snapshot(m_fotos), before);
        // An undone run is no longer there to undo, so a second undo cannot move the files again.
        QVERIFY(store.lastFinished().isEmpty());
    }

    void undoOption() {
        const QList<QByteArray> before = snapshot(m_fotos);
        QCOMPARE(run({"--rename", m_fotos, "--type", "jpg", "--name", "viaje"}).code, 0);
        // Makes sure the run changed something. Otherwise the comparison after the undo would hold
        // even if neither command did anything.
        QVERIFY(snapshot(m_fotos) != before);

        Result r = run({"--undo"});
        QCOMPARE(r.code, 0);
        // Which run it undid: its date and files, then the report with the folder.
        const QRegularExpression which(
            "^Se deshizo el renombrado del \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "
            "\\(3 archivos\\)\\.\\n");
        QVERIFY2(which.match(QString::fromUtf8(r.out)).hasMatch(), r.out.constData());
        QVERIFY2(r.out.endsWith("\nSe devolvieron 3 archivos a su nombre anterior...\nCarpeta: " +
                                m_fotos.toUtf8() + "\n"),
                 r.out.constData());
        QCOMPARE(snapshot(m_fotos), before);

        // With the one run already undone there is nothing left to do. That is an answer and not a
        // failure, so the status is 0.
        r = run({"--undo"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QByteArray("No hay ningún renombrado que deshacer.\n"));
    }

    // A file renamed since by someone else is left alone, and the status says so.
    void undoOfAFileChangedSince() {
        // viaje_2.jpg is what b.jpg became. After it is renamed by hand, the message names it as
        // mia.jpg, so the undo must recognise the file itself and not look for the name it had
        // given it. a.JPG and c.jpg are still put back, and status 1 says that not all were.
        QCOMPARE(run({"--rename", m_fotos, "--type", "jpg", "--name", "viaje"}).code, 0);
        QVERIFY(QFile::rename(m_fotos + "/viaje_2.jpg", m_fotos + "/mia.jpg"));
        const Result r = run({"--undo"});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.out.contains("mia.jpg → b.jpg: cambió de nombre después; se dejó así"),
                 r.out.constData());
        QCOMPARE(snapshot(m_fotos), sorted({"a.JPG=a", "c.jpg=c", "d.png=d", "mia.jpg=b"}));
    }

    // Every journal on one line: its state, date, files and folder.
    void runsOption() {
        QCOMPARE(run({"--runs"}).out, QByteArray("No hay ningún renombrado anotado.\n"));
        QCOMPARE(run({"--rename", m_fotos, "--type", "jpg", "--name", "viaje"}).code, 0);
        // Three journals are prepared, one for each state: the finished run of the program above,
        // a run that never got its finished mark, and a finished one whose folder is then deleted.
        QTemporaryDir other, gone;
        makeContentFile(other.path(), "x.jpg", 'x', 1);
        makeContentFile(gone.path(), "y.jpg", 'y', 1);
        int error = 0;
        QString damaged;
        {
            // The block closes both journals before the program is started. While a RunJournal
            // object is open its folder counts as held by a live run, as busyFolder() shows, and
            // the unfinished one would not be listed as cut short.
            const auto cut =
                RunJournal::create(journalFolder(), planOf(other.path(), "x.jpg"), error);
            QVERIFY(cut);
            const auto elsewhere =
                RunJournal::create(journalFolder(), planOf(gone.path(), "y.jpg"), error);
            QVERIFY(elsewhere);
            QCOMPARE(elsewhere->markFinished(), 0);
            damaged = elsewhere->path();
        }
        // The folder is deleted after its journal was made, because planOf() has to read the
        // folder's number and the file's while they exist.
        const QString goneFolder = gone.path();
        QVERIFY(gone.remove());
        const Result r = run({"--runs"});
        QCOMPARE(r.code, 0);
        // One line for each journal, oldest first, with tabs between state, date, number of files
        // and folder. The checks below rely on that order to know which run is on which line.
        const QList<QByteArray> lines = r.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        const QRegularExpression date("\\t\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\t");
        for (const QByteArray &line : lines)
            QVERIFY2(date.match(QString::fromUtf8(line)).hasMatch(), line.constData());
        QVERIFY2(lines[0].startsWith("terminado\t") &&
                     lines[0].endsWith("\t3 archivos\t" + m_fotos.toUtf8()),
                 lines[0].constData());
        QVERIFY2(lines[1].startsWith("sin terminar\t") &&
                     lines[1].endsWith("\t1 archivo\t" + other.path().toUtf8()),
                 lines[1].constData());
        QVERIFY2(lines[2].startsWith("carpeta no disponible\t") &&
                     lines[2].endsWith(goneFolder.toUtf8()),
                 lines[2].constData());

        // Damaged: what can be read, and why.
        QFile f(damaged);
        // ReadWrite keeps the content; opened with WriteOnly alone, the file would be emptied and
        // there would be nothing left to read. One byte is then overwritten, which leaves the
        // length as it was but no longer fits the checksum.
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.seek(journal_layout::kRunId); // a byte of its run id
        f.write("!");
        f.close();
        // The same journal was listed as having no folder available. Now the damage comes first,
        // the folder's path can still be read, and the reason is added as one more column.
        const QByteArray last = run({"--runs"}).out.trimmed().split('\n').last();
        QVERIFY2(last.startsWith("dañado\t") &&
                     last.endsWith(goneFolder.toUtf8() + "\tla suma de comprobación no coincide"),
                 last.constData());
    }

    // What the window asks about a run cut short, asked on the command line.
    void recoverOption_data() {
        // Of the two files planned, a.JPG already has its new name and b.jpg does not. Finishing
        // therefore has to move b and rolling back has to move a, while the report counts both
        // files as being where they should.
        QTest::addColumn<QString>("way");
        QTest::addColumn<QList<QByteArray>>("after");
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("finish") << "--finish"
                                << sorted({"c.jpg=c", "d.png=d", "x.jpg=a", "y.jpg=b"})
                                << QByteArray("2 de 2 archivos tienen ahora su nombre nuevo.");
        QTest::newRow("roll back")
            << "--rollback" << sorted({"a.JPG=a", "b.jpg=b", "c.jpg=c", "d.png=d"})
            << QByteArray("2 de 2 archivos tienen ahora su nombre anterior.");
    }
    void recoverOption() {
        QFETCH(QString, way);
        QFETCH(QList<QByteArray>, after);
        QFETCH(QByteArray, said);
        {
            // planOf() makes a plan of one file; the second is added by hand, with its inode read
            // before anything moves.
            RenamePlan plan = planOf(m_fotos, "a.JPG", "x.jpg");
            plan.add("b.jpg", "y.jpg",
                     platform::fileFacts(platform::FolderHandle(m_fotos).fd(), "b.jpg")->inode);
            int error = 0;
            // The journal object is a temporary that is gone at the end of this statement, so it
            // no longer holds the folder when the program looks at it. What remains is the file on
            // disk with no finished mark, as after a killed run.
            QVERIFY(RunJournal::create(journalFolder(), plan, error));
            QVERIFY(QFile::rename(m_fotos + "/a.JPG", m_fotos + "/x.jpg")); // then cut short
        }
        // Waiting for it: no run, no undo there.
        Result r = run({"--rename", m_fotos, "--type", "jpg", "--name", "viaje"});
        // The run cut short is in this very folder, so a new run must wait: its names could land
        // on those the journal still has to put right. In another folder it would just be
        // mentioned, as interruptedRunIsPointedOut() shows.
        QCOMPARE(r.code, 3);
        QVERIFY2(r.err.contains("tovimar --recover '" + m_fotos.toUtf8() + "' --finish") &&
                     r.err.contains("--rollback"),
                 r.err.constData());
        QVERIFY2(!r.err.contains("se ofrece al iniciar Tovimar)"), r.err.constData());

        r = run({"--recover", m_fotos, way});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.startsWith(said), r.out.constData());
        QCOMPARE(snapshot(m_fotos), after);
        QVERIFY(JournalStore(journalFolder()).unfinished().isEmpty());
        // Asked again, the recovery finds nothing to do and says so with status 0, so a script may
        // repeat it without harm.
        r = run({"--recover", m_fotos, way});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.startsWith("No hay ningún renombrado sin terminar"));
        // Finished by recovery, it is the folder's last run, to undo.
        r = run({"--undo", m_fotos});
        // The two ways leave different things behind. A finished run keeps its journal and can be
        // undone, which takes both files back; a run rolled back leaves no journal to undo.
        if (way == "--finish") {
            QCOMPARE(r.code, 0);
            QVERIFY2(r.out.contains("(2 archivos)"), r.out.constData());
            QCOMPARE(snapshot(m_fotos), sorted({"a.JPG=a", "b.jpg=b", "c.jpg=c", "d.png=d"}));
        } else {
            QVERIFY(r.out.startsWith("No hay ningún renombrado que deshacer en la carpeta"));
        }
    }

    // The undo of a folder's own last run, not the newest of any folder.
    void undoOfAGivenFolder() {
        // The other folder's run is made second, so it is the newest and the one a plain --undo
        // would take. The count of 3 files and the untouched otra_1.jpg show that the folder given
        // decided.
        QTemporaryDir other;
        makeContentFile(other.path(), "x.jpg", 'x', 1);
        QCOMPARE(run({"--rename", m_fotos, "--type", "jpg", "--name", "viaje"}).code, 0);
        QCOMPARE(run({"--rename", other.path(), "--type", "jpg", "--name", "otra"}).code, 0);
        const Result r = run({"--undo", m_fotos});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains("(3 archivos)") && r.out.contains("Carpeta: " + m_fotos.toUtf8()),
                 r.out.constData());
        QCOMPARE(snapshot(m_fotos), sorted({"a.JPG=a", "b.jpg=b", "c.jpg=c", "d.png=d"}));
        QCOMPARE(snapshot(other.path()), QList<QByteArray>{"otra_1.jpg=x"});
    }

    // A folder another run holds: each command waits a moment, then says
    // so with status 3, and touches nothing.
    void busyFolder_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("rename") << QStringList{"--rename", "%D", "--type", "jpg", "--name", "v"};
        QTest::newRow("undo") << QStringList{"--undo", "%D"};
        QTest::newRow("undo of the last run") << QStringList{"--undo"};
        QTest::newRow("recover") << QStringList{"--recover", "%D", "--finish"};
        QTest::newRow("forget") << QStringList{"--forget", "%D"};
    }
    void busyFolder() {
        QFETCH(QStringList, args);
        // Leaves a finished run in the folder so that --undo has something to work on. Without it,
        // the undo rows could end in "nothing to undo" and never reach the question of whether the
        // folder is free.
        QCOMPARE(run({"--rename", m_fotos, "--type", "png", "--name", "dibujo"}).code, 0);
        int error = 0;
        // Kept in a variable until the test ends, unlike in the tests of runs cut short: the open
        // journal is what makes this process look like another run at work in the folder.
        const auto live = RunJournal::create(journalFolder(), planOf(m_fotos, "c.jpg"), error);
        QVERIFY(live);
        const QList<QByteArray> before = snapshot(m_fotos);
        for (QString &a : args)
            a.replace("%D", m_fotos);
        const Result r = run(args);
        QCOMPARE(r.code, 3);
        QVERIFY2(r.err.contains("carpeta está ocupada por otro renombrado"), r.err.constData());
        // The folder named, never a date or a count that was not read.
        QVERIFY2(r.err.contains("\n" + m_fotos.toUtf8() + "\n"), r.err.constData());
        // While another run holds the journal its date and files are not read, and the message
        // must not fill the gap with an unknown date or a count of zero.
        QVERIFY2(!r.err.contains("fecha desconocida") && !r.err.contains("(0 archivos)"),
                 r.err.constData());
        QCOMPARE(snapshot(m_fotos), before);
    }

    // A damaged journal blocks its folder with a word, never silently, and
    // --forget sets it aside (never deletes it) to free the folder.
    void forgetOption() {
        QString path;
        {
            int error = 0;
            // The path is copied out before the temporary journal object goes at the end of the
            // statement. From then on the file belongs to nobody and can be damaged by hand.
            path = RunJournal::create(journalFolder(), planOf(m_fotos, "c.jpg"), error)->path();
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.seek(journal_layout::kRunId);
        f.write("!");
        f.close();
        Result r = run({"--rename", m_fotos, "--type", "jpg", "--name", "viaje"});
        // A damaged journal cannot tell what its run had done, so the folder is closed to new runs
        // until someone decides. Recovery cannot use it either and answers with status 1 below.
        QCOMPARE(r.code, 3);
        QVERIFY2(r.err.contains("está dañado") &&
                     r.err.contains("tovimar --forget '" + path.toUtf8() + "'"),
                 r.err.constData());
        r = run({"--recover", m_fotos, "--rollback"});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("dañado"), r.err.constData());

        r = run({"--forget", m_fotos});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains("olvidados"), r.out.constData());
        // The journal is moved into "olvidados" under the same file name, so it can still be
        // looked at. There it no longer counts for --runs or blocks the folder, as the next two
        // commands show.
        QVERIFY(QFile::exists(journalFolder() + "/olvidados/" + QFileInfo(path).fileName()));
        QCOMPARE(run({"--runs"}).out, QByteArray("No hay ningún renombrado anotado.\n"));
        QCOMPARE(run({"--rename", m_fotos, "--type", "jpg", "--name", "viaje"}).code, 0);
        // A folder that exists and has no journals is a valid thing to ask about: status 0 and a
        // sentence saying so.
        r = run({"--forget", m_dir()});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.startsWith("No hay ningún registro de la carpeta"));
    }

    // A state folder that refuses to be written, or to be used at all:
    // every command says what stands in the way and does nothing, in the
    // folders or in the state folder (status 4); --runs reads all it may.
    void stateFolderThatRefuses_data() {
        QTest::addColumn<QString>("condition");
        QTest::addColumn<QStringList>(
            "args"); // %D: a folder with a finished run, %C: one cut short
        QTest::addColumn<int>("code");
        // Covers each command that would write in the state folder, and --runs, which just reads
        // it. The expected status is 4 throughout, except for --runs where the folder can be read;
        // a folder of another user is not even read.
        const QList<std::pair<const char *, QStringList>> commands = {
            {"runs", {"--runs"}},
            {"undo", {"--undo"}},
            {"undo of a folder", {"--undo", "%D"}},
            {"recover, finish", {"--recover", "%C", "--finish"}},
            {"recover, roll back", {"--recover", "%C", "--rollback"}},
            {"forget", {"--forget", "%C"}},
            {"forget a journal", {"--forget", "%J"}},
            {"rename", {"--rename", "%D", "--type", "png", "--name", "dibujo"}},
        };
        // These texts are compared again in the test to prepare each condition. One added here
        // needs its own branch there, or it falls into those for read-only folders.
        for (const char *condition :
             {"read-only, looser than 0700", "read-only", "another user's", "full"})
            for (const auto &[name, args] : commands)
                QTest::addRow("%s, %s", condition, name)
                    << QString(condition) << args
                    << (args[0] == "--runs" && QByteArray(condition) != "another user's" ? 0 : 4);
    }
    void stateFolderThatRefuses() {
        QFETCH(QString, condition);
        QFETCH(QStringList, args);
        QFETCH(int, code);
        const bool root = ::geteuid() == 0;
        const QByteArray state = QFile::encodeName(journalFolder());
        // Given its action as soon as a condition is in force, so that a check that fails further
        // down still unmounts the disk or gives the folder back before the next row needs it.
        Undone undone;
        // The small disk has to be mounted before the first run, so that the journals are written
        // on it. Mounted later, it would hide them.
        if (condition == "full") { // a small disk of its own, filled after the runs
            if (!root || ::mount("tmpfs", QFile::encodeName(m_state.path()).constData(), "tmpfs", 0,
                                 "size=1m") != 0)
                QSKIP("a full disk needs a tmpfs of its own, which only root mounts");
            undone.undo = [this] {
                ::umount2(QFile::encodeName(m_state.path()).constData(), MNT_DETACH);
            };
        }
        // A finished run in %D, and a run cut short in %C.
        QCOMPARE(run({"--rename", m_fotos, "--type", "jpg", "--name", "viaje"}).code, 0);
        // A second folder with a run that moved its one file and never got its finished mark.
        // Together with the finished run in the photos' folder, each command has something it
        // would act on if the state folder let it.
        const QString cut = m_dir() + "/Cortada";
        QVERIFY(QDir().mkpath(cut));
        makeContentFile(cut, "x.jpg", 'x', 10);
        QString journal;
        {
            int error = 0;
            const auto j =
                RunJournal::create(journalFolder(), planOf(cut, "x.jpg", "y.jpg"), error);
            QVERIFY(j);
            journal = j->path();
            QVERIFY(QFile::rename(cut + "/x.jpg", cut + "/y.jpg"));
        }
        QByteArray why;
        if (condition == "full") {
            why = "sin espacio libre";
            // The filling goes beside the journal folder and not into it, so it takes the same
            // disk's space without appearing in the list of state files compared at the end.
            QFile filler(m_state.path() + "/relleno");
            QVERIFY(filler.open(QIODevice::WriteOnly));
            // Each block of 4096 bytes is flushed at once, because a buffered write would seem to
            // succeed on a full disk. On a disk of 1 MiB the loop ends after at most 256 blocks,
            // when a write or a flush is refused.
            while (filler.write(QByteArray(4096, 'r')) == 4096 && filler.flush()) {
            }
        } else if (condition == "another user's") {
            if (!root)
                QSKIP("only root can give the state folder to another user");
            // Any owner other than the one running the test would do. Root alone can give a folder
            // away, which is also why it is given back to user 0 afterwards.
            QCOMPARE(::chown(state.constData(), 65534, 65534), 0);
            undone.undo = [state] { (void)::chown(state.constData(), 0, 0); };
            why = "pertenece a otro usuario";
        } else if (root) { // root writes anywhere a file system lets it
            // Permission bits do not stop root, so the folder is mounted onto itself and that
            // mount is made read-only. The mode has to be set before, since it cannot be changed
            // once the mount refuses writing.
            QCOMPARE(::chmod(state.constData(), condition == "read-only" ? 0700 : 0755), 0);
            if (::mount(state.constData(), state.constData(), nullptr, MS_BIND, nullptr) != 0)
                QSKIP("a read-only state folder needs a bind mount, which is not allowed here");
            undone.undo = [state] { ::umount2(state.constData(), MNT_DETACH); };
            // A second call is needed because Linux ignores the read-only flag when a bind mount
            // is first made. The unmount is already registered by then, so a failure here leaves
            // no mount behind.
            QCOMPARE(::mount(nullptr, state.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                             nullptr),
                     0);
            why = "está en una unidad de solo lectura";
        } else {
            // An ordinary user needs no mount: taking away the folder's write permission is
            // enough. A folder of the user's own with a looser mode would simply be tightened by
            // the program and then used, so that condition cannot be had this way.
            if (condition != "read-only")
                QSKIP("a folder of the user's looser than 0700 is tightened, then written");
            QCOMPARE(::chmod(state.constData(), 0500), 0);
            undone.undo = [state] { ::chmod(state.constData(), 0700); };
            why = "no se puede escribir (permiso denegado)";
        }
        for (QString &a : args)
            a.replace("%D", m_fotos).replace("%C", cut).replace("%J", journal);
        // Taken after the condition is in place and just before the command, so that the
        // comparisons at the end show what the command did and not what the preparation did.
        const QList<QByteArray> fotos = snapshot(m_fotos), cutShort = snapshot(cut);
        const QStringList stateFiles = filesUnder(journalFolder());

        const Result r = run(args);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(why), r.err.constData());
        // A folder that cannot be used must not be mistaken for something else: neither for a
        // damaged journal, which would lead the user to set it aside, nor for having no runs at
        // all.
        QVERIFY2(!r.err.contains("dañado") && !r.out.contains("No hay ningún"), r.err.constData());
        // Reading is still possible here, so both runs are listed on stdout while the reason
        // nothing can be written goes to stderr. The status stays 0 because --runs did all it was
        // asked.
        if (args[0] == "--runs" && code == 0) { // read, and what keeps it from being written said
            QVERIFY2(r.out.startsWith("terminado\t") && r.out.contains("\nsin terminar\t"),
                     r.out.constData());
            QVERIFY2(r.err.contains("Se puede leer, pero no renombrar"), r.err.constData());
            if (condition == "read-only, looser than 0700")
                QVERIFY2(r.err.contains("no se pudo restringir a usted solo (la unidad es de "
                                        "solo lectura)"),
                         r.err.constData());
        }
        QCOMPARE(snapshot(m_fotos), fotos);
        QCOMPARE(snapshot(cut), cutShort);
        // The names and sizes in the state folder are the same too, so a command that gave up did
        // not leave a half-written journal or an added record.
        QCOMPARE(filesUnder(journalFolder()), stateFiles);
    }

    // A folder named to --undo, --recover or --forget that is a file, or
    // that is not there and has no journal, is bad input; one that is gone
    // but has journals (a card not inserted) is found by the path they record.
    void namedFolders_data() {
        QTest::addColumn<QStringList>("args"); // %F: a file, %N: nothing, %G: a folder gone
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("said"); // on stdout or stderr
        // %P is a place for the folder that the loop fills with %F or %N, so each command is tried
        // with both.
        const QList<std::pair<const char *, QStringList>> commands = {
            {"undo", {"--undo", "%P"}},
            {"recover", {"--recover", "%P", "--finish"}},
            {"forget", {"--forget", "%P"}},
        };
        for (const auto &[name, args] : commands) {
            // The list is copied first because replaceInStrings changes the list it is called on,
            // and args is shared by the two rows of the command.
            QTest::addRow("%s, a file", name) << QStringList(args).replaceInStrings("%P", "%F") << 2
                                              << QByteArray("no es una carpeta");
            QTest::addRow("%s, nothing there", name)
                << QStringList(args).replaceInStrings("%P", "%N") << 2 << QByteArray("no existe");
        }
        // The three commands differ once the folder is gone. Setting a journal aside needs just
        // the journal and succeeds; recovering and undoing have to move files, so they find the
        // run but end with status 1.
        QTest::newRow("forget, a folder gone with a run cut short")
            << QStringList{"--forget", "%G"} << 0 << QByteArray("Se apartó el registro");
        QTest::newRow("recover, a folder gone with a run cut short")
            << QStringList{"--recover", "%G", "--finish"} << 1
            << QByteArray("No se puede abrir la carpeta");
        QTest::newRow("undo, a folder gone with a finished run")
            << QStringList{"--undo", "%G"} << 1 << QByteArray("No se puede abrir la carpeta");
    }
    void namedFolders() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QByteArray, said);
        const QString gone = m_dir() + "/Tarjeta";
        // The folder has to exist while its run is recorded and is deleted afterwards. --undo
        // needs a finished run, so the program makes one; the other two commands need one without
        // its finished mark, which is written here.
        if (args.contains("%G")) {
            QVERIFY(QDir().mkpath(gone));
            makeContentFile(gone, "x.jpg", 'x', 1);
            if (args[0] == "--undo") {
                QCOMPARE(run({"--rename", gone, "--type", "jpg", "--name", "v"}).code, 0);
            } else {
                int error = 0;
                QVERIFY(RunJournal::create(journalFolder(), planOf(gone, "x.jpg"), error));
            }
            QVERIFY(QDir(gone).removeRecursively());
        }
        for (QString &a : args)
            a.replace("%F", m_fotos + "/b.jpg")
                .replace("%N", m_dir() + "/nada")
                .replace("%G", gone);
        const QStringList stateFiles = filesUnder(journalFolder());
        const Result r = run(args);
        QCOMPARE(r.code, code);
        QVERIFY2((r.out + r.err).contains(said), (r.out + r.err).constData());
        // Status 2 means the command was refused before it began, so the state folder must not
        // have changed either.
        if (code == 2)
            QCOMPARE(filesUnder(journalFolder()), stateFiles);
    }

    // --forget takes a journal itself too, by its path or by its file name,
    // and every --forget a message suggests works: by the journal's own
    // path, which sets aside that journal and no other of its folder.
    void forgetSuggestionsWork_data() {
        // A negative position counts from the end of the journal. -1 is taken to mean no damage,
        // so the very last byte cannot be chosen this way.
        QTest::addColumn<int>("damagedAt"); // a byte of the journal, -1: none
        QTest::addColumn<QString>("given"); // "suggested", "path" or "name"
        QTest::newRow("damaged, its folder known, as suggested")
            << -9 << "suggested"; // a byte of the check at the end
        // With the length of the folder's path spoiled, the path itself cannot be read back. A
        // suggestion that named the folder would be of no use here, so it has to name the journal.
        QTest::newRow("damaged, its folder unknown, as suggested")
            << journal_layout::kFolderLength << "suggested";
        QTest::newRow("a journal by its path") << -1 << "path";
        QTest::newRow("a journal by its file name") << -1 << "name";
    }
    void forgetSuggestionsWork() {
        QFETCH(int, damagedAt);
        QFETCH(QString, given);
        const QString other = m_dir() + "/Otra";
        QVERIFY(QDir().mkpath(other));
        makeContentFile(other, "x.jpg", 'x', 1);
        QString path;
        {
            int error = 0;
            path = RunJournal::create(journalFolder(), planOf(other, "x.jpg"), error)->path();
        }
        if (damagedAt != -1) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QByteArray bytes = f.readAll();
            // Turns a position from the end into one from the start: in a journal of 500 bytes, -9
            // is byte 491.
            const qsizetype at = damagedAt < 0 ? bytes.size() + damagedAt : damagedAt;
            // Flipping one bit changes the byte whatever it was, which writing a fixed character
            // could not promise. The length stays the same, so the content alone is wrong.
            bytes[at] = char(bytes[at] ^ 0x40);
            f.seek(0);
            f.write(bytes);
        }
        QString forget = given == "path" ? path : QFileInfo(path).fileName();
        // A command in an unrelated folder mentions the damaged journal, and its suggestion is
        // then used as it stands. It is a dry run so that it leaves no journal of its own, or the
        // list checked at the end would not be empty.
        if (given == "suggested") { // a run elsewhere points it out
            const Result r =
                run({"--rename", m_fotos, "--type", "jpg", "--name", "v", "--dry-run"});
            forget = suggestedForget(r.err);
            QVERIFY2(!forget.isEmpty(), r.err.constData());
            QCOMPARE(forget, path);
        }
        const Result r = run({"--forget", forget});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.startsWith("Se apartó el registro"), r.out.constData());
        QVERIFY(QFile::exists(journalFolder() + "/olvidados/" + QFileInfo(path).fileName()));
        QCOMPARE(run({"--runs"}).out, QByteArray("No hay ningún renombrado anotado.\n"));
        // Setting the journal aside concerns the record and not the photos: the file it was about
        // keeps its name.
        QCOMPARE(snapshot(other), QList<QByteArray>{"x.jpg=x"});
    }

    // --runs accounts for every file of the state folder: after journals,
    // a journal a run is writing now, and any file nobody accounts for.
    void runsNamesEveryFileOfTheStateFolder() {
        QCOMPARE(run({"--rename", m_fotos, "--type", "jpg", "--name", "viaje"}).code, 0);
        const QString state = journalFolder();
        // The folder of journals set aside is made if it is not there, so that the list below
        // proves it is left out on purpose and not for being absent.
        QVERIFY(QDir(state + "/olvidados").exists() || QDir().mkpath(state + "/olvidados"));
        QVERIFY(QDir().mkpath(state + "/copia"));
        QFile notes(state + "/notas.txt");
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.close();
        // Two files with the name of a journal still being written. They are alike except that one
        // is locked below, and the lock alone must decide which is listed and which is removed.
        const QString writing = state + "/run-s00000000000000000007-00000000000000aa-1_2.tmp";
        const QString left = state + "/run-s00000000000000000008-00000000000000bb-1_2.tmp";
        for (const QString &tmp : {writing, left}) {
            QFile f(tmp);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const int held = ::open(QFile::encodeName(writing).constData(), O_RDONLY);
        QVERIFY(held >= 0);
        // The lock stands for a run at work. It belongs to this open file, so the program, which
        // opens the file for itself, meets it as another process's. LOCK_NB makes the test fail at
        // once and not hang if the lock cannot be had.
        QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
        const Result r = run({"--runs"});
        ::close(held);
        QCOMPARE(r.code, 0);
        const QList<QByteArray> lines = r.out.trimmed().split('\n');
        // Four lines: the finished run, the folder "copia", notas.txt and the file under lock.
        // "olvidados" and the unlocked file are not among them.
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines[0].startsWith("terminado\t"), lines[0].constData());
        QCOMPARE(lines.mid(1),
                 QList<QByteArray>(
                     {"archivo desconocido\t\t\t" + QFile::encodeName(state) + "/copia",
                      "archivo desconocido\t\t\t" + QFile::encodeName(state) + "/notas.txt",
                      "en curso\t\t\t" + QFile::encodeName(writing)}));
        QVERIFY(!QFile::exists(left)); // nobody was writing it: never in place, never acted on
    }

    // A run cut short is pointed out, and the command goes on.
    void interruptedRunIsPointedOut() {
        QTemporaryDir other;
        makeContentFile(other.path(), "x.jpg", 'x', 1);
        // A run in another folder, with its journal written and its file not yet moved. The
        // journal object is let go at once, so the run reads as cut short and not as still
        // working.
        RenamePlan plan;
        plan.folder = other.path();
        plan.folderId = platform::FolderHandle(other.path()).id();
        plan.add("x.jpg", "y.jpg");
        int error = 0;
        QVERIFY(RunJournal::create(journalFolder(), plan, error) != nullptr);
        QCOMPARE(JournalStore(journalFolder()).unfinished().size(), 1);

        const Result r = run({"--rename", m_fotos, "--type", "jpg", "--name", "viaje"});
        // The unfinished run is elsewhere and cannot clash with these names, so the command does
        // all its work and ends with 0. The reminder goes to stderr, apart from the report.
        QCOMPARE(r.code, 0);
        QVERIFY2(r.err.contains(other.path().toUtf8() + "\nno terminó") &&
                     r.err.contains("ventana"),
                 r.err.constData());
        QVERIFY(r.out.startsWith("Se renombraron 3 archivos..."));
        QCOMPARE(JournalStore(journalFolder()).unfinished().size(), 1); // left for the window
    }

    // A card taken out and put back after a run (new inode numbers, no birth
    // times kept), or its folder moved: the run is found again by its files'
    // sizes and modification times, said to be, and finished, put back or
    // undone there.
    void runFoundAgainByItsFiles_data() {
        // DIR stands for the folder's path, which is not known until the test has its folder and,
        // in half of the rows, has moved it.
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<bool>("moved");
        QTest::addColumn<QByteArray>("said");
        QTest::addColumn<QList<QByteArray>>("after");
        const QByteArray remounted = "La carpeta se montó de nuevo";
        const QByteArray moved = "La carpeta se movió o cambió de nombre";
        const QList<QByteArray> renamed = sorted({"c.jpg=c", "d.png=d", "x.jpg=a", "y.jpg=b"});
        const QList<QByteArray> original = sorted({"a.JPG=a", "b.jpg=b", "c.jpg=c", "d.png=d"});
        // Six rows: each of the three commands is tried with the folder at its old path and at a
        // new one. The files must end the same in both, and just the sentence about the folder
        // differs.
        for (const bool isMoved : {false, true}) {
            const QByteArray word = isMoved ? moved : remounted;
            const char *where = isMoved ? "moved, " : "remounted, ";
            QTest::newRow(QByteArray(where + QByteArray("finish")).constData())
                << QStringList{"--recover", "DIR", "--finish"} << isMoved << word << renamed;
            QTest::newRow(QByteArray(where + QByteArray("roll back")).constData())
                << QStringList{"--recover", "DIR", "--rollback"} << isMoved << word << original;
            QTest::newRow(QByteArray(where + QByteArray("undo")).constData())
                << QStringList{"--undo", "DIR"} << isMoved << word << original;
        }
    }
    void runFoundAgainByItsFiles() {
        QFETCH(QStringList, command);
        QFETCH(bool, moved);
        QFETCH(QByteArray, said);
        QFETCH(QList<QByteArray>, after);
        const bool undo = command.first() == "--undo";
        // The times are set before the run is recorded, because the recorded sizes and times are
        // what the files are recognised by later.
        spreadTimes(m_fotos, {"a.JPG", "b.jpg", "c.jpg", "d.png"});
        // An undo needs a finished run, so the program makes one. A recovery needs one cut
        // halfway: the journal plans two files and just a.JPG is moved, so finishing and rolling
        // back each have a file to move.
        if (undo) {
            QCOMPARE(run({"--rename", m_fotos, "--type", "jpg", "--name", "viaje"}).code, 0);
        } else {
            int error = 0;
            QVERIFY(RunJournal::create(
                journalFolder(), planIn(m_fotos, {{"a.JPG", "x.jpg"}, {"b.jpg", "y.jpg"}}), error));
            QVERIFY(QFile::rename(m_fotos + "/a.JPG", m_fotos + "/x.jpg")); // then cut short
        }
        const QString there = moved ? m_work->path() + "/Movidas" : m_fotos;
        remount(m_fotos, there);
        // The listing goes by the path in the journal, so it is checked where the folder is still
        // at that path.
        if (!undo && !moved) {
            const QByteArray line = run({"--runs"}).out.trimmed();
            QVERIFY2(line.startsWith("sin terminar, en una carpeta montada de nuevo\t") &&
                         line.endsWith("\t2 archivos\t" + m_fotos.toUtf8()),
                     line.constData());
        }
        command.replace(command.indexOf("DIR"), there);
        Result r = run(command);
        QVERIFY2(r.code == 0, r.out + r.err);
        // An undo first says which run it undid and has the sentence about the folder on a later
        // line; a recovery begins with that sentence.
        QVERIFY2(undo ? r.out.contains("\n" + said) : r.out.startsWith(said), r.out.constData());
        QCOMPARE(snapshot(there), after);
        QVERIFY(JournalStore(journalFolder()).unfinished().isEmpty());
        // The journal was written for the folder as it was before. That the undo works here shows
        // that a recovered run can be found again in the folder's present state and place.
        if (command.contains("--finish")) { // finished where it is now, it is undone there
            r = run({"--undo", there});
            QCOMPARE(r.code, 0);
            QCOMPARE(snapshot(there), sorted({"a.JPG=a", "b.jpg=b", "c.jpg=c", "d.png=d"}));
        }
    }

    // A card that died in the middle of a rename and lost that file: put
    // back, the others are recognised and finished, and the report says
    // one is under none of its names.
    void aFileTheCardLostIsSaid() {
        // Three files in three conditions: a already moved, b lost, c not moved yet. Finishing
        // therefore has one file to move, c, and reports 2 of the 3 under their new names.
        spreadTimes(m_fotos, {"a.JPG", "b.jpg", "c.jpg", "d.png"});
        int error = 0;
        QVERIFY(RunJournal::create(
            journalFolder(),
            planIn(m_fotos, {{"a.JPG", "x.jpg"}, {"b.jpg", "y.jpg"}, {"c.jpg", "z.jpg"}}), error));
        QVERIFY(QFile::rename(m_fotos + "/a.JPG", m_fotos + "/x.jpg"));
        remount(m_fotos, m_fotos);
        QVERIFY(QFile::remove(m_fotos + "/b.jpg")); // in flight when the card died
        const Result r = run({"--recover", m_fotos, "--finish"});
        QVERIFY2(r.out.startsWith("La carpeta se montó de nuevo") &&
                     r.out.contains("y están todos menos 1, que no está con ninguno de sus "
                                    "nombres.\n2 de 3 archivos tienen ahora su nombre nuevo."),
                 r.out.constData());
        QVERIFY2(r.out.contains("y.jpg: ya no existe"), r.out.constData());
        QCOMPARE(snapshot(m_fotos), sorted({"d.png=d", "x.jpg=a", "z.jpg=c"}));
        // A file that is nowhere cannot be helped by trying again, so the journal does not stay
        // unfinished on its account and the folder is free for new runs.
        QVERIFY(JournalStore(journalFolder()).unfinished().isEmpty());
    }

    // An undo cut short keeps --undo from the folder as a run cut short does
    // (status 3, and what to do), never "nothing to undo".
    void undoWaitsForAnUndoCutShort_data() {
        QTest::addColumn<QStringList>("command");
        QTest::newRow("of the folder") << QStringList{"--undo", "DIR"};
        QTest::newRow("the last") << QStringList{"--undo"};
    }
    void undoWaitsForAnUndoCutShort() {
        QFETCH(QStringList, command);
        QCOMPARE(run({"--rename", m_fotos, "--type", "jpg", "--name", "viaje"}).code, 0);
        {
            int error = 0;
            // The journal of the finished run is opened and marked as being undone, and nothing
            // more. The files still have their new names, as when an undo is killed before its
            // first move.
            const auto journal =
                RunJournal::open(JournalStore(journalFolder()).lastFinished(), error);
            QVERIFY(journal);
            QCOMPARE(journal->markUndoing(), 0); // and killed before moving a file
        }
        // The row without a folder has no DIR to replace, and looking for it would give the
        // position -1.
        if (command.contains("DIR"))
            command.replace(command.indexOf("DIR"), m_fotos);
        const QList<QByteArray> before = snapshot(m_fotos);
        const Result r = run(command);
        // The run no longer counts as finished, so an undo that looked just for finished runs
        // would say there is none. It has to see the undo begun and point to --recover.
        QCOMPARE(r.code, 3);
        QVERIFY2(r.err.contains("no terminó") && r.err.contains("--recover"), r.err.constData());
        QVERIFY2(!r.out.contains("No hay ningún renombrado"), r.out.constData());
        QCOMPARE(snapshot(m_fotos), before);
    }

    // A finished run on a card taken out and put back is listed as such, and
    // undone there.
    void aFinishedRunOnACardPutBack() {
        // Here the run had finished before the folder was taken out, so it does not wait for a
        // recovery: the listing says both that it finished and that its folder was mounted again,
        // and --undo goes straight on.
        QCOMPARE(run({"--rename", m_fotos, "--type", "jpg", "--name", "viaje"}).code, 0);
        remount(m_fotos);
        const QByteArray line = run({"--runs"}).out.trimmed();
        QVERIFY2(line.startsWith("terminado, en una carpeta montada de nuevo\t"), line.constData());
        const Result r = run({"--undo", m_fotos});
        QVERIFY2(r.code == 0, r.out + r.err);
        QCOMPARE(snapshot(m_fotos), sorted({"a.JPG=a", "b.jpg=b", "c.jpg=c", "d.png=d"}));
    }

    // A folder at a run's path that does not hold its files is said to be
    // that, never gone; its recovery is refused with the journal's own
    // --forget.
    void aFolderWithoutTheRunsFiles() {
        int error = 0;
        QString journal;
        {
            const auto j = RunJournal::create(
                journalFolder(), planIn(m_fotos, {{"a.JPG", "x.jpg"}, {"b.jpg", "y.jpg"}}), error);
            QVERIFY(j);
            journal = j->path();
        }
        // The photos leave with their folder, and a new one with a single strange file takes its
        // path. The path is right and can be opened, so the files in it are the one thing that
        // shows it is not the run's folder.
        QVERIFY(QDir().rename(m_fotos, m_work->path() + "/Antes"));
        QVERIFY(QDir().mkpath(m_fotos));
        makeContentFile(m_fotos, "otra.jpg", 'o', 10);
        QVERIFY2(run({"--runs"}).out.startsWith("carpeta sin sus archivos\t"),
                 run({"--runs"}).out.constData());
        Result r = run({"--rename", m_fotos, "--type", "jpg", "--name", "v", "--dry-run"});
        QVERIFY2(r.err.contains("no tiene sus archivos") && !r.err.contains("ya no está"),
                 r.err.constData());
        const QList<QByteArray> before = snapshot(m_fotos);
        r = run({"--recover", m_fotos, "--finish"});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("no están los archivos del renombrado") &&
                     !r.err.contains("se reemplazó"),
                 r.err.constData());
        QCOMPARE(snapshot(m_fotos), before);
        // The suggestion names the journal and not the folder: the folder now at that path is
        // another one, and the user may well have other runs in it.
        QCOMPARE(suggestedForget(r.err), journal);
        r = run({"--forget", suggestedForget(r.err)});
        QCOMPARE(r.code, 0);
        QCOMPARE(run({"--runs"}).out, QByteArray("No hay ningún renombrado anotado.\n"));
    }

    // A run cut short in a folder since deleted, whose inode number a new
    // folder got, is that folder's in nothing: the new folder's own runs are
    // renamed, recovered, undone and set aside without it.
    void aNewFolderWithAGoneFoldersNumber() {
        const QString gone = m_work->path() + "/Borrada";
        const platform::FolderHandle dir(m_fotos);
        // The birth time is the one thing that tells the two folders apart in this test. Where
        // none is kept there is nothing to compare.
        if (dir.birth() == 0)
            QSKIP("this file system keeps no birth time");
        QString goneJournal;
        {
            // The plan of a folder that no longer exists, with the number of the present one but a
            // birth time one unit earlier. It has to be put together by hand, since a new folder
            // cannot be made to get a chosen number.
            RenamePlan plan;
            plan.folder = gone;
            plan.folderId = dir.id();
            plan.folderBirth = dir.birth() - 1;
            plan.add("x.jpg", "y.jpg", FileMarks{12345678, 1, 3, 1600000000});
            int error = 0;
            const auto j = RunJournal::create(journalFolder(), plan, error);
            QVERIFY(j);
            goneJournal = j->path();
        }
        // The old journal is unfinished and carries this folder's number. If the number alone
        // decided, this run would be refused with status 3, as in recoverOption().
        QCOMPARE(run({"--rename", m_fotos, "--type", "jpg", "--name", "viaje"}).code, 0);
        Result r = run({"--recover", m_fotos, "--finish"});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.startsWith("No hay ningún renombrado sin terminar"), r.out + r.err);
        r = run({"--undo", m_fotos});
        QVERIFY2(r.code == 0, r.out + r.err);
        QCOMPARE(snapshot(m_fotos), sorted({"a.JPG=a", "b.jpg=b", "c.jpg=c", "d.png=d"}));
        // The folder's own run has been undone and left no journal, so nothing is set aside. Had
        // the old journal been taken for this folder's, the command would have moved it to
        // "olvidados".
        QCOMPARE(run({"--forget", m_fotos}).out,
                 QByteArray("No hay ningún registro de la carpeta\n") + m_fotos.toUtf8() + "\n");
        QVERIFY(QFile::exists(goneJournal));
    }
};

// The main function without a graphical application, so the test itself needs no display. The
// program under test runs in processes of its own and sets up what it needs.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
