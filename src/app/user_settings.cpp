/*
 * Reads and writes the list's on/off choices in one INI file, whose path is worked out anew on
 * each call. Reading and writing take the key from the same switch, so a choice is found where it
 * was stored; a key absent from the file gives its default.
 */
#include "app/user_settings.h"

#include <QDir>
#include <QSettings>

namespace {

struct Kept {
    const char *key;
    bool byDefault;
};
Kept kept(ListChoice choice) {
    switch (choice) {
    case ListChoice::Companions:
        return {"lista/acompanantes", true};
    case ListChoice::Subfolders:
        return {"lista/subcarpetas", false};
    case ListChoice::PerFolder:
        return {"lista/cada_carpeta_aparte", false};
    }
    return {"", false};
}

} // namespace

QString userSettingsPath() {
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!QDir::isAbsolutePath(configHome)) // unset, empty or relative: the standard's default
        configHome = QDir::homePath() + QStringLiteral("/.config");
    return configHome + QStringLiteral("/tovimar/tovimar.conf");
}

bool listChoice(ListChoice choice) {
    const QSettings settings(userSettingsPath(), QSettings::IniFormat);
    const Kept k = kept(choice);
    return settings.value(QLatin1String(k.key), k.byDefault).toBool();
}

bool setListChoice(ListChoice choice, bool on) {
    QSettings settings(userSettingsPath(), QSettings::IniFormat);
    settings.setValue(QLatin1String(kept(choice).key), on);
    // Writes to disk now, so that status() can tell of a failed write.
    settings.sync();
    return settings.status() == QSettings::NoError;
}
