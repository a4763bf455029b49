#include "SerialBackend.h"

#include "PortLock.h"
#include "device/wire/WireProtocol.h"

#include <QAbstractEventDispatcher>
#include <QSerialPort>
#include <QString>
#include <QThread>

#include <algorithm>
#include <array>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A record start that stalls this long is given up and handed on as text.
constexpr auto kPartialRecordIdle = 100ms;
// How long a caller waits beyond the answer time-out before it stops trusting the I/O thread.
constexpr auto kCallerGrace = 2s;
// Cleaning the line at open: the bridge's answers to the CRs are waited for at least this long, then
// the line counts as clean once it has been quiet this long, and cleaning never takes longer.
constexpr auto kCleanLineAnswerTime = 40ms;
constexpr auto kCleanLineQuiet = 20ms;
constexpr auto kCleanLineLongest = 250ms;

int PollTimeoutMs(std::chrono::steady_clock::duration wait)
{
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 60000));
}

// QSerialPort registers socket notifiers with its thread's event dispatcher, and a thread Qt did not
// start has none (Qt warns on every open). The I/O thread polls the descriptor itself, so its
// dispatcher only has to accept the registrations. Qt deletes it when the thread ends.
class IdleEventDispatcher : public QAbstractEventDispatcher
{
public:
    bool processEvents(QEventLoop::ProcessEventsFlags) override { return false; }
    void registerSocketNotifier(QSocketNotifier*) override {}
    void unregisterSocketNotifier(QSocketNotifier*) override {}
    void registerTimer(int, qint64, Qt::TimerType, QObject*) override {}
    bool unregisterTimer(int) override { return false; }
    bool unregisterTimers(QObject*) override { return false; }
    QList<TimerInfo> registeredTimers(QObject*) const override { return {}; }
    int remainingTime(int) override { return -1; }
    void wakeUp() override {}
    void interrupt() override {}
};

} // namespace

// Receives the decoder's output on the I/O thread: completes the waiting call, queues received
// traffic for the callback thread with its arrival time.
class SerialBackend::IoSink : public ISerialDecoderSink
{
public:
    IoSink(SerialBackend& backend, SerialDecoder& decoder, SerialCallbackThread& callbacks, Clock::time_point openTime)
        : m_backend(backend), m_decoder(decoder), m_callbacks(callbacks), m_channelOpenTime(openTime)
    {
    }

    void SetArrival(Clock::time_point arrival) { m_arrival = arrival; }

    void OnAnswer(std::string_view record) override
    {
        std::lock_guard lock(m_backend.m_ioMutex);
        Request& request = m_backend.m_request;
        if (request.state != Request::State::kSent) {
            // The caller gave up on it already: the late answer is passed on like any other text.
            Received(record);
            return;
        }
        if (request.opensChannel) {
            m_channelOpenTime = m_arrival;
            m_channelLive = true;
        }
        if (request.transmit) {
            // The bridge took the frame: stamp it now, in order with what was received before it.
            request.stampSeq = m_callbacks.AddSentStamp(Ms());
            m_callbacks.Publish();
            if (m_decoder.Expecting() == SerialExpect::kEcho)
                return;
        }
        m_backend.Complete(kErrNone, record);
    }
    void OnEcho(std::string_view record) override
    {
        std::lock_guard lock(m_backend.m_ioMutex);
        if (m_backend.m_request.state == Request::State::kSent)
            m_backend.Complete(kErrNone, record);
        else
            Received(record);
    }
    void OnRefused() override
    {
        std::lock_guard lock(m_backend.m_ioMutex);
        if (m_backend.m_request.state == Request::State::kSent)
            m_backend.Complete(kErrRefused);
        else
            Received("\a");
    }
    void OnFrame(std::string_view record) override
    {
        // Decoded here, once: the trace, the monitor and the recorders take the binary frame. A record
        // that is not in the form the frame would be written in (lower-case digits from some adapter)
        // goes on as text, so its row shows what the device sent.
        if (!m_channelLive)
            return;
        const std::optional<CanFrame> frame = DecodeFrameRecord(record);
        if (frame && IsCanonical(*frame, record))
            m_callbacks.AddReceivedFrame(Ms(), *frame);
        else
            m_callbacks.AddReceived(Ms(), record);
    }
    void OnText(std::string_view bytes) override { Received(bytes); }

private:
    static bool IsCanonical(const CanFrame& frame, std::string_view record)
    {
        std::array<char, kMaxFrameRecordLength> text{};
        const size_t n = EncodeFrameRecord(frame, text);
        if (!record.empty() && record.back() == kWireCr)
            record.remove_suffix(1);
        return std::string_view(text.data(), n - 1) == record;
    }
    int64_t Ms() const { return LinkStampMs(m_channelOpenTime, m_arrival); }
    // Traffic before the channel opens is left over from an earlier connection: not shown.
    void Received(std::string_view bytes)
    {
        if (m_channelLive)
            m_callbacks.AddReceived(Ms(), bytes);
    }

