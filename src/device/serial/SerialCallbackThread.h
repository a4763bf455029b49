#pragma once
// The link's delivery thread: hands what the I/O thread received on through the bridge library
// (BridgeDeliver), a batch at a time, in the order handed over. The I/O thread only appends to a
// batch and never waits here; this thread takes everything published since its last delivery in one
// go, so on a busy machine its batches grow instead of its hand-offs multiplying. A delivery may block
// (a text callback that waits for the GUI) without holding up the I/O thread.
//
// Threads: one producer (the I/O thread) calls the Add functions and Publish; any thread may wait for
// a delivery (WaitDelivered) or stop the thread. Stop delivers what was published before it, so a
// close loses nothing, and is safe from the delivery thread itself (inside a callback): the thread
// then ends by itself after that callback returns and the rest is delivered.

#include "command/CanFrame.h"
#include "device/ReceiveBatch.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

class SerialCallbackThread
{
public:
    // Received frames waiting beyond this many bytes are dropped (and counted, a loss at their place)
    // rather than let a stalled consumer grow the queue without end.
    static constexpr size_t kMaxPendingBytes = 64u << 20;

    SerialCallbackThread();
    ~SerialCallbackThread();
    SerialCallbackThread(const SerialCallbackThread&) = delete;
    SerialCallbackThread& operator=(const SerialCallbackThread&) = delete;

    // Producer side (one thread). Each returns the item's sequence number, counting from 1; the
    // items reach the delivery thread at the next Publish. AddReceived is for received text that is
    // not one frame record; a NUL byte cannot travel in the callbacks' text and is handed on as '?'.
    // Stamps are the link's 64-bit milliseconds (LinkStampMs) and travel unchanged.
    uint64_t AddReceivedFrame(int64_t ms, const CanFrame& frame);
    uint64_t AddReceived(int64_t ms, std::string_view text);
    uint64_t AddSentStamp(int64_t ms);
    uint64_t AddStatus(std::string_view text);
    void Publish();

    // Waits until item `seq` has been delivered; false when the thread stopped first.
    bool WaitDelivered(uint64_t seq);
    // Delivers what was published, then ends the thread; no delivery runs once this returns (unless
    // called from a delivery, which cannot wait for itself). What is published after it is counted
    // as lost.
    void Stop();
    bool OnThisThread() const;
    // Received frames and texts lost: dropped past the bound or published after Stop.
    uint64_t DroppedTexts() const;

private:
    // What the thread touches; shared with it so a thread left to end by itself never outlives it.
    struct State
    {
        std::mutex mutex;
        std::condition_variable work;
        std::condition_variable delivered;
        ReceiveBatch pending; // published, not yet taken
        uint64_t pendingLastSeq = 0;
        bool stop = false;
        bool ended = false; // the thread has delivered its last batch
        std::atomic<uint64_t> deliveredSeq{0};
        std::atomic<uint64_t> dropped{0};
        std::atomic<std::thread::id> threadId{};
    };

    static void Run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
    ReceiveBatch m_produced; // the producer's own, joined to State::pending at Publish
    uint64_t m_nextSeq = 0;
};
