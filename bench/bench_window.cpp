// What the user waits for: each click on the window, from the press to the
// window showing the result, with the longest time the window's thread went
// without handling events, beside the floor of the same work in system calls.
#include "bench_folder.h"

#include "app/form1.h"
#include "media/photo_date.h"
#include "platform/file_list.h"
#include "rename/naming.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class AnsweringDialogs : public Dialogs {
public:
    QString folder;
    int messages = 0;
    QString chooseFolder(QWidget *, const QString &, const QString &) override { return folder; }
    void message(QWidget *, const QString &, const QString &, int) override { ++messages; }
    bool openLink(const QUrl &) override { return true; }
    int ask(QWidget *, const QString &, const QString &, const QStringList &,
            const QString &) override {
        return -1;
    }
    void closeQuestions(QWidget *) override {}
    qsizetype camerasShown = 0;
    std::optional<std::vector<std::int32_t>>
    cameraShifts(QWidget *, const std::vector<CameraClock> &cameras) override {
        camerasShown = static_cast<qsizetype>(cameras.size());
        return std::nullopt;
    }
};

// The window, its state folders, and a heartbeat on its thread.
class Window {
public:
    explicit Window(const QString &folder) {
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_state.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_state.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_state.path())); // the settings' defaults
        m_dialogs.folder = folder;
        form = std::make_unique<Form1>(m_program.path(), m_dialogs);
        form->show();
        waitIdle();
        m_beat.setInterval(1);
        QObject::connect(&m_beat, &QTimer::timeout, [this] {
            const auto now = BenchClock::now();
            m_longest = std::max(m_longest, std::chrono::duration<double>(now - m_last).count());
            m_last = now;
        });
    }
    template <class W> W *control(const char *name) {
        return form->findChild<W *>(QString::fromLatin1(name));
    }
    void chooseFolder() { control<QPushButton>("cmdBrowse")->click(); }
    void pick(const char *combo, const QString &text) {
        auto *box = control<QComboBox>(combo);
        const int i = box->findText(text);
        box->setCurrentIndex(i);
        emit box->activated(i);
    }
    // Runs the window's event loop until it has finished its work and
    // drawn; the time since `start`, and the longest stall seen.
    double finish(BenchClock::time_point start, double &stall) {
        waitIdle();
        const double elapsed = secondsSince(start);
        stall = std::max(stall, m_longest);
        return elapsed;
    }
    void beat() {
        m_longest = 0;
        m_last = BenchClock::now();
        m_beat.start();
    }
    // Between two presses of one timed click: the heartbeat goes on.
    void settle() {
        while (form->busy())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    void waitIdle() {
        settle();
        // The list is drawn as it would be on screen.
        form->grab();
        QCoreApplication::processEvents();
        const auto now = BenchClock::now();
        m_longest = std::max(m_longest, std::chrono::duration<double>(now - m_last).count());
        m_beat.stop();
    }
    std::unique_ptr<Form1> form;
    AnsweringDialogs m_dialogs;

private:
    QTemporaryDir m_program, m_state;
    QTimer m_beat;
    BenchClock::time_point m_last = BenchClock::now();
    double m_longest = 0;
};

struct Figures {
    double work = 0, floor = 0, stall = 0;
    double first = -1; // the first click of the process: nothing warmed up yet
    std::vector<double> clicks;
    void add(double elapsed) {
        work += elapsed;
        if (first < 0)
            first = elapsed;
        clicks.push_back(elapsed);
    }
    double median() const {
        std::vector<double> sorted = clicks;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[sorted.size() / 2];
    }
};

void report(benchmark::State &state, const Figures &f, std::int64_t files,
            const PeakMemory &memory) {
    const auto runs = static_cast<double>(state.iterations());
    if (f.floor > 0) {
        state.counters["floor_ms"] = f.floor / runs * 1000;
        state.counters["ratio"] = f.work / f.floor;
    }
    state.counters["stall_ms"] = f.stall * 1000;
    state.counters["first_ms"] = f.first * 1000;
    state.counters["median_ms"] = f.median() * 1000;
    state.SetItemsProcessed(state.iterations() * files);
    memory.report(state, files);
}