    SerialBackend& m_backend;
    SerialDecoder& m_decoder;
    SerialCallbackThread& m_callbacks;
    Clock::time_point m_channelOpenTime;
    Clock::time_point m_arrival;
    bool m_channelLive = false; // a channel open was answered since the port opened
};

SerialBackend::SerialBackend(SerialConfig config) : m_config(config) {}

SerialBackend::~SerialBackend()
{
    Shutdown();
}

int SerialBackend::Finish(BridgeError error)
{
    BridgeSetLastError(error);
    return error == kErrNone ? 1 : 0;
}

int SerialBackend::Finish(const Outcome& out)
{
    if (out.error == kErrNone)
        return Finish(kErrNone);
    BridgeSetLastError(out.error, out.command, static_cast<int>(m_config.answerTimeout.count()));
    return 0;
}

int SerialBackend::GetErrCode()
{
    return BridgeLastError();
}

uint64_t SerialBackend::DroppedTexts() const
{
    std::lock_guard lock(m_ioMutex);
    return m_callbacks ? m_callbacks->DroppedTexts() : 0;
}

// ---- calling threads ----

int SerialBackend::OpenCom(const std::string& portName)
{
    std::lock_guard call(m_callMutex);
    std::lock_guard life(m_lifecycle);
    StopThreads();
    m_channelOpen = false;
    m_mode = 0;

    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0)
        return Finish(kErrNoSuchPort);
    auto callbacks = std::make_shared<SerialCallbackThread>();
    {
        std::lock_guard lock(m_ioMutex);
        m_request = Request{};
        m_stop = false;
        m_lost = false;
        m_portOpen = false;
        m_wakeFd = wakeFd;
        m_callbacks = callbacks;
    }
    std::promise<BridgeError> opened;
    std::future<BridgeError> result = opened.get_future();
    m_io = std::thread([this, portName, wakeFd, callbacks, opened = std::move(opened)]() mutable {
        IoThread(portName, wakeFd, callbacks, opened);
    });
    const BridgeError error = result.get();
    if (error != kErrNone) {
        StopThreads();
        return Finish(error);
    }
    {
        std::lock_guard lock(m_ioMutex);
        m_portOpen = true;
    }
    return Finish(kErrNone);
}

int SerialBackend::CloseCom()
{
    std::lock_guard call(m_callMutex);
    std::lock_guard life(m_lifecycle);
    bool open = false;
    {
        std::lock_guard lock(m_ioMutex);
        open = m_portOpen;
        m_portOpen = false;
    }
    if (!open)
        return Finish(kErrNotOpen);
    StopThreads();
    m_channelOpen = false;
    return Finish(kErrNone);
}

void SerialBackend::Shutdown()
{
    std::lock_guard life(m_lifecycle);
    {
        std::lock_guard lock(m_ioMutex);
        m_portOpen = false;
    }
    StopThreads();
}

