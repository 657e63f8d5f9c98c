#pragma once

#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>

// A frame of strong contrast around whichever of the given controls has the
// focus, drawn above everything else in the window and outside the control,
// so the control itself looks as it always does. Hidden when none of them has
// the focus (another window, a message box).
class FocusFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 2;
    static QColor colour() { return {255, 255, 0}; }

    // window: the controls' window, which holds the frame.
    FocusFrame(QWidget *window, QList<const QWidget *> controls);

    // The control framed now; null while hidden.
    QWidget *framed() const { return m_framed; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow(QWidget *focused);

    QList<const QWidget *> m_controls; // compared only, never followed
    QPointer<QWidget> m_framed;
};
