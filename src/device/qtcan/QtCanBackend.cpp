#include "QtCanBackend.h"

#include "CanInterfaceName.h"
#include "command/CanLimits.h"
#include "device/FrameText.h"
#include "device/serial/SerialCallbackThread.h"
#include "device/wire/WireProtocol.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

namespace {

constexpr int kModeNormal = 0;
constexpr int kModeLoopBack = 1;
constexpr int kModeListen = 2;
// A frame time stamp this close to the wall clock is a wall-clock stamp (SocketCAN, virtualcan);
// anything else (a device's own counter, none at all) is not, and the arrival time is used.
constexpr qint64 kWallClockSlackMs = 60 * 1000;
// How long connecting or disconnecting may take (virtualcan connects to its server over TCP).
constexpr int kStateChangeMs = 2000;

// The bridge's status flags that a bus state maps to.
constexpr uint8_t kStatusErrorWarning = 0x04;
constexpr uint8_t kStatusErrorPassive = 0x20;
constexpr uint8_t kStatusBusError = 0x80;

// The plugins log their own doings (a server started, a driver library missing) through Qt's
// logging; the tool reports what matters itself, so they stay quiet unless QT_LOGGING_RULES asks.
void QuietPluginLogging()
{
    static std::once_flag once;
    std::call_once(once, [] { QLoggingCategory::setFilterRules(QStringLiteral("qt.canbus*=false")); });
}

// The one thread every link's devices live on, for the whole process. It must outlive them all:
// virtualcan starts its bus's server (for every process on the machine) in the thread of the first
// device that asks, and that server must keep serving after that link closes. Stopped when the Qt
// application object goes.
QThread* g_canThread = nullptr;

void StopCanThread()
{
    if (!g_canThread)
        return;
    g_canThread->quit();
    g_canThread->wait();
    delete g_canThread;
    g_canThread = nullptr;
}

QThread* CanThread()
{
    static std::once_flag once;
    std::call_once(once, [] {
        g_canThread = new QThread;
        g_canThread->setObjectName(QStringLiteral("KestrelCanIo"));
        g_canThread->start();
        qAddPostRoutine(StopCanThread);
    });
    return g_canThread;
}

bool IsPluginChar(char c)
{
    return c >= 'a' && c <= 'z';
}

// A device whose plugin gave up connecting by itself, or whose connection dropped by itself, is kept
// unconnected until the process ends instead of deleted: passthrucan leaves its own I/O thread
// running then (only a disconnect from the connected state stops it), and deleting the device would
// destroy that running thread and abort the process. One device per such failure. Only the CAN
// thread parks; the list is never freed, so the devices stay reachable to leak checkers.
void ParkDevice(QCanBusDevice* device)
{
    static auto* parked = new std::vector<QCanBusDevice*>;
    device->setParent(nullptr);
    parked->push_back(device);
}

std::pair<QString, QString> SplitName(std::string_view name)
{
    const size_t colon = name.find(':');
    return {QString::fromLatin1(name.data(), static_cast<qsizetype>(colon)),
            QString::fromLatin1(name.data() + colon + 1, static_cast<qsizetype>(name.size() - colon - 1))};
}

} // namespace

bool IsCanInterfaceName(std::string_view portName)
{
    const size_t colon = portName.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    return std::all_of(portName.begin(), portName.begin() + static_cast<std::ptrdiff_t>(colon), IsPluginChar);
}

std::vector<std::string> CanInterfaceNames()
{
    std::set<std::string> names{"virtualcan:can0"};
    QuietPluginLogging();
    QCanBus* bus = QCanBus::instance();
    for (const QString& plugin : bus->plugins()) {
        // Listing asks each plugin's driver; one that is not installed (PEAK's library) says so and
        // lists nothing.
        QString error;
        for (const QCanBusDeviceInfo& info : bus->availableDevices(plugin, &error))
            names.insert((plugin + QLatin1Char(':') + info.name()).toStdString());
    }
    return {names.begin(), names.end()};
}

// ---- the I/O thread's side ----------------------------------------------------------------------

