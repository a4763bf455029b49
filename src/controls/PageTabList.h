#pragma once
// The row of page buttons as screen readers and UI automation know it: one tab list ("Pages") whose
// buttons are its tabs, the tab of the page shown selected, each tab pressable (a click, Space,
// Enter or a screen reader's Press). Left and Right go to the neighbouring tab and show its page, as
// in any tab bar. The buttons stay what they are (checkable image buttons in one exclusive group);
// only what accessibility reports of them changes. Lives on the GUI thread.

#include <QAccessibleWidget>
#include <QList>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;

class PageTabList : public QWidget
{
    Q_OBJECT
public:
    explicit PageTabList(QWidget* parent = nullptr);

    // `tab` must be a child of this list. It becomes checkable and one of the exclusive group; its
    // `toggled` says when its page is to be shown.
    void AddTab(QAbstractButton* tab);
    const QList<QAbstractButton*>& Tabs() const { return m_tabs; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The next visible, enabled tab from `from` in direction `step` (+1 or -1), or null.
    QAbstractButton* Neighbour(QAbstractButton* from, int step) const;

    QButtonGroup* m_group;
    QList<QAbstractButton*> m_tabs;
};

// A page button as a tab: role PageTab, selected while its page is shown, the Press and focus actions.
class PageTabAccessible : public QAccessibleWidget
{
public:
    explicit PageTabAccessible(QAbstractButton* tab);

    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

private:
    QAbstractButton* Tab() const;
};
