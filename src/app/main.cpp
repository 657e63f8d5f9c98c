#include "app/command_line.h"
#include "app/form1.h"
#include "app/qt_dialogs.h"
#include "app/start_folder.h"
#include "app/translations.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Without a display Qt aborts with its own words ("Reinstalling the
// application may fix this problem"); ours say what to do instead.
[[noreturn]] void noDisplay() {
    std::fputs("tovimar: la ventana necesita una pantalla gráfica, y no hay ninguna "
               "disponible.\n"
               "Sin ventana se puede renombrar desde la terminal:\n"
               "  tovimar --rename CARPETA --type EXT --name NOMBRE\n"
               "Pruebe «tovimar --help» para ver todas las opciones.\n",
               stderr);
    std::_Exit(1);
}

QtMessageHandler g_qtMessages = nullptr;

// While the window's platform starts: its complaints about a missing display
// give way to ours.
void platformStartMessages(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    if (type == QtFatalMsg && text.contains(QLatin1String("platform plugin")))
        noDisplay();
    if (type != QtFatalMsg && context.category && std::strncmp(context.category, "qt.qpa", 6) == 0)
        return;
    g_qtMessages(type, context, text);
}

bool displayNamed() {
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (const char *value = std::getenv(name); value && *value)
            return true;
    return false;
}

} // namespace

int main(int argc, char *argv[]) {
    // Read before any QApplication: the command line needs no display.
    const CommandLine line = parseCommandLine(argc, argv);
    if (line.action != CommandLine::Action::Window)
        return runCommandLine(line, argc, argv);

    bool platformOption = false; // "-platform offscreen" needs no display
    for (int i = 1; i < argc; ++i)
        platformOption = platformOption || std::strcmp(argv[i], "-platform") == 0;
    if (!displayNamed() && !platformOption)
        noDisplay();
    g_qtMessages = qInstallMessageHandler(platformStartMessages);
    QApplication app(argc, argv); // takes Qt's own options (-platform...) out
    qInstallMessageHandler(g_qtMessages);
    loadSpanishQtTexts(app);
    QApplication::setApplicationName(QStringLiteral("Tovimar"));
    QApplication::setApplicationVersion(QStringLiteral(TOVIMAR_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("tovimar"));
    const auto folder = windowFolder(QApplication::arguments().mid(1));
    if (!folder) {
        std::fputs("tovimar: se esperaba una sola carpeta.\n"
                   "Pruebe «tovimar --help» para ver las opciones.\n",
                   stderr);
        return 2;
    }

    QtDialogs dialogs;
    Form1 form(QCoreApplication::applicationDirPath(), dialogs);
    form.show();
    if (!folder->isEmpty())
        openStartFolder(form, *folder);
    return app.exec();
}
