/*
 * Reduces the arguments to at most one path, then either has the window open it or reports, from
 * the event loop, why it cannot be read.
 */
#include "app/start_folder.h"

#include "app/error_text.h"
#include "app/form1.h"
#include "platform/file_system.h"

#include <QDir>
#include <QTimer>

std::optional<QString> windowFolder(const QStringList &arguments) {
    QStringList paths = arguments;
    // Just a leading "--" is dropped: "-- a" gives "a", while "a --" counts as two paths.
    if (!paths.isEmpty() && paths.front() == QLatin1String("--"))
        paths.removeFirst();
    if (paths.size() > 1)
        return std::nullopt;
    return paths.isEmpty() ? QString() : paths.front();
}

void openStartFolder(Form1 &form, const QString &path) {
    const QString folder = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    const platform::FolderHandle handle(folder);
    if (handle.isOpen()) {
        form.openFolder(folder);
        return;
    }
    // Said once the window is up; it starts with no folder.
    QTimer::singleShot(0, &form, [&form, folder, why = whyUnreadable(handle.openError())] {
        form.reportUnreadable(folder, why);
    });
}
