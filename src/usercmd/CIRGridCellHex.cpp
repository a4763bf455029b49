/*
 * Opens an in-place editor for a grid cell and handles Tab and Shift+Tab itself: the text is
 * committed, the editor closed, and a signal tells which way the focus goes on.
 */
#include "CIRGridCellHex.h"

#include "usercmd/CInPlaceHexEdit.h"

#include <QKeyEvent>

CIRGridCellHex::CIRGridCellHex(QObject* parent) : QStyledItemDelegate(parent) {}

QWidget* CIRGridCellHex::createEditor(QWidget* parent, const QStyleOptionViewItem& /*option*/,
                                      const QModelIndex& /*index*/) const
{
    auto* editor = new CInPlaceHexEdit(parent);
    m_pEditor = editor;
    return editor;
}

bool CIRGridCellHex::eventFilter(QObject* object, QEvent* event)
{
    auto* editor = qobject_cast<CInPlaceHexEdit*>(object);
    if (editor && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The grid does not take Tab for itself: it ends the edit and leaves the grid.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            // Shift+Tab can arrive either as Key_Backtab or as Key_Tab with the Shift modifier;
            // both mean backwards.
            const bool next = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
            // Commit comes before close, since closing lets the view dispose of the editor and its
            // text.
            emit commitData(editor);
            emit closeEditor(editor, QAbstractItemDelegate::NoHint);
            emit focusPassedOn(next);
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}
