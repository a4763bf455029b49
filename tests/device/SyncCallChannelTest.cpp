// The synchronous-call channel: callers wait until their call has run on the owner thread, calls run
// in order, and closing releases every waiter.

#include "device/SyncCallChannel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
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

} // namespace
