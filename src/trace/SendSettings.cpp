#include "SendSettings.h"

#include "TraceLog.h"
#include "device/BatchLines.h"

SendJob MakeSendJob(const SendSettings& settings, std::wstring line, std::vector<std::wstring> batchLines)
{
    SendJob job;
    job.framesPerCycle = settings.framesPerCycle;
    job.sendTimes = settings.sendTimes;
    job.untilStopped = settings.sendTimes < 0;
    job.intervalMs = settings.intervalMs;
    job.idInc = settings.idInc;
    job.dataInc = settings.dataInc;
    job.startByte = settings.startByte;
    job.byteLength = settings.byteLength;
    job.ext = settings.ext;
    job.batch = settings.batch;
    job.batchWrap = settings.batchWrap;
    if (job.batch) {
        job.batchLines = std::move(batchLines);
        job.firstLine = NextBatchLine(job.batchLines, job.batchWrap, job.batchPos, true);
    } else {
        job.firstLine = std::move(line);
    }
    return job;
}

std::optional<Command> ParseCommandLine(TraceLog& log, const std::wstring& line, const SendSettings& settings,
                                        const Command& current, bool batch)
{
    ParsedLine frame;
    log.SetExtTicked(settings.ext);
    std::wstring text = line;
    if (!log.ParseIntoTrace(text, TraceDirection::kOutgoing, &frame))
        return std::nullopt;
    log.m_lastSentRow = static_cast<int>(log.RowCount()) - 1;
    return CommandFromLine(frame, current, batch, settings.ext);
}
