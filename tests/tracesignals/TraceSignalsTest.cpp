// The trace read through signal databases: the decoded rows' CSV, the Monitor's latest values and
// late messages, the plot's points (a signal chosen later read back from the whole trace), and what a
// load, a Clear and an unload do to them.

#include "tracesignals/TraceSignals.h"
#include "tracesignals/SignalCsvStream.h"

#include "device/ReceiveBatch.h"
#include "trace/TraceLog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kDatabase = R"(VERSION ""

BU_: ECU Gauge

BO_ 256 Engine: 8 ECU
 SG_ Speed : 0|16@1+ (0.25,0) [0|16383.75] "rpm" Gauge
 SG_ Gear : 16|4@1+ (1,0) [0|15] "" Gauge

BO_ 2566844672 Fuel: 2 ECU
 SG_ Rate : 0|16@1- (0.1,-5) [-3282|3271] "l/h, net" Gauge

BA_DEF_ BO_ "GenMsgCycleTime" INT 0 10000;
BA_ "GenMsgCycleTime" BO_ 256 100;
VAL_ 256 Gear 0 "Neutral" 1 "First" 2 "Second, \"tall\"" ;
)";

class TraceSignalsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = std::filesystem::temp_directory_path() / ("kestrel_signals_" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
        std::ofstream(m_dir / "bus.dbc") << kDatabase;
        std::vector<std::string> warnings;
        const Status loaded = m_signals.Load((m_dir / "bus.dbc").string(), warnings);
        ASSERT_TRUE(loaded) << loaded.Reason();
        EXPECT_TRUE(warnings.empty()) << warnings.front();
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    void Receive(int64_t ms, const CanFrame& frame)
    {
        ReceiveBatch batch;
        batch.AddFrame(ms, frame);
        m_log.AppendReceived(batch);
    }
    static CanFrame Engine(uint16_t speedRaw, uint8_t gear)
    {
        const uint8_t bytes[8] = {static_cast<uint8_t>(speedRaw), static_cast<uint8_t>(speedRaw >> 8), gear};
        return CanFrame::Classic(0x100, false, false, 8, bytes);
    }
    SignalRef Ref(const char* message, const char* signal) const
    {
        for (const SignalRef& ref : m_signals.AllSignals())
            if (ref.message->name == message && ref.message->signalList[ref.signal].name == signal)
                return ref;
        ADD_FAILURE() << message << "." << signal;
        return {};
    }

    std::filesystem::path m_dir;
    TraceSignals m_signals;
    TraceLog m_log;
};

TEST_F(TraceSignalsTest, TheCsvHasALinePerDecodedSignalInFrameOrder)
{
    Receive(1234, Engine(10000, 2));
    Receive(1500, CanFrame::Classic(0x200, false, false, 1)); // no message for it
    const uint8_t fuel[2] = {0x10, 0x00};                     // raw 16: 16 * 0.1 - 5
    Receive(-7, CanFrame::Classic(0x18FEF100, true, false, 2, fuel));
    Receive(2001, Engine(1, 0));
    m_log.AddStatusRow("can0: bus off");

    std::string csv;
    SignalCsvWriter writer(m_signals);
    SignalCsvWriter::AppendHeader(csv);
    EXPECT_EQ(writer.AppendRows(m_log, 0, m_log.RowCount(), csv), 3u);
    EXPECT_EQ(csv, "time,id,message,signal,value,unit,label\r\n"
                   "1.234,100,Engine,Speed,2500,rpm,\r\n"
                   "1.234,100,Engine,Gear,2,,\"Second, \"\"tall\"\"\"\r\n"
                   "-0.007,18FEF100,Fuel,Rate,-3.4,\"l/h, net\",\r\n"
                   "2.001,100,Engine,Speed,0.25,rpm,\r\n"
                   "2.001,100,Engine,Gear,0,,Neutral\r\n");
}

TEST_F(TraceSignalsTest, TheFeedKeepsLatestValuesAndSaysWhatIsLate)
{
    TraceSignalFeed feed(m_signals);
    Receive(100, Engine(400, 1));
    Receive(150, Engine(800, 2));
    feed.Advance(m_log); // the last row may still be written: left for the next call
    ASSERT_EQ(feed.Latest().size(), 1u);
    EXPECT_EQ(feed.Latest()[0].count, 1u);
    feed.Advance(m_log, true);
    const MessageLatest& engine = feed.Latest()[0];
    EXPECT_EQ(engine.message->name, "Engine");
    EXPECT_EQ(engine.count, 2u);
    EXPECT_EQ(engine.lastMs, 150);
    EXPECT_EQ(engine.values[0].physical, 200.0);
    ASSERT_NE(engine.values[1].label, nullptr);
    EXPECT_EQ(*engine.values[1].label, "Second, \"tall\"");
    // A cycle of 100 ms: late once more than 200 ms have passed.
    EXPECT_FALSE(TraceSignalFeed::Late(engine, 350));
    EXPECT_TRUE(TraceSignalFeed::Late(engine, 351));

    m_log.ClearTrace();
    feed.Advance(m_log, true);
    EXPECT_TRUE(feed.Latest().empty()) << "a cleared trace starts the feed again";
}

