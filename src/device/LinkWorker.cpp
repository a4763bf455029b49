#include "device/LinkWorker.h"

#include "capture/CaptureReaders.h"
#include "command/CanLimits.h"
#include "command/CommandTable.h"
#include "command/NumberText.h"
#include "device/BatchLines.h"
#include "device/BridgeLibrary.h"
#include "device/CaptureReplay.h"
#include "device/ConnectError.h"
#include "device/CurrentCommand.h"
#include "device/FrameText.h"
#include "device/ILinkWorkerHost.h"

#include <chrono>
#include <optional>

LinkWorker::LinkWorker(ILinkWorkerHost& host) : m_host(host), m_thread([this] { Run(); }) {}

LinkWorker::~LinkWorker()
{
    Quit();
}

void LinkWorker::PostRequest(Request request)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_quit)
            return;
        m_queue.push_back(std::move(request));
    }
    m_wake.notify_all();
}

void LinkWorker::PostOpen(OpenRequest request)
{
    PostRequest({LinkRequestKind::kOpen, std::move(request)});
}

void LinkWorker::PostClose()
{
    PostRequest({LinkRequestKind::kClose, {}});
}

void LinkWorker::PostSend(SendJob job)
{
    PostRequest({LinkRequestKind::kSend, std::move(job)});
}

void LinkWorker::PostRunTable(TableRun run)
{
    PostRequest({LinkRequestKind::kRunTable, std::move(run)});
}

void LinkWorker::PostReplay(std::shared_ptr<ReplayJob> job)
{
    if (job)
        PostRequest({LinkRequestKind::kReplay, std::move(job)});
}

void LinkWorker::Quit()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        m_queue.clear();
    }
    m_busy = false;
    m_wake.notify_all();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void LinkWorker::Stop()
{
    {
        // Under the pause's lock, so a pause that is just starting cannot miss it.
        std::lock_guard lock(m_mutex);
        m_busy = false;
    }
    m_wake.notify_all();
}

void LinkWorker::Run()
{
    for (;;) {
        std::optional<Request> request;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_quit || !m_queue.empty(); });
            if (m_quit)
                return;
            request = std::move(m_queue.front());
            m_queue.pop_front();
        }
        Handle(*request);
    }
}

void LinkWorker::Handle(Request& request)
{
    switch (request.message) {
    case LinkRequestKind::kOpen:
        OnMachineOpen(std::get<OpenRequest>(request.value));
        break;
    case LinkRequestKind::kClose:
        OnMachineClose();
        break;
    case LinkRequestKind::kSend:
        OnMachineSend(std::get<SendJob>(request.value));
        break;
    case LinkRequestKind::kRunTable:
        OnMachineRunTable(std::get<TableRun>(request.value));
        break;
    case LinkRequestKind::kReplay:
        OnMachineReplay(*std::get<std::shared_ptr<ReplayJob>>(request.value));
        break;
    case LinkRequestKind::kFilterApplied: {
        // The filter's commands leave the data and the length as they were.
        const Command& filter = std::get<Command>(request.value);
        m_command.letter = filter.letter;
        m_command.id = filter.id;
        m_command.extended = filter.extended;
        break;
    }
    }
}

void LinkWorker::Pause(int ms)
{
    if (ms <= 0)
        return;
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_quit || !m_busy; });
}

bool LinkWorker::Stopped()
{
    std::lock_guard lock(m_mutex);
    return m_quit || !m_busy;
}

void LinkWorker::ReportState(bool busyChanged)
{
    const bool fd = m_connected && m_fdDataBitRate != 0;
    m_host.OnMachineState(LinkState{m_connected, m_busy, m_firmware, m_linkName, fd, fd ? m_fdDataBitRate : 0},
                          busyChanged);
}

bool LinkWorker::ParseLine(const std::wstring& line, bool batch)
{
    std::optional<Command> command = m_host.OnParseCommand(line, m_command, batch);
    if (!command)
        return false;
    m_command = std::move(*command);
    return true;
}

int GetComPortNumber(const std::wstring& portName)
{
    size_t i = 0;
    while (i < portName.size() && (portName[i] == L'C' || portName[i] == L'O' || portName[i] == L'M'))
        ++i;
    return static_cast<int>(DecValue(std::wstring_view(portName).substr(i)));
}

