// Times never wrap: the rows, the monitor, every export and what our readers give back keep exact
// 64-bit millisecond times past the limits a 32-bit time had (2^31 ms, 24.8 days, where a signed count
// turns negative; 2^32 ms, 49.7 days, where an unsigned one starts again). The times are fed directly;
// nothing waits for them.

#include "capture/CaptureReaders.h"
#include "device/BridgeLibrary.h"
#include "device/ReceiveBatch.h"
#include "device/sim/SimDevice.h"
#include "trace/CaptureLoad.h"
#include "trace/TraceExport.h"
#include "trace/TraceFile.h"

#include "ExportSample.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Each a time a 32-bit millisecond count got wrong, with the seconds the text exports write for it.
struct LongTime
{
    const char* name;
    int64_t ms;
    const char* candumpSeconds; // at least ten digits of seconds, zero-padded
    const char* ascSeconds;     // at least four, space-padded
};

const LongTime kLongTimes[] = {
    // 2^31 - 1 ms: the last time a signed 32-bit count holds.
    {"Largest31Bit", 2147483647, "0002147483.647000", "2147483.647000"},
    // 25.5 days: a signed count showed it as -2094967296.
    {"TwentyFiveAndAHalfDays", 2200000000, "0002200000.000000", "2200000.000000"},
    // 2^32 ms: an unsigned count's 0.
    {"Exactly2To32", 4294967296, "0004294967.296000", "4294967.296000"},
    // 57.9 days: an unsigned count exported it as 705032.704 s.
    {"FiftySevenPointNineDays", 5000000000, "0005000000.000000", "5000000.000000"},
    // 365 days.
    {"OneYear", 31536000000, "0031536000.000000", "31536000.000000"},
};

std::string LongTimeName(const testing::TestParamInfo<LongTime>& info)
{
    return info.param.name;
}

class LongTimeTest : public testing::TestWithParam<LongTime>
{
protected:
};

// A received frame at ms and a sent one stamped at the same time: both directions of the trace.
void TwoFramesAt(TraceLog& log, int64_t ms)
{
    Receive(log, ms, L"t1232AABB\r");
    SendLine(log, L"T000001231FF", ms);
}

// ---- Rows -------------------------------------------------------------------------------------------

TEST_P(LongTimeTest, RowsShowTheTimeWhole)
{
    const int64_t ms = GetParam().ms;
    TraceLog log;
    // Every way a stamp reaches a row: a stamp that opens the row of a received text, a link's binary
    // frame, a sent frame's stamp from the link.
    log.StampTraceRow(ms, 1);
    log.AppendTraceText(L"t1232AABB\r");
    ReceiveBatch batch;
    CanFrame frame;
    frame.id = 0x456;
    batch.AddFrame(ms + 1, frame);
    log.AppendReceived(batch);
    batch.Clear();
    std::wstring sent = L"t7FF0";
    ASSERT_TRUE(log.ParseIntoTrace(sent, TraceDirection::kOutgoing));
    log.m_lastSentRow = static_cast<int>(log.RowCount()) - 1;
    batch.AddSentStamp(ms + 2);
    log.AppendReceived(batch);

    ASSERT_EQ(log.RowCount(), 3u);
    for (size_t row = 0; row < 3; ++row) {
        const int64_t expected = ms + static_cast<int64_t>(row);
        EXPECT_EQ(log.Cell(row, TraceLog::kColTime), std::to_string(expected)) << "row " << row;
        TraceLog::RowFrameInfo info;
        ASSERT_TRUE(log.RowFrame(row, info)) << "row " << row;
        EXPECT_TRUE(info.hasTime) << "row " << row;
        EXPECT_EQ(info.time, expected) << "row " << row;
    }
    // A save pads the Time column to its widest cell.
    EXPECT_EQ(WidestTraceCells(log).time, std::to_string(ms + 2).size());
}

// ---- Monitor ----------------------------------------------------------------------------------------

