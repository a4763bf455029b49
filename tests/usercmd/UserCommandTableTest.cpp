// The user command table's rules: numbering, the input row, the row limit, the end of an edit and the
// removal of rows, and the notifications a view follows them by.

#include "usercmd/UserCommandTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One entry row as "number:content:B" (B when the row has its Delete button).
using Rows = std::vector<std::string>;

// Copies each wide character into one char, which keeps the text intact only for ASCII. The
// headings, digits and command lines used here are all ASCII; a test with other characters would
// compare altered text.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// Starts at row 1 because row 0 is the heading. An untouched input row reads "1::", that is number
// 1, no content and no button, so one string shows both the text and the kind of a row.
Rows Snapshot(const UserCommandTable& table)
{
    Rows rows;
    for (int r = 1; r < table.RowCount(); ++r)
        rows.push_back(Narrow(table.Text(r, UserCommandTable::kColNumber)) + ":" +
                       Narrow(table.Text(r, UserCommandTable::kColContent)) + ":" + (table.IsButtonCell(r) ? "B" : ""));
    return rows;
}

// A table set up with the given limit and the lines typed into its input row one after the other.
UserCommandTable MakeTable(int maxRows, const std::vector<std::wstring>& lines)
{
    // The limit is set before the first line is typed, so it already governs the rows that the
    // lines append. It counts the heading: with a limit of 5, four lines fill the table.
    UserCommandTable table;
    table.SetupTable();
    table.SetMaxRows(maxRows);
    // The last row is looked up anew for each line, since an edit of the input row may append
    // another row. Once the table is full, the last row is a command row and a further line would
    // replace its text, so callers pass at most maxRows - 1 lines.
    for (const auto& line : lines)
        table.EndEdit(table.RowCount() - 1, UserCommandTable::kColContent, line);
    return table;
}

// Every line is different, so a lost or swapped row shows up in a comparison: 1 gives "t1010" and
// 255 gives "t3550". A count of 0 gives an empty list.
std::vector<std::wstring> NumberedLines(int count)
{
    std::vector<std::wstring> lines;
    for (int i = 1; i <= count; ++i)
        lines.push_back(L"t" + std::to_wstring(100 + i) + L"0");
    return lines;
}

} // namespace

TEST(UserCommandTableTest, FreshTableHasTheHeadingAndOneInputRow)
{
    UserCommandTable table;
    // Before SetupTable there is not even a heading row.
    EXPECT_EQ(table.RowCount(), 0);
    table.SetupTable();
    EXPECT_EQ(table.RowCount(), 2);
    EXPECT_EQ(table.Text(0, UserCommandTable::kColNumber), L"NO.");
    EXPECT_EQ(table.Text(0, UserCommandTable::kColContent), L"Content");
    EXPECT_EQ(table.Text(0, UserCommandTable::kColOperation), L"Operation");
    EXPECT_EQ(Snapshot(table), (Rows{"1::"}));
    EXPECT_TRUE(table.HasInputRow());
    EXPECT_FALSE(table.IsButtonCell(0));
    EXPECT_EQ(table.MaxRows(), UserCommandTable::kInitialMaxRows);
    // The input row is not a command, so a table with only that row yields no lines.
    EXPECT_TRUE(table.CommandLines().empty());
}

TEST(UserCommandTableTest, SetupTableStartsAfreshAndKeepsTheLimit)
{
    UserCommandTable table = MakeTable(UserCommandTable::kPageMaxRows, {L"t1230", L"t4560"});
    table.SetupTable();
    EXPECT_EQ(Snapshot(table), (Rows{"1::"}));
    EXPECT_EQ(table.MaxRows(), UserCommandTable::kPageMaxRows);
}

// One edit made after the table has been filled with `lines`, with the result expected from it.
// Rows count from the heading, which is row 0.
struct EndEditCase
{
    // Becomes part of the test's name, so it must be unique within the suite and hold only letters
    // and digits.
    const char* name;
    int maxRows;
    std::vector<std::wstring> lines; // typed into the input row first
    int row;
    int column;
    std::wstring text;
    // What EndEdit returns: the row that gets the focus, or -1 when the cell cannot be edited and
    // the table stays as it was.
    int focusRow;
    Rows expected;
};

class EndEditTest : public ::testing::TestWithParam<EndEditCase>
{
};

