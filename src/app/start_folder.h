#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class Form1;

// The folder the window is to open from its arguments (without the
// program's name): none, or one path. Empty optional on too many.
std::optional<QString> windowFolder(const QStringList &arguments);

// Opens `path` in the window as if picked in the folder dialog; a path that
// is not a readable folder leaves the window with nothing chosen and says why.
void openStartFolder(Form1 &form, const QString &path);
