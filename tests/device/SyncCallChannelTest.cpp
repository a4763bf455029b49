// The synchronous-call channel: callers wait until their call has run on the owner thread, calls run
// in order, and closing releases every waiter.

#include "device/SyncCallChannel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Drains on the test thread until `done` holds, like an event loop would.
template <typename Done> void RunOwner(SyncCallChannel& channel, Done done)
{
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < giveUp) {
        if (channel.WaitForCalls(10ms))
            channel.Drain();
    }
}

TEST(SyncCallChannel, CallsRunOnTheOwnerThreadInOrderWhileTheCallerWaits)
{
    SyncCallChannel channel;
    const auto owner = std::this_thread::get_id();
    std::vector<int> seen;
    std::atomic<bool> finished{false};
    bool allOnOwner = true;
    std::thread caller([&] {
        for (int i = 0; i < 2000; ++i) {
            int result = -1;
            EXPECT_TRUE(channel.Call([&] {
                allOnOwner = allOnOwner && std::this_thread::get_id() == owner;
                seen.push_back(i);
                result = i * 2;
            }));
            EXPECT_EQ(result, i * 2) << "the caller sees the call's effect when Call returns";
        }
        finished = true;
    });
    RunOwner(channel, [&] { return finished.load(); });
    caller.join();
    ASSERT_EQ(seen.size(), 2000u);
    for (int i = 0; i < 2000; ++i)
        EXPECT_EQ(seen[static_cast<size_t>(i)], i);
    EXPECT_TRUE(allOnOwner);
}

TEST(SyncCallChannel, SeveralCallersEachKeepTheirOrder)
{
    SyncCallChannel channel;
    std::vector<std::pair<int, int>> seen;
    std::atomic<int> finished{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i)
                channel.Call([&] { seen.emplace_back(t, i); });
            ++finished;
        });
    RunOwner(channel, [&] { return finished.load() == 3; });
    for (auto& c : callers)
        c.join();
    ASSERT_EQ(seen.size(), 1500u);
    int next[3] = {0, 0, 0};
    for (const auto& [t, i] : seen)
        EXPECT_EQ(i, next[t]++);
}

