#pragma once

#include <initializer_list>

class QAbstractButton;
class QObject;

// Return and keypad Enter on a focused button do what Space does: a push
// button is pressed, a check box or an option button is clicked. The filter
// lives as long as owner.
void pressOnEnter(QObject *owner, std::initializer_list<QAbstractButton *> buttons);
