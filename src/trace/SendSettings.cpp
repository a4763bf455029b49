#include "SendSettings.h"

#include "TraceLog.h"
#include "command/CommandTable.h"
#include "command/FieldLayout.h"
#include "device/CurrentCommand.h"
#include "device/SharedState.h"

#include <mutex>

void PublishSendSettings(const SendSettings& settings, bool withBatch)
{
    g_nFramesPerCycle = settings.framesPerCycle;
    g_nSendTimes = settings.sendTimes;
    g_bSendForever = settings.sendTimes < 0 ? 1 : 0;
    g_nIntervalMs = settings.intervalMs;
    g_bIdInc = settings.idInc ? 1 : 0;
    g_bDataInc = settings.dataInc ? 1 : 0;
    g_byStartByte = settings.startByte;
    g_byByteLength = settings.byteLength;
    if (withBatch) {
        g_bBatch = settings.batch ? 1 : 0;
        g_bBatchWrap = settings.batchWrap ? 1 : 0;
    }
}

IncWindow ClampIncWindow(uint8_t startByte, uint8_t byteLength, int n)
{
    g_byStartByte = startByte;
    g_byByteLength = byteLength;
    if (n != 0 && g_byStartByte >= n)
        g_byStartByte = static_cast<uint8_t>(n - 1);
    if (g_byStartByte + g_byByteLength >= n)
        g_byByteLength = static_cast<uint8_t>(n - g_byStartByte);
    // A window counts at least one byte: an empty one is no value the Byte Length field accepts.
    if (g_byByteLength == 0 && n > g_byStartByte)
        g_byByteLength = 1;
    return {g_byStartByte, g_byByteLength};
}

std::optional<IncWindowFit> FitIncWindow(bool commandHasData, uint8_t startByte, uint8_t byteLength, int n)
{
    // Without bytes there is nothing to count up and no window that fits; cutting the window down to
    // nothing would lose it for good, so it is kept until the count allows it again.
    if (!commandHasData || n <= 0)
        return std::nullopt;
    const IncWindow window = ClampIncWindow(startByte, byteLength, n);
    return IncWindowFit{window, n - 1, n - window.startByte};
}

std::optional<IncWindowFit> FitIncWindowToParsedLine(const SendSettings& settings)
{
    bool hasData = false;
    if (const CommandRow* row = FindCommand(g_strCmd)) {
        const auto layout = ReadFieldLayout(row->descriptor, settings.ext);
        hasData = layout && layout->bHasData;
    }
    return FitIncWindow(hasData, settings.startByte, settings.byteLength, g_nDlc);
}

bool ParseCommandLine(TraceLog& log, const std::wstring& line, const SendSettings& settings)
{
    g_bOutgoing = 1;
    ParsedFrame frame;
    bool parsed = false;
    {
        std::lock_guard lock(g_mtxTrace);
        log.SetExtTicked(settings.ext);
        std::wstring text = line;
        parsed = log.ParseIntoTrace(text, TraceDirection::kOutgoing, &frame);
    }
    if (!parsed)
        return false;
    log.m_nLastSentRow = static_cast<int>(log.RowCount()) - 1;
    SetCurrentCommand(frame, settings.ext);
    PublishSendSettings(settings, false);
    return true;
}
