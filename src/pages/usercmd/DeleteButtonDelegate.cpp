/*
 * Paints a button over the default cell drawing wherever the model's kButtonRole is true, and
 * keeps in m_pressedRow the one row drawn sunken. ClickDown sets that row and Click clears it;
 * both emit buttonChanged, because the delegate holds no view it could redraw itself.
 */
#include "pages/usercmd/DeleteButtonDelegate.h"

#include "pages/usercmd/UserCommandModel.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionButton>

DeleteButtonDelegate::DeleteButtonDelegate(QObject* parent)
    : QStyledItemDelegate(parent), m_caption(QStringLiteral("Delete"))
{
}

void DeleteButtonDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The cell itself first (background, its empty text, the focus frame), then the button on top.
    QStyledItemDelegate::paint(painter, option, index);
    if (!index.data(UserCommandModel::kButtonRole).toBool())
        return;
    QStyleOptionButton button;
    button.rect = option.rect.adjusted(kInsetX, kInsetY, -kInsetX, -kInsetY);
    // A cell 20 pixels wide leaves a width of 0 after two insets of 10, which is not a valid
    // rectangle.
    if (!button.rect.isValid())
        return;
    button.palette = option.palette;
    button.fontMetrics = option.fontMetrics;
    button.direction = option.direction;
    button.state = QStyle::State_Enabled;
    const bool pressed = UserCommandModel::TableRow(index) == m_pressedRow;
    button.state |= pressed ? QStyle::State_Sunken : QStyle::State_Raised;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_PushButtonBevel, &button, painter, widget);

    // The caption sits at the top of the button, centred across it.
    painter->save();
    painter->setPen(option.palette.color(QPalette::ButtonText));
    painter->setFont(option.font);
    painter->drawText(button.rect.adjusted(0, 1, 0, 0), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                      m_caption);
    painter->restore();
}

void DeleteButtonDelegate::ClickDown(int row)
{
    m_pressedRow = row;
    emit buttonChanged(row);
    // Emitted last: a listener that removes the row calls Forget, so m_pressedRow may already be
    // -1 when this returns.
    emit deleteRequested(row);
}

void DeleteButtonDelegate::Click()
{
    if (m_pressedRow < 0)
        return;
    // The row is cleared before the signal, so a repaint it causes already finds the button up.
    const int row = m_pressedRow;
    m_pressedRow = -1;
    emit buttonChanged(row);
}