void SerialBackend::StopThreads()
{
    {
        std::lock_guard lock(m_ioMutex);
        m_stop = true;
        if (m_wakeFd >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = write(m_wakeFd, &one, sizeof one);
        }
    }
    if (m_io.joinable())
        m_io.join();
    std::shared_ptr<SerialCallbackThread> callbacks;
    {
        std::lock_guard lock(m_ioMutex);
        if (m_wakeFd >= 0)
            close(m_wakeFd);
        m_wakeFd = -1;
        callbacks = std::move(m_callbacks);
        if (m_request.state == Request::State::kQueued || m_request.state == Request::State::kSent)
            Complete(kErrNotOpen);
    }
    if (callbacks)
        callbacks->Stop();
}

SerialBackend::Outcome SerialBackend::Command(std::string command, SerialExpect expect, bool transmit,
                                              bool opensChannel)
{
    Outcome out;
    out.command.assign(command, 0, command.find('\r'));
    std::unique_lock lock(m_ioMutex);
    out.error = !m_portOpen ? kErrNotOpen : m_lost ? kErrDeviceLost : kErrNone;
    if (out.error != kErrNone)
        return out;
    m_request = Request{};
    m_request.state = Request::State::kQueued;
    m_request.command = std::move(command);
    m_request.expect = expect;
    m_request.transmit = transmit;
    m_request.opensChannel = opensChannel;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(m_wakeFd, &one, sizeof one);
    const bool done = m_ioDone.wait_for(lock, m_config.answerTimeout + kCallerGrace,
                                        [this] { return m_request.state == Request::State::kDone; });
    m_request.state = Request::State::kIdle;
    if (!done) {
        // The I/O thread should have timed the command out long ago; never hang on it.
        out.error = kErrTimeout;
        return out;
    }
    out.error = m_request.error;
    out.answer = std::move(m_request.answer);
    out.stampSeq = m_request.stampSeq;
    out.callbacks = m_callbacks;
    return out;
}

int SerialBackend::CloseCanDevice()
{
    std::lock_guard call(m_callMutex);
    const Outcome out = Command(CloseCommand(), SerialExpect::kAck);
    if (out.error == kErrNone)
        m_channelOpen = false;
    return Finish(out);
}

int SerialBackend::GetFirmwareVersion(uint32_t* version)
{
    std::lock_guard call(m_callMutex);
    if (!version)
        return Finish(kErrRefused);
    const Outcome out = Command(VersionCommand(), SerialExpect::kVersion);
    if (out.error == kErrNone)
        *version = DecodeVersionAnswer(out.answer).value_or(0);
    return Finish(out);
}

int SerialBackend::SetCanBitRate(uint8_t code)
{
    std::lock_guard call(m_callMutex);
    std::optional<std::string> command = BitRateCommand(code);
    if (!command)
        return Finish(kErrRefused);
    return Finish(Command(std::move(*command), SerialExpect::kAck));
}

int SerialBackend::OpenCanDevice(int mode)
{
    std::lock_guard call(m_callMutex);
    std::optional<std::string> command = OpenCommand(mode);
    if (!command)
        return Finish(kErrRefused);
    const Outcome out = Command(std::move(*command), SerialExpect::kAck, false, true);
    if (out.error == kErrNone) {
        m_channelOpen = true;
        m_mode = mode;
    }
    return Finish(out);
}

int SerialBackend::TransCanFrame(int ext, uint32_t id, const uint8_t* data, uint8_t count, char* answer, uint8_t* flag)
{
    const bool extended = ext != 0;
    if (count > kMaxDataLength || (count > 0 && !data) || id > MaxCanId(extended)) {
        std::lock_guard call(m_callMutex);
        if (flag)
            *flag = 0;
        return Finish(kErrRefused);
    }
    return Transmit(EncodeFrameRecord(CanFrame::Classic(id, extended, false, count, data)), answer, flag);
}