TEST_P(EndEditTest, LeavesTheRowsAndTheFocusRow)
{
    const EndEditCase& c = GetParam();
    UserCommandTable table = MakeTable(c.maxRows, c.lines);
    EXPECT_EQ(table.EndEdit(c.row, c.column, c.text), c.focusRow);
    EXPECT_EQ(Snapshot(table), c.expected);
}

constexpr int kContent = UserCommandTable::kColContent;
// The limit includes the heading, so a table of this size has room for 255 command lines in its
// 256 rows.
constexpr int kPage = UserCommandTable::kPageMaxRows;

// An empty text means different things by row. In the input row it changes nothing, while in a
// command row it stores "0" and the row stays: after "a" and "b", clearing row 1 gives "1:0:B" and
// the focus remains on row 1.
INSTANTIATE_TEST_SUITE_P(
    Edits, EndEditTest,
    ::testing::Values(
        // The input row becomes a command row; the focus goes on to the new input row.
        EndEditCase{"TypingIntoRow1", kPage, {}, 1, kContent, L"t1230", 2, {"1:t1230:B", "2::"}},
        // Nothing changed and nothing was typed: no button, no row.
        EndEditCase{"EmptyConfirmationOfTheInputRow", kPage, {}, 1, kContent, L"", 1, {"1::"}},
        EndEditCase{
            "ClearingACommandRowLeavesZero", kPage, {L"a", L"b"}, 1, kContent, L"", 1, {"1:0:B", "2:b:B", "3::"}},
        EndEditCase{
            "ChangingACommandRowAddsNoRow", kPage, {L"a", L"b"}, 2, kContent, L"c", 2, {"1:a:B", "2:c:B", "3::"}},
        // With a limit of 5 rows the fourth line fills the table: it gets its button, but no row follows.
        EndEditCase{"LastLineOfAFullTableAddsNoRow",
                    5,
                    {L"a", L"b", L"c"},
                    4,
                    kContent,
                    L"d",
                    4,
                    {"1:a:B", "2:b:B", "3:c:B", "4:d:B"}},
        EndEditCase{"RetypingTheLastRowOfAFullTableAddsNoRow",
                    5,
                    {L"a", L"b", L"c", L"d"},
                    4,
                    kContent,
                    L"d",
                    4,
                    {"1:a:B", "2:b:B", "3:c:B", "4:d:B"}},
        EndEditCase{"ClearingTheLastRowOfAFullTable",
                    5,
                    {L"a", L"b", L"c", L"d"},
                    4,
                    kContent,
                    L"",
                    4,
                    {"1:a:B", "2:b:B", "3:c:B", "4:0:B"}},
        // A text that starts with "0" is a line like any other.
        EndEditCase{"ZeroIsACommandLine", kPage, {}, 1, kContent, L"0", 2, {"1:0:B", "2::"}},
        EndEditCase{
            "NumberColumnIsNotEditable", kPage, {L"a"}, 1, UserCommandTable::kColNumber, L"9", -1, {"1:a:B", "2::"}},
        EndEditCase{"OperationColumnIsNotEditable", kPage, {}, 1, UserCommandTable::kColOperation, L"x", -1, {"1::"}},
        EndEditCase{"HeadingRowIsNotEditable", kPage, {}, 0, kContent, L"x", -1, {"1::"}},
        EndEditCase{"RowBelowTheTableIsIgnored", kPage, {}, 2, kContent, L"x", -1, {"1::"}}),
    [](const ::testing::TestParamInfo<EndEditCase>& info) { return std::string(info.param.name); });

struct RemoveCase
{
    const char* name;
    int maxRows;
    std::vector<std::wstring> lines;
    // May lie outside the command rows: 0 is the heading, and with one line typed the rows are 0
    // to 2, so 3 is the first row below the table. Both leave the table unchanged.
    int row;
    Rows expected;
};

class RemoveRowTest : public ::testing::TestWithParam<RemoveCase>
{
};