// Times one press until the window has done its work and drawn, with the
// heartbeat watching for stalls meanwhile.
template <class Press> void timePress(benchmark::State &state, Window &w, Figures &f, Press press) {
    w.beat();
    const auto start = BenchClock::now();
    press();
    const double elapsed = w.finish(start, f.stall);
    f.add(elapsed);
    state.SetIterationTime(elapsed);
}

void click_choose_folder(benchmark::State &state) {
    const std::int64_t n = state.range(0);
    const QString folder = jpgFolder(n);
    Window w(folder);
    const PeakMemory memory;
    Figures f;
    for (auto _ : state) {
        const auto start = BenchClock::now();
        benchmark::DoNotOptimize(floorList(folder));
        f.floor += secondsSince(start);

        timePress(state, w, f, [&] { w.chooseFolder(); });
    }
    report(state, f, n, memory);
}

// The list in name order comes with the names: beside a listing of them.
void chooseType(benchmark::State &state, const QString &folder, const QString &type) {
    const std::int64_t n = state.range(0);
    Window w(folder);
    w.chooseFolder();
    w.waitIdle();
    const PeakMemory memory;
    Figures f;
    for (auto _ : state) {
        const auto start = BenchClock::now();
        benchmark::DoNotOptimize(floorList(folder));
        f.floor += secondsSince(start);

        timePress(state, w, f, [&] { w.pick("cboExt", type); });
    }
    report(state, f, n, memory);
}

void click_choose_type(benchmark::State &state) {
    chooseType(state, jpgFolder(state.range(0)), QStringLiteral("jpg"));
}

// Every photo and video type of a trip in one list: its names in several
// types and letter cases are matched as the folder is read, and a third of
// its photos take their companions (raw files, Live Photos, sidecars).
void click_choose_type_photos(benchmark::State &state) {
    chooseType(state, companionFolder(state.range(0)), QStringLiteral("Fotos y vídeos"));
}

// A card's root chosen, then its tree entry: every folder read, the photos
// and videos listed by path with their companions; beside the bare reading
// of the same folders on as many threads (the folder's click beside it too:
// its look into the subfolders for a photo, folder_ms).
void click_choose_tree(benchmark::State &state) {
    const std::int64_t n = state.range(0);
    std::vector<QByteArray> folders;
    const QString root = treeFolder(n, &folders);
    const int rootFd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY);
    const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    Window w(root);
    const auto opening = BenchClock::now();
    w.chooseFolder();
    w.waitIdle();
    const double folder = secondsSince(opening);
    const PeakMemory memory;
    Figures f;
    for (auto _ : state) {
        const auto start = BenchClock::now();
        benchmark::DoNotOptimize(floorListTree(rootFd, folders, threads));
        f.floor += secondsSince(start);

        timePress(state, w, f,
                  [&] { w.pick("cboExt", QStringLiteral("Fotos y vídeos, con subcarpetas")); });
    }
    ::close(rootFd);
    report(state, f, n, memory);
    state.counters["folder_ms"] = folder * 1000;
}

// The type, then at once an order by size, which waits for the facts read
// after the list is shown: the whole, beside readdir and statx of every file.
void click_choose_type_then_size(benchmark::State &state) {
    const std::int64_t n = state.range(0);
    const QString folder = jpgFolder(n);
    Window w(folder);
    w.chooseFolder();
    w.waitIdle();
    const PeakMemory memory;
    Figures f;
    for (auto _ : state) {
        const auto start = BenchClock::now();
        benchmark::DoNotOptimize(floorStat(folder));
        f.floor += secondsSince(start);

        timePress(state, w, f, [&] {
            w.pick("cboExt", QStringLiteral("jpg"));
            w.settle();
            w.pick("cboOrden", QStringLiteral("Tamaño Ascendente"));
        });
    }
    report(state, f, n, memory);
}