int SerialBackend::TransRtrCanFrame(int ext, uint32_t id, uint8_t length, char* answer, uint8_t* flag)
{
    const bool extended = ext != 0;
    if (length > kMaxDataLength || id > MaxCanId(extended)) {
        std::lock_guard call(m_callMutex);
        if (flag)
            *flag = 0;
        return Finish(kErrRefused);
    }
    return Transmit(EncodeFrameRecord(CanFrame::Classic(id, extended, true, length)), answer, flag);
}

int SerialBackend::Transmit(std::string command, char* answer, uint8_t* flag)
{
    Outcome out;
    int result = 0;
    {
        std::lock_guard call(m_callMutex);
        const bool loopBack = m_channelOpen && m_mode == 1;
        out = Command(std::move(command), loopBack ? SerialExpect::kTransmitEcho : SerialExpect::kTransmit, true);
        if (flag)
            *flag = out.error == kErrNone ? 1 : 0;
        if (out.error == kErrNone && loopBack && answer) {
            const size_t n = std::min(out.answer.size(), kAnswerBufferSize - 1);
            std::copy_n(out.answer.data(), n, answer);
            answer[n] = '\0';
        }
        result = Finish(out);
    }
    // The sent stamp is delivered before the call returns, so it keeps its place among the received
    // frames. Waited for outside the call lock: the GUI may need a call while a callback waits for it.
    // From inside a callback it cannot be waited for; it follows right after.
    if (result && out.stampSeq != 0 && out.callbacks && !out.callbacks->OnThisThread())
        out.callbacks->WaitDelivered(out.stampSeq);
    return result;
}

int SerialBackend::SetAcceptanceMask(int /*ext*/, uint32_t mask)
{
    // The wire carries all 32 bits; the identifier width does not travel.
    std::lock_guard call(m_callMutex);
    return Finish(Command(MaskCommand(mask), SerialExpect::kAck));
}

int SerialBackend::SetAcceptanceCode(int /*ext*/, uint32_t code)
{
    std::lock_guard call(m_callMutex);
    return Finish(Command(CodeCommand(code), SerialExpect::kAck));
}

int SerialBackend::GetStatusFlag(uint8_t* status)
{
    std::lock_guard call(m_callMutex);
    if (!status)
        return Finish(kErrRefused);
    const Outcome out = Command(StatusCommand(), SerialExpect::kFlags);
    if (out.error == kErrNone)
        *status = DecodeStatusAnswer(out.answer).value_or(0);
    return Finish(out);
}

int SerialBackend::ReadCanControlRegister(uint32_t address, uint8_t* value)
{
    std::lock_guard call(m_callMutex);
    if (address > 0xFF || !value)
        return Finish(kErrRefused);
    const Outcome out = Command(ReadRegisterCommand(static_cast<uint8_t>(address)), SerialExpect::kRegister);
    if (out.error == kErrNone)
        *value = DecodeRegisterAnswer(out.answer).value_or(0);
    return Finish(out);
}

int SerialBackend::WriteCanControlRegister(uint32_t address, uint32_t value)
{
    std::lock_guard call(m_callMutex);
    if (address > 0xFF || value > 0xFF)
        return Finish(kErrRefused);
    return Finish(
        Command(WriteRegisterCommand(static_cast<uint8_t>(address), static_cast<uint8_t>(value)), SerialExpect::kAck));
}

// ---- I/O thread ----

void SerialBackend::Complete(BridgeError error, std::string_view answer)
{
    m_request.state = Request::State::kDone;
    m_request.error = error;
    m_request.answer.assign(answer);
    m_ioDone.notify_all();
}

void SerialBackend::IoThread(const std::string& portName, int wakeFd,
                             const std::shared_ptr<SerialCallbackThread>& callbacks, std::promise<BridgeError>& opened)
{
    bool reported = false;
    try {
        QThread::currentThread()->setEventDispatcher(new IdleEventDispatcher);
        RunIo(portName, wakeFd, *callbacks, opened, reported);
    } catch (...) {
        // Nothing may escape the thread: the failure reaches the callers as a lost device.
        if (!reported)
            opened.set_value(kErrNoSuchPort);
        std::lock_guard lock(m_ioMutex);
        m_lost = true;
        if (m_request.state == Request::State::kQueued || m_request.state == Request::State::kSent)
            Complete(kErrDeviceLost);
    }
}