TEST_P(RemoveRowTest, RenumbersAndKeepsTheInputRow)
{
    const RemoveCase& c = GetParam();
    UserCommandTable table = MakeTable(c.maxRows, c.lines);
    table.RemoveRow(c.row);
    EXPECT_EQ(Snapshot(table), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Removals, RemoveRowTest,
    ::testing::Values(
        // The former rows 1, 3 and 4 keep their lines under the numbers 1, 2, 3.
        RemoveCase{"Row2OfFour", kPage, {L"a", L"b", L"c", L"d"}, 2, {"1:a:B", "2:c:B", "3:d:B", "4::"}},
        RemoveCase{"TheOnlyCommandRow", kPage, {L"a"}, 1, {"1::"}},
        RemoveCase{"TheLastCommandRow", kPage, {L"a", L"b"}, 2, {"1:a:B", "2::"}},
        // Full at 5 rows: the removal brings the input row back, numbered after the rest.
        RemoveCase{"FromAFullTable", 5, {L"a", L"b", L"c", L"d"}, 1, {"1:b:B", "2:c:B", "3:d:B", "4::"}},
        RemoveCase{"LastRowOfAFullTable", 5, {L"a", L"b", L"c", L"d"}, 4, {"1:a:B", "2:b:B", "3:c:B", "4::"}},
        RemoveCase{"HeadingRowIsKept", kPage, {L"a"}, 0, {"1:a:B", "2::"}},
        RemoveCase{"RowBelowTheTableIsIgnored", kPage, {L"a"}, 3, {"1:a:B", "2::"}}),
    [](const ::testing::TestParamInfo<RemoveCase>& info) { return std::string(info.param.name); });

TEST(UserCommandTableTest, The255thLineFillsThePageTable)
{
    // The heading, 254 command rows and the input row make 256 rows, so row 255 is the input row
    // and the limit is already reached.
    UserCommandTable table = MakeTable(kPage, NumberedLines(254));
    ASSERT_EQ(table.RowCount(), 256);
    ASSERT_TRUE(table.HasInputRow());
    // The edit turns the input row itself into a command row. No row can follow, so the focus
    // stays on 255 instead of moving on to 256.
    EXPECT_EQ(table.EndEdit(255, kContent, L"t7FF0"), 255);
    EXPECT_EQ(table.RowCount(), 256);
    EXPECT_FALSE(table.HasInputRow());
    EXPECT_TRUE(table.IsButtonCell(255));
    EXPECT_EQ(table.CommandLines().size(), 255u);
    EXPECT_EQ(table.CommandLines().back(), L"t7FF0");
}

// The parameter is the row to remove from a table without an input row: the first, one in the
// middle, the last but one and the last.
class FullTableRemovalTest : public ::testing::TestWithParam<int>
{
};

TEST_P(FullTableRemovalTest, RenumbersTheRestAndAddsInputRow255)
{
    const int removed = GetParam();
    const std::vector<std::wstring> lines = NumberedLines(255);
    UserCommandTable table = MakeTable(kPage, lines);
    ASSERT_FALSE(table.HasInputRow());
    table.RemoveRow(removed);

    // The row count is the same as before the removal, because one row went and the input row was
    // appended in its place.
    ASSERT_EQ(table.RowCount(), 256);
    std::vector<std::wstring> expected = lines;
    // Row r holds the line at index r - 1, since the heading has no line.
    expected.erase(expected.begin() + (removed - 1));
    EXPECT_EQ(table.CommandLines(), expected);
    for (int r = 1; r < table.RowCount(); ++r)
        ASSERT_EQ(table.Text(r, UserCommandTable::kColNumber), std::to_wstring(r)) << "row " << r;
    EXPECT_TRUE(table.HasInputRow());
    EXPECT_EQ(table.Text(255, kContent), L"");
}

INSTANTIATE_TEST_SUITE_P(FullTable, FullTableRemovalTest, ::testing::Values(1, 128, 254, 255),
                         [](const ::testing::TestParamInfo<int>& info) { return "Row" + std::to_string(info.param); });

TEST(UserCommandTableTest, ClearAllLeavesOneInputRowNumbered1)
{
    // 0 clears a table that has only its input row, and 255 clears one that has none, so the input
    // row must be created again there.
    for (int count : {0, 1, 3, 255}) {
        UserCommandTable table = MakeTable(kPage, NumberedLines(count));
        table.ClearAll();
        EXPECT_EQ(Snapshot(table), (Rows{"1::"})) << count << " lines";
        // The table takes lines again afterwards.
        EXPECT_EQ(table.EndEdit(1, kContent, L"v"), 2) << count << " lines";
    }
}

TEST(UserCommandTableTest, CommandLinesAreTheCommandRowsInOrder)
{
    // The table stores a text without judging it: "bad line" is kept like the others until row 2
    // is cleared, and then its place in the list is held by "0".
    UserCommandTable table = MakeTable(kPage, {L"t1230", L"bad line", L"F"});
    table.EndEdit(2, kContent, L"");
    EXPECT_EQ(table.CommandLines(), (std::vector<std::wstring>{L"t1230", L"0", L"F"}));
}

namespace {

// Rebuilds the table from the notifications alone, and checks that every "about to" notification
// comes while the table still has its old shape, the way an item model needs it.
class MirrorListener : public UserCommandTable::Listener
{
public:
    // Keeps a reference, so the table must outlive the mirror's use. The mirror begins empty and
    // therefore has to be attached before SetupTable to match the table from the start.
    explicit MirrorListener(const UserCommandTable& table) : m_table(table) {}

    // Nothing to prepare, since TableReset discards the mirrored rows and reads all of them again.
    void TableAboutToBeReset() override {}
    void TableReset() override
    {
        m_rows.clear();
        for (int r = 1; r < m_table.RowCount(); ++r)
            m_rows.push_back(Read(r));
    }
    // The new row's index equals the old row count. With a heading, one command row and the input
    // row that is 3, while the mirror holds two entries, hence the + 1 for the heading.
    void RowAboutToBeAppended(int row) override
    {
        EXPECT_EQ(row, m_table.RowCount());
        EXPECT_EQ(row, static_cast<int>(m_rows.size()) + 1);
    }
    // The content can be read only now that the row exists, and it must be the last one.
    void RowAppended(int row) override
    {
        EXPECT_EQ(row, m_table.RowCount() - 1);
        m_rows.push_back(Read(row));
    }
    void RowAboutToBeRemoved(int row) override
    {
        EXPECT_EQ(m_table.RowCount(), static_cast<int>(m_rows.size()) + 1);
        m_removing = row;
    }
    // Only the removed entry goes. The entries after it still carry their old numbers, so the
    // mirror matches again only when CellsChanged reports the renumbered rows.
    void RowRemoved(int row) override
    {
        EXPECT_EQ(row, m_removing);
        m_rows.erase(m_rows.begin() + (row - 1));
        EXPECT_EQ(m_table.RowCount(), static_cast<int>(m_rows.size()) + 1);
    }
    // Both ends are included. The whole row is read again whatever the column, as one entry joins
    // number, content and button. Rows must be at least 1 and already mirrored, because r - 1 is
    // used as an index without a check.
    void CellsChanged(int firstRow, int lastRow, int /*column*/) override
    {
        for (int r = firstRow; r <= lastRow; ++r)
            m_rows[static_cast<size_t>(r - 1)] = Read(r);
    }

    Rows m_rows;

private:
    // Builds the same form as Snapshot, so that the two lists can be compared directly.
    std::string Read(int row) const
    {
        return Narrow(m_table.Text(row, UserCommandTable::kColNumber)) + ":" +
               Narrow(m_table.Text(row, UserCommandTable::kColContent)) + ":" + (m_table.IsButtonCell(row) ? "B" : "");
    }

    const UserCommandTable& m_table;
    // Set by RowAboutToBeRemoved; a removal reported without that announcement, or for a different
    // row, fails the comparison in RowRemoved.
    int m_removing = -1;
};

} // namespace

// Each comparison sets the rows rebuilt by the listener against the table itself, so a change that
// was not reported shows up as a difference at the next step.
TEST(UserCommandTableTest, NotificationsDescribeEveryChange)
{
    UserCommandTable table;
    MirrorListener mirror(table);
    table.SetListener(&mirror);
    table.SetupTable();
    table.SetMaxRows(5);
    // The fourth line appends no row, so the button that row 4 gains can reach the mirror only
    // through a change notification.
    for (const auto& line : NumberedLines(4))
        table.EndEdit(table.RowCount() - 1, kContent, line);
    EXPECT_EQ(mirror.m_rows, Snapshot(table)) << "filling to the limit";
    table.RemoveRow(2); // removal from a full table, then the input row again
    EXPECT_EQ(mirror.m_rows, Snapshot(table)) << "removal from a full table";
    table.EndEdit(1, kContent, L"");
    // Row 4 is the input row that the removal brought back. Filling it makes the table full again,
    // so ClearAll starts from a table without an input row.
    table.EndEdit(4, kContent, L"x");
    EXPECT_EQ(mirror.m_rows, Snapshot(table)) << "edits";
    table.ClearAll();
    EXPECT_EQ(mirror.m_rows, Snapshot(table)) << "clear all";
    // Gives the second SetupTable a command row to discard, which the mirror must see as well.
    table.EndEdit(1, kContent, L"y");
    table.SetupTable();
    EXPECT_EQ(mirror.m_rows, Snapshot(table)) << "set-up again";
}
