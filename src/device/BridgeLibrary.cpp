#include "BridgeLibrary.h"

#include "FrameText.h"
#include "ReceiveBatch.h"

#include <atomic>
#include <charconv>
#include <mutex>

namespace {

struct Library
{
    std::mutex mutex;
    std::shared_ptr<IBridgeBackend> fixed;
    std::shared_ptr<IBridgeBackend> current;
    BridgeBackendFactory factory;
    BridgeBackendFactory simFactory;
    BridgeBackendFactory builtInSim;
    std::string portName; // the last ZXCAN_OpenCom's, for a refusal's message
};

thread_local BridgeErrorInfo t_lastError;

Library& Lib()
{
    static Library lib;
    return lib;
}

std::atomic<PassiveReadFunc> g_passiveRead{nullptr};
std::atomic<GetTimeFunc> g_getTime{nullptr};
std::atomic<StatusTextFunc> g_statusText{nullptr};
std::atomic<IReceiveBatchSink*> g_batchSink{nullptr};

std::shared_ptr<IBridgeBackend> Current()
{
    Library& lib = Lib();
    std::lock_guard lock(lib.mutex);
    return lib.current;
}

// Runs `op` on the current backend; without one the call fails with kErrNotOpen.
template <typename Op> int WithBackend(Op&& op)
{
    if (auto backend = Current())
        return op(*backend);
    BridgeSetLastError(kErrNotOpen);
    return 0;
}

} // namespace

int ZXCAN_OpenCom(const char* portName)
{
    const std::string name = portName ? portName : "";
    Library& lib = Lib();
    std::shared_ptr<IBridgeBackend> previous;
    std::shared_ptr<IBridgeBackend> next;
    {
        std::lock_guard lock(lib.mutex);
        previous = std::move(lib.current);
    }
    // One link at a time: whatever the last open left behind is released first, so the port can be
    // opened again.
    if (previous && previous != Lib().fixed)
        previous->Shutdown();
    {
        std::lock_guard lock(lib.mutex);
        if (lib.fixed)
            next = lib.fixed;
        else if (name == kSimulatedPortName)
            next = lib.simFactory ? lib.simFactory(name) : lib.builtInSim ? lib.builtInSim(name) : nullptr;
        else if (lib.factory)
            next = lib.factory(name);
        lib.current = next;
        lib.portName = name;
    }
    BridgeSetLastError(next ? kErrNone : kErrNoSuchPort);
    return next ? next->OpenCom(name) : 0;
}

int ZXCAN_CloseCanDevice()
{
    return WithBackend([](IBridgeBackend& b) { return b.CloseCanDevice(); });
}
int ZXCAN_GetFirmwareVersion(uint32_t* version)
{
    return WithBackend([&](IBridgeBackend& b) { return b.GetFirmwareVersion(version); });
}
int ZXCAN_SetCanBitRate(uint8_t code)
{
    return WithBackend([&](IBridgeBackend& b) { return b.SetCanBitRate(code); });
}
int ZXCAN_OpenCanDevice(int mode)
{
    return WithBackend([&](IBridgeBackend& b) { return b.OpenCanDevice(mode); });
}
int ZXCAN_CloseCom()
{
    return WithBackend([](IBridgeBackend& b) { return b.CloseCom(); });
}
int ZXCAN_TransCanFrame(int ext, uint32_t id, const uint8_t* data, uint8_t count, char* answer, uint8_t* flag)
{
    return WithBackend([&](IBridgeBackend& b) { return b.TransCanFrame(ext, id, data, count, answer, flag); });
}
int ZXCAN_TansRTRCanFrame(int ext, uint32_t id, uint8_t length, char* answer, uint8_t* flag)
{
    return WithBackend([&](IBridgeBackend& b) { return b.TransRtrCanFrame(ext, id, length, answer, flag); });
}
namespace {
std::string OpenPortName()
{
    Library& lib = Lib();
    std::lock_guard lock(lib.mutex);
    return lib.portName;
}
} // namespace

int IBridgeBackend::SetCanFdDataBitRate(uint32_t bitsPerSecond)
{
    if (bitsPerSecond == 0) {
        BridgeSetLastError(kErrNone);
        return 1;
    }
    BridgeSetLastError(kErrClassicLink, OpenPortName(), 0);
    return 0;
}

