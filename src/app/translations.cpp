#include "app/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

// Texts that the folder dialog shows and Qt's Spanish catalogue (6.4) lacks.
// Asked only after the catalogue, so a fuller catalogue wins.
class MissingQtTexts : public QTranslator {
public:
    using QTranslator::QTranslator;

    QString translate(const char *context, const char *source, const char *, int) const override {
        if (qstrcmp(context, "QAbstractFileIconProvider") == 0 && qstrcmp(source, "Folder") == 0)
            return QStringLiteral("Carpeta"); // the folder list's "Tipo" column
        return {};
    }
    bool isEmpty() const override { return false; }
};

} // namespace

bool loadSpanishQtTexts(QCoreApplication &app) {
    auto *qtTexts = new QTranslator(&app);
    if (!qtTexts->load(QStringLiteral("qtbase_es"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete qtTexts;
        return false;
    }
    // The last installed is asked first.
    QCoreApplication::installTranslator(new MissingQtTexts(&app));
    return QCoreApplication::installTranslator(qtTexts);
}
