// A photo's companions (its raw file or JPEG, a Live Photo's video, its
// sidecars) take its number and are renamed with it, whole or not at all;
// the journal holds them, so undo and recovery bring them along.
#include "failing_ops.h"
#include "fixture.h"
#include "folders/photo_types.h"
#include "journal/journaled_run.h"
#include "photo_fixture.h"

#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <numeric>
#include <random>
#include <sys/wait.h>

namespace {

// An editor's sidecar: an XMP packet, with the date taken where given.
QByteArray sidecar(const char *xmpDate = "") {
    PhotoStamp s;
    s.xmpDateTimeOriginal = xmpDate;
    const std::string packet = photo_fixture_detail::xmpPacket(photo_fixture_detail::xmpOf(s));
    return packet.empty() ? QByteArray("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>")
                          : QByteArray::fromStdString(packet);
}

QStringList sorted(QStringList names) {
    names.sort();
    return names;
}

// Kills the process at the n-th call that gives or takes a name.
class Killer : public platform::FileOps {
public:
    int killAt = 0;
    int renameat2(int dirFd, const char *from, const char *to, unsigned flags) override {
        die();
        return FileOps::renameat2(dirFd, from, to, flags);
    }
    int linkat(int dirFd, const char *from, const char *to) override {
        die();
        return FileOps::linkat(dirFd, from, to);
    }
    int unlinkat(int dirFd, const char *name) override {
        die();
        return FileOps::unlinkat(dirFd, name);
    }

private:
    void die() {
        if (++m_count == killAt)
            ::raise(SIGKILL);
    }
    int m_count = 0;
};

// A plan as the command line makes it: the listing with the companions
// kept apart, the dates of each group, the order, the names.
struct Planned {
    std::unique_ptr<FileTable> table = std::make_unique<FileTable>();
    std::optional<NamePattern> pattern;
    RenamePlan plan;
};
Planned planFor(const QString &folder, const QList<QByteArray> &types, FileOrder order,
                LetterCase letterCase = LetterCase::Lower, bool companions = true) {
    platform::FileList list;
    list.setFolder(folder);
    if (types.size() == 1)
        list.setPattern("*." + types.front());
    else
        list.setTypes(types);
    if (companions)
        keepCompanions(list);
    Planned p;
    if (!list.refresh(nullptr, platform::FileList::Order::CharacterCode))
        return p;
    p.table->fill(list);
    p.table->setFacts(readFileFacts(list));
    if (needsDates(order))
        p.table->setDates(p.table->groupDates(readFileDates(list)));
    p.table->sort(order);
    NamingOptions options;
    options.baseName = "viaje";
    options.letterCase = letterCase;
    if (types.size() == 1)
        options.extension = types.front();
    else
        options.types = types;
    p.pattern.emplace(options, numbering(1, p.table->size()));
    p.plan = planRun(*p.table, *p.pattern, *p.table->facts());
    return p;
}

QStringList rowNames(const FileTable &table) {
    QStringList out;
    for (qsizetype k = 0; k < table.size(); ++k)
        out << table.name(k);
    return out;
}

} // namespace

Q_DECLARE_METATYPE(RestoreTarget)
Q_DECLARE_METATYPE(LetterCase)

class TestCompanions : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder, m_state;

    JournalStore store() const { return JournalStore(m_state); }
    // Which file (by its content before) each of `names` holds now.
    QStringList holders(const Contents &before, const QStringList &names) const {
        const Contents now = contents(m_folder);
        QStringList out;
        for (const QString &name : names)
            out << QString::fromUtf8(before.key(now.value(name.toUtf8()), "(ninguno)"));
        return out;
    }
    // Files whose content tells them apart: each holds its own name.
    void makeNamed(const QStringList &names) const {
        for (const QString &name : names)
            QVERIFY(writeFileAt(QFile::encodeName(m_folder + "/" + name), name.toUtf8()));
    }