void SerialBackend::CleanLine(QSerialPort& port)
{
    // An earlier program may have left a command half sent ("t12"): CRs end it. What the bridge
    // answers to them, line noise and frames of a connection nobody closed are discarded, until the
    // line has been quiet for a moment (bounded, for a line that never goes quiet).
    port.write("\r\r", 2);
    port.waitForBytesWritten(static_cast<int>(kCleanLineLongest.count()));
    const Clock::time_point start = Clock::now();
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now - start >= kCleanLineLongest)
            break;
        const bool mayEnd = now - start >= kCleanLineAnswerTime;
        if (!port.waitForReadyRead(static_cast<int>(kCleanLineQuiet.count())) && mayEnd && port.bytesAvailable() == 0)
            break;
        port.readAll();
    }
    port.readAll();
    port.clear(QSerialPort::Input);
    port.clearError();
}

// What the I/O thread works with while the port is open.
struct SerialBackend::IoLoop
{
    IoLoop(SerialBackend& backend, QSerialPort& ioPort, int ioWakeFd, SerialCallbackThread& ioCallbacks,
           Clock::time_point openTime)
        : port(ioPort), wakeFd(ioWakeFd), callbacks(ioCallbacks), sink(backend, decoder, ioCallbacks, openTime),
          timeoutMs(static_cast<int>(backend.m_config.answerTimeout.count())), lastByte(openTime)
    {
    }

    void Feed(const QByteArray& bytes)
    {
        if (bytes.isEmpty())
            return;
        lastByte = Clock::now();
        sink.SetArrival(lastByte);
        decoder.Feed(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), sink);
    }
    bool PortFailed()
    {
        const QSerialPort::SerialPortError error = port.error();
        if (error == QSerialPort::TimeoutError)
            port.clearError();
        return error != QSerialPort::NoError && error != QSerialPort::TimeoutError;
    }

    QSerialPort& port;
    const int wakeFd;
    SerialCallbackThread& callbacks;
    SerialDecoder decoder;
    IoSink sink;
    const int timeoutMs;
    bool waiting = false; // a command is out and its answer due by `deadline`
    Clock::time_point deadline{};
    Clock::time_point lastByte;
};

void SerialBackend::RunIo(const std::string& portName, int wakeFd, SerialCallbackThread& callbacks,
                          std::promise<BridgeError>& opened, bool& reported)
{
    // Claimed by the device, whatever name reaches it; held until the port closes.
    PortLock claim;
    if (const BridgeError error = claim.Acquire(portName); error != kErrNone) {
        opened.set_value(error);
        reported = true;
        return;
    }
    const std::string& path = claim.ResolvedPath();
    QSerialPort port(QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size())));
    if (const BridgeError error = OpenPort(port, m_config.baudRate); error != kErrNone) {
        opened.set_value(error);
        reported = true;
        return;
    }
    CleanLine(port);
    const Clock::time_point openTime = Clock::now();
    opened.set_value(kErrNone);
    reported = true;

    IoLoop io(*this, port, wakeFd, callbacks, openTime);
    const bool lost = !ServeRequests(io);
    EndIo(io, lost);
}

BridgeError SerialBackend::OpenPort(QSerialPort& port, int32_t baudRate)
{
    port.setBaudRate(baudRate);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    // QSerialPort adds its lock file and TIOCEXCL, which keep out programs that do not flock.
    if (port.open(QIODevice::ReadWrite))
        return kErrNone;
    // The claim's own checks passed, so a refusal here is another program's lock file.
    const QSerialPort::SerialPortError error = port.error();
    return error == QSerialPort::PermissionError       ? kErrInUse
           : error == QSerialPort::DeviceNotFoundError ? kErrNoSuchPort
                                                       : kErrNotSerial;
}