TEST(SyncCallChannel, CallOnTheOwnerThreadRunsAtOnce)
{
    SyncCallChannel channel;
    bool ran = false;
    EXPECT_TRUE(channel.Call([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(SyncCallChannel, CloseReleasesAWaitingCallerWithoutRunningItsCall)
{
    SyncCallChannel channel;
    std::atomic<int> result{-1};
    bool ran = false;
    std::thread caller([&] { result = channel.Call([&] { ran = true; }) ? 1 : 0; });
    ASSERT_TRUE(channel.WaitForCalls(5s)) << "the call arrives";
    channel.Close();
    caller.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(ran);
    std::thread later([&] { result = channel.Call([&] { ran = true; }) ? 1 : 0; });
    later.join();
    EXPECT_EQ(result, 0) << "later calls from other threads are refused";
    EXPECT_FALSE(ran);
}

TEST(SyncCallChannel, WakeupIsAskedForWhenTheOwnerIsIdle)
{
    SyncCallChannel channel;
    std::atomic<int> wakeups{0};
    channel.SetWakeup([&] { ++wakeups; });
    std::atomic<bool> done{false};
    std::thread caller([&] {
        channel.Call([] {});
        done = true;
    });
    while (wakeups.load() == 0)
        std::this_thread::yield();
    channel.Drain();
    caller.join();
    EXPECT_TRUE(done);
    EXPECT_GE(wakeups.load(), 1);
}

// A call that opens a nested event loop (a modal message box) must not hold up the calls queued
// behind it: the nested loop is asked to drain them.
TEST(SyncCallChannel, CallsBehindANestedLoopAreDrainedThere)
{
    SyncCallChannel channel;
    std::atomic<bool> wakeRequested{false};
    channel.SetWakeup([&] { wakeRequested = true; });
    std::atomic<int> queued{0};
    bool secondRan = false;
    bool nestedSawSecond = false;
    std::thread first([&] {
        ++queued;
        channel.Call([&] {
            // The nested loop: drains whenever a wake-up is asked for, until the second call ran.
            const auto giveUp = std::chrono::steady_clock::now() + 5s;
            while (!secondRan && std::chrono::steady_clock::now() < giveUp) {
                if (wakeRequested.exchange(false))
                    channel.Drain();
                std::this_thread::yield();
            }
            nestedSawSecond = secondRan;
        });
    });
    while (queued.load() == 0 || !channel.WaitForCalls(1ms))
        std::this_thread::yield();
    std::thread second([&] {
        ++queued;
        channel.Call([&] { secondRan = true; });
    });
    // Both calls wait in the queue before the owner starts draining.
    while (queued.load() < 2)
        std::this_thread::yield();
    std::this_thread::sleep_for(20ms);
    wakeRequested = false;
    channel.Drain();
    first.join();
    second.join();
    EXPECT_TRUE(nestedSawSecond);
}

// A replay posts its rows and waits only now and then: posted calls run in order with the waited-for
// ones, and a Call returning means every call posted before it has run.
TEST(SyncCallChannel, PostedCallsKeepTheirPlaceAmongWaitedCalls)
{
    SyncCallChannel channel;
    const auto owner = std::this_thread::get_id();
    std::vector<int> seen;
    bool allOnOwner = true;
    std::atomic<bool> finished{false};
    std::thread caller([&] {
        int next = 0;
        for (int round = 0; round < 300; ++round) {
            for (int k = 0; k < 5; ++k) {
                const int value = next++;
                channel.Post([&, value] {
                    allOnOwner = allOnOwner && std::this_thread::get_id() == owner;
                    seen.push_back(value);
                });
            }
            const int value = next++;
            size_t seenBefore = 0;
            EXPECT_TRUE(channel.Call([&] {
                seenBefore = seen.size();
                seen.push_back(value);
            }));
            EXPECT_EQ(seenBefore, static_cast<size_t>(value)) << "every earlier post ran first";
        }
        finished = true;
    });
    RunOwner(channel, [&] { return finished.load(); });
    caller.join();
    ASSERT_EQ(seen.size(), 1800u);
    for (int i = 0; i < 1800; ++i)
        EXPECT_EQ(seen[static_cast<size_t>(i)], i);
    EXPECT_TRUE(allOnOwner);
}

TEST(SyncCallChannel, PostOnTheOwnerThreadRunsAtOnce)
{
    SyncCallChannel channel;
    bool ran = false;
    channel.Post([&] { ran = true; });
    EXPECT_TRUE(ran);
}

// Posted calls the owner never reached are dropped, not run, when the channel closes (and freed: the
// address sanitizer build would report a leak), and later posts are dropped too.
TEST(SyncCallChannel, CloseDropsPostedCallsWithoutRunningThem)
{
    SyncCallChannel channel;
    auto ran = std::make_shared<std::atomic<int>>(0);
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            channel.Post([ran] { ++*ran; });
    });
    poster.join();
    ASSERT_TRUE(channel.WaitForCalls(5s));
    channel.Close();
    std::thread later([&] { channel.Post([ran] { ++*ran; }); });
    later.join();
    channel.Drain();
    EXPECT_EQ(ran->load(), 0);
    EXPECT_EQ(ran.use_count(), 1) << "the dropped calls were destroyed";
}

// Received traffic: what the owner sees of it, item by item, as text: "F<id>" a frame, "L<n>" a
// loss, "S<ms>" a sent stamp, "C<n>" a call made between them.
struct ReceivedLog
{
    std::vector<std::string> events;
    int batches = 0;
    void Take(ReceiveBatch& batch)
    {
        ++batches;
        for (const ReceiveBatch::Item& item : batch.Items()) {
            if (item.kind == ReceiveBatch::Kind::kFrame)
                events.push_back("F" + std::to_string(item.frame.id));
            else if (item.kind == ReceiveBatch::Kind::kLost)
                events.push_back("L" + std::to_string(item.count));
            else if (item.kind == ReceiveBatch::Kind::kSentStamp)
                events.push_back("S" + std::to_string(item.ms));
        }
    }
};

ReceiveBatch Frames(uint32_t first, uint32_t count)
{
    ReceiveBatch batch;
    for (uint32_t id = first; id < first + count; ++id) {
        CanFrame frame;
        frame.id = id;
        batch.AddFrame(0, frame);
    }
    return batch;
}

// While the owner is busy, batches join into one hand-off; a call or post made between them keeps
// its place, so a sent stamp queued before the worker's next call is handled before it.
TEST(SyncCallChannelReceived, BatchesJoinWhileTheOwnerIsBusyAndKeepTheirPlaceAmongCalls)
{
    SyncCallChannel channel;
    ReceivedLog log;
    channel.SetReceivedHandler([&](ReceiveBatch& batch) { log.Take(batch); });
    std::thread link([&] {
        for (uint32_t i = 0; i < 3; ++i) {
            ReceiveBatch batch = Frames(10 * i, 2);
            EXPECT_EQ(channel.PostReceived(batch), 0u);
            EXPECT_TRUE(batch.Empty()) << "the channel took the batch's contents";
        }
        ReceiveBatch stamp;
        stamp.AddSentStamp(7);
        channel.PostReceived(stamp);
        channel.Post([&] { log.events.push_back("C1"); });
        ReceiveBatch after = Frames(90, 1);
        channel.PostReceived(after);
    });
    link.join(); // the owner was busy all along
    RunOwner(channel, [&] { return log.events.size() == 9; });
    EXPECT_EQ(log.events, (std::vector<std::string>{"F0", "F1", "F10", "F11", "F20", "F21", "S7", "C1", "F90"}));
    EXPECT_EQ(log.batches, 2) << "four batches before the call went over as one";
}

// A backlog at its bound takes what fits and loses the newest frames beyond it, counted, as a loss at
// their place; the stamps stay. Once the owner has caught up there is room again.
TEST(SyncCallChannelReceived, ABacklogPastItsBoundIsALossAtItsPlace)
{
    SyncCallChannel channel;
    ReceivedLog log;
    channel.SetReceivedHandler([&](ReceiveBatch& batch) { log.Take(batch); });
    channel.SetMaxReceivedBytes(10 * sizeof(ReceiveBatch::Item));
    uint64_t dropped = 0;
    std::thread link([&] {
        ReceiveBatch fits = Frames(1, 8);
        dropped += channel.PostReceived(fits);
        ReceiveBatch over = Frames(100, 3);
        over.AddSentStamp(5);
        dropped += channel.PostReceived(over);
    });
    link.join();
    RunOwner(channel, [&] { return log.events.size() == 12; });
    EXPECT_EQ(dropped, 1u);
    std::thread later([&] {
        ReceiveBatch batch = Frames(200, 2);
        dropped += channel.PostReceived(batch);
    });
    later.join();
    RunOwner(channel, [&] { return log.events.size() == 14; });
    EXPECT_EQ(dropped, 1u);
    const std::vector<std::string> expected{"F1", "F2",   "F3",   "F4", "F5", "F6",   "F7",
                                            "F8", "F100", "F101", "L1", "S5", "F200", "F201"};
    EXPECT_EQ(log.events, expected);
}

// Frames still queued when the channel closes are counted, and so are those posted after it; on the
// owner thread a batch is handled at once.
TEST(SyncCallChannelReceived, CloseCountsTheFramesItDrops)
{
    SyncCallChannel channel;
    ReceivedLog log;
    channel.SetReceivedHandler([&](ReceiveBatch& batch) { log.Take(batch); });
    ReceiveBatch own = Frames(1, 1);
    EXPECT_EQ(channel.PostReceived(own), 0u);
    EXPECT_EQ(log.events, std::vector<std::string>{"F1"});
    uint64_t droppedLater = 0;
    std::thread link([&] {
        ReceiveBatch queued = Frames(10, 5);
        channel.PostReceived(queued);
    });
    link.join();
    channel.Close();
    std::thread late([&] {
        ReceiveBatch batch = Frames(20, 2);
        droppedLater = channel.PostReceived(batch);
    });
    late.join();
    EXPECT_EQ(channel.DroppedAtClose(), 5u);
    EXPECT_EQ(droppedLater, 2u);
    EXPECT_EQ(log.events.size(), 1u);
}

} // namespace
