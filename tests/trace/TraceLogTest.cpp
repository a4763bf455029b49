#include "trace/TraceLog.h"
#include "trace/TraceRecorder.h"

#include "command/CommandLine.h"
#include "device/LinkState.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::string>;

// A row as "time|type|id|dlc|data".
std::string RowText(const TraceLog& log, size_t row)
{
    std::string text;
    for (int column = 0; column < TraceLog::kColumnCount; ++column) {
        if (column)
            text += '|';
        text += log.Cell(row, column);
    }
    return text;
}

Rows AllRows(const TraceLog& log)
{
    Rows rows;
    for (size_t row = 0; row < log.RowCount(); ++row)
        rows.push_back(RowText(log, row));
    return rows;
}

std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ScratchDir
{
public:
    ScratchDir()
    {
        std::random_device random;
        m_path = std::filesystem::temp_directory_path() /
                 ("kestrel-trace-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(m_path);
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

class TraceLogTest : public ::testing::Test
{
protected:
    // A line the tool sends, as the sender parses it.
    bool ParseOutgoing(std::wstring text) { return log.ParseIntoTrace(text, TraceDirection::kOutgoing); }

    TraceLog log;
};

// ---- Received text ------------------------------------------------------------------------------

struct AppendCase
{
    const char* name;
    std::wstring text;
    Rows rows;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const AppendCase& c, std::ostream* os)
{
    *os << c.name;
}

class AppendTraceTextTest : public TraceLogTest, public ::testing::WithParamInterface<AppendCase>
{
};

TEST_P(AppendTraceTextTest, MakesIncomingRows)
{
    log.AppendTraceText(GetParam().text);
    EXPECT_EQ(AllRows(log), GetParam().rows);

    // The same cells once the rows are no longer the one being written.
    log.AddLinkStateRow(LinkState{});
    Rows settled = AllRows(log);
    settled.pop_back();
    EXPECT_EQ(settled, GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, AppendTraceTextTest,
    ::testing::Values(AppendCase{"TwoFramesEndedByCr", L"t1232AABB\rt4560\r", {"|IN|123|2|AABB", "|IN|456|0|"}},
                      // The identifier takes the CR; no character is left for the length.
                      AppendCase{"ShortFrameKeepsItsWholeText", L"t12\r", {"|IN|12\r||t12\r"}},
                      AppendCase{"LoneCr", L"\r", {"|IN|||\r"}}, AppendCase{"EmptyText", L"", {}},
                      AppendCase{"UnrecognisedSecondRecord", L"t1230\rx99\r", {"|IN|123|0|", "|IN|||x99\r"}},
                      AppendCase{"SeveralCrsBetweenFrames", L"t1230\r\r\rt4560", {"|IN|123|0|", "|IN|456|0|"}},
                      AppendCase{"GarbageRightAfterFrame", L"t1230zz", {"|IN|123|0|", "|IN|||zz"}},
                      // Fields are positions, not characters: the CR lands in the id and 't' is the length.
                      AppendCase{"CrInsideFrameFields", L"t12\rt4560\r", {"|IN|12\r|t|", "|IN|||4560\r"}},
                      AppendCase{
                          "StatusAnswerTakesTheRest", L"t1230\rF0A\rt4560\r", {"|IN|123|0|", "|IN|||0A\rt4560\r"}},
                      AppendCase{"IncomingLengthNineIsNotRangeChecked",
                                 L"t1239001122334455667788\rr7FF8\r",
                                 {"|IN|123|9|001122334455667788", "|IN|7FF|8|"}},
                      AppendCase{"ExtendedFrame", L"T1ABCDEF01FF\r", {"|IN|1ABCDEF0|1|FF"}},
                      AppendCase{"LowerCaseKeptAsWritten", L"t1ab2ccdd\r", {"|IN|1ab|2|ccdd"}},
                      AppendCase{"BytesAndWideCharacters", L"F\x263A\xFF\x01\x7F", {"|IN|||?\xFF\x01\x7F"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TraceLogTest, LongTextOfFramesGivesEveryFrameItsRow)
{
    std::wstring text;
    Rows expected;
    for (int i = 0; i < 3000; ++i) {
        const int length = i % 9;
        std::string id = std::to_string(100 + i % 900);
        std::string data;
        for (int b = 0; b < length; ++b)
            data += (i + b) % 3 ? "A5" : "0f";
        std::string frame = (i % 4 ? "t" : "r") + id + std::to_string(length) + (i % 4 ? data : "");
        text.append(frame.begin(), frame.end());
        text += L"\r";
        expected.push_back("|IN|" + id + "|" + std::to_string(length) + "|" + (i % 4 ? data : ""));
    }
    log.AppendTraceText(text);
    EXPECT_EQ(AllRows(log), expected);
}

// ---- One frame ----------------------------------------------------------------------------------

struct ParseCase
{
    const char* name;
    bool outgoing;
    bool ext;
    std::wstring text;
    bool parsed;
    std::string row;
    std::wstring remainder; // the text after the call
};

void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

class ParseIntoTraceTest : public TraceLogTest, public ::testing::WithParamInterface<ParseCase>
{
};

TEST_P(ParseIntoTraceTest, LeavesTheAcceptedFieldsInTheRow)
{
    const ParseCase& c = GetParam();
    log.SetExtTicked(c.ext);
    std::wstring text = c.text;
    EXPECT_EQ(log.ParseIntoTrace(text, c.outgoing ? TraceDirection::kOutgoing : TraceDirection::kIncoming), c.parsed);
    EXPECT_EQ(AllRows(log), Rows{c.row});
    EXPECT_EQ(text, c.remainder);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ParseIntoTraceTest,
    ::testing::Values(ParseCase{"OutgoingAccepted", true, false, L"t1232AABB", true, "|OUT|123|2|AABB", L""},
                      ParseCase{"OutgoingLengthOutOfRange", true, false, L"t1239", false, "|OUT|123||", L"t1239"},
                      ParseCase{"OutgoingDataTooShort", true, false, L"t1232AB", false, "|OUT|123|2|", L"t1232AB"},
                      ParseCase{"UnknownLetterKeepsDirectionOnly", true, false, L"x123", false, "|OUT|||", L"x123"},
                      ParseCase{"RegisterAnswerLeavesCr", false, false, L"G1C\r", true, "|IN|1C||", L"\r"},
                      ParseCase{"StatusAnswerKeepsCrInData", false, false, L"F0A\r", true, "|IN|||0A\r", L""},
                      ParseCase{"MaskWithoutExt", true, false, L"m1FFFFFFF", true, "|OUT|1FF||", L"FFFFF"},
                      ParseCase{"MaskWithExt", true, true, L"m1FFFFFFF", true, "|OUT|1FFFFFFF||", L""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TraceLogTest, EmptyTextFailsWithoutARow)
{
    std::wstring text;
    EXPECT_FALSE(log.ParseIntoTrace(text, TraceDirection::kIncoming));
    EXPECT_EQ(log.RowCount(), 0u);
}

TEST_F(TraceLogTest, ParseIntoTraceHandsBackTheFrame)
{
    std::wstring text = L"T1ABCDEF01FF";
    ParsedLine frame;
    ASSERT_TRUE(log.ParseIntoTrace(text, TraceDirection::kOutgoing, &frame));
    EXPECT_EQ(frame.identifier, L"1ABCDEF0");
    EXPECT_EQ(frame.data, L"FF");
}

// ---- Time stamps and pending rows ---------------------------------------------------------------

TEST_F(TraceLogTest, StampedRowIsFilledByTheFrame)
{
    log.StampTraceRow(100, 1);
    log.AppendTraceText(L"t1232AABB\r");
    EXPECT_EQ(AllRows(log), (Rows{"100|IN|123|2|AABB"}));
    EXPECT_FALSE(log.m_rowPending);
}

TEST_F(TraceLogTest, TwoStampsBeforeTheTextLeaveATimeOnlyRow)
{
    log.StampTraceRow(100, 1);
    log.StampTraceRow(200, 1);
    log.AppendTraceText(L"t1232AABB\r");
    EXPECT_EQ(AllRows(log), (Rows{"100||||", "200|IN|123|2|AABB"}));
}

TEST_F(TraceLogTest, OutgoingRowBetweenStampAndFrameEndsThePending)
{
    log.StampTraceRow(1, 1);
    ASSERT_TRUE(ParseOutgoing(L"t1230"));
    log.AppendTraceText(L"t4560\r");
    EXPECT_EQ(AllRows(log), (Rows{"1||||", "|OUT|123|0|", "|IN|456|0|"}));
}

TEST_F(TraceLogTest, LinkRowAddedWhileARowIsPendingIsOverwrittenByTheFrame)
{
    log.StampTraceRow(10, 1);
    log.AddLinkStateRow(LinkState{});
    EXPECT_TRUE(log.m_rowPending);
    log.AppendTraceText(L"t1232AABB\r");
    EXPECT_EQ(AllRows(log), (Rows{"10||||", "|IN|123|2|AABB"}));

    // Only the accepted fields are written: a remote frame leaves the status text in Data.
    TraceLog other;
    other.StampTraceRow(10, 1);
    other.AddLinkStateRow(LinkState{});
    other.AppendTraceText(L"r7FF8\r");
    EXPECT_EQ(AllRows(other), (Rows{"10||||", "|IN|7FF|8|Disconnected"}));
}

TEST_F(TraceLogTest, SentFrameStampGoesToTheLastSentRow)
{
    ASSERT_TRUE(ParseOutgoing(L"t1232AABB"));
    log.m_lastSentRow = 0;
    log.AppendTraceText(L"t4560\rt7890\r");
    log.StampTraceRow(-42, 0);
    EXPECT_EQ(AllRows(log), (Rows{"-42|OUT|123|2|AABB", "|IN|456|0|", "|IN|789|0|"}));

    log.StampTraceRow(INT32_MIN, 0);
    EXPECT_EQ(log.Cell(0, TraceLog::kColTime), "-2147483648");
    EXPECT_EQ(log.RowCount(), 3u);
}

TEST_F(TraceLogTest, StampForARowThatDoesNotExistWritesNothing)
{
    log.StampTraceRow(5, 0); // no outgoing row yet
    EXPECT_EQ(log.RowCount(), 0u);

    log.AppendTraceText(L"t1230\rt4560\r");
    const Rows before = AllRows(log);
    for (const int row : {-1, 2, 1000}) {
        log.m_lastSentRow = row;
        log.StampTraceRow(5, 0);
        EXPECT_EQ(AllRows(log), before) << "row " << row;
    }
}

TEST_F(TraceLogTest, LinkStateRowShowsFirmwareOrDisconnected)
{
    log.AddLinkStateRow(LinkState{true, false, "0102", ""});
    log.AddLinkStateRow(LinkState{true, false, "0102", "socketcan:can0"});
    log.AddLinkStateRow(LinkState{false, false, "0102", ""});
    EXPECT_EQ(AllRows(log),
              (Rows{"||||Connected to KestrelBus,FW0102", "||||Connected to socketcan:can0", "||||Disconnected"}));
}

// ---- Colours and Clear --------------------------------------------------------------------------

TEST_F(TraceLogTest, RowColoursAlternateAndRestartAfterClear)
{
    log.StampTraceRow(1, 1);
    log.AppendTraceText(L"t1230\r"); // fills the stamped row, adds none
    log.AddLinkStateRow(LinkState{});
    ParseOutgoing(L"t1230");
    log.StampTraceRow(2, 1);
    ASSERT_EQ(log.RowCount(), 4u);
    const uint32_t expected[] = {TraceLog::kRowGreen, TraceLog::kRowWhite, TraceLog::kRowGreen, TraceLog::kRowWhite};
    for (size_t row = 0; row < 4; ++row) {
        EXPECT_EQ(log.RowBackground(row), expected[row]) << "row " << row;
        EXPECT_EQ(log.RowTextColor(row), TraceLog::kRowText) << "row " << row;
    }

    log.ClearTrace();
    log.AddLinkStateRow(LinkState{});
    log.AddLinkStateRow(LinkState{});
    EXPECT_EQ(log.RowBackground(0), TraceLog::kRowGreen);
    EXPECT_EQ(log.RowBackground(1), TraceLog::kRowWhite);
}

TEST_F(TraceLogTest, ClearKeepsPendingAndLastSentRow)
{
    ParseOutgoing(L"t1230");
    log.m_lastSentRow = 0;
    log.StampTraceRow(7, 1);
    const uint64_t generation = log.Generation();

    log.ClearTrace();
    EXPECT_EQ(log.RowCount(), 0u);
    EXPECT_NE(log.Generation(), generation);
    EXPECT_TRUE(log.m_rowPending);
    EXPECT_EQ(log.m_lastSentRow, 0);

    // The pending row is gone, so the frame gets its own; the old sent-row index now names it.
    log.AppendTraceText(L"t4560\r");
    log.StampTraceRow(9, 0);
    EXPECT_EQ(AllRows(log), (Rows{"9|IN|456|0|"}));
}

// ---- Compact storage ----------------------------------------------------------------------------

struct CellCase
{
    const char* name;
    std::wstring text; // parsed as one incoming frame
    int column;
    std::string cell;
};

void PrintTo(const CellCase& c, std::ostream* os)
{
    *os << c.name;
}

class CellStorageTest : public TraceLogTest, public ::testing::WithParamInterface<CellCase>
{
};

TEST_P(CellStorageTest, ReadsBackExactlyBeforeAndAfterTheNextRow)
{
    std::wstring text = GetParam().text;
    log.ParseIntoTrace(text, TraceDirection::kIncoming);
    EXPECT_EQ(log.Cell(0, GetParam().column), GetParam().cell);
    log.AddLinkStateRow(LinkState{});
    EXPECT_EQ(log.Cell(0, GetParam().column), GetParam().cell);
    EXPECT_EQ(log.Cell(1, TraceLog::kColData), "Disconnected");
}

std::wstring Widen(const std::string& bytes)
{
    std::wstring text;
    for (const char c : bytes)
        text += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return text;
}

const std::string kLongHex = [] {
    std::string text;
    for (int i = 0; i < 150000; ++i)
        text += "0123456789ABCDEF"[i * 7 % 16];
    return text;
}();
const std::string kLongPlain = std::string(70000, 'x') + "\r\n\x01";

INSTANTIATE_TEST_SUITE_P(
    Cells, CellStorageTest,
    ::testing::Values(CellCase{"EvenHexData", L"FDEADBEEF01", TraceLog::kColData, "DEADBEEF01"},
                      CellCase{"OddHexData", L"FABC", TraceLog::kColData, "ABC"},
                      CellCase{"LowerCaseData", L"Fabc", TraceLog::kColData, "abc"},
                      CellCase{"MixedData", L"F12G4", TraceLog::kColData, "12G4"},
                      CellCase{"EmptyData", L"F", TraceLog::kColData, ""},
                      CellCase{"ControlBytesData", std::wstring(L"F\0\r\xFF", 4), TraceLog::kColData,
                               std::string("\0\r\xFF", 3)},
                      CellCase{"HexDataBeyondABlock", L"F" + Widen(kLongHex), TraceLog::kColData, kLongHex},
                      CellCase{"PlainDataBeyondABlock", L"F" + Widen(kLongPlain), TraceLog::kColData, kLongPlain},
                      CellCase{"HexId", L"T1FFFFFFF0", TraceLog::kColId, "1FFFFFFF"},
                      CellCase{"OddCharactersId", L"Gz\r", TraceLog::kColId, "z\r"},
                      CellCase{"DigitDlc", L"t1230", TraceLog::kColDlc, "0"},
                      CellCase{"LetterDlc", L"t123X", TraceLog::kColDlc, "X"},
                      CellCase{"TypeIn", L"v", TraceLog::kColType, "IN"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TraceLogTest, ManyRowsReadBackAcrossStorageBlocks)
{
    // Enough rows and bytes to fill several record and arena blocks, with payloads larger than a
    // block among them.
    Rows expected;
    for (int i = 0; i < 20000; ++i) {
        std::string data;
        if (i % 5000 == 1234)
            data = std::string(66000 + i % 7, 'q');
        else
            for (int b = 0; b < i % 9; ++b)
                data += i % 3 ? "C3" : "c3";
        std::string id = i % 2 ? "7FF" : "0a1";
        std::wstring text = L"F" + Widen(data);
        if (i % 4 == 0) {
            log.StampTraceRow(i, 1);
            text = L"t" + Widen(id) + L"0";
            data.clear();
        }
        log.ParseIntoTrace(text, TraceDirection::kIncoming);
        expected.push_back((i % 4 == 0 ? std::to_string(i) + "|IN|" + id + "|0|" : "|IN|||") + data);
    }
    ASSERT_EQ(log.RowCount(), expected.size());
    for (size_t row = 0; row < expected.size(); ++row)
        ASSERT_EQ(RowText(log, row), expected[row]) << "row " << row;
}

TEST_F(TraceLogTest, CellIntoOutsideTheTraceGivesEmptyText)
{
    log.AppendTraceText(L"t1230\r");
    std::string cell = "stale";
    log.CellInto(1, TraceLog::kColData, cell);
    EXPECT_EQ(cell, "");
    cell = "stale";
    log.CellInto(0, TraceLog::kColumnCount, cell);
    EXPECT_EQ(cell, "");
}

// ---- Repaint bookkeeping ------------------------------------------------------------------------

TEST_F(TraceLogTest, LowestChangedRowCountsOnlyRowsThatExistedAtTheLastCall)
{
    ParseOutgoing(L"t1230");
    log.m_lastSentRow = 0;
    log.AppendTraceText(L"t4560\rt7890\r");
    EXPECT_EQ(log.TakeLowestChangedRow(), SIZE_MAX); // all appended since construction

    log.StampTraceRow(3, 1); // appended: row 3
    log.StampTraceRow(4, 0); // row 0 changed
    EXPECT_EQ(log.TakeLowestChangedRow(), 0u);
    EXPECT_EQ(log.TakeLowestChangedRow(), SIZE_MAX);

    log.AppendTraceText(L"tABC0\r"); // fills the stamped row 3
    EXPECT_EQ(log.TakeLowestChangedRow(), 3u);

    const uint64_t generation = log.Generation();
    log.StampTraceRow(5, 0);
    log.ClearTrace();
    EXPECT_EQ(log.Generation(), generation + 1);
    EXPECT_EQ(log.TakeLowestChangedRow(), SIZE_MAX);
}

// ---- Trace file ---------------------------------------------------------------------------------

class SaveTraceTest : public TraceLogTest
{
protected:
    std::string SaveAndRead()
    {
        const auto path = m_dir / "trace.txt";
        const Status saved = SaveTraceFile(log, path.string());
        EXPECT_TRUE(saved) << saved.Reason();
        return ReadBytes(path);
    }

    ScratchDir m_dir;
};

TEST_F(SaveTraceTest, PadsTimeAndIdToTheWidestAndEndsLinesWithCr)
{
    log.StampTraceRow(5, 1);
    log.AppendTraceText(L"t1232AABB\r");
    log.StampTraceRow(12345, 1);
    log.AppendTraceText(L"T1ABCDEF01FF\r");
    log.AddLinkStateRow(LinkState{});
    EXPECT_EQ(SaveAndRead(), "5    \tIN\t123     \t2\tAABB\r"
                             "12345\tIN\t1ABCDEF0\t1\tFF\r"
                             "     \t\t        \t\tDisconnected\r");
}

TEST_F(SaveTraceTest, StatusAnswerLineEndsInTwoCrs)
{
    std::wstring text = L"F0A\r";
    ASSERT_TRUE(log.ParseIntoTrace(text, TraceDirection::kIncoming));
    EXPECT_EQ(SaveAndRead(), "\tIN\t\t\t0A\r\r");
}

TEST_F(SaveTraceTest, EmptyTraceTruncatesAnExistingFile)
{
    std::ofstream(m_dir / "trace.txt") << "old content";
    EXPECT_EQ(SaveAndRead(), "");
}

TEST_F(SaveTraceTest, LargeTraceIsWrittenWhole)
{
    std::string expected;
    std::wstring text;
    for (int i = 0; i < 30000; ++i) {
        const std::string id = std::to_string(100 + i % 900);
        const std::string data = i % 2 ? "0011223344556677" : "8899aabbccddeeff";
        text += L"t" + Widen(id) + L"8" + Widen(data) + L"\r";
        expected += "\tIN\t" + id + "\t8\t" + data + "\r";
    }
    log.AppendTraceText(text);
    EXPECT_EQ(SaveAndRead(), expected);
}

TEST_F(SaveTraceTest, FileThatCannotBeCreatedReportsWhy)
{
    log.AddLinkStateRow(LinkState{});
    const Status missing = SaveTraceFile(log, (m_dir / "missing" / "trace.txt").string());
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.Reason(), std::strerror(ENOENT));

    const Status directory = SaveTraceFile(log, m_dir.Path().string());
    EXPECT_FALSE(directory);
    EXPECT_EQ(directory.Reason(), std::strerror(EISDIR));
}

TEST_F(SaveTraceTest, ShortWriteIsAFailure)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    log.AddLinkStateRow(LinkState{});
    const Status saved = SaveTraceFile(log, "/dev/full");
    EXPECT_FALSE(saved);
    EXPECT_EQ(saved.Reason(), std::strerror(ENOSPC));
}

} // namespace
