#pragma once

#include <QComboBox>

// A combo box whose chosen text, when longer than the box, is shown cut in
// the middle with an ellipsis ("numb…ckup"), whole in its tool tip: Qt's
// own box clips it with nothing to say so.
class ElidedComboBox : public QComboBox {
public:
    explicit ElidedComboBox(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The text as it fits the box's text field.
    QString fitted(const QString &text) const;
    void updateTip();
};
