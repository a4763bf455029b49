#include "SyncCallChannel.h"

#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// One step of a spin: a pause, and now and then the core for whoever else wants it. On two cores
// the thread we wait for may be queued behind us.
inline void SpinStep(unsigned spins)
{
    if ((spins & 63) == 0)
        std::this_thread::yield();
    else
        CpuRelax();
}

// How long each side spins before it sleeps: long enough to cover the other side's turnaround under
// a stream of calls, short enough that an idle tool sleeps at once.
constexpr auto kCallerSpin = std::chrono::microseconds(50);
constexpr auto kOwnerSpin = std::chrono::microseconds(100);

} // namespace

struct SyncCallChannel::PostedSlot : Slot
{
    std::function<void()> call;
};

struct SyncCallChannel::ReceivedSlot : Slot
{
    ReceiveBatch batch;
    size_t bytes = 0; // counted in m_receivedBytes
};

SyncCallChannel::SyncCallChannel() : m_owner(std::this_thread::get_id()) {}

SyncCallChannel::~SyncCallChannel()
{
    Close();
}

void SyncCallChannel::BindOwnerThread()
{
    m_owner = std::this_thread::get_id();
}

void SyncCallChannel::SetWakeup(std::function<void()> wakeup)
{
    std::lock_guard lock(m_mutex);
    m_wakeup = std::move(wakeup);
}

bool SyncCallChannel::Submit(Slot& slot)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return false;
        m_queue.push_back(&slot);
        m_pending.fetch_add(1);
        m_openReceived = nullptr; // traffic after this call goes after it
    }
    if (!m_draining.load())
        RequestWake();

    const auto spinUntil = Clock::now() + kCallerSpin;
    unsigned spins = 0;
    while (slot.state.load(std::memory_order_acquire) == 0) {
        if (++spins % 64 == 0 && Clock::now() > spinUntil) {
            slot.state.wait(0, std::memory_order_acquire);
            break;
        }
        SpinStep(spins);
    }
    while (slot.state.load(std::memory_order_acquire) == 0)
        slot.state.wait(0, std::memory_order_acquire);
    // The owner touches the slot once more after waking us; it lives on this stack.
    for (unsigned n = 1; slot.released.load(std::memory_order_acquire) == 0; ++n)
        SpinStep(n);
    return slot.state.load() == 1;
}

void SyncCallChannel::Post(std::function<void()> fn)
{
    if (OnOwnerThread()) {
        fn();
        return;
    }
    auto slot = std::make_unique<PostedSlot>();
    slot->call = std::move(fn);
    slot->fn = [](void* p) { static_cast<PostedSlot*>(p)->call(); };
    slot->ctx = slot.get();
    slot->posted = true;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_queue.push_back(slot.release());
        m_pending.fetch_add(1);
        m_openReceived = nullptr;
    }
    if (!m_draining.load())
        RequestWake();
}

void SyncCallChannel::SetMaxReceivedBytes(size_t bytes)
{
    std::lock_guard lock(m_mutex);
    m_maxReceivedBytes = bytes;
}

void SyncCallChannel::SetReceivedHandler(std::function<void(ReceiveBatch&)> handler)
{
    std::lock_guard lock(m_mutex);
    m_receivedHandler = std::move(handler);
}

uint64_t SyncCallChannel::PostReceived(ReceiveBatch& batch)
{
    if (batch.Empty())
        return 0;
    if (OnOwnerThread()) {
        std::function<void(ReceiveBatch&)> handler;
        {
            std::lock_guard lock(m_mutex);
            handler = m_receivedHandler;
        }
        uint64_t dropped = 0;
        if (handler && !m_closed) {
            handler(batch);
        } else {
            dropped = batch.ReceivedCount();
        }
        batch.Clear();
        return dropped;
    }
    uint64_t dropped = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) {
            dropped = batch.ReceivedCount();
            batch.Clear();
            return dropped;
        }
        dropped =
            batch.DropReceivedBeyond(m_maxReceivedBytes > m_receivedBytes ? m_maxReceivedBytes - m_receivedBytes : 0);
        ReceivedSlot* slot = m_openReceived;
        if (!slot) {
            slot = new ReceivedSlot;
            slot->fn = [](void*) {};
            slot->ctx = slot;
            slot->posted = true;
            slot->received = true;
            m_queue.push_back(slot);
            m_pending.fetch_add(1);
            m_openReceived = slot;
        }
        m_receivedBytes -= slot->bytes;
        slot->batch.Append(batch);
        slot->bytes = slot->batch.Bytes();
        m_receivedBytes += slot->bytes;
    }
    if (!m_draining.load())
        RequestWake();
    return dropped;
}

