// What the state folder holds, read without trusting it: every journal's
// state, damage at any byte of a journal's head, planted names, a state
// folder or journal that is not the user's own, the first format, and
// journals set aside.
#include "failing_state_files.h"
#include "fixture.h"
#include "journal/journaled_run.h"

#include <QMap>
#include <QTemporaryDir>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The journal check, as the file format defines it: 64-bit words mixed in
// order, the tail byte by byte.
std::uint64_t journalCheck(const QByteArray &bytes) {
    std::uint64_t h = 1469598103934665603ull, pending = 0;
    unsigned fill = 0;
    const auto mix = [&](std::uint64_t word) {
        h = (h ^ word) * 0x9e3779b97f4a7c15ull;
        h ^= h >> 29;
    };
    for (const char c : bytes) {
        pending |= std::uint64_t(static_cast<unsigned char>(c)) << (8 * fill);
        if (++fill == 8) {
            mix(pending);
            pending = 0;
            fill = 0;
        }
    }
    std::uint64_t v = h ^ (pending * 0x9e3779b97f4a7c15ull) ^ fill;
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdull;
    return v ^ (v >> 33);
}

template <class T> void put(QByteArray &out, T value) {
    out.append(reinterpret_cast<const char *>(&value), sizeof value);
}

// A journal of the first or second format, as the versions before wrote them
// (the second adds the sequence and the birth times).
QByteArray olderFormat(int version, const RenamePlan &plan, std::uint64_t runId, std::int64_t msecs,
                       std::uint64_t sequence) {
    QByteArray out("TOVIMAR JOURNAL\n");
    put(out, std::uint32_t(version));
    put(out, runId);
    put(out, msecs);
    if (version >= 2)
        put(out, sequence);
    put(out, std::uint64_t(plan.folderId.device));
    put(out, std::uint64_t(plan.folderId.inode));
    const QByteArray folder = QFile::encodeName(plan.folder);
    put(out, std::uint32_t(folder.size()));
    out += folder;
    put(out, std::uint64_t(plan.size()));
    for (qsizetype i = 0; i < plan.size(); ++i) {
        put(out, std::uint64_t(plan.step(i).inode));
        if (version >= 2)
            put(out, std::uint64_t(plan.step(i).birth));
        put(out, std::uint16_t(plan.from(i).size()));
        out += plan.from(i).toByteArray();
        put(out, std::uint16_t(plan.to(i).size()));
        out += plan.to(i).toByteArray();
    }
    put(out, journalCheck(out));
    return out;
}

QString journalName(const RenamePlan &plan, const char *key, bool finished) {
    return QStringLiteral("run-%1-00000000000000ab-%2_%3.%4")
        .arg(QLatin1String(key))
        .arg(qulonglong(plan.folderId.device), 0, 16)
        .arg(qulonglong(plan.folderId.inode), 0, 16)
        .arg(finished ? "done" : "journal");
}

// The fields of a journal's head, in order, with their sizes in this format.
struct Field {
    const char *name;
    int offset;
    int size; // -1: the folder, whose length is in the head
};
const Field kHead[] = {{"magic", 0, 16},        {"version", 16, 4}, {"head length", 20, 4},
                       {"head check", 24, 8},   {"run id", 32, 8},  {"time", 40, 8},
                       {"sequence", 48, 8},     {"device", 56, 8},  {"inode", 64, 8},
                       {"folder birth", 72, 8}, {"mount", 80, 8},   {"file system", 88, 4},
                       {"folder length", 92, 4}};

} // namespace

