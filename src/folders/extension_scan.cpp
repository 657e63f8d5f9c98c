#include "folders/extension_scan.h"

QList<QByteArray> scanExtensions(const platform::FileList &list, const platform::Work *work) {
    // The listing noted each file's type as it read the folder.
    if (platform::stopRequested(work))
        return {};
    return list.typesInOrder();
}
