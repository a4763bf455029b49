#pragma once
// The bridge library: plain functions the tool calls to drive the bridge, forwarding to a backend.
// The backend is the simulated bridge for the port named kSimulatedPortName, a registered factory's
// backend (the serial transport) for any other name, or a backend a test installs for every name.
//
// Results are nonzero for success; GetErrCode nonzero means the calling thread's last operation
// failed. The code is kept per thread, like a last-error code elsewhere: the GUI's filter Set failing
// must not turn the worker's good call into a failure. Callbacks reach the tool through the two
// registered functions, from a thread of the backend's own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

using PassiveReadFunc = void (*)(const char* text);
// The bridge library's time stamp, milliseconds since the channel opened in its signed 32-bit form: it
// gets the low 32 bits of the link's 64-bit stamp, so past 2^31 ms (24.8 days) it reads negative and
// it wraps every 2^32 ms. Receivers that need the whole time take batches (SetReceiveBatchSink).
using GetTimeFunc = int (*)(int32_t ms, int32_t newRow);
// A status text for the trace (a bus error, a setting the link would not take): one row of its own.
using StatusTextFunc = void (*)(const char* text);

inline constexpr const char* kSimulatedPortName = "Simulated bridge";

// Ports are opened by name (/dev/ttyACM0, "Simulated bridge").
int ZXCAN_OpenCom(const char* portName);
int ZXCAN_CloseCanDevice();
int ZXCAN_GetFirmwareVersion(uint32_t* version);
int ZXCAN_SetCanBitRate(uint8_t code);
int ZXCAN_OpenCanDevice(int mode);
int ZXCAN_CloseCom();
int ZXCAN_TransCanFrame(int ext, uint32_t id, const uint8_t* data, uint8_t count, char* answer, uint8_t* flag);
int ZXCAN_TansRTRCanFrame(int ext, uint32_t id, uint8_t length, char* answer, uint8_t* flag);
// CAN FD. A link carries FD frames once its channel opened after a data bit rate was set; a classic
// link (the bridge, serial or simulated, and a CAN interface opened without one) refuses both calls
// with kErrClassicLink, its error's command naming the port.
// The data phase's bit rate for the next ZXCAN_OpenCanDevice, in bits per second; 0 opens a classic
// channel.
int ZXCAN_SetCanFdDataBitRate(uint32_t bitsPerSecond);
// A CAN FD data frame of `count` bytes (0..64; a count between two FD lengths is padded with zeros up
// to the next), with the bit rate switch when brs is nonzero. answer and flag as ZXCAN_TransCanFrame.
int ZXCAN_TransCanFdFrame(int ext, uint32_t id, int brs, const uint8_t* data, uint8_t count, char* answer,
                          uint8_t* flag);
int ZXCAN_SetAcceptanceMask(int ext, uint32_t mask);
int ZXCAN_SetAcceptanceCode(int ext, uint32_t code);
int ZXCAN_GetStatusFlag(uint8_t* status);
int ZXCAN_ReadCanControlRegister(uint32_t address, uint8_t* value);
int ZXCAN_WriteCanControlRegister(uint32_t address, uint32_t value);
int GetErrCode();
int SetPassiveReadFunc(PassiveReadFunc callback);
int SetGetTimeFun(GetTimeFunc callback);
int SetStatusTextFunc(StatusTextFunc callback);
// What the connected link calls itself in the trace's status row: empty for the bridge (the row names
// its firmware), the interface's name for a CAN interface.
std::string BridgeLinkName();
// The open link's data phase bits per second when it carries CAN FD, else 0 (a classic link, none open).
uint32_t BridgeFdDataBitRate();

// Size of the answer buffer the transmit calls fill (NUL-terminated text).
inline constexpr size_t kAnswerBufferSize = 255;

// Error codes the backends report through GetErrCode.
enum BridgeError : int
{
    kErrNone = 0,
    kErrNotOpen = 1,     // no port open, or the CAN channel is not open
    kErrRefused = 2,     // the bridge refused the command (BEL, Listen mode transmit, bad argument)
    kErrTimeout = 3,     // no answer in time
    kErrDeviceLost = 4,  // the device went away
    kErrNoSuchPort = 5,  // the port could not be opened: no such device
    kErrNotSerial = 6,   // the name is not a serial port (a regular file, /dev/null, a directory)
    kErrPermission = 7,  // the user may not open the port
    kErrInUse = 8,       // another program holds the port
    kErrClassicLink = 9, // a CAN FD call (data bit rate, FD frame) on a link that carries classic CAN only
};

// What the last failed call of this thread was doing, for the message that says why: the wire
// command the bridge refused or did not answer (without its CR) and how long it was waited for.
struct BridgeErrorInfo
{
    int code = kErrNone;
    std::string command;
    int waitedMs = 0;
};

