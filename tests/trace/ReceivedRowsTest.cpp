// Received traffic that arrives as binary records makes exactly the rows, and the monitor's counts,
// that the same traffic made when it came as the bridge's text through the time and text callbacks.

#include "device/BridgeLibrary.h"
#include "device/ReceiveBatch.h"
#include "device/wire/WireProtocol.h"
#include "trace/TraceLog.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

std::vector<std::string> AllRows(const TraceLog& log)
{
    std::vector<std::string> rows;
    for (size_t row = 0; row < log.RowCount(); ++row) {
        std::string text;
        for (int column = 0; column < TraceLog::kColumnCount; ++column)
            text += log.Cell(row, column) + '|';
        TraceLog::RowFrameInfo info;
        text += log.RowFrame(row, info) ? std::to_string(info.frameKind) : "-";
        rows.push_back(text);
    }
    return rows;
}

std::string MonitorText(const TraceLog& log)
{
    std::vector<MonitorRow> rows;
    MonitorStrip strip;
    log.Monitor().Snapshot(log.Monitor().LatestMs(), 1000000, rows, strip);
    std::string text;
    for (const MonitorRow& r : rows) {
        text += std::to_string(r.id) + ' ' + std::to_string(r.kind) + ' ' + std::to_string(r.dlc) + ' ' +
                std::to_string(r.dataLength) + ' ' + std::to_string(r.count) + ' ' + std::to_string(r.lastMs) + ';';
        for (uint8_t i = 0; i < r.dataLength; ++i)
            text += std::to_string(r.data[i]) + ',';
    }
    return text + " in/s " + std::to_string(strip.framesInPerSecond) + " total " + std::to_string(strip.totalFrames) +
           " lost " + std::to_string(strip.framesLost) + " errors " + std::to_string(strip.errors);
}

struct FrameCase
{
    const char* name;
    const char* record;
};

class ReceivedRowsTest : public testing::TestWithParam<FrameCase>
{
};

TEST_P(ReceivedRowsTest, AFrameRecordMakesTheRowItsTextMade)
{
    const std::string record = GetParam().record;
    TraceLog fromText;
    fromText.StampTraceRow(1234, 1);
    fromText.AppendTraceText(std::wstring(record.begin(), record.end()));

    const std::optional<CanFrame> decoded = DecodeFrameRecord(record);
    ASSERT_TRUE(decoded) << record;
    TraceLog fromRecord;
    ReceiveBatch batch;
    batch.AddFrame(1234, *decoded);
    fromRecord.AppendReceived(batch);

    EXPECT_EQ(AllRows(fromRecord), AllRows(fromText));
    EXPECT_EQ(MonitorText(fromRecord), MonitorText(fromText));
}

