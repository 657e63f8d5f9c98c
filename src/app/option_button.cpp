#include "app/option_button.h"

#include <QButtonGroup>

void OptionButton::focusInEvent(QFocusEvent *event) {
    QRadioButton::focusInEvent(event); // takes the tab stop from the rest of the group
    // The same buttons as Qt's: the group's, or else the container's.
    const QList<QAbstractButton *> members =
        group() ? group()->buttons() : parentWidget()->findChildren<QAbstractButton *>();
    for (QAbstractButton *member : members) {
        if (member->isCheckable())
            member->setFocusPolicy(Qt::FocusPolicy(member->focusPolicy() | Qt::TabFocus));
    }
}

void makeOptionGroup(QObject *owner, std::initializer_list<QAbstractButton *> buttons) {
    auto *group = new QButtonGroup(owner);
    for (QAbstractButton *button : buttons)
        group->addButton(button);
}
