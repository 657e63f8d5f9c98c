#include "app/window_icon.h"

QIcon tovimarIcon() {
    // The resource lives in a static library: nothing else would pull it in.
    Q_INIT_RESOURCE(window_icon);
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1.png").arg(size), QSize(size, size));
    return icon;
}
