#include "app/focus_frame.h"

#include <QApplication>
#include <QPainter>

FocusFrame::FocusFrame(QWidget *window, QList<const QWidget *> controls)
    : QWidget(window), m_controls(std::move(controls)) {
    setObjectName(QStringLiteral("focusFrame"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget *, QWidget *now) { follow(now); });
}

void FocusFrame::follow(QWidget *focused) {
    // The focus may sit in a part of a control (a combo box's list while it
    // is open): frame the control.
    QWidget *control = focused;
    while (control && !m_controls.contains(control))
        control = control->parentWidget();
    m_framed = control;
    if (!control || !parentWidget()->isVisible()) { // also while the window is torn down
        hide();
        return;
    }
    const QRect inside(control->mapTo(parentWidget(), QPoint(0, 0)), control->size());
    setGeometry(inside.adjusted(-kWidth, -kWidth, kWidth, kWidth));
    // Only the ring belongs to the frame: the control shows through the middle.
    setMask(QRegion(rect()) - QRegion(rect().adjusted(kWidth, kWidth, -kWidth, -kWidth)));
    raise();
    show();
}

void FocusFrame::paintEvent(QPaintEvent *) {
    QPainter(this).fillRect(rect(), colour());
}