class IBridgeBackend
{
public:
    virtual ~IBridgeBackend() = default;
    virtual int OpenCom(const std::string& portName) = 0;
    virtual int CloseCanDevice() = 0;
    virtual int GetFirmwareVersion(uint32_t* version) = 0;
    virtual int SetCanBitRate(uint8_t code) = 0;
    virtual int OpenCanDevice(int mode) = 0;
    virtual int CloseCom() = 0;
    virtual int TransCanFrame(int ext, uint32_t id, const uint8_t* data, uint8_t count, char* answer,
                              uint8_t* flag) = 0;
    virtual int TransRtrCanFrame(int ext, uint32_t id, uint8_t length, char* answer, uint8_t* flag) = 0;
    // CAN FD: a classic backend keeps these, which refuse everything but a data bit rate of 0.
    virtual int SetCanFdDataBitRate(uint32_t bitsPerSecond);
    virtual int TransCanFdFrame(int ext, uint32_t id, int brs, const uint8_t* data, uint8_t count, char* answer,
                                uint8_t* flag);
    // See BridgeFdDataBitRate.
    virtual uint32_t FdDataBitRate() const { return 0; }
    virtual int SetAcceptanceMask(int ext, uint32_t mask) = 0;
    virtual int SetAcceptanceCode(int ext, uint32_t code) = 0;
    virtual int GetStatusFlag(uint8_t* status) = 0;
    virtual int ReadCanControlRegister(uint32_t address, uint8_t* value) = 0;
    virtual int WriteCanControlRegister(uint32_t address, uint32_t value) = 0;
    virtual int GetErrCode() = 0;
    // Stops the backend's threads; called before the backend is dropped. Must not call back.
    virtual void Shutdown() {}
    // See BridgeLinkName.
    virtual std::string LinkName() const { return {}; }
};

// The calling thread's last error: backends record each call's outcome here, on the calling thread,
// and report it from GetErrCode.
void BridgeSetLastError(int error);
void BridgeSetLastError(int error, std::string_view command, int waitedMs);
int BridgeLastError();
const BridgeErrorInfo& BridgeLastErrorInfo();

// The tool's own receive path: takes what a link received a batch at a time, as binary records, from
// a thread of the backend's own (or from the thread of a transmit call, for its sent stamp). It must
// not wait on another thread; it may take the batch's contents (the batch is cleared after it).
class ReceiveBatch;
class IReceiveBatchSink
{
public:
    virtual ~IReceiveBatchSink() = default;
    virtual void OnReceived(ReceiveBatch& batch) = 0;
};
// The sink must outlive every delivery: unregister it only after the bridge's threads have stopped.
void SetReceiveBatchSink(IReceiveBatchSink* sink);

// Backends deliver what the bridge sends unasked through BridgeDeliver: the batch goes to the batch
// sink, and item by item to the registered text callbacks (a frame as its record's text, after its
// time stamp). Losses in it are counted (BridgeFramesLost). The batch is left empty.
void BridgeDeliver(ReceiveBatch& batch);
// Holds what the backends deliver from now on, until released; the release hands it on first, in
// order. A link starts receiving the moment its channel opens, before the front end has said it
// connected: held meanwhile, its first frames come after the front end's "Connected" row. The hold
// is bounded like a backlog: frames past 64 MiB are counted as lost at their place.
void BridgeHoldDelivery();
void BridgeReleaseDelivery();
// Frames lost on the way to the trace beyond the backend (a backlog past its bound): counted only, the
// batch that replaced them says where.
void BridgeNoteFramesLost(uint64_t count);
// Frames lost on their way in (a queue that was full): a status row at that point of the trace, and
// counted for the run's end. Called where the frames would have been delivered, in their order; a
// batch of that one loss.
void BridgeDeliverFramesLost(uint64_t count);
// The status row's text: "1 frame lost", "12 frames lost".
std::string FramesLostText(uint64_t count);
// The count of a FramesLostText, nothing for any other text.
std::optional<uint64_t> ParseFramesLostText(std::string_view text);
// Frames lost since the process started.
uint64_t BridgeFramesLost();
// Counts a device that went away while open (pulled out, its link closed), so that a front end that
// only listens learns of it; the backend says so in a status row of its own.
void BridgeNoteDeviceLost();
uint64_t BridgeDevicesLost();

using BridgeBackendFactory = std::function<std::shared_ptr<IBridgeBackend>(const std::string& portName)>;

// A backend used for every port name, or nullptr to choose by name again.
void SetBridgeBackend(std::shared_ptr<IBridgeBackend> backend);
// Makes the backends for port names other than kSimulatedPortName (the serial transport).
void SetBridgeBackendFactory(BridgeBackendFactory factory);
// Makes the backend for kSimulatedPortName; the built-in simulated bridge unless replaced (nullptr
// goes back to it).
void SetSimulatedBackendFactory(BridgeBackendFactory factory);
// The built-in simulated bridge's factory. The simulated bridge's library installs it
// (RegisterSimulatedBridge), which the programs do first: the bridge library itself knows no backend.
void SetBuiltInSimulatedBackendFactory(BridgeBackendFactory factory);
// The backend the last ZXCAN_OpenCom chose (tests use it to reach the simulator).
std::shared_ptr<IBridgeBackend> CurrentBridgeBackend();
// Stops and drops the current backend's threads; no callback arrives afterwards.
void ShutdownBridge();
