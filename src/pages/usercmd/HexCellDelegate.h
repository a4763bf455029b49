#pragma once
// The Content cells' delegate: it edits a cell in place with a InPlaceHexEdit, left-aligned, starting
// from the cell's text (and the key that started the edit). Focus loss and Enter end the edit through
// the grid's usual commit; Tab and Backtab end it too and pass the focus on to the page's next or
// previous control instead of moving to another cell. Esc ends it without a commit.
//
// Lives on the GUI thread, owned by the grid.

#include <QPointer>
#include <QStyledItemDelegate>

class InPlaceHexEdit;

class HexCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit HexCellDelegate(QObject* parent = nullptr);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The editor of the edit in progress; null when no cell is being edited.
    InPlaceHexEdit* Editor() const { return m_editor.data(); }

signals:
    // Tab (next) or Backtab ended the edit; the focus goes on to another control.
    void focusPassedOn(bool next);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    mutable QPointer<InPlaceHexEdit> m_editor;
};