void LinkWorker::OnMachineOpen(const OpenRequest& request)
{
    m_firmware.clear();
    m_linkName.clear();
    m_port = request.link.port;
    m_fdDataBitRate = 0;
    m_loopBack = ModeNumber(LookupModeCode(request.link.mode)) == 1;
    // A data bit rate asks for CAN FD; one that is no rate at all is refused before the port is touched.
    const uint32_t dataBitRate = DataBitRateBitsPerSecond(request.link.dataBitRate);
    if (!request.link.dataBitRate.empty() && dataBitRate == 0) {
        m_connected = false;
        std::wstring rates;
        for (const wchar_t* rate : kDataBitRateTable)
            rates += std::wstring(rate) + L", ";
        m_host.ShowMessage(L"Cannot connect to " + request.link.port + L": " + request.link.dataBitRate +
                           L" is no data bit rate (" + rates + L"or bits per second).");
        ReportState(false);
        return;
    }
    bool connected = false;
    // What the link receives once its channel opens follows the front end's "Connected" row.
    BridgeHoldDelivery();
    // The link is opened by the port's name; the COM number only matters for COM-style names.
    if (ZXCAN_OpenCom(NarrowToBytes(request.link.port).c_str()) && ZXCAN_CloseCanDevice()) {
        m_linkName = BridgeLinkName();
        uint32_t version = 0;
        if (ZXCAN_GetFirmwareVersion(&version)) {
            m_firmware = NarrowToBytes(FormatHex(version, 4));
            if (ZXCAN_SetCanBitRate(BitRateValue(LookupBitRateCode(request.link.bitRate))) &&
                (dataBitRate == 0 || ZXCAN_SetCanFdDataBitRate(dataBitRate)) &&
                ApplyAcceptanceFilter(m_host, request.filter, m_command))
                connected = ZXCAN_OpenCanDevice(ModeNumber(LookupModeCode(request.link.mode))) != 0;
            // What the channel really opened with: the front ends offer the FD letters by it.
            if (connected)
                m_fdDataBitRate = BridgeFdDataBitRate();
        }
    }
    BridgeErrorInfo failure;
    if (!connected) {
        // Taken before anything else can run on this thread; the code is whatever the backend reports.
        failure = BridgeLastErrorInfo();
        failure.code = GetErrCode();
    }
    m_connected = connected;
    // Why a connect failed, before the link state: a front end that ends on the state (the CLI) has
    // had the message by then. The "Disconnected" row follows as always.
    if (!connected)
        m_host.ShowMessage(ConnectFailureText(request.link.port, failure));
    ReportState(false);
    BridgeReleaseDelivery();
}

int LinkWorker::ApplyAcceptanceFilter(ILinkWorkerHost& host, const FilterSettings& filter, Command& last)
{
    auto hex = [](const std::wstring& s) { return HexValue(L"0X" + s); };
    uint32_t mask = 0;
    if (filter.maskFilter) {
        last.id = filter.mask;
        last.extended = filter.mask.size() > 3;
        mask = hex(filter.mask);
        last.letter = L"m";
        ExecuteCommand(host, last, false);
        if (GetErrCode() != 0)
            return 0;
    } else {
        // The code's width decides; with the mask filter on, the mask's width does.
        last.extended = filter.code.size() > 3;
        mask = last.extended ? 0xFFFFFFFFu : 0xFFFu;
    }
    last.id = FormatHex(hex(filter.code) & mask);
    last.letter = L"M";
    ExecuteCommand(host, last, false);
    return GetErrCode() == 0 ? 1 : 0;
}

int LinkWorker::ApplyAcceptanceFilter(const FilterSettings& filter)
{
    Command last;
    const int result = ApplyAcceptanceFilter(m_host, filter, last);
    // The filter's commands are the current command, as when an open applies them.
    PostRequest({LinkRequestKind::kFilterApplied, std::move(last)});
    return result;
}

void LinkWorker::OnMachineClose()
{
    if (ZXCAN_CloseCanDevice())
        ZXCAN_CloseCom();
    m_connected = false;
    m_busy = false;
    ReportState(false);
}

