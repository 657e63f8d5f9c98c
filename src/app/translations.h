#pragma once

class QCoreApplication;

// Puts Qt's own Spanish texts in place (the folder dialog, the standard
// buttons, the text boxes' context menus) whatever the system's language.
// False when they are not installed: Qt's English texts stay.
bool loadSpanishQtTexts(QCoreApplication &app);
