#pragma once
// The serial transport's callback thread: delivers what the I/O thread hands it through the bridge
// library's callbacks, in the order handed over. A received text goes out as a time stamp with flag
// 1, then the text; a sent frame's stamp as a time stamp with flag 0; a status text as a status row. A callback may
// block (waiting for the GUI) without holding up the I/O thread, which only appends to a queue and never waits here.
//
// Threads: one producer (the I/O thread) calls AddReceived/AddSentStamp/Publish; any thread may wait
// for a delivery (WaitDelivered) or stop the thread. Stop is safe from the callback thread itself
// (inside a callback): the thread then ends by itself after that callback returns.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class SerialCallbackThread
{
public:
    // Received texts waiting beyond this many bytes are dropped (and counted) rather than let a
    // stalled consumer grow the queue without end.
    static constexpr size_t kMaxPendingBytes = 64u << 20;
    // While a caller waits for a sent frame's stamp, received texts ahead of it that arrived longer
    // ago than this are dropped (and counted): under receive overload a send loop keeps going and a
    // Stop takes effect at once, instead of waiting behind seconds of backlog. Without a waiting
    // caller the queue absorbs a stalled consumer as before.
    static constexpr std::chrono::milliseconds kMaxLagBeforeStamp{50};

    SerialCallbackThread();
    ~SerialCallbackThread();
    SerialCallbackThread(const SerialCallbackThread&) = delete;
    SerialCallbackThread& operator=(const SerialCallbackThread&) = delete;

    // Producer side (one thread). Each returns the item's sequence number, counting from 1; the
    // items reach the callback thread at the next Publish. A NUL byte cannot travel in the
    // callback's text and is handed on as '?'.
    uint64_t AddReceived(int32_t ms, std::string_view text);
    uint64_t AddSentStamp(int32_t ms);
    uint64_t AddStatus(std::string_view text);
    void Publish();

    // Waits until item `seq` has been delivered; false when the thread stopped first.
    bool WaitDelivered(uint64_t seq);
    // Ends the thread; pending items are dropped and no callback runs once this returns (unless
    // called from a callback, which cannot wait for itself).
    void Stop();
    bool OnThisThread() const;
    // Items lost: received texts dropped while the queue was full, and items whose callback threw.
    uint64_t DroppedTexts() const;

private:
    enum class Kind : uint8_t
    {
        kReceived,
        kSentStamp,
        kStatus,
    };
    struct Item
    {
        uint64_t seq;
        int32_t ms;
        Kind kind;
        uint32_t offset; // of the NUL-terminated text in the batch's arena, for received and status items
        std::chrono::steady_clock::time_point arrival;
    };
    uint64_t AddText(Kind kind, int32_t ms, std::string_view text);
    struct Batch
    {
        std::vector<Item> items;
        std::string arena;
        void Clear()
        {
            items.clear();
            arena.clear();
        }
    };
    // What the thread touches; shared with it so a thread left to end by itself never outlives it.
    struct State
    {
        std::mutex mutex;
        std::condition_variable work;
        std::condition_variable delivered;
        Batch pending;                 // published, not yet taken
        std::atomic<bool> stop{false}; // written under mutex, read without it between callbacks
        std::atomic<uint64_t> deliveredSeq{0};
        std::atomic<uint64_t> awaitedSeq{0}; // the highest stamp a caller waits for
        std::atomic<uint64_t> dropped{0};
        std::atomic<std::thread::id> threadId{};
    };

    static void Run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
    Batch m_produced; // the producer's own, moved into State::pending at Publish
    uint64_t m_nNextSeq = 0;
};
