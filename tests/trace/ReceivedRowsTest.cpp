// Received traffic that arrives as binary records makes exactly the rows, and the monitor's counts,
// that the same traffic made when it came as the bridge's text through the time and text callbacks.

#include "device/BridgeLibrary.h"
#include "device/ReceiveBatch.h"
#include "device/wire/WireProtocol.h"
#include "trace/TraceLog.h"

#include <gtest/gtest.h>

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

} // namespace
