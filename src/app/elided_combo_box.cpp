/*
 * The painted label and the tool tip both take their text from one measurement of the edit field,
 * so a tip is set just when the label is cut. The tip is worked out again whenever the chosen text
 * or the box's size changes.
 */
#include "app/elided_combo_box.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

ElidedComboBox::ElidedComboBox(QWidget *parent) : QComboBox(parent) {
    connect(this, &QComboBox::currentTextChanged, this, &ElidedComboBox::updateTip);
}

QString ElidedComboBox::fitted(const QString &text) const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // The label is drawn a pixel in from each side of the field.
    return fontMetrics().elidedText(text, Qt::ElideMiddle, field.width() - 2);
}

void ElidedComboBox::updateTip() {
    const QString text = currentText();
    setToolTip(fitted(text) == text ? QString() : text);
}

void ElidedComboBox::paintEvent(QPaintEvent *) {
    // As Qt's box paints itself, with the text fitted.
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // Only the label's copy of the text is cut; currentText() stays whole, which updateTip()
    // relies on.
    option.currentText = fitted(option.currentText);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void ElidedComboBox::resizeEvent(QResizeEvent *event) {
    QComboBox::resizeEvent(event);
    updateTip();
}
