#pragma once
// The rules of the user command table, without any drawing: numbered command rows, one trailing empty
// input row, a limit on the number of rows, and what the end of an edit and the removal of a row do to
// them. It holds texts only; the command syntax is checked when the table is run, not here.
//
// Rows are counted the way the grid counts them: row 0 is the heading row, the entries are rows 1 to
// RowCount() - 1. A row is a command row when its Operation cell is a Delete button; the input row is
// the last row while it has none. Standard C++; used on the GUI thread only.
//
//   fresh table      0: NO. | Content | Operation       1: "1" | ""      | (no button)
//   after "t1230"    1: "1" | "t1230" | Delete           2: "2" | ""      | (no button)

#include <string>
#include <vector>

class UserCommandTable
{
public:
    static constexpr int kColNumber = 0;
    static constexpr int kColContent = 1;
    static constexpr int kColOperation = 2;
    static constexpr int kColumnCount = 3;

    // The limit counts every row, the heading row included. A new table allows 5 rows; the page raises
    // it to 256, so a full table holds 255 command rows and no input row.
    static constexpr int kInitialMaxRows = 5;
    static constexpr int kPageMaxRows = 256;

    // Told before and after every change, so a view of the table can follow it row by row. Row numbers
    // are table rows (heading row 0).
    class Listener
    {
    public:
        virtual void TableAboutToBeReset() = 0;
        virtual void TableReset() = 0;
        virtual void RowAboutToBeAppended(int row) = 0;
        virtual void RowAppended(int row) = 0;
        virtual void RowAboutToBeRemoved(int row) = 0;
        virtual void RowRemoved(int row) = 0;
        // The texts or the button of the cells (firstRow..lastRow, column) changed.
        virtual void CellsChanged(int firstRow, int lastRow, int column) = 0;

    protected:
        ~Listener() = default;
    };

    void SetListener(Listener* listener) { m_listener = listener; }

    // Starts afresh: the heading row and one input row numbered 1. The limit is kept.
    void SetupTable();

    // Appends an entry row: its number, an empty Content cell and no button. Returns its index.
    int AppendRow();

    // Removes an entry row: every row below moves up one number, and a table that was full gets its
    // input row back. Rows outside 1..RowCount()-1 are ignored.
    void RemoveRow(int row);

    // Removes row 1 until only the heading row and the empty input row numbered 1 are left.
    void ClearAll();

    // The end of an edit of (row, column) with the editor's final text. A changed text is taken (an
    // empty one becomes "0"); a non-empty text in the last row gives that row its Delete button and,
    // below the limit, appends a new input row. Returns the row whose Content cell takes the focus
    // next, or -1 when (row, column) is not an editable cell.
    int EndEdit(int row, int column, const std::wstring& text);

    int RowCount() const { return static_cast<int>(m_rows.size()); }
    int MaxRows() const { return m_maxRows; }
    void SetMaxRows(int maxRows) { m_maxRows = maxRows; }

    // The text of a cell; empty for cells outside the table. Operation cells hold no text: the button
    // draws its caption.
    const std::wstring& Text(int row, int column) const;
    // True when the row's Operation cell is a Delete button, i.e. the row is a command row.
    bool IsButtonCell(int row) const;
    bool HasInputRow() const { return RowCount() > 1 && !IsButtonCell(RowCount() - 1); }
    // The Content texts of the command rows, top to bottom: what a run of the table sends.
    std::vector<std::wstring> CommandLines() const;

private:
    struct Row
    {
        std::wstring number;
        std::wstring content;
        std::wstring operation; // only the heading row's is not empty
        bool button = false;
    };

    bool IsEntryRow(int row) const { return row >= 1 && row < RowCount(); }
    void NotifyCellsChanged(int firstRow, int lastRow, int column);

    std::vector<Row> m_rows;
    int m_maxRows = kInitialMaxRows;
    Listener* m_listener = nullptr;
};