TEST_P(LongTimeTest, MonitorCountsAcrossTheLimit)
{
    const int64_t ms = GetParam().ms;
    TraceLog log;
    Receive(log, 0, L"t2001AA\r");       // a slow identifier: its period spans the whole time
    Receive(log, ms - 50, L"t100101\r"); // a fast one on both sides of the limit
    Receive(log, ms, L"t2001AA\r");
    Receive(log, ms + 50, L"t100102\r");
    const BusMonitor& monitor = log.Monitor();
    EXPECT_EQ(monitor.LatestMs(), ms + 50);
    std::vector<MonitorRow> rows;
    MonitorStrip strip;
    monitor.Snapshot(monitor.LatestMs(), 0, rows, strip);
    ASSERT_EQ(rows.size(), 2u);

    const MonitorRow& slow = rows[0];
    EXPECT_EQ(slow.lastMs, ms);
    ASSERT_TRUE(slow.hasCycle);
    EXPECT_DOUBLE_EQ(slow.cycleMs, static_cast<double>(ms));
    EXPECT_EQ(slow.cycleMinMs, ms);
    EXPECT_EQ(slow.cycleMaxMs, ms);

    const MonitorRow& fast = rows[1];
    EXPECT_EQ(fast.lastMs, ms + 50);
    EXPECT_EQ(fast.count, 2u);
    EXPECT_EQ(MonitorCycleText(fast), "100.0");
    EXPECT_EQ(fast.cycleMinMs, 100);
    EXPECT_EQ(fast.cycleMaxMs, 100);
    EXPECT_EQ(MonitorDataText(fast, true), "[02]") << "changed within the last second";
    EXPECT_EQ(strip.framesInPerSecond, 3u) << "the last second holds the three frames around the limit";
}

// ---- Exports and what our readers give back ---------------------------------------------------------

std::string ExportOf(const TraceLog& log, CaptureFormat format, const std::string& path)
{
    TraceExportResult result;
    EXPECT_TRUE(ExportTrace(log, format, path, SampleStart(), result)) << result.error;
    EXPECT_EQ(result.exported, 2u);
    return ReadFileBytes(path);
}

// The times of the frames a reader gives back, in microseconds.
std::vector<int64_t> ReadTimesUs(CaptureFormat format, const std::string& path)
{
    std::vector<int64_t> times;
    CaptureReadResult result;
    const bool read = ReadCaptureFile(
        format, path,
        [&](const CaptureRecord& frame) {
            times.push_back(frame.timeUs);
            return true;
        },
        result);
    EXPECT_TRUE(read) << result.error;
    return times;
}

// The Time cells of a capture opened into a fresh trace.
std::vector<std::string> OpenedTimes(CaptureFormat format, const std::string& path)
{
    TraceLog opened;
    CaptureReadResult result;
    EXPECT_TRUE(LoadCapture(path, format, opened, result)) << result.error;
    std::vector<std::string> times;
    for (size_t row = 0; row < opened.RowCount(); ++row)
        times.push_back(opened.Cell(row, TraceLog::kColTime));
    return times;
}

class LongTimeExportTest : public LongTimeTest
{
protected:
    ExportScratchDir scratch;
};

TEST_P(LongTimeExportTest, CandumpLogWritesTheSecondsWhole)
{
    const LongTime& t = GetParam();
    TraceLog log;
    TwoFramesAt(log, t.ms);
    const std::string path = scratch / "long.log";
    const std::string seconds = t.candumpSeconds;
    EXPECT_EQ(ExportOf(log, CaptureFormat::kCandumpLog, path),
              "(" + seconds + ") can0 123#AABB R\n(" + seconds + ") can0 00000123#FF T\n");
    EXPECT_EQ(ReadTimesUs(CaptureFormat::kCandumpLog, path), (std::vector<int64_t>{t.ms * 1000, t.ms * 1000}));
    EXPECT_EQ(OpenedTimes(CaptureFormat::kCandumpLog, path), std::vector<std::string>(2, std::to_string(t.ms)));
}

TEST_P(LongTimeExportTest, VectorAscWritesTheSecondsWhole)
{
    const LongTime& t = GetParam();
    TraceLog log;
    TwoFramesAt(log, t.ms);
    const std::string path = scratch / "long.asc";
    const std::string file = ExportOf(log, CaptureFormat::kVectorAsc, path);
    const std::string seconds = t.ascSeconds;
    EXPECT_NE(file.find("\n" + seconds + " 1  123             Rx   d 2 AA BB\n" + seconds +
                        " 1  123x            Tx   d 1 FF\nEnd TriggerBlock\n"),
              std::string::npos)
        << file;
    EXPECT_EQ(ReadTimesUs(CaptureFormat::kVectorAsc, path), (std::vector<int64_t>{t.ms * 1000, t.ms * 1000}));
    EXPECT_EQ(OpenedTimes(CaptureFormat::kVectorAsc, path), std::vector<std::string>(2, std::to_string(t.ms)));
}

