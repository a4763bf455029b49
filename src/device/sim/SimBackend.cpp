#include "SimBackend.h"

#include "device/ReceiveBatch.h"

#include <algorithm>

// Lifecycle calls (OpenCanDevice, CloseCanDevice, CloseCom) join the bus thread, so they cannot run
// on it: made from inside a callback they are refused, and Shutdown only asks the thread to stop.

SimBackend::SimBackend(SimConfig config) : m_config(config), m_device(config.seed, config.burstRate) {}

SimBackend::~SimBackend()
{
    Shutdown();
}

int SimBackend::Finish(BridgeError error)
{
    BridgeSetLastError(error);
    return error == kErrNone ? 1 : 0;
}

int64_t SimBackend::ElapsedMs(Clock::time_point now) const
{
    return LinkStampMs(m_openTime, now);
}

bool SimBackend::OnBusThread() const
{
    return m_busId.load() == std::this_thread::get_id();
}

int SimBackend::OpenCom(const std::string& /*portName*/)
{
    std::lock_guard lock(m_mutex);
    return Finish(m_device.OpenPort());
}

int SimBackend::CloseCanDevice()
{
    if (OnBusThread()) {
        std::lock_guard lock(m_mutex);
        return Finish(kErrRefused);
    }
    std::lock_guard life(m_lifecycle);
    StopBus();
    std::lock_guard lock(m_mutex);
    return Finish(m_device.CloseChannel());
}

int SimBackend::OpenCanDevice(int mode)
{
    if (OnBusThread()) {
        std::lock_guard lock(m_mutex);
        return Finish(kErrRefused);
    }
    std::lock_guard life(m_lifecycle);
    StopBus();
    int result = 0;
    bool busActive = false;
    {
        std::lock_guard lock(m_mutex);
        const BridgeError error = m_device.OpenChannel(mode);
        if (error == kErrNone) {
            m_openTime = Clock::now();
            m_delivered = 0;
            m_reportedDropped = m_device.DroppedFrames();
        }
        // A refused open leaves an open channel as it was, traffic included.
        busActive = m_device.IsBusActive();
        result = Finish(error);
    }
    if (busActive)
        StartBus();
    return result;
}

int SimBackend::CloseCom()
{
    if (OnBusThread()) {
        std::lock_guard lock(m_mutex);
        return Finish(kErrRefused);
    }
    std::lock_guard life(m_lifecycle);
    StopBus();
    std::lock_guard lock(m_mutex);
    return Finish(m_device.ClosePort());
}

int SimBackend::GetFirmwareVersion(uint32_t* version)
{
    std::lock_guard lock(m_mutex);
    return Finish(m_device.GetFirmwareVersion(version));
}

int SimBackend::SetCanBitRate(uint8_t code)
{
    std::lock_guard lock(m_mutex);
    return Finish(m_device.SetBitRate(code));
}

int SimBackend::SetAcceptanceMask(int ext, uint32_t mask)
{
    std::lock_guard lock(m_mutex);
    return Finish(m_device.SetAcceptanceMask(ext != 0, mask));
}

int SimBackend::SetAcceptanceCode(int ext, uint32_t code)
{
    std::lock_guard lock(m_mutex);
    return Finish(m_device.SetAcceptanceCode(ext != 0, code));
}

int SimBackend::GetStatusFlag(uint8_t* status)
{
    std::lock_guard lock(m_mutex);
    return Finish(m_device.GetStatusFlags(status));
}

int SimBackend::ReadCanControlRegister(uint32_t address, uint8_t* value)
{
    std::lock_guard lock(m_mutex);
    return Finish(m_device.ReadRegister(address, value));
}

int SimBackend::WriteCanControlRegister(uint32_t address, uint32_t value)
{
    std::lock_guard lock(m_mutex);
    return Finish(m_device.WriteRegister(address, value));
}

int SimBackend::TransCanFrame(int ext, uint32_t id, const uint8_t* data, uint8_t count, char* answer, uint8_t* flag)
{
    // Bytes announced but none given: refused like an over-long frame.
    const uint8_t length = data || count == 0 ? count : uint8_t{0xFF};
    return Transmit(CanFrame::Classic(id, ext != 0, false, length, data), answer, flag);
}

int SimBackend::TransRtrCanFrame(int ext, uint32_t id, uint8_t length, char* answer, uint8_t* flag)
{
    return Transmit(CanFrame::Classic(id, ext != 0, true, length), answer, flag);
}

