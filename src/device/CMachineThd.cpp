#include "CMachineThd.h"

#include "BatchLines.h"
#include "BridgeLibrary.h"
#include "CaptureReplay.h"
#include "ConnectError.h"
#include "CurrentCommand.h"
#include "IMachineHost.h"
#include "SharedState.h"
#include "command/CanLimits.h"
#include "command/CommandTable.h"
#include "command/NumberText.h"
#include "trace/TraceReaders.h"

#include <chrono>

CMachineThd::CMachineThd(IMachineHost& host) : m_host(host), m_thread([this] { Run(); }) {}

CMachineThd::~CMachineThd()
{
    Quit();
}

void CMachineThd::Post(MachineMessage message, std::wstring line)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_bQuit)
            return;
        m_queue.push_back({message, std::move(line), nullptr});
    }
    m_wake.notify_all();
}

void CMachineThd::PostReplay(std::shared_ptr<ReplayJob> job)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_bQuit)
            return;
        m_queue.push_back({WM_MACHINE_REPLAY, {}, std::move(job)});
    }
    m_wake.notify_all();
}

void CMachineThd::Quit()
{
    {
        std::lock_guard lock(m_mutex);
        m_bQuit = true;
        m_queue.clear();
    }
    g_bBusy = 0;
    m_wake.notify_all();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void CMachineThd::Stop()
{
    {
        // Under the pause's lock, so a pause that is just starting cannot miss it.
        std::lock_guard lock(m_mutex);
        g_bBusy = 0;
    }
    m_wake.notify_all();
}

void CMachineThd::Run()
{
    for (;;) {
        Request request;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_bQuit || !m_queue.empty(); });
            if (m_bQuit)
                return;
            request = std::move(m_queue.front());
            m_queue.pop_front();
        }
        switch (request.message) {
        case WM_MACHINE_OPEN:
            OnMachineOpen();
            break;
        case WM_MACHINE_CLOSE:
            OnMachineClose();
            break;
        case WM_MACHINE_SEND:
            OnMachineSend(request.line);
            break;
        case WM_MACHINE_RUN_TABLE:
            OnMachineRunTable();
            break;
        case WM_MACHINE_REPLAY:
            if (request.replay)
                OnMachineReplay(*request.replay);
            break;
        }
    }
}

void CMachineThd::Pause(int ms)
{
    if (ms <= 0)
        return;
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bQuit || g_bBusy == 0; });
}

int GetComPortNumber(const std::wstring& portName)
{
    size_t i = 0;
    while (i < portName.size() && (portName[i] == L'C' || portName[i] == L'O' || portName[i] == L'M'))
        ++i;
    return static_cast<int>(DecValue(std::wstring_view(portName).substr(i)));
}

void CMachineThd::OnMachineOpen()
{
    g_strFirmware.clear();
    g_strLinkName.clear();
    bool connected = false;
    // What the link receives once its channel opens follows the front end's "Connected" row.
    BridgeHoldDelivery();
    // The link is opened by the port's name; the COM number only matters for COM-style names.
    if (ZXCAN_OpenCom(NarrowToBytes(g_strComPort).c_str()) && ZXCAN_CloseCanDevice()) {
        g_strLinkName = BridgeLinkName();
        uint32_t version = 0;
        if (ZXCAN_GetFirmwareVersion(&version)) {
            g_strFirmware = NarrowToBytes(FormatHex(version, 4));
            if (ZXCAN_SetCanBitRate(BitRateValue(LookupBitRateCode(g_strBitRate))) && ApplyAcceptanceFilter())
                connected = ZXCAN_OpenCanDevice(ModeNumber(LookupModeCode(g_strMode))) != 0;
        }
    }
    BridgeErrorInfo failure;
    if (!connected) {
        // Taken before anything else can run on this thread; the code is whatever the backend reports.
        failure = BridgeLastErrorInfo();
        failure.code = GetErrCode();
    }
    g_bConnected = connected ? 1 : 0;
    // Why a connect failed, before the link state: a front end that ends on the state (the CLI) has
    // had the message by then. The "Disconnected" row follows as always.
    if (!connected)
        m_host.ShowMessage(ConnectFailureText(g_strComPort, failure));
    m_host.OnMachineState(false);
    BridgeReleaseDelivery();
}

int CMachineThd::ApplyAcceptanceFilter()
{
    auto hex = [](const std::wstring& s) { return HexValue(L"0X" + s); };
    uint32_t mask = 0;
    if (g_bMaskFilter) {
        g_strId = g_strAccMask;
        g_bExtended = g_strAccMask.size() > 3 ? 1 : 0;
        mask = hex(g_strAccMask);
        g_strCmd = L"m";
        ExecuteCommand(m_host);
        if (GetErrCode() != 0)
            return 0;
    } else {
        g_bExtended = g_strAccCode.size() > 3 ? 1 : 0;
        mask = g_bExtended ? 0xFFFFFFFFu : 0xFFFu;
    }
    g_strId = FormatHex(hex(g_strAccCode) & mask);
    g_strCmd = L"M";
    ExecuteCommand(m_host);
    return GetErrCode() == 0 ? 1 : 0;
}

void CMachineThd::OnMachineClose()
{
    if (ZXCAN_CloseCanDevice())
        ZXCAN_CloseCom();
    g_bConnected = 0;
    g_bBusy = 0;
    m_host.OnMachineState(false);
}

