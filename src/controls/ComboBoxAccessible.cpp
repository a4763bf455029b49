#include "controls/ComboBoxAccessible.h"

#include <QAbstractItemView>
#include <QComboBox>

namespace {

QAccessibleInterface* ComboFactory(const QString& className, QObject* object)
{
    if (className != QLatin1String("QComboBox"))
        return nullptr;
    auto* combo = qobject_cast<QComboBox*>(object);
    if (!combo || combo->isEditable())
        return nullptr;
    return new ComboBoxAccessible(combo);
}

} // namespace

ComboBoxAccessible::ComboBoxAccessible(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

void ComboBoxAccessible::Install()
{
    static const bool installed = [] {
        QAccessible::installFactory(ComboFactory);
        return true;
    }();
    (void)installed;
}

QComboBox* ComboBoxAccessible::Combo() const
{
    return static_cast<QComboBox*>(widget());
}

void* ComboBoxAccessible::interface_cast(QAccessible::InterfaceType t)
{
    if (t == QAccessible::ValueInterface)
        return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
}

QAccessible::State ComboBoxAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.expandable = true;
    s.expanded = Combo()->view() && Combo()->view()->isVisible();
    return s;
}

QString ComboBoxAccessible::text(QAccessible::Text t) const
{
    // The name is the accessible name, else the label linked to the list (QAccessibleWidget's rule).
    if (t == QAccessible::Value)
        return Combo()->currentText();
    return QAccessibleWidget::text(t);
}

int ComboBoxAccessible::childCount() const
{
    return Combo()->view() ? 1 : 0;
}

QAccessibleInterface* ComboBoxAccessible::child(int index) const
{
    if (index == 0 && Combo()->view())
        return QAccessible::queryAccessibleInterface(Combo()->view());
    return nullptr;
}

int ComboBoxAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    return child && Combo()->view() && child->object() == Combo()->view() ? 0 : -1;
}

QStringList ComboBoxAccessible::actionNames() const
{
    // Opening the list first, as Qt's drop-down offers it, then the widget's own (the focus action).
    return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
}

void ComboBoxAccessible::doAction(const QString& actionName)
{
    if (actionName == showMenuAction() || actionName == pressAction()) {
        if (Combo()->view()->isVisible())
            Combo()->hidePopup();
        else
            Combo()->showPopup();
        return;
    }
    QAccessibleWidget::doAction(actionName);
}

QStringList ComboBoxAccessible::keyBindingsForAction(const QString& /*actionName*/) const
{
    return {};
}

QVariant ComboBoxAccessible::currentValue() const
{
    return Combo()->currentText();
}

void ComboBoxAccessible::setCurrentValue(const QVariant& value)
{
    // A disabled list keeps its item, as it does for the mouse and the keyboard.
    if (!Combo()->isEnabled())
        return;
    int index = Combo()->findText(value.toString());
    if (index < 0 && value.typeId() != QMetaType::QString) {
        bool isNumber = false;
        index = value.toInt(&isNumber);
        if (!isNumber)
            index = -1;
    }
    if (index >= 0 && index < Combo()->count())
        Combo()->setCurrentIndex(index);
}

QVariant ComboBoxAccessible::maximumValue() const
{
    return Combo()->count() > 0 ? Combo()->itemText(Combo()->count() - 1) : QString();
}

QVariant ComboBoxAccessible::minimumValue() const
{
    return Combo()->count() > 0 ? Combo()->itemText(0) : QString();
}

QVariant ComboBoxAccessible::minimumStepSize() const
{
    return {};
}
