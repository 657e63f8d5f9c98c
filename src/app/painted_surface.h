#pragma once

#include <QFrame>
#include <QImage>

// A surface whose painted background stays for the whole run: it is kept as
// an image and drawn again on every repaint, inside the frame if there is one.
class PaintedSurface : public QFrame {
    Q_OBJECT
public:
    explicit PaintedSurface(QWidget *parent = nullptr);
    void setBackground(const QImage &image);
    const QImage &background() const { return m_background; }
    // The size a background must have to fill the surface inside its frame.
    QSize innerSize() const { return contentsRect().size(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_background;
};
