#include "app/form1.h"
#include "app/qt_dialogs.h"
#include "app/translations.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    loadSpanishQtTexts(app);
    QApplication::setApplicationName(QStringLiteral("Tovimar"));
    QApplication::setApplicationVersion(QStringLiteral("3.00"));
    QApplication::setDesktopFileName(QStringLiteral("tovimar"));

    QtDialogs dialogs;
    Form1 form(QCoreApplication::applicationDirPath(), dialogs);
    form.show();
    return app.exec();
}