INSTANTIATE_TEST_SUITE_P(Frames, ReceivedRowsTest,
                         testing::Values(FrameCase{"StandardTwoBytes", "t1232AABB"},
                                         FrameCase{"StandardNoData", "t0000"},
                                         FrameCase{"StandardMaxIdEightBytes", "t7FF80011223344556677"},
                                         FrameCase{"ExtendedEightBytes", "T18DAF1108C0FFEE0012345678"},
                                         FrameCase{"ExtendedMaxIdOneByte", "T1FFFFFFF1FF"},
                                         FrameCase{"StandardRemote", "r6A54"},
                                         FrameCase{"ExtendedRemoteZero", "R000000000"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream as a link delivers it: frames, the stamp of a frame the tool sent, a status row, a loss,
// text that is no frame record, in arrival order; through the text callbacks' view and as a batch.
TEST(ReceivedRows, AMixedStreamMakesTheSameRowsInTheSameOrder)
{
    const auto prepare = [](TraceLog& log) {
        std::wstring sent = L"t1112AABB";
        ASSERT_TRUE(log.ParseIntoTrace(sent, TraceDirection::kOutgoing));
        log.m_lastSentRow = 0;
    };
    TraceLog fromText;
    prepare(fromText);
    fromText.StampTraceRow(5, 1);
    fromText.AppendTraceText(L"t1232AABB");
    fromText.StampTraceRow(6, 0);
    fromText.AddStatusRow("can0: bus off");
    fromText.StampTraceRow(7, 1);
    fromText.AppendTraceText(L"T18DAF1108C0FFEE0012345678");
    fromText.AddStatusRow(FramesLostText(3));
    fromText.StampTraceRow(9, 1);
    fromText.AppendTraceText(L"\x07zz");
    fromText.StampTraceRow(10, 1);
    fromText.AppendTraceText(L"r6A54");

    TraceLog fromRecords;
    prepare(fromRecords);
    ReceiveBatch batch;
    batch.AddFrame(5, *DecodeFrameRecord("t1232AABB"));
    batch.AddSentStamp(6);
    batch.AddStatus("can0: bus off");
    batch.AddFrame(7, *DecodeFrameRecord("T18DAF1108C0FFEE0012345678"));
    batch.AddLost(3);
    batch.AddText(9, "\x07zz");
    batch.AddFrame(10, *DecodeFrameRecord("r6A54"));
    fromRecords.AppendReceived(batch);

    EXPECT_EQ(AllRows(fromRecords), AllRows(fromText));
    EXPECT_EQ(MonitorText(fromRecords), MonitorText(fromText));
    EXPECT_EQ(fromRecords.Cell(0, TraceLog::kColTime), "6") << "the sent stamp reached the OUT row";
}

// A CAN FD frame a link received makes the row its d/D/b/B line makes, and the row says it is FD, and
// whether the bit rate switched and the sender was error passive.
TEST(ReceivedRows, FdFramesMakeTheRowsOfTheirLines)
{
    std::array<uint8_t, 64> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 3);
    struct Case
    {
        CanFrame frame;
        const char* type;
        const char* dlc;
        size_t dataDigits;
    };
    const Case cases[] = {
        {CanFrame::MakeFd(0x123, false, false, 0), "IN FD", "0", 0},
        {CanFrame::MakeFd(0x7FF, false, true, 12, bytes.data()), "IN FD BRS", "9", 24},
        {CanFrame::MakeFd(0x1ABCDEF0, true, true, 64, bytes.data()), "IN FD BRS", "F", 128},
        {CanFrame::MakeFd(0x18DAF110, true, false, 20, bytes.data(), true), "IN FD ESI", "B", 40},
    };
    for (const Case& c : cases) {
        TraceLog fromRecord;
        ReceiveBatch batch;
        batch.AddFrame(77, c.frame);
        fromRecord.AppendReceived(batch);
        ASSERT_EQ(fromRecord.RowCount(), 1u);
        EXPECT_EQ(fromRecord.Cell(0, TraceLog::kColType), c.type);
        EXPECT_EQ(fromRecord.Cell(0, TraceLog::kColDlc), c.dlc);
        EXPECT_EQ(fromRecord.Cell(0, TraceLog::kColData).size(), c.dataDigits);
        TraceLog::RowFrameInfo info;
        ASSERT_TRUE(fromRecord.RowFrame(0, info));
        EXPECT_EQ(CanFrame::KindFlags(info.frameKind), c.frame.flags);

        if (c.frame.ErrorState())
            continue; // no command letter carries the error state
        // The same frame as the line a serial-line FD adapter writes.
        std::string line(1, "dDbB"[(c.frame.Extended() ? 1 : 0) + (c.frame.BitRateSwitch() ? 2 : 0)]);
        line += fromRecord.Cell(0, TraceLog::kColId) + fromRecord.Cell(0, TraceLog::kColDlc) +
                fromRecord.Cell(0, TraceLog::kColData);
        TraceLog fromText;
        fromText.StampTraceRow(77, 1);
        fromText.AppendTraceText(std::wstring(line.begin(), line.end()));
        EXPECT_EQ(AllRows(fromRecord), AllRows(fromText)) << line;
        EXPECT_EQ(MonitorText(fromRecord), MonitorText(fromText)) << line;
    }
}

} // namespace