// The first order by the date the photos were taken reads every photo's
// header: beside opening each and reading its first 64 KiB. The other
// direction after it is a sort only (second_ms).
void click_order_taken(benchmark::State &state, Camera camera) {
    const std::int64_t n = state.range(0);
    const QString folder = photoFolder(n, camera);
    std::vector<QByteArray> names;
    for (std::int64_t i = 0; i < n; ++i)
        names.push_back(photoName(i));
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    Window w(folder);
    w.chooseFolder();
    w.waitIdle();
    const PeakMemory memory;
    Figures f;
    double second = 0, floorThreads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.pick("cboExt", QStringLiteral("jpg")); // a new listing: its dates unread
        w.waitIdle();
        // Its sizes read too, so that nothing else reads files meanwhile.
        w.pick("cboOrden", QStringLiteral("Tamaño Ascendente"));
        w.waitIdle();
        state.ResumeTiming();
        auto start = BenchClock::now();
        benchmark::DoNotOptimize(floorHeaders(dirFd, names));
        f.floor += secondsSince(start);
        start = BenchClock::now();
        benchmark::DoNotOptimize(
            floorHeadersOnThreads(dirFd, names, media::defaultReaderThreads()));
        floorThreads += secondsSince(start);

        timePress(state, w, f,
                  [&] { w.pick("cboOrden", QStringLiteral("Fecha de la foto Ascendente")); });
        w.beat();
        const auto again = BenchClock::now();
        w.pick("cboOrden", QStringLiteral("Fecha de la foto Descendente"));
        second = std::max(second, w.finish(again, f.stall));
    }
    ::close(dirFd);
    state.counters["second_ms"] = second * 1000;
    state.counters["floor_threads_ms"] =
        floorThreads / static_cast<double>(state.iterations()) * 1000;
    state.counters["ratio_threads"] = f.work / floorThreads;
    report(state, f, n, memory);
}

// A name with {fecha} typed in name order reads every photo's date for the
// names: beside the same folder's first date-taken order in the same
// process (naming_ratio: the names' own cost on top of the dates), and the
// headers' floor on as many threads (ratio_threads).
void click_name_dated(benchmark::State &state, Camera camera) {
    const std::int64_t n = state.range(0);
    const QString folder = photoFolder(n, camera);
    std::vector<QByteArray> names;
    for (std::int64_t i = 0; i < n; ++i)
        names.push_back(photoName(i));
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    Window w(folder);
    w.chooseFolder();
    w.waitIdle();
    const PeakMemory memory;
    Figures f, ordered;
    double floorThreads = 0;
    auto *name = w.control<QLineEdit>("txtNombre");
    const auto freshListing = [&] {
        name->clear();
        w.pick("cboOrden", QStringLiteral("Alfabetico Ascendente"));
        w.waitIdle();
        w.pick("cboExt", QStringLiteral("jpg")); // a new listing: its dates unread
        w.waitIdle();
    };
    for (auto _ : state) {
        state.PauseTiming();
        freshListing();
        state.ResumeTiming();
        auto start = BenchClock::now();
        benchmark::DoNotOptimize(
            floorHeadersOnThreads(dirFd, names, media::defaultReaderThreads()));
        floorThreads += secondsSince(start);
        // Timed beside, not as the benchmark's own time.
        w.beat();
        start = BenchClock::now();
        w.pick("cboOrden", QStringLiteral("Fecha de la foto Ascendente"));
        ordered.add(w.finish(start, ordered.stall));
        state.PauseTiming();
        freshListing();
        state.ResumeTiming();
        timePress(state, w, f, [&] { name->setText(QStringLiteral("{fecha}_viaje")); });
        if (!w.control<QLabel>("lbl_newName")->text().contains(QLatin1String("_viaje_"))) {
            state.SkipWithError("no name shown");
            break;
        }
    }
    ::close(dirFd);
    state.counters["floor_threads_ms"] =
        floorThreads / static_cast<double>(state.iterations()) * 1000;
    state.counters["ratio_threads"] = f.work / floorThreads;
    state.counters["order_taken_ms"] =
        ordered.work / static_cast<double>(state.iterations()) * 1000;
    state.counters["naming_ratio"] = f.work / ordered.work;
    state.counters["order_taken_median_ms"] = ordered.median() * 1000;
    report(state, f, n, memory);
}