private slots:
    void initTestCase() { media::initMediaReading(); }
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_folder = m_dir->path() + "/viaje";
        m_state = m_dir->path() + "/estado/tovimar";
        QDir().mkpath(m_folder);
    }
    void cleanup() { removeNative(m_folder); }

    // A camera's JPEG and raw pairs, a phone's HEIC with its Live Photo
    // video and edits, a video with its thumbnail, sidecars of both forms:
    // one sequence in the order taken, each group under one number, a
    // group dated by its first file that has a date (raw, JPEG or HEIC,
    // video, XMP); then undone at once.
    void tripInTheOrderTaken() {
        // The JPEG of the pair has no date: its raw file's counts.
        QVERIFY(
            makePhoto(m_folder, "IMG_0001.CR2", taken("2024:08:03 10:15:00"), PhotoFormat::Tiff));
        PhotoStamp undated;
        undated.subSecTimeOriginal = "1"; // no date, only bytes of its own
        QVERIFY(makePhoto(m_folder, "IMG_0001.JPG", undated));
        QVERIFY(writeFileAt(QFile::encodeName(m_folder) + "/IMG_0001.CR2.xmp", sidecar() + "\n"));
        // A phone two hours east of UTC: 09:10 in UTC.
        QVERIFY(makePhoto(m_folder, "IMG_1234.HEIC", taken("2024:08:03 11:10:00", "+02:00"),
                          PhotoFormat::Heic));
        MovieStamp live;
        live.movieCreated = QDateTime(QDate(2024, 8, 3), QTime(12, 0), Qt::UTC).toSecsSinceEpoch();
        live.brand = "qt  ";
        QVERIFY(writeFileAt(QFile::encodeName(m_folder) + "/IMG_1234.MOV", movieBytes(live)));
        QVERIFY(writeFileAt(QFile::encodeName(m_folder) + "/IMG_1234.AAE", "<plist/>"));
        QVERIFY(
            makePhoto(m_folder, "DSC_0004.dng", taken("2024:08:03 09:00:00"), PhotoFormat::Tiff));
        QVERIFY(writeFileAt(QFile::encodeName(m_folder) + "/DSC_0004.xmp", sidecar()));
        // Only its sidecar knows when this one was taken.
        QVERIFY(makePhoto(m_folder, "IMG_0002.JPG", {}));
        QVERIFY(writeFileAt(QFile::encodeName(m_folder) + "/IMG_0002.xmp",
                            sidecar("2024-08-03T09:30:00")));
        MovieStamp clip;
        clip.movieCreated = QDateTime(QDate(2024, 8, 3), QTime(10, 30), Qt::UTC).toSecsSinceEpoch();
        clip.brand = "qt  ";
        QVERIFY(writeFileAt(QFile::encodeName(m_folder) + "/MVI_0003.MOV", movieBytes(clip)));
        QVERIFY(writeFileAt(QFile::encodeName(m_folder) + "/MVI_0003.THM", "thumb"));
        QVERIFY(writeFileAt(QFile::encodeName(m_folder) + "/nota.txt", "nota"));
        const Contents before = contents(m_folder);

        const Planned p = planFor(m_folder, photoAndVideoTypes(), FileOrder::TakenAscending);
        // One row a group, standing for it: the raw file, else the photo.
        QCOMPARE(rowNames(*p.table), QStringList({"DSC_0004.dng", "IMG_1234.HEIC", "IMG_0002.JPG",
                                                  "IMG_0001.CR2", "MVI_0003.MOV"}));
        QCOMPARE(p.table->companionCount(), 7);
        QVERIFY(p.plan.leftGroups().empty());

        const RunReport report = runJournaled(p.plan, store());
        QCOMPARE(report.renamed(), 12);
        const QStringList renamed{"viaje_1.dng", "viaje_1.xmp",     "viaje_2.heic", "viaje_2.mov",
                                  "viaje_2.aae", "viaje_3.jpg",     "viaje_3.xmp",  "viaje_4.cr2",
                                  "viaje_4.jpg", "viaje_4.cr2.xmp", "viaje_5.mov",  "viaje_5.thm"};
        QCOMPARE(holders(before, renamed),
                 QStringList({"DSC_0004.dng", "DSC_0004.xmp", "IMG_1234.HEIC", "IMG_1234.MOV",
                              "IMG_1234.AAE", "IMG_0002.JPG", "IMG_0002.xmp", "IMG_0001.CR2",
                              "IMG_0001.JPG", "IMG_0001.CR2.xmp", "MVI_0003.MOV", "MVI_0003.THM"}));
        QCOMPARE(sorted(filesIn(m_folder)), sorted(renamed + QStringList{"nota.txt"}));

        const UndoResult undo = undoLastRun(store());
        QVERIFY(undo.found);
        QCOMPARE(undo.report.run.renamed(), 12);
        QCOMPARE(contents(m_folder), before);
    }

    // Small folders of one type chosen: what follows the photo, and what
    // stays.
    void whatFollows_data() {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<LetterCase>("letterCase");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("both sidecar forms")
            << QByteArray("jpg") << LetterCase::Lower
            << QStringList{"IMG_1.JPG", "IMG_1.xmp", "IMG_1.JPG.xmp"}
            << QStringList{"viaje_1.jpg", "viaje_1.jpg.xmp", "viaje_1.xmp"};
        QTest::newRow("extensions in any case, in capitals")
            << QByteArray("jpg") << LetterCase::Upper
            << QStringList{"IMG_1.jpg", "IMG_1.Cr2", "IMG_1.cr2.XMP", "IMG_1.Xmp", "IMG_1.mOv"}
            << QStringList{"VIAJE_1.CR2", "VIAJE_1.CR2.XMP", "VIAJE_1.JPG", "VIAJE_1.MOV",
                           "VIAJE_1.XMP"};
        QTest::newRow("a stem in another case is another photo's")
            << QByteArray("jpg") << LetterCase::Lower << QStringList{"IMG_1.JPG", "img_1.CR2"}
            << QStringList{"img_1.CR2", "viaje_1.jpg"};
        QTest::newRow("the raw file chosen takes its JPEG")
            << QByteArray("cr2") << LetterCase::Lower
            << QStringList{"IMG_1.CR2", "IMG_1.JPG", "IMG_2.CR2"}
            << QStringList{"viaje_1.cr2", "viaje_1.jpg", "viaje_2.cr2"};
        // Whose STEM.xmp it is cannot be told: it stays; STEM.EXT.xmp can.
        QTest::newRow("two photos of one stem")
            << QByteArray("jpg") << LetterCase::Lower
            << QStringList{"IMG_1.JPG", "IMG_1.png", "IMG_1.xmp", "IMG_1.JPG.xmp"}
            << QStringList{"IMG_1.png", "IMG_1.xmp", "viaje_1.jpg", "viaje_1.jpg.xmp"};
        // Both of the run: each takes its own STEM.EXT.xmp, the JPEG its raw file.
        QTest::newRow("two photos of one stem, both chosen")
            << QByteArray("jpg,png") << LetterCase::Lower
            << QStringList{"IMG_1.PNG.xmp", "IMG_1.png",     "IMG_1.JPG.xmp", "IMG_1.JPG",
                           "IMG_1.CR2",     "IMG_1.CR2.xmp", "IMG_1.xmp"}
            << QStringList{"IMG_1.xmp",       "viaje_1.cr2", "viaje_1.cr2.xmp", "viaje_1.jpg",
                           "viaje_1.jpg.xmp", "viaje_2.png", "viaje_2.png.xmp"};
        // Their new names would be one: neither takes anything along.
        QTest::newRow("names one case apart")
            << QByteArray("jpg") << LetterCase::Lower
            << QStringList{"IMG_1.JPG", "IMG_1.jpg", "IMG_1.xmp"}
            << QStringList{"IMG_1.xmp", "viaje_1.jpg", "viaje_2.jpg"};
        // A sidecar whose stem differs only in case or Unicode form (a Mac
        // writes names decomposed) goes with its photo where nothing else
        // could claim it.
        QTest::newRow("a sidecar in another case")
            << QByteArray("jpg") << LetterCase::Lower
            << QStringList{"P1010001.JPG", "P1010001.RW2", "p1010001.xmp", "p1010001.jpg.xmp"}
            << QStringList{"viaje_1.jpg", "viaje_1.jpg.xmp", "viaje_1.rw2", "viaje_1.xmp"};
        QTest::newRow("a sidecar decomposed") << QByteArray("jpg") << LetterCase::Lower
                                              << QStringList{QString::fromUtf8("Caf\xc3\xa9.JPG"),
                                                             QString::fromUtf8("Cafe\xcc\x81.xmp")}
                                              << QStringList{"viaje_1.jpg", "viaje_1.xmp"};
        QTest::newRow("two photos alike but for case: the sidecar stays")
            << QByteArray("jpg") << LetterCase::Lower << QStringList{"Ab.JPG", "aB.JPG", "ab.xmp"}
            << QStringList{"ab.xmp", "viaje_1.jpg", "viaje_2.jpg"};
        QTest::newRow("two sidecars that would take one name stay")
            << QByteArray("jpg") << LetterCase::Lower << QStringList{"P1.JPG", "p1.xmp", "p1.XMP"}
            << QStringList{"p1.XMP", "p1.xmp", "viaje_1.jpg"};
        QTest::newRow("the exact sidecar first, the other stays")
            << QByteArray("jpg") << LetterCase::Lower << QStringList{"P1.JPG", "P1.xmp", "p1.XMP"}
            << QStringList{"p1.XMP", "viaje_1.jpg", "viaje_1.xmp"};
        QTest::newRow("a sidecar of another photo's type stays")
            << QByteArray("jpg") << LetterCase::Lower << QStringList{"P1.JPG", "p1.cr2.xmp"}
            << QStringList{"p1.cr2.xmp", "viaje_1.jpg"};
        QTest::newRow("a sidecar without its photo stays")
            << QByteArray("jpg") << LetterCase::Lower
            << QStringList{"IMG_1.JPG", "IMG_2.xmp", "IMG_2.CR2"}
            << QStringList{"IMG_2.CR2", "IMG_2.xmp", "viaje_1.jpg"};
    }
    void whatFollows() {
        QFETCH(QByteArray, type);
        QFETCH(LetterCase, letterCase);
        QFETCH(QStringList, files);
        QFETCH(QStringList, after);
        makeNamed(files);
        const Planned p = planFor(m_folder, type.split(','), FileOrder::NameAscending, letterCase);
        const RunReport report = runJournaled(p.plan, store());
        QCOMPARE(report.notRenamed(), 0);
        QCOMPARE(sorted(filesIn(m_folder)), after);
    }

    // Two files of the run in one stem, each with its own companions, told
    // so that one's sidecar comes between the other's members: each file
    // gets its own, and only those.
    void ownersOfOneStemKeepTheirOwn() {
        platform::NameStore store;
        const std::vector<platform::NameStore::Id> run{store.add("IMG_1.JPG"),
                                                       store.add("IMG_1.png")};
        const std::vector<platform::NameStore::Id> apart{
            store.add("IMG_1.CR2"), store.add("IMG_1.PNG.xmp"), store.add("IMG_1.JPG.xmp")};
        std::vector<platform::ListingWatcher::Seen> told{{run[0], 0}, {run[1], 1}};
        for (std::uint32_t a = 0; a < apart.size(); ++a)
            told.push_back({apart[a], a | platform::ListingWatcher::kApart});
        CompanionFinder finder;
        finder.begin(told.size());
        finder.seen(told, store);
        finder.listed();
        CompanionGroups groups;
        const std::uint32_t arrivals[] = {0, 1};
        QCOMPARE(finder.place(arrivals, groups).size(), size_t(2));
        const auto names = [&](std::uint32_t file) {
            QStringList found;
            for (const Companion &c : groups.of(file))
                found.append(QString::fromLatin1(store.view(c.name).toByteArray()));
            return found;
        };
        QCOMPARE(names(0), QStringList({"IMG_1.CR2", "IMG_1.JPG.xmp"}));
        QCOMPARE(names(1), QStringList({"IMG_1.PNG.xmp"}));
        QVERIFY(groups.outside().empty());
    }

    // Many stems in one listing, each group found whole, with the stems'
    // own keys or keys ten stems share (only the names tell those apart):
    // the run files (JPEGs, listed first) in an order other than the
    // store's, the companions after them; stems that begin alike ("S1" and
    // "S1.x"); sidecars whose photo is not there.
    void manyStemsEachGroupWhole_data() {
        QTest::addColumn<bool>("keysAlike");
        QTest::newRow("a key a stem") << false;
        QTest::newRow("a key for ten stems") << true;
    }
    void manyStemsEachGroupWhole() {
        QFETCH(bool, keysAlike);
        constexpr int kStems = 30000;
        platform::NameStore store;
        std::vector<platform::NameStore::Id> run, others;
        std::vector<QStringList> expected(kStems); // each JPEG's companions, sorted
        for (int k = kStems - 1; k >= 0; --k) {    // the run, stored in reverse
            const QByteArray stem = "S" + QByteArray::number(k);
            run.push_back(store.add(stem + (k % 7 == 0 ? ".x.jpg" : ".JPG")));
        }
        std::reverse(run.begin(), run.end());
        for (int k = 0; k < kStems; ++k) {
            const QByteArray stem = "S" + QByteArray::number(k);
            const QByteArray own = k % 7 == 0 ? stem + ".x" : stem;
            const auto add = [&](const QByteArray &name, bool follows) {
                others.push_back(store.add(name));
                if (follows)
                    expected[size_t(k)].append(QString::fromLatin1(name));
            };
            switch (k % 5) {
            case 0:
                break;
            case 1:
                add(own + ".CR2", true);
                break;
            case 2:
                add(own + ".cr2", true);
                add(own + ".cr2.xmp", true);
                break;
            case 3:
                add(own + ".xmp", true);
                add(own + ".MOV", true);
                break;
            case 4: // a sidecar of a photo not there; another stem's raw file alone
                add(own + ".NEF.xmp", false);
                add(stem + "b.dng", false);
                break;
            }
            expected[size_t(k)].sort();
        }
        const auto total = qsizetype(run.size() + others.size());
        const auto idOf = [&](std::uint32_t i) {
            return i < run.size() ? run[i] : others[i - run.size()];
        };
        // The folder gives the listed files in an order of its own, the
        // others among them, a block at a time.
        std::vector<std::uint32_t> arrivals(run.size()); // by listed file: its place as told
        std::iota(arrivals.begin(), arrivals.end(), 0u);
        std::shuffle(arrivals.begin(), arrivals.end(), std::mt19937(7));
        std::vector<std::uint32_t> told(run.size());
        for (std::uint32_t i = 0; i < run.size(); ++i)
            told[arrivals[i]] = i;
        const StemHash alike = [](QByteArrayView stem) {
            return stemHash(stem.first(stem.size() - 1)); // S10 to S19 as one
        };
        CompanionFinder finder(keysAlike ? alike : stemHash);
        finder.begin(keysAlike ? 0 : size_t(total)); // a folder's size may say nothing
        std::vector<platform::ListingWatcher::Seen> block;
        for (size_t a = 0, o = 0; a < told.size() || o < others.size();) {
            block.clear();
            for (int k = 0; k < 300 && a < told.size(); ++k, ++a)
                block.push_back({run[told[a]], std::uint32_t(a)});
            for (int k = 0; k < 200 && o < others.size(); ++k, ++o)
                block.push_back({others[o], std::uint32_t(o) | platform::ListingWatcher::kApart});
            finder.seen(block, store);
        }
        finder.listed();
        CompanionGroups groups;
        const FileIndexes rows = finder.place(arrivals, groups);
        QCOMPARE(rows.size(), run.size());
        qsizetype members = 0;
        for (std::uint32_t k = 0; k < rows.size(); ++k) {
            QCOMPARE(rows[k], k);
            QStringList names;
            for (const Companion &c : groups.of(k)) {
                names.append(QString::fromLatin1(store.view(c.name).toByteArray()));
                QCOMPARE(idOf(c.file), c.name);
            }
            names.sort();
            QCOMPARE(names, expected[k]);
            members += names.size();
        }
        QCOMPARE(groups.count(), members);
        QCOMPARE(qsizetype(groups.outside().size()), total - qsizetype(run.size()) - members);
    }

    // A companion's new name is a file's that is not of the run: its whole
    // group stays; the others go.
    void heldNameLeavesTheGroup() {
        makeNamed({"IMG_1.JPG", "IMG_1.xmp", "IMG_2.JPG", "IMG_2.CR2", "viaje_2.cr2", "viaje_3.jpg",
                   "viaje_3.JPG.xmp"});
        // By name: IMG_1 -> 1, IMG_2 -> 2 (its raw file's name is held), and
        // viaje_3 keeps its number, its sidecar taking the case chosen.
        const Contents before = contents(m_folder);
        const Planned p = planFor(m_folder, {"jpg"}, FileOrder::NameAscending);
        QCOMPARE(p.plan.leftGroups().size(), size_t(1));
        const RenamePlan::LeftGroup &left = p.plan.leftGroups().front();
        QCOMPARE(p.plan.from(left.group), "IMG_2.JPG");
        QCOMPARE(p.plan.from(left.step), "IMG_2.CR2");
        QCOMPARE(left.holder, "viaje_2.cr2");

        const RunReport report = runJournaled(p.plan, store());
        QCOMPARE(sorted(filesIn(m_folder)),
                 QStringList({"IMG_2.CR2", "IMG_2.JPG", "viaje_1.jpg", "viaje_1.xmp", "viaje_2.cr2",
                              "viaje_3.jpg", "viaje_3.jpg.xmp"}));
        QCOMPARE(holders(before, {"viaje_2.cr2", "viaje_3.jpg.xmp"}),
                 QStringList({"viaje_2.cr2", "viaje_3.JPG.xmp"}));
        for (qsizetype i = 0; i < p.plan.size(); ++i) {
            if (p.plan.groupOf(i) != left.group)
                continue;
            const StepOutcome o = report.outcomes[size_t(i)];
            QCOMPARE(o.state, i == left.step ? StepState::Failed : StepState::LeftAsItWas);
            QCOMPARE(o.error, i == left.step ? EEXIST : kLeftWithGroup);
        }
    }

    // What the window shows before the run, found from the names outside
    // it, is what the plan decides: the same groups left, for the same
    // file and the same holder. A name ending in "/" is a folder.
    void previewAgreesWithThePlan_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("left"); // row: member, holder
        QTest::newRow("nothing held")
            << QStringList{"IMG_1.jpg", "IMG_1.cr2", "IMG_2.jpg"} << QStringList{};
        QTest::newRow("a sidecar's name held")
            << QStringList{"IMG_1.jpg", "IMG_1.xmp", "IMG_2.jpg", "viaje_1.xmp"}
            << QStringList{"0: IMG_1.xmp, viaje_1.xmp"};
        QTest::newRow("the photo's own name held by a folder")
            << QStringList{"IMG_1.jpg", "IMG_1.xmp", "viaje_1.jpg/"}
            << QStringList{"0: IMG_1.jpg, viaje_1.jpg"};
        QTest::newRow("held in another letter case")
            << QStringList{"IMG_1.JPG", "IMG_1.CR2.XMP", "viaje_1.CR2.xmp"} << QStringList{};
        QTest::newRow("a group kept keeps the names another waits for")
            << QStringList{"IMG_1.jpg",   "IMG_1.xmp",   "IMG_2.jpg",
                           "viaje_1.jpg", "viaje_1.xmp", "viaje_3.xmp"}
            << QStringList{"0: IMG_1.jpg, viaje_1.jpg", "2: viaje_1.xmp, viaje_3.xmp"};
    }
    void previewAgreesWithThePlan() {
        QFETCH(QStringList, files);
        QFETCH(QStringList, left);
        for (const QString &name : files) {
            if (name.endsWith('/'))
                QVERIFY(QDir().mkpath(m_folder + "/" + name));
            else
                makeNamed({name});
        }
        const Planned p = planFor(m_folder, {"jpg"}, FileOrder::NameAscending);
        QStringList planned;
        for (const RenamePlan::LeftGroup &l : p.plan.leftGroups())
            planned << QString("%1: %2, %3")
                           .arg(l.group)
                           .arg(QString::fromUtf8(p.plan.from(l.step)),
                                QString::fromUtf8(l.holder));
        const PlanPreview rows(*p.table, *p.pattern);
        const GroupPreview groups(*p.table, *p.pattern, rows);
        QStringList previewed;
        for (qsizetype k = 0; k < p.table->size(); ++k) {
            const GroupPreview::Left *l = groups.leftOf(k);
            if (!l || p.table->companions(k).empty())
                continue;
            const QByteArrayView member =
                l->member < 0
                    ? p.table->nativeName(k)
                    : p.table->names()->view(p.table->companions(k)[size_t(l->member)].name);
            previewed << QString("%1: %2, %3")
                             .arg(k)
                             .arg(QString::fromUtf8(member), QString::fromUtf8(l->holder));
        }
        QCOMPARE(planned, left);
        QCOMPARE(previewed, left);
        QCOMPARE(groups.groups(), qsizetype(left.size()));
    }

    // The command line's preview: companions under their photo; for a
    // group left, which file and why.
    void dryRunSaysWhichAndWhy() {
        makeNamed({"IMG_1.JPG", "IMG_1.CR2", "IMG_1.xmp", "IMG_2.JPG", "IMG_2.CR2", "viaje_2.cr2"});
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_STATE_HOME", m_dir->path() + "/estado");
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(TOVIMAR_BINARY),
                {"--rename", m_folder, "--type", "jpg", "--name", "viaje", "--dry-run"});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
                 QStringList({"IMG_1.JPG → viaje_1.jpg", "    IMG_1.CR2 → viaje_1.cr2",
                              "    IMG_1.xmp → viaje_1.xmp", "IMG_2.JPG → viaje_2.jpg",
                              "    IMG_2.CR2 → viaje_2.cr2"}));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.contains("IMG_2.JPG: No se renombrará, ni los archivos que la acompañan, por "
                              "«IMG_2.CR2»: ya existe «viaje_2.cr2»"),
                 qPrintable(err));
    }

    // A member that fails in the run: the files of its group already
    // renamed get their old names back; the other groups keep their new ones.
    void failureInTheRunPutsTheGroupBack() {
        makeNamed({"IMG_1.JPG", "IMG_1.CR2", "IMG_1.xmp", "IMG_2.JPG", "IMG_2.CR2"});
        const Contents before = contents(m_folder);
        const Planned p = planFor(m_folder, {"jpg"}, FileOrder::NameAscending);
        QVERIFY(p.plan.leftGroups().empty());
        FailingOps ops;
        ops.failFor["IMG_1.xmp"] = EPERM; // a file the system will not move
        RunOptions options;
        options.ops = &ops;
        const RunReport report = runJournaled(p.plan, store(), options);
        QCOMPARE(sorted(filesIn(m_folder)), QStringList({"IMG_1.CR2", "IMG_1.JPG", "IMG_1.xmp",
                                                         "viaje_2.cr2", "viaje_2.jpg"}));
        QCOMPARE(report.renamed(), 2);
        for (qsizetype i = 0; i < p.plan.size(); ++i)
            if (p.plan.groupOf(i) == 0)
                QCOMPARE(report.outcomes[size_t(i)].error,
                         p.plan.from(i) == "IMG_1.xmp" ? EPERM : kLeftWithGroup);
        // Undone: all back.
        QVERIFY(undoLastRun(store()).found);
        QCOMPARE(contents(m_folder), before);
    }

    // Groups renumbered in reverse go through cycles of names, companions
    // too; a run killed at any call is then finished or put back whole.
    void reverseRenumberingKilledAndRecovered_data() {
        QTest::addColumn<RestoreTarget>("target");
        QTest::newRow("finished") << RestoreTarget::NewNames;
        QTest::newRow("put back") << RestoreTarget::OldNames;
    }
    void reverseRenumberingKilledAndRecovered() {
        QFETCH(RestoreTarget, target);
        const QStringList files{"viaje_1.jpg", "viaje_1.cr2", "viaje_1.xmp",    "viaje_2.jpg",
                                "viaje_2.cr2", "viaje_3.jpg", "viaje_3.jpg.xmp"};
        // Where each file goes, by name descending: 3 -> 1, 2 -> 2, 1 -> 3.
        const QStringList reversed{"viaje_3.jpg", "viaje_3.cr2", "viaje_3.xmp",    "viaje_2.jpg",
                                   "viaje_2.cr2", "viaje_1.jpg", "viaje_1.jpg.xmp"};
        for (int killAt = 1;; ++killAt) {
            removeNative(m_folder);
            QDir().mkpath(m_folder);
            QDir(m_state).removeRecursively();
            makeNamed(files);
            const Contents before = contents(m_folder);
            const Planned p = planFor(m_folder, {"jpg"}, FileOrder::NameDescending);
            QCOMPARE(p.plan.size(), files.size());
            const pid_t child = ::fork();
            if (child == 0) {
                Killer ops;
                ops.killAt = killAt;
                RunOptions options;
                options.ops = &ops;
                runJournaled(p.plan, store(), options);
                ::_exit(0);
            }
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            if (!WIFSIGNALED(status)) { // the run ended before that call
                QVERIFY(killAt > 3);
                QCOMPARE(holders(before, reversed), files);
                break;
            }
            const QStringList pending = store().unfinished();
            QCOMPARE(pending.size(), 1);
            int error = 0;
            const auto journal = RunJournal::open(pending[0], error);
            QVERIFY(journal);
            const RestoreReport r = recoverRun(*journal, target);
            QCOMPARE(r.refusal, RunReport::Refusal::None);
            QCOMPARE(r.atTarget(), qsizetype(files.size()));
            QCOMPARE(holders(before, target == RestoreTarget::NewNames ? reversed : files), files);
            QCOMPARE(contents(m_folder).size(), before.size());
        }
    }
};

QTEST_MAIN(TestCompanions)
#include "test_companions.moc"