bool SerialBackend::ServeRequests(IoLoop& io)
{
    for (;;) {
        std::string command;
        if (!TakeRequest(io.decoder, command))
            return true;
        if (!command.empty() && !WriteCommand(io, command))
            return false;
        if (io.port.bytesAvailable() > 0) {
            io.Feed(io.port.readAll());
            io.callbacks.Publish();
            continue; // look at the request again before sleeping
        }
        if (!WaitForTraffic(io))
            return false;
        AfterWait(io);
    }
}

bool SerialBackend::TakeRequest(SerialDecoder& decoder, std::string& command)
{
    std::lock_guard lock(m_ioMutex);
    if (m_stop)
        return false;
    if (m_request.state == Request::State::kQueued) {
        command = m_request.command;
        decoder.Expect(m_request.expect);
        m_request.state = Request::State::kSent;
    }
    return true;
}

bool SerialBackend::WriteCommand(IoLoop& io, const std::string& command)
{
    io.waiting = true;
    io.deadline = Clock::now() + m_config.answerTimeout;
    io.port.write(command.data(), static_cast<qint64>(command.size()));
    // Writing may read what has arrived meanwhile into the port's buffer; the loop feeds it next.
    return io.port.waitForBytesWritten(io.timeoutMs) || !io.PortFailed();
}

bool SerialBackend::WaitForTraffic(IoLoop& io)
{
    Clock::duration wait = 60s;
    const Clock::time_point now = Clock::now();
    if (io.waiting)
        wait = std::min(wait, io.deadline - now);
    if (io.decoder.HasPartial())
        wait = std::min(wait, io.lastByte + kPartialRecordIdle - now);
    pollfd fds[2] = {{static_cast<int>(io.port.handle()), POLLIN, 0}, {io.wakeFd, POLLIN, 0}};
    const int ready = poll(fds, 2, PollTimeoutMs(wait));
    if (ready < 0 && errno != EINTR)
        return false;
    if (ready > 0 && (fds[1].revents & POLLIN)) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = read(io.wakeFd, &count, sizeof count);
    }
    if (ready > 0 && fds[0].revents != 0) {
        // One read of whatever is there; a hang-up shows as a read error (EIO) or an empty read.
        const bool read = io.port.waitForReadyRead(0);
        io.Feed(io.port.readAll());
        if (!read && (io.PortFailed() || (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))))
            return false;
    }
    return true;
}

void SerialBackend::AfterWait(IoLoop& io)
{
    const Clock::time_point after = Clock::now();
    if (io.waiting && after >= io.deadline) {
        std::lock_guard lock(m_ioMutex);
        if (m_request.state == Request::State::kSent)
            Complete(kErrTimeout);
        io.decoder.Expect(SerialExpect::kNone);
        // A command the port could not get out must not prefix the next one.
        if (io.port.bytesToWrite() > 0)
            io.port.clear(QSerialPort::Output);
    }
    if (io.waiting && io.decoder.Expecting() == SerialExpect::kNone)
        io.waiting = false;
    if (io.decoder.HasPartial() && after - io.lastByte >= kPartialRecordIdle)
        io.decoder.Flush(io.sink);
    io.callbacks.Publish();
}

void SerialBackend::EndIo(IoLoop& io, bool lost)
{
    // Whatever was held goes on as text; the call in flight learns why it ends.
    io.decoder.Expect(SerialExpect::kNone);
    io.decoder.Flush(io.sink);
    if (lost)
        io.callbacks.AddStatus("The device went away");
    io.callbacks.Publish();
    {
        std::lock_guard lock(m_ioMutex);
        if (lost) {
            m_lost = true;
            BridgeNoteDeviceLost();
        }
        if (m_request.state == Request::State::kQueued || m_request.state == Request::State::kSent)
            Complete(lost ? kErrDeviceLost : kErrNotOpen);
    }
    io.port.close();
}
