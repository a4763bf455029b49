// Nothing vanishes at a close: received traffic queued behind an owner thread that is busy elsewhere
// (a window inside a long call, a command line writing its files) reaches the trace after the link
// has closed, every frame the link delivered a row, and whatever was dropped anywhere is counted.

#include "device/BridgeLibrary.h"
#include "device/ChannelAdapters.h"
#include "device/SyncCallChannel.h"
#include "device/sim/SimBackend.h"
#include "trace/TraceLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

size_t InRows(const TraceLog& log)
{
    size_t n = 0;
    for (size_t row = 0; row < log.RowCount(); ++row)
        n += log.Cell(row, TraceLog::kColType) == "IN";
    return n;
}

uint64_t LostInRows(const TraceLog& log)
{
    uint64_t n = 0;
    for (size_t row = 0; row < log.RowCount(); ++row)
        n += ParseFramesLostText(log.Cell(row, TraceLog::kColData)).value_or(0);
    return n;
}

struct DrainCase
{
    const char* name;
    size_t backlogBound; // bytes; small enough here to overflow
};

class CloseDrainTest : public testing::TestWithParam<DrainCase>
{
};

TEST_P(CloseDrainTest, TheBacklogOfABlockedOwnerReachesTheTraceAfterTheCloseOrIsCounted)
{
    TraceLog log;
    SyncCallChannel channel;
    channel.SetMaxReceivedBytes(GetParam().backlogBound);
    channel.SetReceivedHandler([&](ReceiveBatch& batch) { log.AppendReceived(batch); });
    ChannelReceiveSink sink(channel);
    SetReceiveBatchSink(&sink);
    const uint64_t lostBefore = BridgeFramesLost();

    auto sim = std::make_shared<SimBackend>(SimConfig{1, 20000});
    // The link runs on a thread of its own, as the worker opens and closes it; this thread, the
    // owner, is blocked meanwhile and takes nothing.
    std::thread worker([&] {
        ASSERT_EQ(sim->OpenCom(kSimulatedPortName), 1);
        ASSERT_EQ(sim->OpenCanDevice(0), 1);
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(sim->CloseCanDevice(), 1);
        sim->Shutdown();
    });
    worker.join();
    EXPECT_EQ(log.RowCount(), 0u) << "the owner took nothing while it was blocked";

    // Now the owner runs again: everything delivered before the close is there.
    while (channel.WaitForCalls(100ms))
        channel.Drain();
    SetReceiveBatchSink(nullptr);

    const uint64_t delivered = sim->DeliveredFrames();
    const uint64_t lost = BridgeFramesLost() - lostBefore;
    EXPECT_GT(delivered, 1000u) << "20,000 frames/s for 300 ms";
    EXPECT_EQ(InRows(log) + lost, delivered + sim->DroppedFrames())
        << "every frame is a row or counted as lost; lost " << lost;
    EXPECT_EQ(LostInRows(log), lost) << "and every loss is a row where it happened";
    if (GetParam().backlogBound >= SyncCallChannel::kMaxReceivedBytes)
        EXPECT_EQ(lost, 0u);
    else
        EXPECT_GT(lost, 0u);
}

INSTANTIATE_TEST_SUITE_P(Bounds, CloseDrainTest,
                         testing::Values(DrainCase{"RoomForAll", SyncCallChannel::kMaxReceivedBytes},
                                         DrainCase{"TinyBound", 100 * sizeof(ReceiveBatch::Item)}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