class TestJournalStates : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder, m_state, m_outside;

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_folder = m_dir->path() + "/fotos";
        m_outside = m_dir->path() + "/fuera";
        m_state = m_dir->path() + "/estado/tovimar";
        QDir().mkpath(m_folder);
        QDir().mkpath(m_outside);
        makeMarked(m_folder, {"a", "b"});
        makeMarked(m_outside, {"x"});
    }

    // Each state, with what can be read of it.
    void states_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("folderRead");
        QTest::newRow("unfinished") << "unfinished" << int(JournalEntry::State::Unfinished) << true;
        QTest::newRow("finished") << "finished" << int(JournalEntry::State::Finished) << true;
        QTest::newRow("folder removed")
            << "removed" << int(JournalEntry::State::FolderGone) << true;
        QTest::newRow("folder replaced by another")
            << "replaced" << int(JournalEntry::State::FolderChanged) << true;
        QTest::newRow("newer version")
            << "newer" << int(JournalEntry::State::UnknownVersion) << false;
        QTest::newRow("damaged") << "damaged" << int(JournalEntry::State::Damaged) << true;
    }
    void states() {
        QFETCH(QString, kind);
        QFETCH(int, state);
        QFETCH(bool, folderRead);
        const RenamePlan plan = planIn(m_folder, {{"a", "x"}, {"b", "y"}});
        QString path;
        {
            int error = 0;
            const auto j = RunJournal::create(m_state, plan, error);
            QVERIFY(j);
            if (kind != "unfinished" && kind != "damaged")
                QCOMPARE(j->markFinished(), 0);
            path = j->path();
        }
        QByteArray bytes = readAll(path);
        if (kind == "newer")
            makeNewerVersion(bytes, journal::kVersion + 1);
        if (kind == "damaged")
            bytes[bytes.size() - 9] ^= 1; // a byte of the checksum
        writeAll(path, bytes);
        if (kind == "removed")
            QVERIFY(QDir(m_folder).removeRecursively());
        if (kind == "replaced") { // moved away, another made in its place
            QVERIFY(QDir().rename(m_folder, m_folder + "-antes"));
            QVERIFY(QDir().mkpath(m_folder));
        }
        const std::vector<JournalEntry> all = JournalStore(m_state).entries();
        QCOMPARE(all.size(), size_t(1));
        const JournalEntry &e = all[0];
        QCOMPARE(int(e.state), state);
        QCOMPARE(e.path, path);
        QCOMPARE(e.folderId, plan.folderId); // from the header, or else the file's name
        QVERIFY(e.folderIdKnown);
        QCOMPARE(e.folder, folderRead ? m_folder : QString());
        QCOMPARE(e.files, folderRead ? 2 : -1);
        QCOMPARE(e.createdMsecs > 0, folderRead);
        QVERIFY(!e.live);
    }

    // A journal damaged at any byte of its head, its version's too, is
    // "damaged": said, never acted on, never taken for a newer version's,
    // never a folder blocked without a word; forgotten, the folder is free
    // again.
    void damagedAtEveryByteOfTheHead_data() {
        QTest::addColumn<int>("field");
        QTest::addColumn<int>("byte"); // -1: the last
        for (int f = 0; f < int(std::size(kHead)); ++f)
            for (int b = 0; b < kHead[f].size; ++b)
                QTest::addRow("%s, byte %d", kHead[f].name, b) << f << b;
        for (const int b : {0, 1, -1})
            QTest::addRow("folder, byte %d", b) << -1 << b;
        for (int b = 0; b < 8; ++b)
            QTest::addRow("steps, byte %d", b) << -2 << b;
    }
    void damagedAtEveryByteOfTheHead() {
        QFETCH(int, field);
        QFETCH(int, byte);
        const RenamePlan plan = planIn(m_folder, {{"a", "b"}, {"b", "a"}});
        QString path;
        {
            int error = 0;
            const auto j = RunJournal::create(m_state, plan, error);
            QVERIFY(j);
            path = j->path();
        }
        QByteArray bytes = readAll(path);
        const int folderLength = int(QFile::encodeName(m_folder).size());
        int at = 0;
        if (field >= 0)
            at = kHead[field].offset + byte;
        else if (field == -1)
            at = journal_layout::kFolder + (byte < 0 ? folderLength - 1 : byte);
        else
            at = journal_layout::kFolder + folderLength + byte;
        bytes[at] = char(bytes[at] ^ 0x20);
        writeAll(path, bytes);
        const auto before = contents(m_folder);

        JournalStore store(m_state);
        const std::vector<JournalEntry> all = store.entries();
        QCOMPARE(all.size(), size_t(1));
        QCOMPARE(all[0].state, JournalEntry::State::Damaged);
        QCOMPARE(all[0].folderId, plan.folderId); // its file's name still tells
        QVERIFY(store.unfinished().isEmpty());
        (void)JournalStore::summary(path); // bounded by the file, whatever the head says
        int error = 0;
        QVERIFY(!RunJournal::open(store, path, error));
        QCOMPARE(error, EBADMSG);
        const RunReport r = runJournaled(planIn(m_folder, {{"a", "c"}}), store);
        QCOMPARE(r.refusal, RunReport::Refusal::DamagedJournal);
        QCOMPARE(r.journal, path);
        QCOMPARE(contents(m_folder), before);

        QCOMPARE(store.forget(path), 0);
        QCOMPARE(readAll(m_state + "/olvidados/" + QFileInfo(path).fileName()), bytes);
        QVERIFY(store.entries().empty());
        QCOMPARE(runJournaled(planIn(m_folder, {{"a", "c"}}), store).renamed(), 1);
    }

    // A journal whose checksum is right but whose names are not one plain
    // component each is damaged: nothing is moved, in the folder or out. A
    // run over a folder's tree names a file by its path below the folder,
    // never by one that leaves it.
    void plantedNames_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("asOld"); // else as the new name
        const QList<std::pair<const char *, QByteArray>> names = {
            {"a parent", "../fuera/x"},
            {"absolute", "/etc/passwd"},
            {"a slash", "sub/x"},
            {"a path through a parent", "sub/../../fuera/x"},
            {"a path through a dot", "sub/./x"},
            {"a path with an empty part", "sub//x"},
            {"a path to a folder", "sub/"},
            {"dot", "."},
            {"dot dot", ".."},
            {"empty", ""},
            {"too long", QByteArray(256, 'n')},
            {"a NUL byte", QByteArray("a\0/../../fuera/x", 16)},
        };
        for (const auto &[tag, name] : names)
            for (const bool asOld : {true, false})
                QTest::addRow("%s as the %s name", tag, asOld ? "old" : "new") << name << asOld;
    }
    void plantedNames() {
        QFETCH(QByteArray, name);
        QFETCH(bool, asOld);
        RenamePlan plan = planIn(m_folder, {{"a", "c"}});
        plan.add(asOld ? name : "b", asOld ? "d" : name);
        // Never written so by the program but as a tree's path: planted in
        // the first format, which knows no paths, finished, its check right.
        int error = 0;
        if (name == "sub/x") {
            QVERIFY(RunJournal::holdsName(name));
        } else {
            QVERIFY(!RunJournal::holdsName(name));
            QVERIFY(!RunJournal::create(m_state, plan, error));
            QCOMPARE(error, EINVAL);
        }
        QVERIFY(QDir().mkpath(m_state));
        const QString path = m_state + "/" + journalName(plan, "1700000000000", true);
        writeAll(path, olderFormat(1, plan, 0xab, 1700000000000, 0));
        const auto inside = contents(m_folder);
        const auto outside = contents(m_outside);
        const JournalStore store(m_state);
        const std::vector<JournalEntry> all = store.entries();
        QCOMPARE(all.size(), size_t(1));
        QCOMPARE(all[0].state, JournalEntry::State::Damaged);
        QCOMPARE(all[0].damage, JournalEntry::Damage::Name);
        const UndoResult undo = undoLastRun(store);
        QVERIFY(undo.found);
        QCOMPARE(undo.report.refusal, RunReport::Refusal::DamagedJournal);
        QVERIFY(!RunJournal::open(store, path, error));
        QCOMPARE(error, EBADMSG);
        QCOMPARE(contents(m_folder), inside);
        QCOMPARE(contents(m_outside), outside);
    }

    // A new name no file system takes is never written in a journal: that
    // file is not renamed, the others are, and the journal reads back whole.
    void aNameTooLongIsNotJournalled() {
        const RenamePlan plan = planIn(m_folder, {{"a", "c"}, {"b", QByteArray(256, 'n')}});
        const JournalStore store(m_state);
        const RunReport r = runJournaled(plan, store);
        QCOMPARE(r.outcomes.size(), size_t(2));
        QCOMPARE(r.outcomes[0].state, StepState::Renamed);
        QCOMPARE(r.outcomes[1].state, StepState::Failed);
        QCOMPARE(r.outcomes[1].error, ENAMETOOLONG);
        QCOMPARE(store.entries().at(0).state, JournalEntry::State::Finished);
        QCOMPARE(store.entries().at(0).files, 1);
        QCOMPARE(undoLastRun(store).report.run.renamed(), 1);
        QCOMPARE(contents(m_folder).keys(), QList<QByteArray>({"a", "b"}));
    }

    // A journal of one folder under another folder's name is not trusted.
    void aJournalUnderAnotherFoldersName() {
        const RenamePlan plan = planIn(m_folder, {{"a", "c"}});
        QString path;
        {
            int error = 0;
            const auto j = RunJournal::create(m_state, plan, error);
            path = j->path();
        }
        RenamePlan other = planIn(m_outside, {{"x", "y"}});
        const QString planted = m_state + "/" + journalName(other, "s00000000000000000099", false);
        QVERIFY(QFile::rename(path, planted));
        const JournalStore store(m_state);
        QCOMPARE(store.entries().at(0).damage, JournalEntry::Damage::Identity);
        QCOMPARE(runJournaled(other, store).refusal, RunReport::Refusal::DamagedJournal);
        QCOMPARE(contents(m_outside).keys(), QList<QByteArray>({"x"}));
        QCOMPARE(runJournaled(plan, store).renamed(), 1); // its own folder is not blocked by it
    }

    // The state folder is the user's alone: a looser one is tightened, one
    // of another user's is refused, never used.
    void theStateFolderIsTheUsersAlone() {
        QVERIFY(QDir().mkpath(m_state));
        QCOMPARE(::chmod(QFile::encodeName(m_state).constData(), 0777), 0);
        const JournalStore store(m_state);
        QCOMPARE(runJournaled(planIn(m_folder, {{"a", "c"}}), store).renamed(), 1);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(m_state).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
        QCOMPARE(::stat(QFile::encodeName(m_state + "/locks").constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);

        if (::geteuid() != 0)
            QSKIP("only root can give the state folder to another user");
        QCOMPARE(::chown(QFile::encodeName(m_state).constData(), 65534, 65534), 0);
        const RunReport r = runJournaled(planIn(m_folder, {{"b", "d"}}), store);
        QCOMPARE(r.refusal, RunReport::Refusal::JournalFailed);
        QCOMPARE(r.refusalError, kStateFolderNotOwned);
        int error = 0;
        QVERIFY(store.entries(error).empty());
        QCOMPARE(error, kStateFolderNotOwned);
        QVERIFY(store.lastFinished(error).isEmpty());
        QCOMPARE(error, kStateFolderNotOwned);
        // Never "nothing to undo": the runs could not be read, and that is said.
        for (const UndoResult &undo : {undoLastRun(store), undoLastRunIn(store, m_folder)}) {
            QVERIFY(!undo.found);
            QCOMPARE(undo.report.refusal, RunReport::Refusal::JournalFailed);
            QCOMPARE(undo.report.refusalError, kStateFolderNotOwned);
        }
        QCOMPARE(contents(m_folder).keys(), QList<QByteArray>({"b", "c"}));
    }

    // A state folder that cannot be written (a read-only file system, a
    // folder the user may not write, a full disk) is read as ever: every
    // journal in its true state, never "damaged", and the last run found;
    // whatever would act is refused with the reason, before it acts.
    void aStateFolderThatCannotBeWrittenIsStillRead_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("mode"); // of the state folder
        QTest::newRow("read-only, looser than 0700") << EROFS << 0755;
        QTest::newRow("read-only") << EROFS << 0700;
        QTest::newRow("not writable") << EACCES << 0700;
        QTest::newRow("full") << ENOSPC << 0700;
    }
    void aStateFolderThatCannotBeWrittenIsStillRead() {
        QFETCH(int, error);
        QFETCH(int, mode);
        QString finished, cut;
        {
            int e = 0;
            auto j = RunJournal::create(m_state, planIn(m_folder, {{"a", "c"}}), e);
            QVERIFY(j);
            QVERIFY(QFile::rename(m_folder + "/a", m_folder + "/c"));
            QCOMPARE(j->markFinished(), 0);
            finished = j->path();
            j = RunJournal::create(m_state, planIn(m_outside, {{"x", "y"}}), e);
            QVERIFY(j);
            cut = j->path();
        }
        QCOMPARE(::chmod(QFile::encodeName(m_state).constData(), mode_t(mode)), 0);
        const auto folders = std::pair(contents(m_folder), contents(m_outside));
        const QStringList stateFiles = QDir(m_state).entryList(QDir::Files);

        FailingStateFiles files;
        files.failIf = FailingStateFiles::refusingChanges(error);
        const JournalStore store(m_state, &files);
        int readError = -1;
        const std::vector<JournalEntry> all = store.entries(readError);
        QCOMPARE(readError, 0);
        QCOMPARE(all.size(), size_t(2));
        QCOMPARE(all[0].state, JournalEntry::State::Finished);
        QCOMPARE(all[1].state, JournalEntry::State::Unfinished);
        QCOMPARE(store.lastFinished(readError), finished);
        QCOMPARE(readError, 0);
        QCOMPARE(store.unfinished(), QStringList({cut}));
        int tighten = -1;
        QCOMPARE(store.writeCheck(tighten), error);
        QCOMPARE(tighten, mode == 0700 ? 0 : error);

        // Refused, each with the reason, nothing done.
        const RunReport run = runJournaled(planIn(m_folder, {{"b", "d"}}), store);
        QCOMPARE(run.refusal, RunReport::Refusal::JournalFailed);
        QCOMPARE(run.refusalError, error);
        const UndoResult undo = undoLastRun(store);
        QVERIFY(undo.found);
        QCOMPARE(undo.report.refusal, RunReport::Refusal::JournalFailed);
        QCOMPARE(undo.report.refusalError, error);
        QCOMPARE(undo.folder, m_folder); // named, though not held
        int openError = 0;
        QVERIFY(!RunJournal::open(store, cut, openError));
        QCOMPARE(openError, error);
        QCOMPARE(openRefusal(openError), RunReport::Refusal::JournalFailed);
        QCOMPARE(store.forget(cut), error);
        QCOMPARE(std::pair(contents(m_folder), contents(m_outside)), folders);
        QCOMPARE(QDir(m_state).entryList(QDir::Files), stateFiles);
    }

    // Journals are regular files of the user's own, never reached through
    // a link, never waited on.
    void journalsThatAreNotTheUsersFiles_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a symbolic link to a journal") << "link";
        QTest::newRow("a named pipe") << "fifo";
        QTest::newRow("a folder") << "folder";
        QTest::newRow("another user's file") << "owner";
    }
    void journalsThatAreNotTheUsersFiles() {
        QFETCH(QString, kind);
        const RenamePlan plan = planIn(m_folder, {{"a", "c"}});
        QString path;
        {
            int error = 0;
            const auto j = RunJournal::create(m_state, plan, error);
            path = j->path();
        }
        const QString real = m_dir->path() + "/real.journal";
        QVERIFY(QFile::rename(path, real));
        const QByteArray native = QFile::encodeName(path);
        if (kind == "link")
            QVERIFY(QFile::link(real, path));
        else if (kind == "fifo")
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        else if (kind == "folder")
            QVERIFY(QDir().mkpath(path));
        else if (::geteuid() != 0)
            QSKIP("only root can give a journal to another user");
        else {
            QVERIFY(QFile::rename(real, path));
            QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
        }
        const JournalStore store(m_state);
        const std::vector<JournalEntry> all = store.entries();
        QCOMPARE(all.size(), size_t(1));
        QCOMPARE(all[0].state, JournalEntry::State::Damaged);
        QCOMPARE(all[0].damage, JournalEntry::Damage::NotOwnFile);
        int error = 0;
        QVERIFY(!RunJournal::open(store, path, error));
        QCOMPARE(runJournaled(planIn(m_folder, {{"b", "d"}}), store).refusal,
                 RunReport::Refusal::DamagedJournal);
        QCOMPARE(contents(m_folder).keys(), QList<QByteArray>({"a", "b"}));
    }

    // A head that claims more than the file holds is never believed: no
    // length past the file's end is asked for.
    void theHeadIsBoundedByTheFile_data() {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("folder of 4 GiB")
            << journal_layout::kFolderLength << QByteArray("\xf0\xff\xff\xff", 4);
        QTest::newRow("2^60 steps") << -1 << QByteArray("\0\0\0\0\0\0\0\x10", 8);
        QTest::newRow("a file of 4 GiB") << -2 << QByteArray();
    }
    void theHeadIsBoundedByTheFile() {
        QFETCH(int, offset);
        QFETCH(QByteArray, value);
        const RenamePlan plan = planIn(m_folder, {{"a", "c"}});
        QString path;
        {
            int error = 0;
            path = RunJournal::create(m_state, plan, error)->path();
        }
        if (offset == -2) { // sparse: nothing is read into memory
            QCOMPARE(::truncate(QFile::encodeName(path).constData(), off_t(4) << 30), 0);
        } else {
            QByteArray bytes = readAll(path);
            const int at = offset >= 0
                               ? offset
                               : journal_layout::kFolder + int(QFile::encodeName(m_folder).size()) +
                                     int(journal::kBootIdSize);
            bytes.replace(at, value.size(), value);
            resealHead(bytes); // written so: no check stops it, the file's size does
            writeAll(path, bytes);
            QVERIFY(!JournalStore::summary(path));
        }
        int error = 0;
        QVERIFY(!RunJournal::open(JournalStore(m_state), path, error));
        QCOMPARE(error, EBADMSG);
        const JournalEntry e = JournalStore(m_state).inspect(path);
        QCOMPARE(e.state, JournalEntry::State::Damaged);
        QCOMPARE(e.damage, JournalEntry::Damage::Bounds);
    }

    // Journals of the formats before are read as they always were:
    // recovered, listed, undone.
    void olderFormatsAreStillRead_data() {
        QTest::addColumn<int>("version");
        QTest::newRow("first") << 1;
        QTest::newRow("second") << 2;
    }
    void olderFormatsAreStillRead() {
        QFETCH(int, version);
        const RenamePlan plan = planIn(m_folder, {{"a", "c"}, {"b", "a"}});
        QVERIFY(QDir().mkpath(m_state));
        const QString cut =
            m_state + "/" +
            journalName(plan, version == 1 ? "1700000000000" : "s00000000000000000001", false);
        writeAll(cut, olderFormat(version, plan, 0xab, 1700000000000, 1));
        QVERIFY(QFile::rename(m_folder + "/a", m_folder + "/c")); // before the crash
        const JournalStore store(m_state);
        const std::vector<JournalEntry> all = store.entries();
        QCOMPARE(all.size(), size_t(1));
        QCOMPARE(all[0].state, JournalEntry::State::Unfinished);
        QCOMPARE(all[0].version, version);
        QCOMPARE(all[0].createdMsecs, 1700000000000);
        QCOMPARE(all[0].files, 2);
        QCOMPARE(store.unfinished(), QStringList({cut}));
        int error = 0;
        auto journal = RunJournal::open(store, cut, error);
        QVERIFY(journal);
        QCOMPARE(recoverRun(*journal, RestoreTarget::NewNames).atTarget(), 2);
        journal.reset();
        QCOMPARE(contents(m_folder).keys(), QList<QByteArray>({"a", "c"}));
        // A run of the new format sorts after it, and the finished old one
        // is undone in its turn.
        QCOMPARE(runJournaled(planIn(m_folder, {{"c", "z"}}), store).renamed(), 1);
        QVERIFY(store.lastFinished().contains("run-s"));
        QCOMPARE(undoLastRun(store).report.run.renamed(), 1);
        const UndoResult older = undoLastRun(store);
        QCOMPARE(older.createdMsecs, 1700000000000);
        QCOMPARE(older.report.run.renamed(), 2);
        QCOMPARE(contents(m_folder).keys(), QList<QByteArray>({"a", "b"}));
    }

    // Forgetting sets a journal aside, never deletes it.
    void forgottenJournalsAreSetAside() {
        const RenamePlan plan = planIn(m_folder, {{"a", "c"}});
        JournalStore store(m_state);
        store.setLockWaitMs(0);
        QStringList paths;
        for (int k = 0; k < 2; ++k) {
            int error = 0;
            const auto j = RunJournal::create(m_state, plan, error);
            QVERIFY(j);
            paths << j->path();
            QCOMPARE(store.forget(paths.last()), EWOULDBLOCK); // a live run's: kept
        }
        const QByteArray first = readAll(paths[0]);
        QCOMPARE(store.forget(paths[0]), 0);
        QCOMPARE(store.forget(paths[1]), 0);
        QVERIFY(store.entries().empty());
        QCOMPARE(readAll(m_state + "/olvidados/" + QFileInfo(paths[0]).fileName()), first);
        QCOMPARE(QDir(m_state + "/olvidados").entryList(QDir::Files).size(), 2);
        // The same name set aside twice keeps both.
        writeAll(paths[0], first);
        QCOMPARE(store.forget(paths[0]), 0);
        QVERIFY(QFile::exists(m_state + "/olvidados/" + QFileInfo(paths[0]).fileName() + ".2"));
        QCOMPARE(contents(m_folder).keys(), QList<QByteArray>({"a", "b"}));
    }
};

QTEST_GUILESS_MAIN(TestJournalStates)
#include "test_journal_states.moc"
