#include "controls/PageBase.h"

#include "controls/MaskedField.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPalette>

PageBase::PageBase(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(255, 255, 255));
    setPalette(pal);
    // Key events reach the focused control before any filter on the page would see them, and
    // controls are added after construction; one application filter restricted to this page's own
    // widgets sees them all.
    qApp->installEventFilter(this);
}

bool PageBase::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    const bool isEnter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (!isEnter && key != Qt::Key_Escape)
        return false;
    // isAncestorOf stays within one window: a drop-down list's popup keeps its Enter and Esc.
    auto* widget = static_cast<QWidget*>(watched);
    if (widget != this && !isAncestorOf(widget))
        return false;
    if (isEnter && WantsEnterKey(watched))
        return false;
    if (!isEnter && WantsEscapeKey(watched))
        return false;
    return true;
}

bool PageBase::WantsEnterKey(QObject* target) const
{
    return qobject_cast<MaskedLineEdit*>(target) != nullptr;
}

void PageBase::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayoutControls(width(), height());
}
