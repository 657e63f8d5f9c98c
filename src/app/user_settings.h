#pragma once

#include <QString>

// The window's choices kept between starts, in
// $XDG_CONFIG_HOME/tovimar/tovimar.conf (~/.config where unset). The
// recent folders live apart, in a file of their own format.
QString userSettingsPath();

// The list's choices kept: whether a photo's raw file, video and sidecars
// are renamed with it (on unless the user turned it off); whether a type is
// listed in the folder's whole tree, and then each folder numbered apart
// (both off unless turned on).
enum class ListChoice { Companions, Subfolders, PerFolder };
bool listChoice(ListChoice choice);
// False when the choice could not be kept (it lasts for this run only).
bool setListChoice(ListChoice choice, bool on);
