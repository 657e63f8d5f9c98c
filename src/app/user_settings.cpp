#include "app/user_settings.h"

#include <QDir>
#include <QSettings>

namespace {
constexpr const char *kCompanions = "lista/acompanantes";
}

QString userSettingsPath() {
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!QDir::isAbsolutePath(configHome)) // unset, empty or relative: the standard's default
        configHome = QDir::homePath() + QStringLiteral("/.config");
    return configHome + QStringLiteral("/tovimar/tovimar.conf");
}

bool companionsOn() {
    const QSettings settings(userSettingsPath(), QSettings::IniFormat);
    return settings.value(QLatin1String(kCompanions), true).toBool();
}

bool setCompanionsOn(bool on) {
    QSettings settings(userSettingsPath(), QSettings::IniFormat);
    settings.setValue(QLatin1String(kCompanions), on);
    settings.sync();
    return settings.status() == QSettings::NoError;
}