class QtCanBackend::Io : public QObject
{
public:
    Io(std::string name, std::shared_ptr<SerialCallbackThread> callbacks)
        : m_name(std::move(name)), m_callbacks(std::move(callbacks))
    {
    }
    ~Io() override { Close(); }
    Io(const Io&) = delete;
    Io& operator=(const Io&) = delete;

    // The name was checked before this thread was asked (CheckCanInterfaceName); the interface itself
    // is opened with the channel, once the bit rate is known.
    BridgeError Open()
    {
        m_portOpen = true;
        return kErrNone;
    }

    // failure: the plugin's words when the interface would not open.
    // dataBitRate: bits per second of the data phase for a CAN FD channel, 0 for a classic one.
    int OpenChannel(int mode, uint8_t bitRateCode, uint32_t dataBitRate, std::string& failure)
    {
        if (m_lost)
            return kErrDeviceLost;
        if (!m_portOpen)
            return kErrNotOpen;
        m_channelOpen = false;
        // The device stays connected from one channel to the next while the bit rates stay: every
        // reconnect would drop what is on its way (virtualcan's server learns of a client late).
        if (!m_device || m_device->state() != QCanBusDevice::ConnectedState || bitRateCode != m_connectedRate ||
            dataBitRate != m_connectedDataRate) {
            Disconnect();
            m_connectedDataRate = 0;
            const int error = Connect(bitRateCode, dataBitRate, true, failure);
            if (error == kErrInterfaceFailed && (bitRateCode != 0xFF || dataBitRate != 0)) {
                // The interface would not take the bit rates (SocketCAN without the right to
                // configure it): open at its own rates, CAN FD still on, and say so once.
                std::string second;
                if (Connect(bitRateCode, dataBitRate, false, second) != kErrNone)
                    return error;
                Status(m_name + (dataBitRate != 0
                                     ? ": the bit rates could not be set; the interface keeps its own"
                                     : ": the bit rate could not be set; the interface keeps its own rate"));
            } else if (error != kErrNone) {
                return error;
            }
            m_connectedRate = bitRateCode;
            m_connectedDataRate = dataBitRate;
        }
        m_mode = mode;
        m_channelOpen = true;
        m_openSteady = std::chrono::steady_clock::now();
        m_openWallMs = QDateTime::currentMSecsSinceEpoch();
        m_callbacks->Publish();
        return kErrNone;
    }

    // The bus is no longer read or written; the device stays connected until the port closes.
    BridgeError CloseChannel()
    {
        TakeWaitingFrames();
        m_channelOpen = false;
        return m_portOpen ? kErrNone : kErrNotOpen;
    }

    void Close()
    {
        TakeWaitingFrames();
        m_channelOpen = false;
        Disconnect();
        m_portOpen = false;
    }

    BridgeError Transmit(const CanFrame& frame, std::string& answer, uint64_t& stampSeq)
    {
        if (m_lost)
            return kErrDeviceLost;
        if (!m_portOpen || !m_channelOpen)
            return kErrNotOpen;
        if (frame.Fd() && m_connectedDataRate == 0)
            return kErrClassicLink;
        if (m_mode == kModeListen || !(frame.IsClassic() || IsFdDataFrame(frame)) ||
            frame.id > MaxCanId(frame.Extended()))
            return kErrRefused;
        if (m_mode == kModeLoopBack) {
            answer = FrameRecordText(frame);
        } else {
            QCanBusFrame out(frame.Remote() ? QCanBusFrame::RemoteRequestFrame : QCanBusFrame::DataFrame);
            out.setFrameId(frame.id);
            out.setExtendedFrameFormat(frame.Extended());
            if (frame.Fd()) {
                out.setFlexibleDataRateFormat(true);
                out.setBitrateSwitch(frame.BitRateSwitch());
            }
            if (frame.Remote())
                out.setPayload(QByteArray(frame.dlc, '\0')); // the requested length is the DLC
            else
                out.setPayload(QByteArray(reinterpret_cast<const char*>(frame.data.data()), frame.size));
            if (!m_device->writeFrame(out))
                return m_device->state() == QCanBusDevice::ConnectedState ? kErrRefused : kErrDeviceLost;
        }
        stampSeq = m_callbacks->AddSentStamp(ElapsedMs(std::chrono::steady_clock::now()));
        m_callbacks->Publish();
        return kErrNone;
    }

