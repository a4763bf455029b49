#pragma once
// The grid of the user command table: a table view over UserCommandModel with the columns "NO.",
// "Content" and "Operation". The heading row and the number column are fixed and drawn in the fixed
// colours; nothing is selected, sorted or resized, and Tab is left to the page. Content cells are
// edited in place (HexCellDelegate); each command row has a Delete button (DeleteButtonDelegate) that asks the
// page before it removes its row. Screen readers see the table "User commands" (UserCommandGridAccessible);
// a Delete cell is a button "Delete" that they can press, and Space on the focused cell presses it.
//
// Rows and columns in this interface are the table's (row 0 the heading row). Lives on the GUI thread,
// on the User Command page.

#include "usercmd/UserCommandTable.h"

#include <QTableView>

#include <functional>
#include <string>

class DeleteButtonDelegate;
class HexCellDelegate;
class UserCommandModel;

class UserCommandGrid : public QTableView
{
    Q_OBJECT

public:
    // The space left on each side of a heading's text when FitColumns sizes its column.
    static constexpr int kCellMargin = 4;

    // Asked before a Delete button removes its row, with the row and its Content text; true lets the
    // row go.
    using DeleteQuery = std::function<bool(int row, const std::wstring& text)>;

    explicit UserCommandGrid(QWidget* parent = nullptr);
    ~UserCommandGrid() override;

    // Empties the table to the heading row and one input row numbered 1.
    void SetupTable();
    int AppendRow();
    // Removes an entry row, renumbers the rest and restores the input row of a full table.
    void RemoveRow(int row);
    void ClearAll();
    // "NO." and "Operation" just wide enough for their headings, the rest of the width to "Content".
    void FitColumns();

    // The limit counts the heading row: 256 leaves room for 255 command lines.
    void SetMaxRows(int maxRows);
    int MaxRows() const;
    int RowCount() const;
    QString ItemText(int row, int column) const;
    bool IsButtonCell(int row) const;
    const UserCommandTable& Table() const;
    UserCommandModel* Model() const { return m_model; }
    HexCellDelegate* HexCell() const { return m_hexCell; }
    DeleteButtonDelegate* ButtonCell() const { return m_buttonCell; }

    // Without a query no Delete button removes anything.
    void SetDeleteQuery(DeleteQuery query) { m_deleteQuery = std::move(query); }
    bool QueryDelete(int row, const std::wstring& text) const;

    // Presses and releases the Delete button of `row`, as a click on it does.
    void ClickButtonCell(int row);
    // Ends an edit in progress as losing the focus does, so its text is in the table.
    void EndEditing();
    bool IsEditing() const { return state() == QAbstractItemView::EditingState; }

    void SetFocusCell(int row, int column);
    // The focus cell's row, or -1 when there is none.
    int FocusRow() const;
    int FocusColumn() const;
    void RedrawCell(int row, int column);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    bool viewportEvent(QEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    void OnFocusCellRequested(int row, int column);
    // The table row of a Delete button under `pos`, or -1.
    int ButtonRowAt(const QPoint& pos) const;

    UserCommandModel* m_model = nullptr;
    HexCellDelegate* m_hexCell = nullptr;
    DeleteButtonDelegate* m_buttonCell = nullptr;
    DeleteQuery m_deleteQuery;
    // An edit that ends while its editor is still open moves the focus cell once the editor is gone.
    int m_pendingFocusRow = -1;
    int m_pendingFocusColumn = -1;
    bool m_columnsFitted = false;
};
