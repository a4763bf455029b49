// Times never wrap, end to end: a link's stamps past the limits of a 32-bit millisecond time reach the
// trace's rows unchanged, and kestrelbus-cli opens a capture of 57.9 days into --print, --save,
// --export and --stats with its times whole. The times are fed directly; nothing waits for them.

#include "CliProcess.h"

#include "device/BridgeLibrary.h"
#include "device/ReceiveBatch.h"
#include "device/serial/SerialCallbackThread.h"
#include "trace/TraceLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace cli_process;

// The trace a front end keeps, fed by the link's delivery thread.
class TraceSink : public IReceiveBatchSink
{
public:
    TraceSink() { SetReceiveBatchSink(this); }
    ~TraceSink() override { SetReceiveBatchSink(nullptr); }
    void OnReceived(ReceiveBatch& batch) override { log.AppendReceived(batch); }
    TraceLog log; // written on the delivery thread, read once WaitDelivered says it is done
};

struct LinkTime
{
    const char* name;
    int64_t ms;
};

class LinkTimeTest : public testing::TestWithParam<LinkTime>
{
};

TEST_P(LinkTimeTest, ReachesTheRowsUnchanged)
{
    const int64_t ms = GetParam().ms;
    TraceSink sink;
    SerialCallbackThread callbacks;
    CanFrame frame;
    frame.id = 0x123;
    frame.dlc = frame.size = 1;
    frame.data[0] = 0xAA;
    callbacks.AddReceivedFrame(ms, frame);
    callbacks.AddReceived(ms + 1, "\a"); // text that is no frame: its own row with its stamp
    const uint64_t last = callbacks.AddReceivedFrame(ms + 2, frame);
    callbacks.Publish();
    ASSERT_TRUE(callbacks.WaitDelivered(last));
    callbacks.Stop();

    const TraceLog& log = sink.log;
    ASSERT_EQ(log.RowCount(), 3u);
    for (size_t row = 0; row < 3; ++row)
        EXPECT_EQ(log.Cell(row, TraceLog::kColTime), std::to_string(ms + static_cast<int64_t>(row))) << row;
    EXPECT_EQ(log.Cell(2, TraceLog::kColData), "AA");
    EXPECT_EQ(log.Monitor().LatestMs(), ms + 2);
}

INSTANTIATE_TEST_SUITE_P(PastThe32BitLimits, LinkTimeTest,
                         testing::Values(LinkTime{"Largest31Bit", 2147483647},           // 2^31 - 1 ms
                                         LinkTime{"TwentyFiveAndAHalfDays", 2200000000}, // 25.5 days
                                         LinkTime{"Exactly2To32", 4294967296},           // 2^32 ms
                                         LinkTime{"FiftySevenPointNineDays", 5000000000},
                                         LinkTime{"OneYear", 31536000000}),
                         [](const testing::TestParamInfo<LinkTime>& info) { return std::string(info.param.name); });

// A capture whose wall-clock times span 57.9 days: 25.5 days after the first frame a signed 32-bit
// time printed -2094967296, and at 57.9 days an unsigned one exported 705032.704 s.
TEST(CliLongCapture, OpensWithEveryTimeWhole)
{
    const std::string dir = testing::TempDir() + "kestrel_long_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::string capture = dir + "/wall.log";
    {
        std::ofstream out(capture);
        out << "(1700000000.000000) can0 123#01 R\n"
               "(1702200000.000000) can0 123#02 R\n"
               "(1705000000.000000) can0 123#03 R\n";
    }
    CliProcess cli({"--open", capture, "--print", "--stats", "--save", dir + "/t.txt", "--export", dir + "/t.log",
                    "--export", dir + "/t.asc"});
    const std::optional<int> status = cli.Wait(60s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << cli.Err();

    const std::vector<std::string> out = Lines(cli.Out());
    ASSERT_GE(out.size(), 5u) << cli.Out();
    EXPECT_EQ(out[0], "0\tIN\t123\t1\t01");
    EXPECT_EQ(out[1], "2200000000\tIN\t123\t1\t02");
    EXPECT_EQ(out[2], "5000000000\tIN\t123\t1\t03");
    // --stats: the identifier's row, its periods of 25.5 and 32.4 days (the cycle is the latest, as
    // each spans more than a second) and its last time.
    EXPECT_EQ(out[3], "Id\tType\tDir\tDLC\tData\tCount\tCycle(ms)\tMin(ms)\tMax(ms)\tLast(ms)");
    EXPECT_EQ(out[4], "123\tStd\tIN\t1\t03\t3\t2800000000.0\t2200000000\t2800000000\t5000000000");

    EXPECT_EQ(ReadFile(dir + "/t.txt"), "0         \tIN\t123\t1\t01\r"
                                        "2200000000\tIN\t123\t1\t02\r"
                                        "5000000000\tIN\t123\t1\t03\r");
    EXPECT_EQ(ReadFile(dir + "/t.log"), "(0000000000.000000) can0 123#01 R\n"
                                        "(0002200000.000000) can0 123#02 R\n"
                                        "(0005000000.000000) can0 123#03 R\n");
    const std::string asc = ReadFile(dir + "/t.asc");
    EXPECT_NE(asc.find("\n5000000.000000 1  123             Rx   d 1 03\n"), std::string::npos) << asc;
    std::filesystem::remove_all(dir);
}

} // namespace
