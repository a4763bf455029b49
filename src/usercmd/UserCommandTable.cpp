/*
 * Keeps the command rows and tells the listener before and after each structural change. EndEdit
 * turns the input row into a command row and appends the next one; RemoveRow renumbers, erases and
 * restores the input row of a full table. SetupTable must run first: its heading row at index 0
 * makes each entry's number equal its index.
 */
#include "UserCommandTable.h"

#include <utility>

namespace {

// Text returns a reference, so cells outside the table need an empty string that outlives the
// call.
const std::wstring kNoText;

} // namespace

void UserCommandTable::SetupTable()
{
    if (m_listener)
        m_listener->TableAboutToBeReset();
    m_rows.clear();
    m_rows.push_back({L"NO.", L"Content", L"Operation", false});
    if (m_listener)
        m_listener->TableReset();
    AppendRow();
}

int UserCommandTable::AppendRow()
{
    const int row = RowCount();
    if (m_listener)
        m_listener->RowAboutToBeAppended(row);
    m_rows.push_back({std::to_wstring(row), std::wstring(), std::wstring(), false});
    if (m_listener)
        m_listener->RowAppended(row);
    return row;
}

// With a limit of 5, four command rows fill the table. Removing one leaves 4 rows ending in a
// button, so input row 4 is appended.
void UserCommandTable::RemoveRow(int row)
{
    if (!IsEntryRow(row))
        return;
    // Each row below takes the number of the row above it, so the numbers stay gapless once the row
    // is gone.
    const int last = RowCount() - 1;
    // Removing row 2 of 1, 2, 3, 4: carry starts as "2", row 3 takes it and hands on "3", row 4
    // takes that; after the erase 1, 2, 3 remain.
    std::wstring carry = m_rows[static_cast<size_t>(row)].number;
    for (int r = row + 1; r <= last; ++r)
        std::swap(carry, m_rows[static_cast<size_t>(r)].number);
    if (row < last)
        NotifyCellsChanged(row + 1, last, kColNumber);

    if (m_listener)
        m_listener->RowAboutToBeRemoved(row);
    m_rows.erase(m_rows.begin() + row);
    if (m_listener)
        m_listener->RowRemoved(row);

    // A full table has no input row; one removal makes room for it again.
    if (RowCount() == m_maxRows - 1 && IsButtonCell(RowCount() - 1))
        AppendRow();
}

void UserCommandTable::ClearAll()
{
    // A full table grows back once after the first removal, but then ends in an input row, so each
    // further removal shrinks it.
    while (RowCount() > 2)
        RemoveRow(1);
}

int UserCommandTable::EndEdit(int row, int column, const std::wstring& text)
{
    if (!IsEntryRow(row) || column != kColContent)
        return -1;
    Row& edited = m_rows[static_cast<size_t>(row)];
    // An input row left empty compares equal and stays empty; only clearing a filled cell gives
    // "0".
    if (text != edited.content) {
        // An emptied command line is kept as "0" rather than leaving a command row without a line.
        edited.content = text.empty() ? std::wstring(L"0") : text;
        NotifyCellsChanged(row, row, kColContent);
    }
    if (!text.empty() && row == RowCount() - 1) {
        // The reference must be finished with before AppendRow, whose push_back may move the rows.
        edited.button = true;
        NotifyCellsChanged(row, row, kColOperation);
        if (RowCount() < m_maxRows)
            row = AppendRow();
    }
    return row;
}

const std::wstring& UserCommandTable::Text(int row, int column) const
{
    if (row < 0 || row >= RowCount())
        return kNoText;
    const Row& r = m_rows[static_cast<size_t>(row)];
    switch (column) {
    case kColNumber:
        return r.number;
    case kColContent:
        return r.content;
    case kColOperation:
        return r.operation;
    default:
        return kNoText;
    }
}

bool UserCommandTable::IsButtonCell(int row) const
{
    return IsEntryRow(row) && m_rows[static_cast<size_t>(row)].button;
}

std::vector<std::wstring> UserCommandTable::CommandLines() const
{
    std::vector<std::wstring> lines;
    for (int r = 1; r < RowCount(); ++r)
        if (m_rows[static_cast<size_t>(r)].button)
            lines.push_back(m_rows[static_cast<size_t>(r)].content);
    return lines;
}

void UserCommandTable::NotifyCellsChanged(int firstRow, int lastRow, int column)
{
    if (m_listener)
        m_listener->CellsChanged(firstRow, lastRow, column);
}
