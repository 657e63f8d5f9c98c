/*
 * An event filter turns Return or keypad Enter into a click on the button it watches and lets
 * other events through.
 */
#include "app/enter_presses.h"

#include <QAbstractButton>
#include <QKeyEvent>

namespace {

class EnterPresses : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        // Keypad Enter carries KeypadModifier, so that flag is masked out first; otherwise the key
        // would count as modified.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;         // Ctrl+Enter and the like are not a press
        if (!key->isAutoRepeat()) // holding the key down presses once, as Space does
            static_cast<QAbstractButton *>(watched)->click();
        return true;
    }
};

} // namespace

void pressOnEnter(QObject *owner, std::initializer_list<QAbstractButton *> buttons) {
    auto *filter = new EnterPresses(owner);
    // The filter casts what it watches to QAbstractButton, so it must be installed on buttons
    // only.
    for (QAbstractButton *button : buttons)
        button->installEventFilter(filter);
}
