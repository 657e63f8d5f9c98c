#pragma once

#include <QRadioButton>

#include <initializer_list>

// An option button that Tab reaches even when another of its group is the
// chosen one: Qt leaves only the focused button of a group as a tab stop.
// Choosing one still clears the others, and the arrow keys still move within
// the group.
class OptionButton : public QRadioButton {
public:
    using QRadioButton::QRadioButton;

protected:
    void focusInEvent(QFocusEvent *event) override;
};

// Makes buttons one exclusive group, owned by owner. Qt's automatic grouping
// by container would also take in the buttons of a frame inside it.
void makeOptionGroup(QObject *owner, std::initializer_list<QAbstractButton *> buttons);