int IBridgeBackend::TransCanFdFrame(int /*ext*/, uint32_t /*id*/, int /*brs*/, const uint8_t* /*data*/,
                                    uint8_t /*count*/, char* answer, uint8_t* flag)
{
    if (answer)
        answer[0] = '\0';
    if (flag)
        *flag = 0;
    BridgeSetLastError(kErrClassicLink, OpenPortName(), 0);
    return 0;
}

int ZXCAN_SetCanFdDataBitRate(uint32_t bitsPerSecond)
{
    return WithBackend([&](IBridgeBackend& b) { return b.SetCanFdDataBitRate(bitsPerSecond); });
}
int ZXCAN_TransCanFdFrame(int ext, uint32_t id, int brs, const uint8_t* data, uint8_t count, char* answer,
                          uint8_t* flag)
{
    return WithBackend([&](IBridgeBackend& b) {
        // Whatever the backend says, a link without FD is refused by name: the front ends tell the user
        // which link cannot carry the frame.
        if (b.FdDataBitRate() == 0)
            return b.IBridgeBackend::TransCanFdFrame(ext, id, brs, data, count, answer, flag);
        return b.TransCanFdFrame(ext, id, brs, data, count, answer, flag);
    });
}
int ZXCAN_SetAcceptanceMask(int ext, uint32_t mask)
{
    return WithBackend([&](IBridgeBackend& b) { return b.SetAcceptanceMask(ext, mask); });
}
int ZXCAN_SetAcceptanceCode(int ext, uint32_t code)
{
    return WithBackend([&](IBridgeBackend& b) { return b.SetAcceptanceCode(ext, code); });
}
int ZXCAN_GetStatusFlag(uint8_t* status)
{
    return WithBackend([&](IBridgeBackend& b) { return b.GetStatusFlag(status); });
}
int ZXCAN_ReadCanControlRegister(uint32_t address, uint8_t* value)
{
    return WithBackend([&](IBridgeBackend& b) { return b.ReadCanControlRegister(address, value); });
}
int ZXCAN_WriteCanControlRegister(uint32_t address, uint32_t value)
{
    return WithBackend([&](IBridgeBackend& b) { return b.WriteCanControlRegister(address, value); });
}

int GetErrCode()
{
    if (auto backend = Current())
        return backend->GetErrCode();
    return t_lastError.code;
}

void BridgeSetLastError(int error)
{
    t_lastError.code = error;
    t_lastError.command.clear();
    t_lastError.waitedMs = 0;
}

void BridgeSetLastError(int error, std::string_view command, int waitedMs)
{
    t_lastError.code = error;
    t_lastError.command.assign(command);
    t_lastError.waitedMs = waitedMs;
}

int BridgeLastError()
{
    return t_lastError.code;
}

const BridgeErrorInfo& BridgeLastErrorInfo()
{
    return t_lastError;
}

int SetPassiveReadFunc(PassiveReadFunc callback)
{
    g_passiveRead = callback;
    return 1;
}

int SetGetTimeFun(GetTimeFunc callback)
{
    g_getTime = callback;
    return 1;
}

int SetStatusTextFunc(StatusTextFunc callback)
{
    g_statusText = callback;
    return 1;
}

std::string BridgeLinkName()
{
    auto backend = Current();
    return backend ? backend->LinkName() : std::string();
}

uint32_t BridgeFdDataBitRate()
{
    auto backend = Current();
    return backend ? backend->FdDataBitRate() : 0;
}

namespace {
std::atomic<uint64_t> g_framesLost{0};
std::atomic<uint64_t> g_devicesLost{0};

// The text callbacks' view of a batch, item by item.
void DeliverToTextCallbacks(const ReceiveBatch& batch)
{
    const PassiveReadFunc read = g_passiveRead.load();
    const GetTimeFunc time = g_getTime.load();
    const StatusTextFunc status = g_statusText.load();
    if (!read && !time && !status)
        return;
    std::string text;
    for (const ReceiveBatch::Item& item : batch.Items()) {
        // The callback's form of the stamp: its low 32 bits (see GetTimeFunc).
        const auto ms = static_cast<int32_t>(static_cast<uint32_t>(item.ms));
        switch (item.kind) {
        case ReceiveBatch::Kind::kFrame:
        case ReceiveBatch::Kind::kText:
            if (time)
                time(ms, 1);
            if (read) {
                if (item.kind == ReceiveBatch::Kind::kFrame)
                    text = FrameRecordText(item.frame);
                else
                    text.assign(batch.Text(item));
                read(text.c_str());
            }
            break;
        case ReceiveBatch::Kind::kSentStamp:
            if (time)
                time(ms, 0);
            break;
        case ReceiveBatch::Kind::kStatus:
            if (status) {
                text.assign(batch.Text(item));
                status(text.c_str());
            }
            break;
        case ReceiveBatch::Kind::kLost:
            if (status)
                status(FramesLostText(item.count).c_str());
            break;
        }
    }
}
} // namespace