    BridgeError StatusFlags(uint8_t& status)
    {
        if (m_lost)
            return kErrDeviceLost;
        if (!m_portOpen)
            return kErrNotOpen;
        status = 0;
        if (m_device && m_device->hasBusStatus()) {
            switch (m_device->busStatus()) {
            case QCanBusDevice::CanBusStatus::Warning:
                status = kStatusErrorWarning;
                break;
            case QCanBusDevice::CanBusStatus::Error:
                status = kStatusErrorWarning | kStatusErrorPassive;
                break;
            case QCanBusDevice::CanBusStatus::BusOff:
                status = kStatusErrorWarning | kStatusErrorPassive | kStatusBusError;
                break;
            default:
                break;
            }
        }
        return kErrNone;
    }

    BridgeError SetFilter(bool mask, uint32_t value)
    {
        if (!m_portOpen)
            return kErrNotOpen;
        (mask ? m_mask : m_code) = value;
        return kErrNone;
    }

    BridgeError RefuseRegisters()
    {
        if (!m_portOpen)
            return kErrNotOpen;
        Status(m_name + ": a CAN interface has no bridge registers to read or write");
        m_callbacks->Publish();
        return kErrRefused;
    }

    bool PortOpen() const { return m_portOpen; }

private:
    // What a CAN FD data frame can be: a length code's bytes exactly, no remote request.
    static bool IsFdDataFrame(const CanFrame& frame)
    {
        return frame.Fd() && !frame.Remote() && frame.dlc <= kMaxFdDlc && frame.size == FdDlcToLength(frame.dlc);
    }

    int Connect(uint8_t bitRateCode, uint32_t dataBitRate, bool withBitRate, std::string& failure)
    {
        const auto [plugin, interfaceName] = SplitName(m_name);
        QString error;
        m_device = QCanBus::instance()->createDevice(plugin, interfaceName, &error);
        if (!m_device) {
            failure = error.toStdString();
            return kErrPluginUnusable;
        }
        m_device->setParent(this);
        if (withBitRate && IsValidBitRateCode(bitRateCode))
            m_device->setConfigurationParameter(QCanBusDevice::BitRateKey, BitRateBitsPerSecond(bitRateCode));
        if (dataBitRate != 0) {
            m_device->setConfigurationParameter(QCanBusDevice::CanFdKey, QVariant(true));
            if (withBitRate)
                m_device->setConfigurationParameter(QCanBusDevice::DataBitRateKey, QVariant(dataBitRate));
            // A plugin that knows no CAN FD drops the key rather than failing: asked back, it says.
            if (!m_device->configurationParameter(QCanBusDevice::CanFdKey).toBool()) {
                failure = "the " + plugin.toStdString() + " plugin does not offer CAN FD";
                DropDevice();
                return kErrNoCanFd;
            }
        }
        connect(m_device, &QCanBusDevice::framesReceived, this, &Io::OnFramesReceived);
        connect(m_device, &QCanBusDevice::errorOccurred, this, &Io::OnError);
        connect(m_device, &QCanBusDevice::stateChanged, this, &Io::OnStateChanged);
        m_connecting = true;
        const bool started = m_device->connectDevice();
        if (started && m_device->state() != QCanBusDevice::ConnectedState)
            WaitForState(QCanBusDevice::ConnectedState);
        m_connecting = false;
        if (m_device->state() == QCanBusDevice::ConnectedState)
            return kErrNone;
        failure = m_device->errorString().toStdString();
        if (failure.empty())
            failure = "it did not connect within " + std::to_string(kStateChangeMs) + " ms";
        if (!started) {
            DropDevice();
        } else {
            // The plugin took the connect over and gave up on its own, or is still trying.
            m_device->disconnect(this);
            if (m_device->state() != QCanBusDevice::UnconnectedState)
                m_device->disconnectDevice();
            ParkDevice(m_device);
            m_device = nullptr;
        }
        return kErrInterfaceFailed;
    }

