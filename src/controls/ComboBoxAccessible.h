#pragma once
// What screen readers and UI automation see of a drop-down list: named after the label that names it
// (its accessible name), its current item as its value (the Value text and the value interface, so a
// screen reader says "COM, Simulated bridge"), its popup list as its child, and the focus action
// besides opening the list. Qt's own interface for a drop-down reports the current item as the name on
// Linux and offers no focus action. QComboBox itself sends the value change event when its item
// changes. Non-editable drop-downs only; an editable one keeps Qt's interface. Lives on the GUI thread.

#include <QAccessibleWidget>

class QComboBox;

class ComboBoxAccessible : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit ComboBoxAccessible(QComboBox* combo);

    // Makes every non-editable QComboBox use this interface; repeated calls change nothing.
    static void Install();

    void* interface_cast(QAccessible::InterfaceType t) override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

    // The value is the current item's text; setting it to an item's text or index chooses that item.
    QVariant currentValue() const override;
    void setCurrentValue(const QVariant& value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

private:
    QComboBox* Combo() const;
};
