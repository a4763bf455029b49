#pragma once
// The CAN interface backend: the bridge library's backend for the CAN interfaces Qt Serial Bus
// plugins reach, named "plugin:interface" (socketcan:can0, virtualcan:can0, peakcan:usb0). It plays
// the bridge's part itself, so the rest of the tool sees a bridge: library calls become QCanBusDevice
// operations and received frames become the bridge's frame records.
//
// Where an interface differs from the bridge:
// - No firmware: the version reads 0, and the link's status row names the interface instead.
// - The bit rate is set where the plugin may set it; where it may not (SocketCAN without the right
//   to configure the interface) the channel opens at the interface's own rate and a status row says
//   so once.
// - LoopBack keeps the tool's frames inside, as the bridge's test mode does: each transmit answers
//   with its own frame (an IN row) and the bus is neither written nor read. Listen reads the bus and
//   refuses to transmit (the interface itself may still acknowledge frames unless it is configured
//   listen-only).
// - The acceptance mask and code filter received frames in the backend, by the bridge's rule.
// - CAN FD: a data bit rate set before the channel opens connects the device with CanFdKey on and its
//   DataBitRateKey (a plugin that drops CanFdKey fails the connect, kErrNoCanFd). Such a link sends and
//   receives FD frames (BRS, ESI, up to 64 bytes); a link opened without one refuses to send them
//   (kErrClassicLink) and says once, in a status row, that it does not show the ones it hears.
// - F reads the bus state (error warning, error passive, bus off); G and W are refused, with a status
//   row saying why. Error frames and a lost interface become status rows.
// - OpenCom checks the name (CheckCanInterfaceName) before any thread starts; the interface itself
//   opens with the channel. Why either failed is a CanInterfaceError code with the plugin's words.
//
// Threads:
// - Callers (the worker, the GUI for the filter's Set): serialised by a mutex; each call runs its
//   operation on the I/O thread and waits for it, bounded.
// - The I/O thread: one QThread with its own event loop for the whole process, which owns the
//   QCanBusDevices (the plugins' devices and their sockets belong to one thread, and virtualcan's bus
//   server must outlive the link that started it). It receives, filters and stamps frames and hands
//   them to the callback thread; it never waits for a callback.
// - The callback thread (SerialCallbackThread) delivers received records, time stamps and status rows
//   in order. A transmit returns once its sent stamp has been delivered, as on the serial transport.
// Time stamps count milliseconds since the channel was opened, taken from the frames' own time
// stamps where the plugin gives wall-clock ones (SocketCAN, virtualcan), else from their arrival.

#include "command/CanFrame.h"
#include "device/BridgeLibrary.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class SerialCallbackThread;

// "plugin:interface" with a plugin name of lower-case letters: a CAN interface, not a tty. The
// interface may be missing ("virtualcan:"): the CAN backend refuses that with its reason.
bool IsCanInterfaceName(std::string_view portName);

// The interfaces the installed plugins report, as "plugin:interface", plus virtualcan:can0 always
// (two tools can share the virtual bus without hardware). Sorted, no duplicates.
std::vector<std::string> CanInterfaceNames();

struct QtCanConfig
{
    // How long a call may wait for the I/O thread (connecting to virtualcan's server included).
    std::chrono::milliseconds callTimeout{3000};
};

class QtCanBackend : public IBridgeBackend
{
public:
    explicit QtCanBackend(QtCanConfig config = {});
    ~QtCanBackend() override;

    int OpenCom(const std::string& portName) override;
    int CloseCanDevice() override;
    int GetFirmwareVersion(uint32_t* version) override;
    int SetCanBitRate(uint8_t code) override;
    int OpenCanDevice(int mode) override;
    int CloseCom() override;
    int TransCanFrame(int ext, uint32_t id, const uint8_t* data, uint8_t count, char* answer, uint8_t* flag) override;
    int TransRtrCanFrame(int ext, uint32_t id, uint8_t length, char* answer, uint8_t* flag) override;
    int SetCanFdDataBitRate(uint32_t bitsPerSecond) override;
    int TransCanFdFrame(int ext, uint32_t id, int brs, const uint8_t* data, uint8_t count, char* answer,
                        uint8_t* flag) override;
    uint32_t FdDataBitRate() const override;
    int SetAcceptanceMask(int ext, uint32_t mask) override;
    int SetAcceptanceCode(int ext, uint32_t code) override;
    int GetStatusFlag(uint8_t* status) override;
    int ReadCanControlRegister(uint32_t address, uint8_t* value) override;
    int WriteCanControlRegister(uint32_t address, uint32_t value) override;
    int GetErrCode() override;
    void Shutdown() override;
    std::string LinkName() const override;

    // Received frames the callback queue had to drop because nobody took them.
    uint64_t DroppedTexts() const;

private:
    class Io; // lives on the I/O thread

    struct Transmitted
    {
        BridgeError error = kErrNone;
        uint64_t stampSeq = 0;
    };

    // Runs op on the I/O thread and waits for it; its error (a BridgeError or CanInterfaceError code),
    // kErrTimeout when it does not finish in time, kErrNotOpen without a port.
    int RunOnIo(const std::function<int(Io&)>& op);
    // Records the call's error, with the detail its message needs, and gives the call's result.
    int Finish(int error, const std::string& detail = {});
    int Transmit(bool extended, bool remote, uint32_t id, const uint8_t* data, uint8_t length, char* answer,
                 uint8_t* flag);
    int Transmit(const CanFrame& frame, char* answer, uint8_t* flag);
    void StopThreads(); // m_callMutex held

    const QtCanConfig m_config;
    std::mutex m_callMutex; // serialises the library calls
    mutable std::mutex m_nameMutex;
    std::string m_name;

    // Made at OpenCom, gone after CloseCom and Shutdown; only touched under m_callMutex.
    Io* m_io = nullptr;
    std::shared_ptr<SerialCallbackThread> m_callbacks;
    uint8_t m_bitRate = 0xFF;   // none asked for yet
    uint32_t m_dataBitRate = 0; // CAN FD asked for at this data rate; 0 classic
    // The open channel's data rate when it carries CAN FD; read from any thread (BridgeFdDataBitRate).
    std::atomic<uint32_t> m_openDataBitRate{0};
    std::atomic<bool> m_shutdown{false};
};