void LinkWorker::OnMachineSend(const SendJob& job)
{
    m_busy = true;
    m_lastSendBatch = job.batch;
    ReportState(true);
    IncWindow window{job.startByte, job.byteLength};
    int dataIncPos = job.startByte;
    int batchPos = job.batchPos;
    std::wstring line = job.firstLine;
    int cycles = job.sendTimes;
    bool stop = false;
    while (!stop && (cycles != 0 || job.untilStopped)) {
        int frames = job.framesPerCycle;
        while (frames != 0) {
            if (!ParseLine(line, job.batch)) {
                stop = true;
                break;
            }
            // The Data++ window stays inside the byte count of each line that has data.
            const auto fit = FitIncWindowToCommand(m_command, job.ext, job.startByte, job.byteLength);
            window = fit ? fit->window : IncWindow{job.startByte, job.byteLength};
            ExecuteCommand(m_host, m_command, m_loopBack);
            if (GetErrCode() != 0 || !m_busy) {
                stop = true;
                break;
            }
            if (job.batch) {
                line = NextBatchLine(job.batchLines, job.batchWrap, batchPos, false);
            } else {
                if (job.idInc)
                    IncrementId(m_command);
                if (job.dataInc)
                    IncrementData(m_command, window, dataIncPos);
                line = ComposeCommandText(m_command);
            }
            if (line.empty())
                break;
            --frames;
        }
        if (stop || !m_busy || line.empty())
            break;
        Pause(job.intervalMs);
        // A Stop during the pause ends the loop here: a frame sent after the user stopped could
        // disturb a live bus.
        if (Stopped())
            break;
        --cycles;
    }
    m_busy = false;
    ReportState(true);
}

void LinkWorker::OnMachineRunTable(const TableRun& run)
{
    m_busy = true;
    ReportState(true);
    bool again = true;
    while (again) {
        bool failed = false;
        for (const std::wstring& line : run.lines) {
            if (!ParseLine(line, m_lastSendBatch)) {
                failed = true;
            } else {
                ExecuteCommand(m_host, m_command, m_loopBack);
                if (GetErrCode() != 0)
                    failed = true;
            }
            if (!m_busy)
                break;
        }
        again = m_busy && !failed && run.repeat && !run.lines.empty();
    }
    m_busy = false;
    ReportState(true);
}

void LinkWorker::OnMachineReplay(ReplayJob& job)
{
    m_busy = true;
    ReportState(true);
    ReplayBus bus;
    bus.stopped = [this] { return Stopped(); };
    bus.waitUntil = [this](std::chrono::steady_clock::time_point until) {
        std::unique_lock lock(m_mutex);
        m_wake.wait_until(lock, until, [this] { return m_quit || !m_busy; });
    };
    // A classic link sends no FD frame, and never one made classic: each is counted and said at the end.
    bus.carriesFd = m_fdDataBitRate != 0;
    bus.send = [this](const CanFrame& frame) {
        // The line a sent frame of the capture would have been becomes its OUT row, and the frame goes
        // out as that line would. The row, the bridge's stamp and a LoopBack answer are queued for the
        // front end in that order rather than waited for: the next frame's time must not wait on the
        // window, whose thread can be a millisecond away from its next turn. Each line's letter decides
        // its identifier width, as in a batch file, whatever the Ext box says, and the line becomes the
        // current command as a sent line does; its layout needs no Ext box, so it is parsed here.
        std::wstring line = WidenBytes(FrameLineText(frame));
        std::wstring text = line;
        if (ParsedLine parsed; ParseFrameText(text, true, false, parsed))
            m_command = CommandFromLine(parsed, m_command, true, false);
        m_host.PostCall([line = std::move(line), current = m_command](ILinkWorkerHost& host) {
            host.OnParseCommand(line, current, true);
        });
        return TransmitFrame(m_host, frame, m_loopBack, true) != 0 && GetErrCode() == 0;
    };
    RunReplay(job, bus);
    m_host.WaitForPostedCalls();
    std::wstring said = WidenBytes(ReplayFailureText(job));
    if (const std::wstring notSent = FdFramesNotSentText(job.m_fdNotSent.load(), m_port); !notSent.empty())
        said += (said.empty() ? L"" : L"\n") + notSent;
    if (!said.empty())
        m_host.ShowMessage(said);
    m_busy = false;
    ReportState(true);
}
