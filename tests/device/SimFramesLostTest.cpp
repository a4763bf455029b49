// Frames the simulated bridge loses because the host takes them too slowly (its FIFO overflows) are
// never silent: a status row says how many, in the stream where they were lost, and the count adds
// up to what the bridge dropped.

#include "device/BridgeLibrary.h"
#include "device/sim/SimBackend.h"
#include "monitor/BusMonitor.h"
#include "trace/TraceLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Overloads the simulated bridge through deliberately slow host callbacks, then checks the loss
// accounting from the recorded events. The frame and status callbacks append to one mutex-guarded
// list, so that list keeps frames and status texts in arrival order. After the run the test walks
// the list, sums the reported losses and compares the sum with the backend's and the library's own
// counters. The remaining tests need no device: they check the wording of a loss text, its strict
// parsing, and how the trace counts it.
struct Events
{
    std::mutex mutex;
    std::vector<std::string> list; // "F" a frame, else a status text
};
Events g_events;

void SlowRead(const char*)
{
    std::this_thread::sleep_for(100us); // a host that takes 10,000 frames/s at most
    // Locked after the sleep, so the simulated slowness does not also hold up a status text.
    std::lock_guard lock(g_events.mutex);
    g_events.list.push_back("F");
}

void Status(const char* text)
{
    std::lock_guard lock(g_events.mutex);
    g_events.list.push_back(text);
}

int NoTime(int32_t, int32_t)
{
    return 1;
}

TEST(SimFramesLost, AnOverflowIsAStatusRowWhereItHappenedCountingEveryLostFrame)
{
    g_events.list.clear();
    SetPassiveReadFunc(SlowRead);
    SetStatusTextFunc(Status);
    SetGetTimeFun(NoTime);
    // Taken before the run because the comparison at the end uses the difference, which keeps
    // losses counted earlier in the process out of it.
    const uint64_t lostBefore = BridgeFramesLost();
    auto backend = std::make_shared<SimBackend>(SimConfig{1, 100000});
    ASSERT_EQ(backend->OpenCom(kSimulatedPortName), 1);
    ASSERT_EQ(backend->OpenCanDevice(0), 1);
    std::this_thread::sleep_for(500ms);
    backend->Shutdown();
    SetPassiveReadFunc(nullptr);
    SetStatusTextFunc(nullptr);
    SetGetTimeFun(nullptr);

    uint64_t reported = 0;
    size_t firstLoss = 0;
    size_t frames = 0;
    for (size_t i = 0; i < g_events.list.size(); ++i) {
        const std::string& event = g_events.list[i];
        if (event == "F") {
            ++frames;
            continue;
        }
        unsigned long long n = 0;
        // sscanf returns 1 as soon as the number is read, even for "1 frame lost", where the
        // literal text stops matching. The next check therefore rebuilds the text from n to verify
        // the wording.
        ASSERT_EQ(std::sscanf(event.c_str(), "%llu frames lost", &n), 1) << event;
        EXPECT_EQ(event, FramesLostText(n));
        reported += n;
        if (firstLoss == 0)
            firstLoss = i;
    }
    ASSERT_GT(reported, 0u) << "100,000 frames/s into a host that takes 10,000 must overflow";
    EXPECT_GT(firstLoss, 0u) << "the frames before the overflow come first";
    EXPECT_GT(frames, 100u);
    EXPECT_EQ(reported, backend->DroppedFrames()) << "every lost frame is counted once";
    EXPECT_EQ(BridgeFramesLost() - lostBefore, reported);
}

TEST(SimFramesLost, FramesLostTextCountsInWords)
{
    EXPECT_EQ(FramesLostText(1), "1 frame lost");
    EXPECT_EQ(FramesLostText(12), "12 frames lost");
}

} // namespace

namespace {

TEST(SimFramesLost, TheTraceCountsALostFramesRowAsLostFramesAndAnyOtherStatusAsAnError)
{
    EXPECT_EQ(ParseFramesLostText("1 frame lost"), 1u);
    EXPECT_EQ(ParseFramesLostText("12 frames lost"), 12u);
    for (const char* other : {"12 frames lost!", "frames lost", "1 frames lost", "x12 frames lost", "bus error", ""})
        EXPECT_EQ(ParseFramesLostText(other), std::nullopt) << other;

    TraceLog log;
    log.AddStatusRow(FramesLostText(12));
    log.AddStatusRow("bus error");
    std::vector<MonitorRow> rows;
    MonitorStrip strip;
    log.Monitor().Snapshot(0, 1000000, rows, strip);
    // The row adds its count, 12, and not 1 for being a row.
    EXPECT_EQ(strip.framesLost, 12u);
    EXPECT_EQ(strip.errors, 1u);
    EXPECT_EQ(log.Cell(0, TraceLog::kColData), "12 frames lost");
}

} // namespace
