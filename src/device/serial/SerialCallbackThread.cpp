/*
 * Collects received items in a batch that only the producer touches, then hands it to a thread
 * that delivers it without holding the lock. The Add functions number each item, Publish joins the
 * batch to the shared pending one and notes its last number, and Run takes all that is pending at
 * once. After a delivery Run raises the delivered number, which is what WaitDelivered compares
 * with. An item must therefore be published before anyone waits for its number.
 */
#include "SerialCallbackThread.h"

#include "device/BridgeLibrary.h"

#include <algorithm>
#include <string>

namespace {

// The callbacks' texts end at a NUL.
std::string WithoutNuls(std::string_view text)
{
    std::string out(text);
    std::replace(out.begin(), out.end(), '\0', '?');
    return out;
}

} // namespace

SerialCallbackThread::SerialCallbackThread() : m_state(std::make_shared<State>())
{
    // The thread captures the shared state and not `this`, so it can go on after a detach when
    // this object is gone.
    m_thread = std::thread([state = m_state] { Run(state); });
}

SerialCallbackThread::~SerialCallbackThread()
{
    Stop();
}

uint64_t SerialCallbackThread::AddReceivedFrame(int64_t ms, const CanFrame& frame)
{
    m_produced.AddFrame(ms, frame);
    return ++m_nextSeq;
}

uint64_t SerialCallbackThread::AddReceived(int64_t ms, std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        m_produced.AddText(ms, WithoutNuls(text));
    else
        m_produced.AddText(ms, text);
    return ++m_nextSeq;
}

uint64_t SerialCallbackThread::AddStatus(std::string_view text)
{
    m_produced.AddStatus(WithoutNuls(text));
    return ++m_nextSeq;
}

uint64_t SerialCallbackThread::AddSentStamp(int64_t ms)
{
    m_produced.AddSentStamp(ms);
    return ++m_nextSeq;
}

void SerialCallbackThread::Publish()
{
    if (m_produced.Empty())
        return;
    State& s = *m_state;
    uint64_t lateDropped = 0;
    {
        std::lock_guard lock(s.mutex);
        if (s.ended) {
            // Nobody is left to deliver it.
            lateDropped = m_produced.ReceivedCount();
        } else {
            // The comparison keeps the unsigned subtraction from wrapping. With 60 MiB pending, 4
            // MiB of room is left; a batch Run has already taken no longer counts.
            const size_t room = kMaxPendingBytes > s.pending.Bytes() ? kMaxPendingBytes - s.pending.Bytes() : 0;
            s.dropped.fetch_add(m_produced.DropReceivedBeyond(room), std::memory_order_relaxed);
            s.pending.Append(m_produced);
            // Dropped frames keep their numbers, so waiting for one ends with the batch it
            // belonged to.
            s.pendingLastSeq = m_nextSeq;
        }
    }
    m_produced.Clear();
    if (lateDropped != 0) {
        s.dropped.fetch_add(lateDropped);
        BridgeNoteFramesLost(lateDropped);
        return;
    }
    s.work.notify_one();
}

void SerialCallbackThread::Run(const std::shared_ptr<State>& state)
{
    State& s = *state;
    s.threadId = std::this_thread::get_id();
    ReceiveBatch batch;
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.work.wait(lock, [&] { return s.stop || !s.pending.Empty(); });
        if (s.pending.Empty())
            break; // stopped, and everything published is delivered
        std::swap(batch, s.pending);
        // Read under the same lock as the swap: if 9 is the last number taken and 12 is published
        // during the delivery, only 9 may be reported as delivered.
        const uint64_t lastSeq = s.pendingLastSeq;
        lock.unlock();
        try {
            BridgeDeliver(batch);
        } catch (...) {
            // A callback that throws loses its batch's frames, not the thread: counted.
            const uint64_t lost = batch.ReceivedCount();
            s.dropped.fetch_add(lost, std::memory_order_relaxed);
            BridgeNoteFramesLost(lost);
        }
        batch.Clear();
        lock.lock();
        // Reached after a throwing callback too, so whoever waits for a stamp in that batch is
        // still released.
        s.deliveredSeq.store(lastSeq);
        s.delivered.notify_all();
    }
    // Set under the same lock hold that found nothing pending. A concurrent Publish thus either
    // gets its batch delivered or sees the end and counts it as lost.
    s.ended = true;
    s.delivered.notify_all();
}

bool SerialCallbackThread::WaitDelivered(uint64_t seq)
{
    State& s = *m_state;
    std::unique_lock lock(s.mutex);
    s.delivered.wait(lock, [&] { return s.deliveredSeq.load() >= seq || s.ended; });
    // The number decides, not the end of the thread: the last batch may have been delivered just
    // before it ended.
    return s.deliveredSeq.load() >= seq;
}

void SerialCallbackThread::Stop()
{
    State& s = *m_state;
    {
        std::lock_guard lock(s.mutex);
        s.stop = true;
    }
    s.work.notify_all();
    // A repeated Stop, such as the destructor's after an explicit one, returns here.
    if (!m_thread.joinable())
        return;
    if (OnThisThread())
        m_thread.detach(); // holds its own reference to the state and ends after this callback
    else
        m_thread.join();
}

bool SerialCallbackThread::OnThisThread() const
{
    return m_state->threadId.load() == std::this_thread::get_id();
}

uint64_t SerialCallbackThread::DroppedTexts() const
{
    return m_state->dropped.load();
}