    void Disconnect()
    {
        if (!m_device)
            return;
        m_closing = true;
        const bool droppedByItself = m_device->state() == QCanBusDevice::UnconnectedState;
        if (!droppedByItself) {
            m_device->disconnectDevice();
            if (m_device->state() != QCanBusDevice::UnconnectedState)
                WaitForState(QCanBusDevice::UnconnectedState);
        }
        m_closing = false;
        if (droppedByItself || m_device->state() != QCanBusDevice::UnconnectedState) {
            m_device->disconnect(this);
            ParkDevice(m_device);
            m_device = nullptr;
            return;
        }
        DropDevice();
    }

    void DropDevice()
    {
        if (!m_device)
            return;
        m_device->disconnect(this);
        delete m_device;
        m_device = nullptr;
    }

    // Runs the events of this thread until the device reaches the state, or fails, or time is up.
    void WaitForState(QCanBusDevice::CanBusDeviceState wanted)
    {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(m_device, &QCanBusDevice::stateChanged, &loop, [&](QCanBusDevice::CanBusDeviceState state) {
            if (state == wanted || state == QCanBusDevice::UnconnectedState)
                loop.quit();
        });
        timer.start(kStateChangeMs);
        loop.exec();
    }

    // Frames the interface received before a close whose signal has not been handled yet are the
    // capture's too: taken now, before the channel stops listening.
    void TakeWaitingFrames()
    {
        if (m_device && m_channelOpen && m_device->framesAvailable() > 0)
            OnFramesReceived();
    }

    void OnFramesReceived()
    {
        if (!m_device)
            return;
        const QList<QCanBusFrame> frames = m_device->readAllFrames();
        // One look at each clock for the whole batch: they arrived together.
        const auto arrival = std::chrono::steady_clock::now();
        const qint64 nowWallMs = QDateTime::currentMSecsSinceEpoch();
        for (const QCanBusFrame& frame : frames) {
            if (!frame.isValid())
                continue;
            if (frame.frameType() == QCanBusFrame::ErrorFrame) {
                Status(m_name + ": " + m_device->interpretErrorFrame(frame).toStdString());
                continue;
            }
            if (frame.frameType() != QCanBusFrame::DataFrame && frame.frameType() != QCanBusFrame::RemoteRequestFrame)
                continue;
            // The tool's own frames stay inside in LoopBack; the bus is not read.
            if (!m_channelOpen || m_mode == kModeLoopBack)
                continue;
            const QByteArray payload = frame.payload();
            const bool fd = frame.hasFlexibleDataRateFormat();
            if ((fd && m_connectedDataRate == 0) || (!fd && payload.size() > kMaxDataLength) ||
                payload.size() > kMaxFdDataLength) {
                if (!m_toldFd)
                    Status(m_name + (m_connectedDataRate == 0
                                         ? ": CAN FD frames are not shown: the link was opened without a data bit rate"
                                         : ": frames longer than their format allows are not shown"));
                m_toldFd = true;
                continue;
            }
            if (!PassesAcceptanceFilter(frame.frameId(), m_mask, m_code))
                continue;
            if (fd) {
                // A payload between two FD lengths (a plugin may pass one on) is padded up, as it
                // went on the bus.
                m_callbacks->AddReceivedFrame(StampMs(frame, arrival, nowWallMs),
                                              CanFrame::MakeFd(frame.frameId(), frame.hasExtendedFrameFormat(),
                                                               frame.hasBitrateSwitch(),
                                                               static_cast<uint8_t>(payload.size()),
                                                               reinterpret_cast<const uint8_t*>(payload.constData()),
                                                               frame.hasErrorStateIndicator()));
                continue;
            }
            // A remote frame's payload is its requested length in zeros: the length code, no data.
            const CanFrame received = CanFrame::Classic(
                frame.frameId(), frame.hasExtendedFrameFormat(), frame.frameType() == QCanBusFrame::RemoteRequestFrame,
                static_cast<uint8_t>(payload.size()), reinterpret_cast<const uint8_t*>(payload.constData()));
            m_callbacks->AddReceivedFrame(StampMs(frame, arrival, nowWallMs), received);
        }
        m_callbacks->Publish();
    }

    void OnError(QCanBusDevice::CanBusError error)
    {
        if (error == QCanBusDevice::NoError || m_connecting || m_closing || !m_device)
            return;
        Status(m_name + ": " + m_device->errorString().toStdString());
        m_callbacks->Publish();
    }

