#include "CaptureLoad.h"

#include "TraceLog.h"
#include "TraceReaders.h"
#include "command/NumberText.h"
#include "device/ReceivePath.h"

#include <optional>

bool LoadCapture(const std::string& path, TraceFormat format, TraceLog& log, IReceiveSink* incoming,
                 CaptureReadResult& result)
{
    return LoadCapture(path, format, log, incoming, result, nullptr);
}

bool LoadCapture(const std::string& path, TraceFormat format, TraceLog& log, IReceiveSink* incoming,
                 CaptureReadResult& result, const std::function<bool()>& progress)
{
    std::optional<int64_t> firstUs;
    size_t sinceProgress = 0;
    auto visit = [&](const CaptureFrame& capture) {
        if (progress && ++sinceProgress >= kLoadProgressFrames) {
            sinceProgress = 0;
            if (!progress())
                return false;
        }
        if (!firstUs)
            firstUs = capture.timeUs;
        const int32_t ms = CaptureTraceTime(capture.timeUs, *firstUs);
        std::wstring line = WidenBytes(CaptureFrameLine(capture.frame));
        if (capture.direction == TraceRows::Direction::kOut) {
            std::lock_guard lock(g_mtxTrace);
            log.ParseIntoTrace(line, TraceDirection::kOutgoing);
            log.m_nLastSentRow = static_cast<int>(log.RowCount()) - 1;
            if (capture.hasTime)
                log.StampTraceRow(ms, 0);
            return true;
        }
        line += L'\r';
        if (incoming) {
            if (capture.hasTime)
                incoming->OnTimeStamp(ms, 1);
            incoming->OnTextLine(line);
        } else {
            if (capture.hasTime)
                log.StampTraceRow(ms, 1);
            log.AppendTraceText(line);
        }
        return true;
    };
    const bool read = ReadCaptureFile(format, path, visit, result);
    if (progress)
        progress();
    return read;
}

std::string CaptureLoadFailureText(const CaptureReadResult& result)
{
    if (result.strError.empty())
        return {};
    const std::string frames = result.nFrames == 1 ? "1 frame" : std::to_string(result.nFrames) + " frames";
    return result.strError + "\n" + frames + " before it " + (result.nFrames == 1 ? "was" : "were") +
           " loaded into the trace.";
}