int SimBackend::Transmit(const CanFrame& frame, char* answer, uint8_t* flag)
{
    int result = 0;
    int64_t ms = 0;
    {
        std::lock_guard lock(m_mutex);
        const BridgeError error = m_device.Transmit(frame, answer, answer ? kAnswerBufferSize : 0);
        if (flag)
            *flag = error == kErrNone ? 1 : 0;
        ms = ElapsedMs(Clock::now());
        result = Finish(error);
    }
    // The sent frame's stamp, from the calling thread, with no lock held.
    if (result) {
        ReceiveBatch stamp;
        stamp.AddSentStamp(ms);
        BridgeDeliver(stamp);
    }
    return result;
}

int SimBackend::GetErrCode()
{
    return BridgeLastError();
}

void SimBackend::Shutdown()
{
    if (OnBusThread()) {
        {
            std::lock_guard lock(m_mutex);
            m_stopBus = true;
        }
        m_wake.notify_all();
        return;
    }
    std::lock_guard life(m_lifecycle);
    StopBus();
    std::lock_guard lock(m_mutex);
    if (m_device.IsPortOpen())
        m_device.ClosePort();
}

uint64_t SimBackend::DroppedFrames() const
{
    std::lock_guard lock(m_mutex);
    return m_device.DroppedFrames();
}

uint64_t SimBackend::DeliveredFrames() const
{
    return m_delivered.load();
}

void SimBackend::StartBus()
{
    m_stopBus = false;
    m_bus = std::thread(&SimBackend::BusThread, this);
}

void SimBackend::StopBus()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopBus = true;
    }
    m_wake.notify_all();
    if (m_bus.joinable())
        m_bus.join();
    m_busId = std::thread::id{};
}

void SimBackend::BusThread()
{
    m_busId = std::this_thread::get_id();
    std::unique_lock lock(m_mutex);
    const auto stopping = [this] { return m_stopBus.load(); };
    while (!stopping()) {
        const int64_t now = ElapsedMs(Clock::now());
        const size_t n = m_device.TakeDueFrames(now, m_batch.data(), m_batch.size());
        // The bridge's FIFO overflowed while the host was slow to take frames: say where.
        const uint64_t dropped = m_device.DroppedFrames(); // counts from 0 again when the bus restarts
        const uint64_t lost = dropped >= m_reportedDropped ? dropped - m_reportedDropped : dropped;
        m_reportedDropped = dropped;
        if (n == 0 && lost == 0) {
            // Sleep until the next frame is due; a quiet bus waits for the stop alone.
            const auto next = m_device.NextDueMs();
            if (next && *next > now)
                m_wake.wait_until(lock, m_openTime + std::chrono::milliseconds(*next), stopping);
            else
                m_wake.wait(lock, stopping);
            continue;
        }
        // Every frame taken from the FIFO is delivered, a stop or not: it was received.
        DeliverTaken(lock, n, lost);
    }
    lock.unlock();
    DeliverBacklog();
}

void SimBackend::DeliverTaken(std::unique_lock<std::mutex>& lock, size_t n, uint64_t lost)
{
    ReceiveBatch batch;
    batch.AddLost(lost);
    for (size_t i = 0; i < n; ++i)
        batch.AddFrame(m_batch[i].timeMs, m_batch[i].frame);
    lock.unlock();
    BridgeDeliver(batch);
    m_delivered.fetch_add(n, std::memory_order_relaxed);
    lock.lock();
}

void SimBackend::DeliverBacklog()
{
    // What the bus put into the FIFO before the stop is the host's: delivered, not left behind.
    std::unique_lock lock(m_mutex);
    if (!m_device.IsChannelOpen())
        return;
    const int64_t now = ElapsedMs(Clock::now());
    for (;;) {
        const size_t n = m_device.TakeDueFrames(now, m_batch.data(), m_batch.size());
        const uint64_t dropped = m_device.DroppedFrames();
        const uint64_t lost = dropped >= m_reportedDropped ? dropped - m_reportedDropped : dropped;
        m_reportedDropped = dropped;
        if (n == 0 && lost == 0)
            return;
        DeliverTaken(lock, n, lost);
    }
}

void RegisterSimulatedBridge()
{
    SetBuiltInSimulatedBackendFactory([](const std::string&) { return std::make_shared<SimBackend>(); });
}