void SetReceiveBatchSink(IReceiveBatchSink* sink)
{
    g_batchSink = sink;
}

namespace {
constexpr size_t kMaxHeldBytes = size_t{64} << 20;
std::atomic<bool> g_holding{false};
std::mutex g_heldMutex;
ReceiveBatch g_held; // under g_heldMutex

void DeliverNow(ReceiveBatch& batch)
{
    for (const ReceiveBatch::Item& item : batch.Items())
        if (item.kind == ReceiveBatch::Kind::kLost)
            g_framesLost.fetch_add(item.count);
    DeliverToTextCallbacks(batch);
    if (IReceiveBatchSink* sink = g_batchSink.load())
        sink->OnReceived(batch);
    batch.Clear();
}
} // namespace

void BridgeDeliver(ReceiveBatch& batch)
{
    if (g_holding.load()) {
        std::lock_guard lock(g_heldMutex);
        if (g_holding.load()) {
            batch.DropReceivedBeyond(kMaxHeldBytes > g_held.Bytes() ? kMaxHeldBytes - g_held.Bytes() : 0);
            g_held.Append(batch);
            return;
        }
    }
    DeliverNow(batch);
}

void BridgeHoldDelivery()
{
    std::lock_guard lock(g_heldMutex);
    g_holding = true;
}

void BridgeReleaseDelivery()
{
    // Delivered under the lock, so that a batch arriving meanwhile waits and follows the held ones.
    std::lock_guard lock(g_heldMutex);
    if (!g_held.Empty())
        DeliverNow(g_held);
    g_holding = false;
}

void BridgeNoteFramesLost(uint64_t count)
{
    g_framesLost.fetch_add(count);
}

std::string FramesLostText(uint64_t count)
{
    return std::to_string(count) + (count == 1 ? " frame lost" : " frames lost");
}

std::optional<uint64_t> ParseFramesLostText(std::string_view text)
{
    uint64_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error != std::errc() || end == text.data())
        return std::nullopt;
    if (FramesLostText(count) != text)
        return std::nullopt;
    return count;
}

void BridgeDeliverFramesLost(uint64_t count)
{
    ReceiveBatch lost;
    lost.AddLost(count);
    if (!lost.Empty())
        BridgeDeliver(lost);
}

uint64_t BridgeFramesLost()
{
    return g_framesLost.load();
}

void BridgeNoteDeviceLost()
{
    g_devicesLost.fetch_add(1);
}

uint64_t BridgeDevicesLost()
{
    return g_devicesLost.load();
}

void SetBridgeBackend(std::shared_ptr<IBridgeBackend> backend)
{
    Library& lib = Lib();
    std::lock_guard lock(lib.mutex);
    lib.fixed = std::move(backend);
    lib.current.reset();
    BridgeSetLastError(kErrNone);
}

void SetBridgeBackendFactory(BridgeBackendFactory factory)
{
    Library& lib = Lib();
    std::lock_guard lock(lib.mutex);
    lib.factory = std::move(factory);
}

void SetSimulatedBackendFactory(BridgeBackendFactory factory)
{
    Library& lib = Lib();
    std::lock_guard lock(lib.mutex);
    lib.simFactory = std::move(factory);
}

void SetBuiltInSimulatedBackendFactory(BridgeBackendFactory factory)
{
    Library& lib = Lib();
    std::lock_guard lock(lib.mutex);
    lib.builtInSim = std::move(factory);
}

std::shared_ptr<IBridgeBackend> CurrentBridgeBackend()
{
    return Current();
}

void ShutdownBridge()
{
    std::shared_ptr<IBridgeBackend> backend;
    {
        Library& lib = Lib();
        std::lock_guard lock(lib.mutex);
        backend = std::move(lib.current);
    }
    if (backend)
        backend->Shutdown();
}
