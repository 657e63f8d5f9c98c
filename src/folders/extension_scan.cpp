#include "folders/extension_scan.h"

#include "rename/name_helpers.h"

#include <QSet>

QStringList scanExtensions(const platform::FileList &list) {
    QStringList found;
    QSet<QString> seen;
    for (qsizetype i = 0; i < list.count(); ++i) {
        QString ext = soloExt(list.name(i)).toLower();
        if (!seen.contains(ext)) {
            seen.insert(ext);
            found << ext;
        }
    }
    return found;
}