TEST_F(TraceSignalsTest, APlottedSignalHasEveryPointAlsoWhenChosenLater)
{
    TraceSignalFeed feed(m_signals);
    const SignalRef speed = Ref("Engine", "Speed");
    const SignalRef gear = Ref("Engine", "Gear");
    feed.SetPlotted({speed});
    for (int i = 0; i < 5; ++i)
        Receive(10 * i, Engine(static_cast<uint16_t>(4 * i), static_cast<uint8_t>(i)));
    feed.Advance(m_log, true);
    ASSERT_NE(feed.Series(speed), nullptr);
    EXPECT_EQ(feed.Series(speed)->Size(), 5u);
    EXPECT_EQ(feed.Series(speed)->ValueAt(4), 4.0);
    EXPECT_EQ(feed.Series(speed)->TimeAt(4), 0.04);

    feed.SetPlotted({speed, gear});
    Receive(50, Engine(0, 7));
    feed.Advance(m_log, true);
    EXPECT_EQ(feed.Series(speed)->Size(), 6u) << "no point read twice";
    ASSERT_NE(feed.Series(gear), nullptr);
    ASSERT_EQ(feed.Series(gear)->Size(), 6u) << "read back over the rows before it was chosen";
    EXPECT_EQ(feed.Series(gear)->ValueAt(0), 0.0);
    EXPECT_EQ(feed.Series(gear)->ValueAt(5), 7.0);

    feed.SetPlotted({gear});
    EXPECT_EQ(feed.Series(speed), nullptr);
}

TEST_F(TraceSignalsTest, ABrokenFileLoadsNothingAndUnloadingForgetsEverything)
{
    std::ofstream(m_dir / "broken.dbc") << "VERSION \"\"\nBO_ 300 Broken: 8 ECU\n SG_ X : 0|8@1+ (1,0 [0|1] \"\" ECU\n";
    std::vector<std::string> warnings;
    const Status broken = m_signals.Load((m_dir / "broken.dbc").string(), warnings);
    EXPECT_FALSE(broken);
    EXPECT_NE(broken.Reason().find("broken.dbc:3:"), std::string::npos) << broken.Reason();
    EXPECT_EQ(m_signals.Files().size(), 1u);

    TraceSignalFeed feed(m_signals);
    feed.SetPlotted({Ref("Engine", "Speed")});
    Receive(1, Engine(4, 0));
    feed.Advance(m_log, true);
    EXPECT_EQ(feed.Latest().size(), 1u);
    m_signals.UnloadAll();
    EXPECT_TRUE(m_signals.Files().empty());
    feed.Advance(m_log, true);
    EXPECT_TRUE(feed.Latest().empty());
    EXPECT_TRUE(m_signals.AllSignals().empty());
}

// ---- the CSV written on a thread of its own ----

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Rows handed over in steps of every size, released after each as the CLI releases them, with status
// rows and unknown frames among them: the file holds what the writer writes of all the rows at once.
TEST_F(TraceSignalsTest, AStreamWritesEveryRowHandedOverInOrder)
{
    std::string expected;
    SignalCsvWriter::AppendHeader(expected);
    SignalCsvWriter writer(m_signals);
    const std::filesystem::path path = m_dir / "stream.csv";
    SignalCsvStream stream(m_signals, path.string());
    ASSERT_TRUE(stream.IsOpen());
    stream.AppendHeader();
    ASSERT_TRUE(stream.Flush());
    size_t step = 1;
    for (int n = 0; n < 20000;) {
        const size_t from = m_log.RowCount();
        for (size_t i = 0; i < step; ++i, ++n) {
            Receive(n, Engine(static_cast<uint16_t>(n), static_cast<uint8_t>(n % 3)));
            if (n % 7 == 0)
                Receive(n, CanFrame::Classic(0x200, false, false, 1));
            if (n % 1000 == 0)
                m_log.AddStatusRow("can0: bus off");
        }
        writer.AppendRows(m_log, from, m_log.RowCount(), expected);
        stream.Append(m_log, m_log.RowCount());
        ASSERT_TRUE(stream.Flush());
        m_log.ReleaseBefore(m_log.RowCount());
        step = step * 3 % 1001 + 1;
    }
    ASSERT_TRUE(stream.Finish()) << stream.Error();
    EXPECT_FALSE(stream.Failed());
    EXPECT_EQ(ReadAll(path), expected);
}

// A full disk: the failure comes back from Flush, or at the latest from Finish (whether a Flush learns
// it depends on the writer's pace), and the error names the file and the reason.
TEST_F(TraceSignalsTest, AStreamToAFullDiskSaysSo)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    SignalCsvStream stream(m_signals, "/dev/full");
    ASSERT_TRUE(stream.IsOpen());
    stream.AppendHeader();
    stream.Flush();
    for (int n = 0; n < 100000; ++n)
        Receive(n, Engine(1, 1));
    stream.Append(m_log, m_log.RowCount());
    stream.Flush();
    EXPECT_FALSE(stream.Finish());
    EXPECT_TRUE(stream.Failed());
    EXPECT_EQ(stream.Error(), std::string("/dev/full: ") + std::strerror(ENOSPC));
}

} // namespace