void SyncCallChannel::RequestWake()
{
    if (m_wakePosted.exchange(true))
        return;
    std::function<void()> wakeup;
    {
        std::lock_guard lock(m_mutex);
        wakeup = m_wakeup;
    }
    if (wakeup)
        wakeup();
    else
        m_idle.notify_all();
}

SyncCallChannel::Slot* SyncCallChannel::TryPop()
{
    if (m_pending.load() == 0)
        return nullptr;
    std::lock_guard lock(m_mutex);
    if (m_queue.empty())
        return nullptr;
    Slot* slot = m_queue.front();
    m_queue.pop_front();
    m_pending.fetch_sub(1);
    if (slot->received) {
        auto* received = static_cast<ReceivedSlot*>(slot);
        if (received == m_openReceived)
            m_openReceived = nullptr; // taken: later traffic starts a new slot
        m_receivedBytes -= received->bytes;
        received->bytes = 0;
    }
    return slot;
}

void SyncCallChannel::Finish(Slot* slot, int state)
{
    if (slot->received) {
        auto* received = static_cast<ReceivedSlot*>(slot);
        if (state != 1)
            m_droppedAtClose.fetch_add(received->batch.ReceivedCount());
        delete received;
        return;
    }
    if (slot->posted) {
        delete static_cast<PostedSlot*>(slot);
        return;
    }
    slot->state.store(state, std::memory_order_release);
    slot->state.notify_one();
    slot->released.store(1, std::memory_order_release);
}

size_t SyncCallChannel::Drain(std::chrono::microseconds slice)
{
    m_wakePosted = false;
    const auto deadline = Clock::now() + slice;
    size_t count = 0;
    bool callerWaited = false;
    for (;;) {
        if (Slot* slot = TryPop()) {
            callerWaited = !slot->posted;
            // A call may open a nested event loop (a message box); whatever waits behind it must
            // still be drained there, so ask for a wake-up before running it.
            if (m_pending.load() != 0)
                RequestWake();
            const bool received = slot->received;
            if (received)
                RunReceived(*static_cast<ReceivedSlot*>(slot));
            else
                slot->fn(slot->ctx);
            Finish(slot, 1);
            ++count;
            // A batch of traffic may be long: the slice is checked after each, or an owner that is
            // slower than the link would never return to its event loop.
            if ((received || (count & 63) == 0) && Clock::now() > deadline)
                break;
            continue;
        }
        // Nothing pending. A poster waits for nothing, so spinning for it would only take the core
        // from it (on two cores, a replay's sender is delayed by whole time slices).
        if (m_closed || !callerWaited)
            break;
        // A caller that waited may be about to make its next call; wait a moment for it.
        m_draining = true;
        const auto spinUntil = std::min(Clock::now() + kOwnerSpin, deadline);
        unsigned spins = 0;
        while (m_pending.load() == 0 && !(++spins % 64 == 0 && Clock::now() > spinUntil))
            SpinStep(spins);
        m_draining = false;
        if (m_pending.load() == 0 || Clock::now() > deadline)
            break;
    }
    // A call that arrived while we were about to stop saw us draining and posted no wake-up.
    if (m_pending.load() != 0)
        RequestWake();
    return count;
}

void SyncCallChannel::RunReceived(ReceivedSlot& slot)
{
    std::function<void(ReceiveBatch&)> handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_receivedHandler;
    }
    if (handler)
        handler(slot.batch);
    else
        m_droppedAtClose.fetch_add(slot.batch.ReceivedCount()); // nobody to take it: counted all the same
}

bool SyncCallChannel::WaitForCalls(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // A wake-up asked for while the owner was still draining found nobody waiting; from here on the
    // next call must notify again.
    m_wakePosted = false;
    return m_idle.wait_for(lock, timeout, [this] { return !m_queue.empty() || m_closed.load(); });
}

void SyncCallChannel::Close()
{
    std::deque<Slot*> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        dropped.swap(m_queue);
        m_pending = 0;
        m_openReceived = nullptr;
        m_receivedBytes = 0;
    }
    for (Slot* slot : dropped)
        Finish(slot, 2);
    m_idle.notify_all();
}
