/*
 * Supplies the in-place editor for a cell and catches Tab and Backtab in it before the base class
 * can treat them as moves to another cell.
 */
#include "pages/usercmd/HexCellDelegate.h"

#include "pages/usercmd/InPlaceHexEdit.h"

#include <QKeyEvent>

HexCellDelegate::HexCellDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QWidget* HexCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& /*option*/,
                                       const QModelIndex& /*index*/) const
{
    auto* editor = new InPlaceHexEdit(parent);
    // Tracked through a QPointer, so Editor() turns null by itself when the view destroys the
    // widget.
    m_editor = editor;
    return editor;
}

bool HexCellDelegate::eventFilter(QObject* object, QEvent* event)
{
    auto* editor = qobject_cast<InPlaceHexEdit*>(object);
    if (editor && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The grid does not take Tab for itself: it ends the edit and leaves the grid.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            // Shift with Key_Tab counts as backwards too, just like Key_Backtab.
            const bool next = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
            // Commit comes first, while the editor still holds the text.
            emit commitData(editor);
            emit closeEditor(editor, QAbstractItemDelegate::NoHint);
            emit focusPassedOn(next);
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}
