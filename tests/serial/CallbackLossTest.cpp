// The link's delivery thread hands received traffic on in batches and never loses it in silence: a
// backlog held behind a blocked consumer is delivered at Stop, and what passes the bound becomes a
// loss at its place in the stream, counted.

#include "device/BridgeLibrary.h"
#include "device/ReceiveBatch.h"
#include "device/serial/SerialCallbackThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A receiver whose first batch blocks until released, as a window busy elsewhere would.
class BlockingSink : public IReceiveBatchSink
{
public:
    BlockingSink() { SetReceiveBatchSink(this); }
    ~BlockingSink() override { SetReceiveBatchSink(nullptr); }

    void OnReceived(ReceiveBatch& batch) override
    {
        {
            std::unique_lock lock(m_mutex);
            ++m_batches;
            m_entered.notify_all();
            m_release.wait(lock, [&] { return m_released; });
        }
        for (const ReceiveBatch::Item& item : batch.Items()) {
            switch (item.kind) {
            case ReceiveBatch::Kind::kFrame:
                events.push_back("F" + std::to_string(item.frame.id));
                break;
            case ReceiveBatch::Kind::kSentStamp:
                events.push_back("S" + std::to_string(item.ms));
                break;
            case ReceiveBatch::Kind::kLost:
                events.push_back("L" + std::to_string(item.count));
                break;
            default:
                events.push_back("?");
            }
        }
    }
    void WaitUntilBlocked()
    {
        std::unique_lock lock(m_mutex);
        m_entered.wait(lock, [&] { return m_batches > 0; });
    }
    void Release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_release.notify_all();
    }
    int Batches()
    {
        std::lock_guard lock(m_mutex);
        return m_batches;
    }

    std::vector<std::string> events; // written by the delivery thread, read after it stopped

private:
    std::mutex m_mutex;
    std::condition_variable m_entered;
    std::condition_variable m_release;
    int m_batches = 0;
    bool m_released = false;
};

CanFrame Frame(uint32_t id)
{
    CanFrame frame;
    frame.id = id;
    frame.dlc = frame.size = 1;
    return frame;
}

TEST(CallbackDelivery, ABacklogBehindABlockedConsumerIsDeliveredAtStopInOneBatch)
{
    BlockingSink sink;
    SerialCallbackThread callbacks;
    callbacks.AddReceivedFrame(0, Frame(1));
    callbacks.Publish();
    sink.WaitUntilBlocked();
    // While the consumer is stuck, the link goes on receiving: 1,000 frames and a sent stamp.
    for (uint32_t id = 2; id <= 1001; ++id) {
        callbacks.AddReceivedFrame(static_cast<int32_t>(id), Frame(id));
        if (id == 500)
            callbacks.AddSentStamp(77);
        callbacks.Publish();
    }
    std::thread stopper([&] { callbacks.Stop(); });
    std::this_thread::sleep_for(50ms); // Stop waits for the consumer; it must not drop the backlog meanwhile
    sink.Release();
    stopper.join();

    EXPECT_EQ(sink.Batches(), 2) << "the backlog went on in one hand-off";
    ASSERT_EQ(sink.events.size(), 1002u);
    EXPECT_EQ(sink.events.front(), "F1");
    EXPECT_EQ(sink.events[500], "S77") << "the stamp keeps its place among the frames";
    EXPECT_EQ(sink.events.back(), "F1001");
    EXPECT_EQ(callbacks.DroppedTexts(), 0u);
}

TEST(CallbackDelivery, FramesPastTheBoundAreALossAtTheirPlaceAndTheStampsStay)
{
    const uint64_t lostBefore = BridgeFramesLost();
    BlockingSink sink;
    {
        SerialCallbackThread callbacks;
        callbacks.AddReceivedFrame(0, Frame(1));
        callbacks.Publish();
        sink.WaitUntilBlocked();
        // Fill the backlog to its bound, then one batch more: its frames go, its stamp stays.
        size_t frames = 0;
        while ((frames + 1) * sizeof(ReceiveBatch::Item) <= SerialCallbackThread::kMaxPendingBytes) {
            callbacks.AddReceivedFrame(1, Frame(2));
            ++frames;
        }
        callbacks.Publish();
        callbacks.AddReceivedFrame(2, Frame(3));
        callbacks.AddReceivedFrame(2, Frame(3));
        const uint64_t stamp = callbacks.AddSentStamp(88);
        callbacks.AddReceivedFrame(2, Frame(3));
        callbacks.Publish();
        sink.Release();
        ASSERT_TRUE(callbacks.WaitDelivered(stamp));
        // The backlog is gone: room again.
        callbacks.AddReceivedFrame(3, Frame(4));
        callbacks.Publish();
        callbacks.Stop();
        EXPECT_EQ(callbacks.DroppedTexts(), 3u);
    }
    ASSERT_GE(sink.events.size(), 5u);
    const std::vector<std::string> tail(sink.events.end() - 4, sink.events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"L2", "S88", "L1", "F4"}));
    EXPECT_EQ(BridgeFramesLost() - lostBefore, 3u);
}

} // namespace