void CMachineThd::OnMachineSend(const std::wstring& firstLine)
{
    g_bBusy = 1;
    m_host.OnMachineState(true);
    std::wstring line = firstLine;
    int cycles = g_nSendTimes;
    const bool forever = g_bSendForever != 0;
    bool stop = false;
    while (!stop && (cycles != 0 || forever)) {
        int frames = g_nFramesPerCycle;
        while (frames != 0) {
            if (!m_host.OnParseCommand(line)) {
                stop = true;
                break;
            }
            ExecuteCommand(m_host);
            if (GetErrCode() != 0 || g_bBusy == 0) {
                stop = true;
                break;
            }
            line = NextCommandText();
            if (line.empty())
                break;
            --frames;
        }
        if (stop || g_bBusy == 0 || line.empty())
            break;
        Pause(g_nIntervalMs);
        {
            // A Stop during the pause ends the loop here: a frame sent after the user stopped could
            // disturb a live bus.
            std::lock_guard lock(m_mutex);
            if (m_bQuit || g_bBusy == 0)
                break;
        }
        --cycles;
    }
    g_bBusy = 0;
    m_host.OnMachineState(true);
}

void CMachineThd::OnMachineRunTable()
{
    g_bBusy = 1;
    m_host.OnMachineState(true);
    bool again = true;
    while (again) {
        bool failed = false;
        g_nRunPos = 0;
        for (; g_nRunPos < static_cast<int>(g_arrRunTable.size()); ++g_nRunPos) {
            if (!m_host.OnParseCommand(g_arrRunTable[static_cast<size_t>(g_nRunPos)].strCommand)) {
                failed = true;
            } else {
                ExecuteCommand(m_host);
                if (GetErrCode() != 0)
                    failed = true;
            }
            if (g_bBusy == 0)
                break;
        }
        // Busy first: once a stop is seen the page may already be filling the table for its next run.
        again = g_bBusy != 0 && !failed && g_bTableRepeat != 0 && !g_arrRunTable.empty();
    }
    g_bBusy = 0;
    m_host.OnMachineState(true);
}

void CMachineThd::OnMachineReplay(ReplayJob& job)
{
    g_bBusy = 1;
    // Each line's letter decides its identifier width, as in a batch file, whatever the Ext box says.
    const int batchBefore = g_bBatch;
    g_bBatch = 1;
    m_host.OnMachineState(true);
    ReplayBus bus;
    bus.stopped = [this] {
        std::lock_guard lock(m_mutex);
        return m_bQuit || g_bBusy == 0;
    };
    bus.waitUntil = [this](std::chrono::steady_clock::time_point until) {
        std::unique_lock lock(m_mutex);
        m_wake.wait_until(lock, until, [this] { return m_bQuit || g_bBusy == 0; });
    };
    bus.send = [this](const WireFrame& frame) {
        // The line a sent frame of the capture would have been becomes its OUT row, and the frame goes
        // out as that line would. The row, the bridge's stamp and a LoopBack answer are queued for the
        // front end in that order rather than waited for: the next frame's time must not wait on the
        // window, whose thread can be a millisecond away from its next turn.
        std::wstring line = WidenBytes(CaptureFrameLine(frame));
        m_host.PostCall([line = std::move(line)](IMachineHost& host) { host.OnParseCommand(line); });
        const OutgoingFrame outgoing{frame.extended ? 1 : 0, frame.remote, frame.id, frame.data.data(), frame.length};
        return TransmitFrame(m_host, outgoing, true) != 0 && GetErrCode() == 0;
    };
    RunReplay(job, bus);
    // The queued rows still parse as batch lines.
    m_host.WaitForPostedCalls();
    g_bBatch = batchBefore;
    const std::string failure = ReplayFailureText(job);
    if (!failure.empty())
        m_host.ShowMessage(WidenBytes(failure));
    g_bBusy = 0;
    m_host.OnMachineState(true);
}

std::wstring CMachineThd::NextCommandText()
{
    if (g_bBatch)
        return NextBatchLine(false);
    IncrementId();
    IncrementData();
    return ComposeCommandText();
}

void CMachineThd::IncrementId()
{
    if (!g_bIdInc)
        return;
    uint32_t value = HexValue(g_strId) + 1;
    if (value > MaxCanId(g_bExtended))
        value = 0;
    const size_t width = g_strId.size();
    std::wstring text = FormatHex(value);
    if (text.size() >= width)
        text = text.substr(text.size() - width);
    else
        text.insert(0, width - text.size(), L'0');
    g_strId = text;
}

void CMachineThd::IncrementData()
{
    if (!g_bDataInc)
        return;
    const int start = g_byStartByte;
    const int end = static_cast<uint8_t>(g_byStartByte + g_byByteLength);
    if (start >= g_nDlc || g_nDataIncPos < start || g_nDataIncPos >= end)
        return;
    // A position outside the data text would write past it: the step is skipped.
    auto fits = [](int pos) { return pos >= 0 && static_cast<size_t>(2 * pos + 2) <= g_strData.size(); };
    if (!fits(g_nDataIncPos))
        return;
    const size_t at = static_cast<size_t>(2 * g_nDataIncPos);
    const uint32_t b = HexValue(g_strData.substr(at, 2)) & 0xFF;
    if (b < 0xFF) {
        g_strData.replace(at, 2, FormatHex(b + 1, 2));
        return;
    }
    int next = g_nDataIncPos + 1;
    if (next >= end)
        next = start;
    g_nDataIncPos = next;
    if (fits(next))
        g_strData.replace(static_cast<size_t>(2 * next), 2, L"00");
}