TEST_P(LongTimeExportTest, PcapngStampsTheMicrosecondsWhole)
{
    const LongTime& t = GetParam();
    TraceLog log;
    TwoFramesAt(log, t.ms);
    const std::string path = scratch / "long.pcapng";
    const std::string file = ExportOf(log, CaptureFormat::kPcapng, path);
    // The Enhanced Packet Blocks' 64-bit time stamps: high word, then low word.
    std::vector<int64_t> stamps;
    for (size_t at = 0; at + 12 <= file.size();) {
        uint32_t words[5];
        std::memcpy(words, file.data() + at, sizeof words); // the machines this runs on are little-endian
        if (words[0] == 6)
            stamps.push_back(static_cast<int64_t>(uint64_t{words[3]} << 32 | words[4]));
        ASSERT_GE(words[1], 12u);
        at += words[1];
    }
    EXPECT_EQ(stamps, (std::vector<int64_t>{t.ms * 1000, t.ms * 1000}));
    EXPECT_EQ(ReadTimesUs(CaptureFormat::kPcapng, path), stamps);
    EXPECT_EQ(OpenedTimes(CaptureFormat::kPcapng, path), std::vector<std::string>(2, std::to_string(t.ms)));
}

TEST_P(LongTimeExportTest, TraceFileWritesTheTimeCellWhole)
{
    const LongTime& t = GetParam();
    TraceLog log;
    TwoFramesAt(log, t.ms);
    const std::string time = std::to_string(t.ms);
    const auto path = scratch / "long.txt";
    EXPECT_EQ(ExportOf(log, CaptureFormat::kTraceFile, path),
              time + "\tIN\t123     \t2\tAABB\r" + time + "\tOUT\t00000123\t1\tFF\r");
    // And the saved trace opens again at the same times.
    EXPECT_EQ(ReadTimesUs(CaptureFormat::kTraceFile, path), (std::vector<int64_t>{t.ms * 1000, t.ms * 1000}));
    EXPECT_EQ(OpenedTimes(CaptureFormat::kTraceFile, path), std::vector<std::string>(2, std::to_string(t.ms)));
}

// ---- Captures -----------------------------------------------------------------------------------

struct CaptureTimeCase
{
    const char* name;
    int64_t timeUs;
    int64_t firstUs;
    int64_t ms;
};

constexpr int64_t kWallClockUs = 1'700'000'000'000'100; // Nov 2023, the first frame of a capture

class CaptureTimeTest : public testing::TestWithParam<CaptureTimeCase>
{
};

TEST_P(CaptureTimeTest, KeepsTheSpanExactly)
{
    const CaptureTimeCase& c = GetParam();
    EXPECT_EQ(CaptureTraceTimeMs(c.timeUs, c.firstUs), c.ms);
}