    void OnStateChanged(QCanBusDevice::CanBusDeviceState state)
    {
        // Dropped while open (the interface went down, the virtual bus's server went away): calls fail
        // from now on until a new open, as with a bridge pulled out.
        if (state != QCanBusDevice::UnconnectedState || m_connecting || m_closing || !m_channelOpen)
            return;
        m_lost = true;
        m_channelOpen = false;
        Status(m_name + ": the interface went away");
        BridgeNoteDeviceLost();
        m_callbacks->Publish();
    }

    void Status(const std::string& text) { m_callbacks->AddStatus(text); }

    int64_t ElapsedMs(std::chrono::steady_clock::time_point now) const { return LinkStampMs(m_openSteady, now); }

    int64_t StampMs(const QCanBusFrame& frame, std::chrono::steady_clock::time_point arrival, qint64 nowMs) const
    {
        const QCanBusFrame::TimeStamp stamp = frame.timeStamp();
        const qint64 wallMs = stamp.seconds() * 1000 + stamp.microSeconds() / 1000;
        if (wallMs > 0 && wallMs <= nowMs + kWallClockSlackMs && wallMs >= m_openWallMs - kWallClockSlackMs)
            return std::max<qint64>(wallMs - m_openWallMs, 0);
        return ElapsedMs(arrival);
    }

    const std::string m_name;
    std::shared_ptr<SerialCallbackThread> m_callbacks;
    QCanBusDevice* m_device = nullptr;
    bool m_portOpen = false;
    bool m_channelOpen = false;
    bool m_lost = false;
    bool m_connecting = false;
    bool m_closing = false;
    bool m_toldFd = false;
    int m_mode = kModeNormal;
    uint8_t m_connectedRate = 0xFF;
    uint32_t m_connectedDataRate = 0; // CAN FD on, at this data rate; 0 classic
    uint32_t m_mask = 0;
    uint32_t m_code = 0;
    std::chrono::steady_clock::time_point m_openSteady = std::chrono::steady_clock::now();
    qint64 m_openWallMs = QDateTime::currentMSecsSinceEpoch();
};

// ---- the callers' side --------------------------------------------------------------------------

namespace {

// One call handed to the I/O thread. A call that times out before it started is cancelled and never
// runs; one that already runs is waited for (every operation is bounded), so it never outlives the
// caller's variables.
struct PendingCall
{
    enum class State
    {
        kQueued,
        kRunning,
        kDone,
        kCancelled
    };
    std::mutex mutex;
    std::condition_variable changed;
    State state = State::kQueued;
    int result = kErrNone;
};

} // namespace

QtCanBackend::QtCanBackend(QtCanConfig config) : m_config(config) {}

QtCanBackend::~QtCanBackend()
{
    Shutdown();
}

int QtCanBackend::Finish(int error, const std::string& detail)
{
    if (detail.empty())
        BridgeSetLastError(error);
    else
        BridgeSetLastError(error, detail, 0);
    return error == kErrNone ? 1 : 0;
}

