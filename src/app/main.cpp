#include "app/command_line.h"
#include "app/form1.h"
#include "app/qt_dialogs.h"
#include "app/start_folder.h"
#include "app/translations.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[]) {
    // Read before any QApplication: the command line needs no display.
    const CommandLine line = parseCommandLine(argc, argv);
    if (line.action != CommandLine::Action::Window)
        return runCommandLine(line, argc, argv);

    QApplication app(argc, argv); // takes Qt's own options (-platform...) out
    loadSpanishQtTexts(app);
    QApplication::setApplicationName(QStringLiteral("Tovimar"));
    QApplication::setApplicationVersion(QStringLiteral("3.00"));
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