INSTANTIATE_TEST_SUITE_P(
    Times, CaptureTimeTest,
    testing::Values(
        // Session times, as the exports write them, come back as they were.
        CaptureTimeCase{"SessionStart", 0, 0, 0},
        CaptureTimeCase{"SessionPast2To32Ms", 4'294'967'291'000, 0, 4'294'967'291},
        CaptureTimeCase{"SessionAYearOn", 31'536'000'000'000, 0, 31'536'000'000},
        CaptureTimeCase{"RecordingBegunAYearIn", 31'536'000'000'000, 31'536'000'000'000, 31'536'000'000},
        // Wall-clock times count from the first frame, to the millisecond below.
        CaptureTimeCase{"WallClockFirstFrame", kWallClockUs, kWallClockUs, 0},
        CaptureTimeCase{"WallClockPartOfAMillisecond", kWallClockUs + 1'499'900, kWallClockUs, 1499},
        CaptureTimeCase{"WallClock25AndAHalfDaysOn", kWallClockUs + 2'200'000'000'000, kWallClockUs, 2'200'000'000},
        CaptureTimeCase{"WallClock57Point9DaysOn", kWallClockUs + 5'000'000'000'000, kWallClockUs, 5'000'000'000},
        CaptureTimeCase{"WallClockAYearOn", kWallClockUs + 31'536'000'000'000, kWallClockUs, 31'536'000'000}),
    [](const testing::TestParamInfo<CaptureTimeCase>& info) { return std::string(info.param.name); });

// A wall-clock capture of 57.9 days opens with its span exact: in the rows and in the monitor.
TEST(LongCapture, OpensWithItsSpanExact)
{
    ExportScratchDir scratch;
    const std::string path = scratch / "wall.log";
    {
        std::ofstream out(path);
        out << "(1700000000.000000) can0 123#01 R\n"
               "(1702200000.000000) can0 123#02 R\n"
               "(1705000000.000000) can0 123#03 R\n";
    }
    TraceLog log;
    CaptureReadResult result;
    ASSERT_TRUE(LoadCapture(path, CaptureFormat::kCandumpLog, log, result)) << result.error;
    ASSERT_EQ(log.RowCount(), 3u);
    EXPECT_EQ(log.Cell(0, TraceLog::kColTime), "0");
    EXPECT_EQ(log.Cell(1, TraceLog::kColTime), "2200000000");
    EXPECT_EQ(log.Cell(2, TraceLog::kColTime), "5000000000");
    EXPECT_EQ(log.Monitor().LatestMs(), 5'000'000'000);
}

// ---- The link -----------------------------------------------------------------------------------

TEST_P(LongTimeTest, TheLinksClockGivesTheWholeMilliseconds)
{
    using namespace std::chrono;
    const int64_t ms = GetParam().ms;
    const steady_clock::time_point opened = steady_clock::time_point{} + hours(1);
    // Parts of a millisecond are cut, not rounded.
    EXPECT_EQ(LinkStampMs(opened, opened + milliseconds(ms) + microseconds(999)), ms);
    EXPECT_EQ(LinkStampMs(opened, opened - milliseconds(ms)), 0) << "a clock read before the open counts as it";
}

// What the simulated bridge's bus put on the line past the limit, with the times it was due.
TEST_P(LongTimeTest, TheSimulatedBusRunsOnPastTheLimit)
{
    const int64_t ms = GetParam().ms;
    SimDevice device;
    ASSERT_EQ(device.OpenPort(), kErrNone);
    ASSERT_EQ(device.OpenChannel(0), kErrNone);
    device.DropDueFrames(ms - 1000); // the host took nothing before: counted as lost, not walked
    std::vector<int64_t> node0;      // 0x123, every 100 ms from 10 ms on
    for (const SimDueFrame& due : device.DueFrames(ms + 1000))
        if (due.frame.id == 0x123 && !due.frame.Extended())
            node0.push_back(due.timeMs);
    ASSERT_EQ(node0.size(), 20u);
    for (size_t i = 0; i < node0.size(); ++i) {
        EXPECT_GT(node0[i], ms - 1000) << i;
        EXPECT_LE(node0[i], ms + 1000) << i;
        EXPECT_EQ((node0[i] - 10) % 100, 0) << i;
        if (i > 0) {
            EXPECT_EQ(node0[i] - node0[i - 1], 100) << i;
        }
    }
    const std::optional<int64_t> next = device.NextDueMs();
    ASSERT_TRUE(next.has_value());
    EXPECT_GT(*next, ms + 1000);
}

// The front ends' batches carry the whole stamp; the bridge library's 32-bit time callback gets its low
// 32 bits.
std::vector<int32_t> g_callbackTimes;
int RecordCallbackTime(int32_t ms, int32_t)
{
    g_callbackTimes.push_back(ms);
    return 1;
}

class BatchTimes : public IReceiveBatchSink
{
public:
    void OnReceived(ReceiveBatch& batch) override
    {
        for (const ReceiveBatch::Item& item : batch.Items())
            times.push_back(item.ms);
    }
    std::vector<int64_t> times;
};

TEST_P(LongTimeTest, ADeliveryHandsTheSinkTheWholeStampAndTheCallbackItsLow32Bits)
{
    const int64_t ms = GetParam().ms;
    BatchTimes sink;
    g_callbackTimes.clear();
    SetReceiveBatchSink(&sink);
    SetGetTimeFun(&RecordCallbackTime);
    ReceiveBatch batch;
    batch.AddFrame(ms, CanFrame{});
    batch.AddSentStamp(ms + 1);
    BridgeDeliver(batch);
    SetGetTimeFun(nullptr);
    SetReceiveBatchSink(nullptr);
    EXPECT_EQ(sink.times, (std::vector<int64_t>{ms, ms + 1}));
    const auto low32 = [](int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); };
    EXPECT_EQ(g_callbackTimes, (std::vector<int32_t>{low32(ms), low32(ms + 1)}));
}

INSTANTIATE_TEST_SUITE_P(PastThe32BitLimits, LongTimeTest, testing::ValuesIn(kLongTimes), LongTimeName);
INSTANTIATE_TEST_SUITE_P(PastThe32BitLimits, LongTimeExportTest, testing::ValuesIn(kLongTimes), LongTimeName);

} // namespace
