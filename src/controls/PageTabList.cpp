#include "controls/PageTabList.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QKeyEvent>

namespace {

QAccessibleInterface* PageTabFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("PageTabList") && qobject_cast<PageTabList*>(object))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::PageTabList);
    auto* button = qobject_cast<QAbstractButton*>(object);
    if (!button || !qobject_cast<PageTabList*>(button->parentWidget()))
        return nullptr;
    // Asked once per class of the button's hierarchy, most derived first: answer the first time only.
    if (className != QLatin1String(button->metaObject()->className()))
        return nullptr;
    return new PageTabAccessible(button);
}

void InstallFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(PageTabFactory);
        return true;
    }();
    (void)installed;
}

} // namespace

PageTabList::PageTabList(QWidget* parent) : QWidget(parent), m_group(new QButtonGroup(this))
{
    InstallFactory();
    setObjectName(QStringLiteral("PageTabs"));
    setAccessibleName(QStringLiteral("Pages"));
    m_group->setExclusive(true);
}

void PageTabList::AddTab(QAbstractButton* tab)
{
    tab->setCheckable(true);
    m_group->addButton(tab, static_cast<int>(m_tabs.size()));
    m_tabs.append(tab);
    tab->installEventFilter(this);
    connect(tab, &QAbstractButton::toggled, this, [tab](bool) {
        QAccessible::State changed;
        changed.selected = true;
        QAccessibleStateChangeEvent event(tab, changed);
        QAccessible::updateAccessibility(&event);
    });
}

QAbstractButton* PageTabList::Neighbour(QAbstractButton* from, int step) const
{
    const qsizetype count = m_tabs.size();
    for (qsizetype i = m_tabs.indexOf(from) + step; i >= 0 && i < count; i += step) {
        QAbstractButton* tab = m_tabs.at(i);
        if (tab->isVisibleTo(this) && tab->isEnabled())
            return tab;
    }
    return nullptr;
}

bool PageTabList::eventFilter(QObject* watched, QEvent* event)
{
    auto* tab = qobject_cast<QAbstractButton*>(watched);
    if (!tab || event->type() != QEvent::KeyPress || !m_tabs.contains(tab))
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & ~Qt::KeypadModifier)
        return false;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        tab->click();
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (QAbstractButton* next = Neighbour(tab, key->key() == Qt::Key_Left ? -1 : 1)) {
            next->setFocus(Qt::TabFocusReason);
            next->click();
        }
        return true;
    default:
        return false;
    }
}

PageTabAccessible::PageTabAccessible(QAbstractButton* tab) : QAccessibleWidget(tab, QAccessible::PageTab) {}

QAbstractButton* PageTabAccessible::Tab() const
{
    return static_cast<QAbstractButton*>(widget());
}

QAccessible::State PageTabAccessible::state() const
{
    // Selected, not checked: a tab, not a check box.
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = false;
    s.checked = false;
    s.selectable = true;
    s.selected = Tab()->isChecked();
    s.pressed = Tab()->isDown();
    return s;
}

QStringList PageTabAccessible::actionNames() const
{
    QStringList names;
    if (Tab()->isEnabled())
        names << pressAction();
    return names + QAccessibleWidget::actionNames();
}

void PageTabAccessible::doAction(const QString& actionName)
{
    if (actionName == pressAction()) {
        if (Tab()->isEnabled())
            Tab()->click();
        return;
    }
    QAccessibleWidget::doAction(actionName);
}

QStringList PageTabAccessible::keyBindingsForAction(const QString& actionName) const
{
    if (actionName == pressAction())
        return {QStringLiteral("Space")};
    return QAccessibleWidget::keyBindingsForAction(actionName);
}
