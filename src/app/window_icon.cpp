#include "app/window_icon.h"

#include "app/gradient.h"

#include <QPainter>
#include <QPixmap>

QIcon tovimarIcon() {
    QPixmap pixmap(
        QPixmap::fromImage(gradientImage(QSize(32, 32), RGB(0, 128, 255), RGB(0, 0, 64))));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 0, 64), 1));
    for (int i = 2; i >= 0; --i) {
        const QRectF card(6 + 3 * i, 4 + 4 * i, 14, 18);
        p.setBrush(i == 0 ? QColor(255, 255, 255) : QColor(200, 220, 255));
        p.drawRect(card);
    }
    p.setPen(QColor(0, 160, 0));
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(11);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRectF(6, 4, 14, 18), Qt::AlignCenter, QStringLiteral("1"));
    p.end();
    return QIcon(pixmap);
}
