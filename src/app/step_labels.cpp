/*
 * Gives a button one more label relation for assistive technology. The label is kept as a guarded
 * pointer in a dynamic property of the button; a factory installed with QAccessible looks for that
 * property and builds an interface that adds the label to the relations Qt finds itself. Qt caches
 * the interface it makes for an object, so one made before the property was set has to be dropped.
 */
#include "app/step_labels.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>

namespace {

constexpr char kLabelProperty[] = "tovimarAlsoLabelledBy";

// A button as Qt's own interface shows it (role, checked state, press and
// toggle), with its extra label among its relations.
class LabelledButton : public QAccessibleWidget {
public:
    explicit LabelledButton(QAbstractButton *button)
        : QAccessibleWidget(button, qobject_cast<QRadioButton *>(button)
                                        ? QAccessible::RadioButton
                                        : (button->isCheckable() ? QAccessible::CheckBox
                                                                 : QAccessible::PushButton)) {}

    QString text(QAccessible::Text t) const override {
        // An accessible name set on the button wins; otherwise its caption is read without
        // mnemonic marks, "&Abrir" as "Abrir".
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return button()->text().remove(QLatin1Char('&'));
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (button()->isCheckable()) {
            s.checkable = true;
            s.checked = button()->isChecked();
        }
        if (button()->isDown())
            s.pressed = true;
        return s;
    }
    QStringList actionNames() const override {
        QStringList names;
        // A disabled button offers neither action, and doAction() refuses it as well.
        if (widget()->isEnabled())
            names << (button()->isCheckable() ? toggleAction() : pressAction());
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &name) override {
        if (!widget()->isEnabled())
            return;
        if (name == pressAction() || name == toggleAction())
            button()->click();
        else
            QAccessibleWidget::doAction(name);
    }
    QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override {
        auto rels = QAccessibleWidget::relations(match);
        if (match & QAccessible::Label) {
            // The QPointer is null once the label is destroyed; the query then returns null and no
            // relation is added.
            const auto label = widget()->property(kLabelProperty).value<QPointer<QObject>>();
            if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(label.data()))
                rels.append({iface, QAccessible::Label});
        }
        return rels;
    }

private:
    // The cast holds because the constructor takes nothing but a QAbstractButton.
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }
};

QAccessibleInterface *labelledButtons(const QString &className, QObject *object) {
    auto *button = qobject_cast<QAbstractButton *>(object);
    // Asked once a class of its hierarchy, the most derived first.
    if (!button || className != QLatin1String(object->metaObject()->className()) ||
        !object->property(kLabelProperty).isValid())
        return nullptr;
    // Qt's cache owns the interface from here on.
    return new LabelledButton(button);
}

} // namespace

void alsoLabelledBy(QAbstractButton *button, QLabel *label) {
    // The static's initialiser runs once, so the factory is installed a single time however many
    // buttons are labelled.
    static const bool installed = [] {
        QAccessible::installFactory(labelledButtons);
        return true;
    }();
    (void)installed;
    button->setProperty(kLabelProperty, QVariant::fromValue(QPointer<QObject>(label)));
    // Qt made the button's interface as it was built (its text, its checked
    // state): let the next request make it anew, through the factory.
    if (QAccessibleInterface *made = QAccessible::queryAccessibleInterface(button))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}
