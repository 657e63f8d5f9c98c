/*
 * Keeps an image and draws it inside the frame on each repaint, before QFrame paints, so the
 * border stays on top.
 */
#include "app/painted_surface.h"

#include <QPainter>

PaintedSurface::PaintedSurface(QWidget *parent) : QFrame(parent) {}

void PaintedSurface::setBackground(const QImage &image) {
    m_background = image;
    update();
}

void PaintedSurface::paintEvent(QPaintEvent *event) {
    if (!m_background.isNull()) {
        QPainter painter(this);
        painter.drawImage(contentsRect().topLeft(), m_background);
    }
    QFrame::paintEvent(event);
}