// The cameras' clock dialog reads the dates and counts each camera's photos:
// beside reading the same photos' dates in the same process (ratio).
void click_cameras(benchmark::State &state, Camera camera) {
    const std::int64_t n = state.range(0);
    const QString folder = photoFolder(n, camera);
    std::vector<QByteArray> names;
    for (std::int64_t i = 0; i < n; ++i)
        names.push_back(photoName(i));
    Window w(folder);
    w.chooseFolder();
    w.waitIdle();
    QAction *clock = nullptr;
    for (QAction *a : w.control<QListView>("Lista1")->actions())
        if (a->text().startsWith(QStringLiteral("Ajustar la hora")))
            clock = a;
    const PeakMemory memory;
    Figures f;
    std::vector<media::PhotoDate> dates(static_cast<size_t>(n));
    for (auto _ : state) {
        state.PauseTiming();
        w.pick("cboExt", QStringLiteral("jpg")); // a new listing: its dates unread
        w.waitIdle();
        state.ResumeTiming();
        auto start = BenchClock::now();
        (void)media::readPhotoDates(
            folder, n, [&](qsizetype i) { return QByteArrayView(names[static_cast<size_t>(i)]); },
            dates.data());
        f.floor += secondsSince(start);
        timePress(state, w, f, [&] { clock->trigger(); });
        if (w.m_dialogs.camerasShown == 0) {
            state.SkipWithError("no camera shown");
            break;
        }
    }
    report(state, f, n, memory);
}

void click_order(benchmark::State &state) {
    const std::int64_t n = state.range(0);
    Window w(jpgFolder(n));
    w.chooseFolder();
    w.waitIdle();
    w.pick("cboExt", QStringLiteral("jpg"));
    w.waitIdle();
    const PeakMemory memory;
    Figures f;
    const QString orders[] = {
        QStringLiteral("Tamaño Descendente"), QStringLiteral("Alfabetico Descendente"),
        QStringLiteral("Fecha de creación Ascendente"), QStringLiteral("Alfabetico Ascendente")};
    int next = 0;
    for (auto _ : state) {
        timePress(state, w, f, [&] { w.pick("cboOrden", orders[next++ % 4]); });
    }
    report(state, f, n, memory);
}