int QtCanBackend::RunOnIo(const std::function<int(Io&)>& op)
{
    if (!m_io)
        return kErrNotOpen;
    auto call = std::make_shared<PendingCall>();
    Io* io = m_io;
    QMetaObject::invokeMethod(
        io,
        [io, call, &op] {
            {
                std::lock_guard lock(call->mutex);
                if (call->state == PendingCall::State::kCancelled)
                    return;
                call->state = PendingCall::State::kRunning;
            }
            const int result = op(*io);
            std::lock_guard lock(call->mutex);
            call->result = result;
            call->state = PendingCall::State::kDone;
            call->changed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(call->mutex);
    if (!call->changed.wait_for(lock, m_config.callTimeout, [&] { return call->state == PendingCall::State::kDone; })) {
        if (call->state == PendingCall::State::kQueued) {
            call->state = PendingCall::State::kCancelled;
            return kErrTimeout;
        }
        call->changed.wait(lock, [&] { return call->state == PendingCall::State::kDone; });
    }
    return call->result;
}

int QtCanBackend::OpenCom(const std::string& portName)
{
    std::lock_guard lock(m_callMutex);
    StopThreads();
    if (m_shutdown)
        return Finish(kErrNoSuchPort);
    // Refused before any thread starts: an unknown plugin or a malformed name never reaches Qt's
    // plugins, which would map it to another bus or abort.
    QuietPluginLogging();
    if (const CanNameCheck check = CheckCanInterfaceName(portName); check.error != kErrNone)
        return Finish(check.error, check.detail);
    {
        std::lock_guard name(m_nameMutex);
        m_name = portName;
    }
    QThread* thread = CanThread();
    if (!thread)
        return Finish(kErrNoSuchPort); // the application is going
    m_callbacks = std::make_shared<SerialCallbackThread>();
    m_io = new Io(portName, m_callbacks);
    m_dataBitRate = 0;
    m_openDataBitRate = 0;
    m_io->moveToThread(thread);
    const int error = RunOnIo([](Io& io) { return io.Open(); });
    if (error != kErrNone)
        StopThreads();
    return Finish(error);
}

int QtCanBackend::CloseCanDevice()
{
    std::lock_guard lock(m_callMutex);
    return Finish(RunOnIo([](Io& io) { return io.CloseChannel(); }));
}

int QtCanBackend::GetFirmwareVersion(uint32_t* version)
{
    std::lock_guard lock(m_callMutex);
    const int error = RunOnIo([](Io& io) { return io.PortOpen() ? kErrNone : kErrNotOpen; });
    if (error == kErrNone && version)
        *version = 0;
    return Finish(error);
}

int QtCanBackend::SetCanBitRate(uint8_t code)
{
    std::lock_guard lock(m_callMutex);
    if (!IsValidBitRateCode(code))
        return Finish(m_io ? kErrRefused : kErrNotOpen);
    const int error = RunOnIo([](Io& io) { return io.PortOpen() ? kErrNone : kErrNotOpen; });
    if (error == kErrNone)
        m_bitRate = code; // applied when the channel opens
    return Finish(error);
}

int QtCanBackend::OpenCanDevice(int mode)
{
    std::lock_guard lock(m_callMutex);
    if (mode < kModeNormal || mode > kModeListen)
        return Finish(m_io ? kErrRefused : kErrNotOpen);
    const uint8_t bitRate = m_bitRate;
    const uint32_t dataBitRate = m_dataBitRate;
    std::string failure;
    m_openDataBitRate = 0;
    const int error = RunOnIo(
        [mode, bitRate, dataBitRate, &failure](Io& io) { return io.OpenChannel(mode, bitRate, dataBitRate, failure); });
    if (error == kErrNone)
        m_openDataBitRate = dataBitRate;
    return Finish(error, error == kErrNone ? std::string() : failure);
}

int QtCanBackend::CloseCom()
{
    std::lock_guard lock(m_callMutex);
    if (!m_io)
        return Finish(kErrNotOpen);
    StopThreads();
    return Finish(kErrNone);
}

int QtCanBackend::TransCanFrame(int ext, uint32_t id, const uint8_t* data, uint8_t count, char* answer, uint8_t* flag)
{
    if (!data && count > 0)
        count = 0xFF; // bytes announced but none given: refused like an over-long frame
    return Transmit(ext != 0, false, id, data, count, answer, flag);
}

int QtCanBackend::SetCanFdDataBitRate(uint32_t bitsPerSecond)
{
    std::lock_guard lock(m_callMutex);
    const int error = RunOnIo([](Io& io) { return io.PortOpen() ? kErrNone : kErrNotOpen; });
    if (error == kErrNone)
        m_dataBitRate = bitsPerSecond; // applied when the channel opens
    return Finish(error);
}

int QtCanBackend::TransCanFdFrame(int ext, uint32_t id, int brs, const uint8_t* data, uint8_t count, char* answer,
                                  uint8_t* flag)
{
    if ((!data && count > 0) || count > kMaxFdDataLength) {
        // Bytes announced but none given, or more than a frame holds: refused before anything is read.
        if (flag)
            *flag = 0;
        if (answer)
            answer[0] = '\0';
        std::lock_guard lock(m_callMutex);
        return Finish(m_io ? kErrRefused : kErrNotOpen);
    }
    return Transmit(CanFrame::MakeFd(id, ext != 0, brs != 0, count, data), answer, flag);
}

uint32_t QtCanBackend::FdDataBitRate() const
{
    return m_openDataBitRate.load();
}

int QtCanBackend::TransRtrCanFrame(int ext, uint32_t id, uint8_t length, char* answer, uint8_t* flag)
{
    return Transmit(ext != 0, true, id, nullptr, length, answer, flag);
}

int QtCanBackend::Transmit(bool extended, bool remote, uint32_t id, const uint8_t* data, uint8_t length, char* answer,
                           uint8_t* flag)
{
    // A length above 8 gives a frame that is no classic one: refused before its data is read.
    return Transmit(CanFrame::Classic(id, extended, remote, length, length <= kMaxDataLength ? data : nullptr), answer,
                    flag);
}

int QtCanBackend::Transmit(const CanFrame& frame, char* answer, uint8_t* flag)
{
    std::string looped;
    uint64_t stampSeq = 0;
    std::shared_ptr<SerialCallbackThread> callbacks;
    int result = 0;
    {
        std::lock_guard lock(m_callMutex);
        const int error = RunOnIo([&](Io& io) { return io.Transmit(frame, looped, stampSeq); });
        if (flag)
            *flag = error == kErrNone ? 1 : 0;
        if (answer) {
            const size_t n = std::min(looped.size(), kAnswerBufferSize - 1);
            std::copy_n(looped.data(), n, answer);
            answer[n] = '\0';
        }
        callbacks = m_callbacks;
        result = Finish(error);
    }
    // The sent stamp is delivered before the call returns, so it keeps its place among the received
    // frames. Waited for outside the call lock: the GUI may need a call while a callback waits for it.
    if (result && stampSeq != 0 && callbacks && !callbacks->OnThisThread())
        callbacks->WaitDelivered(stampSeq);
    return result;
}

int QtCanBackend::SetAcceptanceMask(int /*ext*/, uint32_t mask)
{
    std::lock_guard lock(m_callMutex);
    return Finish(RunOnIo([mask](Io& io) { return io.SetFilter(true, mask); }));
}

int QtCanBackend::SetAcceptanceCode(int /*ext*/, uint32_t code)
{
    std::lock_guard lock(m_callMutex);
    return Finish(RunOnIo([code](Io& io) { return io.SetFilter(false, code); }));
}

int QtCanBackend::GetStatusFlag(uint8_t* status)
{
    std::lock_guard lock(m_callMutex);
    uint8_t flags = 0;
    const int error = RunOnIo([&](Io& io) { return io.StatusFlags(flags); });
    if (error == kErrNone && status)
        *status = flags;
    return Finish(error);
}

int QtCanBackend::ReadCanControlRegister(uint32_t /*address*/, uint8_t* /*value*/)
{
    std::lock_guard lock(m_callMutex);
    return Finish(RunOnIo([](Io& io) { return io.RefuseRegisters(); }));
}

int QtCanBackend::WriteCanControlRegister(uint32_t /*address*/, uint32_t /*value*/)
{
    std::lock_guard lock(m_callMutex);
    return Finish(RunOnIo([](Io& io) { return io.RefuseRegisters(); }));
}

int QtCanBackend::GetErrCode()
{
    return BridgeLastError();
}

void QtCanBackend::Shutdown()
{
    m_shutdown = true;
    std::lock_guard lock(m_callMutex);
    StopThreads();
}

std::string QtCanBackend::LinkName() const
{
    std::lock_guard lock(m_nameMutex);
    return m_name;
}

uint64_t QtCanBackend::DroppedTexts() const
{
    return m_callbacks ? m_callbacks->DroppedTexts() : 0;
}

void QtCanBackend::StopThreads()
{
    if (m_io) {
        RunOnIo([](Io& io) {
            io.Close();
            return kErrNone;
        });
        // Deleted on its own thread, after whatever it still has queued.
        m_io->deleteLater();
        m_io = nullptr;
    }
    if (m_callbacks) {
        m_callbacks->Stop();
        m_callbacks.reset();
    }
}
