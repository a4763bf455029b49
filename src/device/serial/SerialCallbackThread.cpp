#include "SerialCallbackThread.h"

#include "device/BridgeLibrary.h"

#include <algorithm>

SerialCallbackThread::SerialCallbackThread() : m_state(std::make_shared<State>())
{
    m_thread = std::thread([state = m_state] { Run(state); });
}

SerialCallbackThread::~SerialCallbackThread()
{
    Stop();
}

uint64_t SerialCallbackThread::AddText(Kind kind, int32_t ms, std::string_view text)
{
    const uint64_t seq = ++m_nNextSeq;
    const auto offset = static_cast<uint32_t>(m_produced.arena.size());
    m_produced.arena.append(text);
    std::replace(m_produced.arena.begin() + offset, m_produced.arena.end(), '\0', '?');
    m_produced.arena.push_back('\0');
    m_produced.items.push_back({seq, ms, kind, offset, std::chrono::steady_clock::now()});
    return seq;
}

uint64_t SerialCallbackThread::AddReceived(int32_t ms, std::string_view text)
{
    return AddText(Kind::kReceived, ms, text);
}

uint64_t SerialCallbackThread::AddStatus(std::string_view text)
{
    return AddText(Kind::kStatus, 0, text);
}

uint64_t SerialCallbackThread::AddSentStamp(int32_t ms)
{
    const uint64_t seq = ++m_nNextSeq;
    m_produced.items.push_back({seq, ms, Kind::kSentStamp, 0, {}});
    return seq;
}

void SerialCallbackThread::Publish()
{
    if (m_produced.items.empty())
        return;
    State& s = *m_state;
    {
        std::lock_guard lock(s.mutex);
        if (s.stop) {
            m_produced.Clear();
            return;
        }
        if (s.pending.items.empty()) {
            std::swap(s.pending, m_produced);
        } else if (s.pending.arena.size() + m_produced.arena.size() > kMaxPendingBytes) {
            // The consumer has stalled: keep the stamps (a caller may wait for one), drop the texts.
            for (const Item& item : m_produced.items) {
                if (item.kind == Kind::kSentStamp)
                    s.pending.items.push_back(item);
                else
                    s.dropped.fetch_add(1, std::memory_order_relaxed);
            }
        } else {
            const auto base = static_cast<uint32_t>(s.pending.arena.size());
            s.pending.arena.append(m_produced.arena);
            for (Item item : m_produced.items) {
                item.offset += base;
                s.pending.items.push_back(item);
            }
        }
    }
    m_produced.Clear();
    s.work.notify_one();
}

void SerialCallbackThread::Run(const std::shared_ptr<State>& state)
{
    State& s = *state;
    s.threadId = std::this_thread::get_id();
    Batch batch;
    // Losses go into the trace where they happened: before the next item delivered after them.
    uint64_t reportedLost = 0;
    const auto reportLost = [&] {
        const uint64_t lost = s.dropped.load(std::memory_order_relaxed);
        if (lost > reportedLost) {
            BridgeDeliverFramesLost(lost - reportedLost);
            reportedLost = lost;
        }
    };
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.work.wait(lock, [&] { return s.stop || !s.pending.items.empty(); });
        if (s.stop)
            break;
        std::swap(batch, s.pending);
        lock.unlock();
        for (const Item& item : batch.items) {
            if (item.kind == Kind::kReceived && s.awaitedSeq.load(std::memory_order_relaxed) > item.seq &&
                std::chrono::steady_clock::now() - item.arrival > kMaxLagBeforeStamp) {
                s.dropped.fetch_add(1, std::memory_order_relaxed);
                s.deliveredSeq.store(item.seq);
                continue;
            }
            try {
                reportLost();
                const char* text = batch.arena.data() + item.offset;
                switch (item.kind) {
                case Kind::kReceived:
                    BridgeDeliverTime(item.ms, 1);
                    BridgeDeliverPassiveRead(text);
                    break;
                case Kind::kSentStamp:
                    BridgeDeliverTime(item.ms, 0);
                    break;
                case Kind::kStatus:
                    BridgeDeliverStatusText(text);
                    break;
                }
            } catch (...) {
                // A callback that throws loses its item, not the thread: counted with the dropped texts.
                s.dropped.fetch_add(1, std::memory_order_relaxed);
            }
            if (item.kind != Kind::kSentStamp) {
                s.deliveredSeq.store(item.seq);
            } else {
                {
                    std::lock_guard wake(s.mutex);
                    s.deliveredSeq.store(item.seq);
                }
                s.delivered.notify_all();
            }
            if (s.stop.load()) // a stop ends the delivery promptly
                break;
        }
        if (!s.stop.load()) {
            try {
                reportLost();
            } catch (...) {
            }
        }
        batch.Clear();
        lock.lock();
    }
    s.delivered.notify_all();
}

bool SerialCallbackThread::WaitDelivered(uint64_t seq)
{
    State& s = *m_state;
    std::unique_lock lock(s.mutex);
    if (s.awaitedSeq.load() < seq)
        s.awaitedSeq.store(seq);
    s.delivered.wait(lock, [&] { return s.stop || s.deliveredSeq.load() >= seq; });
    return s.deliveredSeq.load() >= seq;
}

void SerialCallbackThread::Stop()
{
    State& s = *m_state;
    {
        std::lock_guard lock(s.mutex);
        s.stop = true;
        s.pending.Clear();
    }
    s.work.notify_all();
    s.delivered.notify_all();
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
