// How long the window is busy when the user opens a large folder and picks a
// type: the time it does not answer the user.
#include "bench_folder.h"

#include "app/form1.h"

#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

class AnsweringDialogs : public Dialogs {
public:
    QString folder;
    QString chooseFolder(QWidget *, const QString &, const QString &) override { return folder; }
    void message(QWidget *, const QString &, const QString &, int) override {}
    bool openLink(const QUrl &) override { return true; }
    int ask(QWidget *, const QString &, const QString &, const QStringList &) override {
        return -1;
    }
};

void window_choose_folder_and_type(benchmark::State &state) {
    QTemporaryDir programDir;
    AnsweringDialogs dialogs;
    dialogs.folder = benchFolder(state.range(0));
    Form1 form(programDir.path(), dialogs);
    auto *browse = form.findChild<QPushButton *>("cmdBrowse");
    auto *types = form.findChild<QComboBox *>("cboExt");
    for (auto _ : state) {
        browse->click();
        const int jpg = types->findText("jpg");
        types->setCurrentIndex(jpg);
        emit types->activated(jpg);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    reportPeakMemory(state);
}

} // namespace

BENCHMARK(window_choose_folder_and_type)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
