#pragma once

#include <QString>

// The window's choices kept between starts, in
// $XDG_CONFIG_HOME/tovimar/tovimar.conf (~/.config where unset). The
// recent folders live apart, in a file of their own format.
QString userSettingsPath();

// Whether a photo's raw file, video and sidecars are renamed with it: on
// unless the user turned it off.
bool companionsOn();
// False when the choice could not be kept (it lasts for this run only).
bool setCompanionsOn(bool on);
