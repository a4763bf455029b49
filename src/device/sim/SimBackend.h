#pragma once
// The built-in simulated bridge behind the bridge library: the device model (SimDevice) plus a
// thread of its own that runs the virtual bus and delivers received frames through the library's
// callbacks (time stamp with flag 1, then the frame text), in milliseconds since the link opened.
// Library calls come from the worker thread, or from the GUI thread for the filter page's Set;
// they never wait for a callback to be handled (no lock is held while a callback runs), so a
// callback may wait for a thread that is itself inside a call on this backend.
// Time stamps are milliseconds since the CAN channel opened (OpenCanDevice): the bus thread stamps a
// received frame with the time it was due on the bus, a transmit call stamps its frame (flag 0) on
// the calling thread before it returns.
// The bus thread runs only while the channel is open in Normal or Listen mode. Calls that start or
// stop it (OpenCanDevice, CloseCanDevice, CloseCom) join it, so made from inside a callback they are
// refused (kErrRefused). Shutdown stops the thread and closes the port; it may be called repeatedly.

#include "../BridgeLibrary.h"
#include "SimDevice.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

struct SimConfig
{
    uint32_t seed = 1;
    // 0: the simulated nodes at their own periods. Otherwise frames per second on the bus, for
    // benchmarks: the nodes' frames round-robin as fast as that rate allows.
    uint32_t burstRate = 0;
};

class SimBackend : public IBridgeBackend
{
public:
    explicit SimBackend(SimConfig config = {});
    ~SimBackend() override;

    int OpenCom(const std::string& portName) override;
    int CloseCanDevice() override;
    int GetFirmwareVersion(uint32_t* version) override;
    int SetCanBitRate(uint8_t code) override;
    int OpenCanDevice(int mode) override;
    int CloseCom() override;
    int TransCanFrame(int ext, uint32_t id, const uint8_t* data, uint8_t count, char* answer, uint8_t* flag) override;
    int TransRtrCanFrame(int ext, uint32_t id, uint8_t length, char* answer, uint8_t* flag) override;
    int SetAcceptanceMask(int ext, uint32_t mask) override;
    int SetAcceptanceCode(int ext, uint32_t code) override;
    int GetStatusFlag(uint8_t* status) override;
    int ReadCanControlRegister(uint32_t address, uint8_t* value) override;
    int WriteCanControlRegister(uint32_t address, uint32_t value) override;
    int GetErrCode() override;
    void Shutdown() override;

    // Frames the bus thread has delivered since the channel opened (benchmarks count losses with it).
    uint64_t DeliveredFrames() const;
    // Frames the bus produced that the receive buffer had no room for (the host fell behind).
    uint64_t DroppedFrames() const;

private:
    using Clock = std::chrono::steady_clock;

    void BusThread();
    void DeliverBacklog(); // on the bus thread as it ends, no lock held
    // Hands the first n frames of m_batch on, after the loss before them; m_mutex held by lock, which
    // is released while they are delivered.
    void DeliverTaken(std::unique_lock<std::mutex>& lock, size_t n, uint64_t lost);
    void StartBus();               // m_lifecycle held
    void StopBus();                // m_lifecycle held; joins unless called on the bus thread itself
    int Finish(BridgeError error); // records the calling thread's error, returns the call's result
    int64_t ElapsedMs(Clock::time_point now) const;
    int Transmit(const CanFrame& frame, char* answer, uint8_t* flag);
    bool OnBusThread() const;

    SimConfig m_config;
    // Serialises the calls that start or stop the bus thread (open, close, shutdown); the bus thread
    // never takes it, so joining under it is safe.
    std::mutex m_lifecycle;
    mutable std::mutex m_mutex; // guards m_device, m_openTime; never held while a callback runs
    SimDevice m_device;
    Clock::time_point m_openTime{};
    std::thread m_bus;
    std::atomic<std::thread::id> m_busId{};
    std::condition_variable m_wake;
    std::atomic<bool> m_stopBus{false};
    std::atomic<uint64_t> m_delivered{0};
    uint64_t m_reportedDropped = 0; // the device's lost frames already said in the trace; under m_mutex
    // The bus thread's batch: filled under m_mutex, delivered after releasing it.
    static constexpr size_t kBatchFrames = 256;
    std::array<SimDueFrame, kBatchFrames> m_batch{};
};

// Makes the simulated bridge the backend of kSimulatedPortName ("Simulated bridge"). The programs call
// it at start; calling it again changes nothing.
void RegisterSimulatedBridge();