// Pressing "Rename" on fresh names, to the closing message with the table
// and the list updated; against a bare renameat2 loop over the same pairs.
void click_rename(benchmark::State &state) {
    const std::int64_t n = state.range(0);
    QTemporaryDir dir;
    makeNumberedFiles(dir.path(), n, "IMG_", "jpg");
    // The floor's pairs, in the order the window renames them (by name), made
    // before the window so that their memory is not counted as the window's.
    std::string names; // old and new names back to back, each ending in NUL
    std::vector<std::pair<size_t, size_t>> pairs;
    {
        platform::FileList list;
        list.setFolder(dir.path());
        (void)list.refresh(nullptr, platform::FileList::Order::CharacterCode);
        const int width = numberWidth(n);
        for (qsizetype k = 0; k < list.count(); ++k) {
            const size_t from = names.size();
            names.append(list.nativeName(k).data(), size_t(list.nativeName(k).size()));
            names.push_back('\0');
            const size_t to = names.size();
            names += ("viaje_" + QByteArray::number(k + 1).rightJustified(width, '0') + ".jpg")
                         .toStdString();
            names.push_back('\0');
            pairs.emplace_back(from, to);
        }
    }
    const auto restore = [&](int fd) {
        for (const auto &[from, to] : pairs)
            ::renameat(fd, names.data() + to, fd, names.data() + from);
    };
    Window w(dir.path());
    const int fd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
    // The peak above the empty window, from the first choice of the folder
    // through the run to the list showing the new names; later choices are
    // not counted, as the window holds the list shown before while it lists
    // the folder again, which is not the run's.
    PeakMemory memory;
    Figures f;
    bool first = true;
    for (auto _ : state) {
        state.PauseTiming();
        if (!first)
            memory.pause();
        w.chooseFolder();
        w.waitIdle();
        w.pick("cboExt", QStringLiteral("jpg"));
        w.waitIdle();
        auto *name = w.control<QLineEdit>("txtNombre");
        name->setText(QStringLiteral("viaje"));
        const auto start = BenchClock::now();
        for (const auto &[from, to] : pairs)
            ::renameat2(fd, names.data() + from, fd, names.data() + to, RENAME_NOREPLACE);
        f.floor += secondsSince(start);
        restore(fd);
        if (!first)
            memory.resume();
        first = false;
        state.ResumeTiming();

        const int before = w.m_dialogs.messages;
        timePress(state, w, f, [&] { w.control<QPushButton>("cmdRename")->click(); });
        if (w.m_dialogs.messages != before + 1)
            state.SkipWithError("no closing message");

        state.PauseTiming();
        memory.pause();
        restore(fd);
        state.ResumeTiming();
    }
    ::close(fd);
    report(state, f, n, memory);
}

// The window's own memory: empty, then with a folder and a type chosen.
void memory_window(benchmark::State &state) {
    const std::int64_t n = state.range(0);
    const QString folder = jpgFolder(n);
    for (auto _ : state) {
        Window w(folder);
        const PeakMemory memory; // from the empty window on
        w.chooseFolder();
        w.waitIdle();
        w.pick("cboExt", QStringLiteral("jpg"));
        w.waitIdle();
        memory.report(state, n);
    }
}

} // namespace

// Several clicks at each size: renames on this machine vary by a third from
// one second to the next, and the floor beside them as much.
#define WINDOW_BENCHMARK(name, large)                                                              \
    BENCHMARK(name)->Arg(10000)->MinTime(3)->UseManualTime()->Unit(benchmark::kMillisecond);       \
    BENCHMARK(name)->Arg(100000)->MinTime(5)->UseManualTime()->Unit(benchmark::kMillisecond);      \
    BENCHMARK(name)->Arg(1000000)->Iterations(large)->UseManualTime()->Unit(benchmark::kMillisecond)
WINDOW_BENCHMARK(click_choose_folder, 10);
WINDOW_BENCHMARK(click_choose_type, 3);
WINDOW_BENCHMARK(click_choose_type_photos, 3);
WINDOW_BENCHMARK(click_choose_type_then_size, 3);
BENCHMARK(click_choose_tree)
    ->Arg(1000000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(click_order_taken, synthetic, Camera::Synthetic)
    ->Arg(10000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(click_order_taken, nikon, Camera::Nikon)
    ->Arg(10000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(click_order_taken, canon, Camera::Canon)
    ->Arg(10000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(click_order_taken, phone, Camera::Phone)
    ->Arg(10000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
WINDOW_BENCHMARK(click_order, 10);
BENCHMARK_CAPTURE(click_name_dated, canon, Camera::Canon)
    ->Arg(10000)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(click_name_dated, phone, Camera::Phone)
    ->Arg(10000)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(click_cameras, canon, Camera::Canon)
    ->Arg(10000)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
WINDOW_BENCHMARK(click_rename, 2);
BENCHMARK(memory_window)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
