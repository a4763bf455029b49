#pragma once
// Runs calls from other threads on one owner thread (the GUI thread, or the command-line front end's
// main thread) while each caller waits, in the order the calls were made. Built for a stream of
// short calls: the owner drains every pending call per wake-up and keeps draining while calls keep
// coming, and both sides spin briefly before they sleep, so a call costs microseconds under load
// while an idle channel costs nothing. Calls made on the owner thread run at once.
//
// Post queues a call without waiting for it, in the same order: for a sender whose own timing must
// not wait on the owner (a replay), whose later calls still find the posted ones done.
//
// PostReceived queues what a link received, in the same order, for the handler set on the owner
// side: a batch that arrives while the previous one still waits joins it, so a busy owner takes a
// whole backlog in one call. The backlog is bounded (kMaxReceivedBytes); frames beyond it are
// dropped and counted, a loss at their place in the stream.
//
// Thread-safe. After Close(), pending and later calls return false without running, so no thread is
// left waiting on an owner that has stopped; posted calls are dropped, received frames counted.

#include "ReceiveBatch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>

class SyncCallChannel
{
public:
    SyncCallChannel();
    ~SyncCallChannel(); // drops what is still queued, as Close does
    SyncCallChannel(const SyncCallChannel&) = delete;
    SyncCallChannel& operator=(const SyncCallChannel&) = delete;

    // The thread that runs the calls; the constructing thread until changed.
    void BindOwnerThread();
    bool OnOwnerThread() const { return std::this_thread::get_id() == m_owner.load(); }

    // Asks the owner to drain; called from any thread when calls arrive while the owner is not
    // draining. Without one, the owner waits in WaitForCalls.
    void SetWakeup(std::function<void()> wakeup);

    // Runs `fn` on the owner thread and waits until it has run. False when the channel is closed.
    template <typename Fn> bool Call(Fn&& fn)
    {
        if (OnOwnerThread()) {
            fn();
            return true;
        }
        using F = std::remove_reference_t<Fn>;
        Slot slot{[](void* p) { (*static_cast<F*>(p))(); }, static_cast<void*>(&fn)};
        return Submit(slot);
    }

    // Queues `fn` to run on the owner thread after the calls made before it, and returns at once; on
    // the owner thread it runs at once, like Call. Dropped when the channel is closed.
    void Post(std::function<void()> fn);

    static constexpr size_t kMaxReceivedBytes = size_t{64} << 20;

    // The bound on the received backlog; kMaxReceivedBytes unless changed (tests make it small).
    void SetMaxReceivedBytes(size_t bytes);
    // Runs on the owner thread for each batch of received traffic, in order with the calls.
    void SetReceivedHandler(std::function<void(ReceiveBatch&)> handler);
    // Queues the batch (taking its contents) without waiting; on the owner thread it is handled at
    // once. Returns the frames dropped: past the bound, or because the channel is closed.
    uint64_t PostReceived(ReceiveBatch& batch);
    // Received frames that were queued and then dropped unhandled (by Close), in all.
    uint64_t DroppedAtClose() const { return m_droppedAtClose.load(); }

    // Owner side: runs pending calls, and goes on while more arrive within a short spin, for at most
    // `slice`. Returns the number of calls run.
    size_t Drain(std::chrono::microseconds slice = std::chrono::milliseconds(20));

    // Owner side without an event loop: waits until calls are pending or the timeout passes.
    bool WaitForCalls(std::chrono::milliseconds timeout);

    void Close();

private:
    struct Slot
    {
        void (*fn)(void*);
        void* ctx;
        std::atomic<int> state{0};    // 0 waiting, 1 ran, 2 dropped
        std::atomic<int> released{0}; // the owner no longer touches the slot
        bool posted = false;          // a PostedSlot or ReceivedSlot: nobody waits, the owner deletes it
        bool received = false;        // a ReceivedSlot
    };
    struct PostedSlot;
    struct ReceivedSlot;

    bool Submit(Slot& slot);
    Slot* TryPop();
    void Finish(Slot* slot, int state);
    void RunReceived(ReceivedSlot& slot);
    void RequestWake();

    std::atomic<std::thread::id> m_owner;
    std::mutex m_mutex;
    std::deque<Slot*> m_queue;
    std::atomic<size_t> m_pending{0};
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_draining{false};
    std::atomic<bool> m_wakePosted{false};
    std::function<void()> m_wakeup;
    std::function<void(ReceiveBatch&)> m_receivedHandler; // set before traffic, read by the owner
    ReceivedSlot* m_openReceived = nullptr;               // the queue's last slot while it takes more; under m_mutex
    size_t m_receivedBytes = 0;                           // queued in received slots; under m_mutex
    size_t m_maxReceivedBytes = kMaxReceivedBytes;        // under m_mutex
    std::atomic<uint64_t> m_droppedAtClose{0};
    std::condition_variable m_idle; // for owners without an event loop
};
