// The serial transport's callback thread drops received frames a waiting sender cannot wait behind;
// the loss is said in the stream, as a status row before the next item delivered, and counted.

#include "device/BridgeLibrary.h"
#include "device/serial/SerialCallbackThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::mutex g_mutex;
std::vector<std::string> g_events;
std::atomic<bool> g_holdFirst{true};

void Read(const char* text)
{
    if (g_holdFirst.exchange(false))
        std::this_thread::sleep_for(200ms); // the consumer stalls on the first frame
    std::lock_guard lock(g_mutex);
    g_events.push_back(std::string("F:") + text);
}

int Time(int32_t ms, int32_t newRow)
{
    if (newRow == 0) {
        std::lock_guard lock(g_mutex);
        g_events.push_back("T:" + std::to_string(ms));
    }
    return 1;
}

void Status(const char* text)
{
    std::lock_guard lock(g_mutex);
    g_events.push_back(std::string("S:") + text);
}

TEST(CallbackLoss, FramesDroppedBehindAWaitedStampAreAStatusRowBeforeTheStamp)
{
    SetPassiveReadFunc(Read);
    SetGetTimeFun(Time);
    SetStatusTextFunc(Status);
    const uint64_t lostBefore = BridgeFramesLost();
    {
        SerialCallbackThread callbacks;
        for (int i = 0; i < 50; ++i)
            callbacks.AddReceived(i, "t1230");
        const uint64_t stamp = callbacks.AddSentStamp(77);
        callbacks.Publish();
        EXPECT_TRUE(callbacks.WaitDelivered(stamp));
        EXPECT_EQ(callbacks.DroppedTexts(), 49u);
    }
    SetPassiveReadFunc(nullptr);
    SetGetTimeFun(nullptr);
    SetStatusTextFunc(nullptr);

    std::lock_guard lock(g_mutex);
    EXPECT_EQ(g_events, (std::vector<std::string>{"F:t1230", "S:49 frames lost", "T:77"}));
    EXPECT_EQ(BridgeFramesLost() - lostBefore, 49u);
}

} // namespace
