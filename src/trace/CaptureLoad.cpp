#include "CaptureLoad.h"

#include "TraceLog.h"
#include "capture/CaptureReaders.h"
#include "command/NumberText.h"

#include <algorithm>
#include <limits>
#include <optional>

bool LoadCapture(const std::string& path, CaptureFormat format, TraceLog& log, CaptureReadResult& result)
{
    return LoadCapture(path, format, log, result, nullptr);
}

bool LoadCapture(const std::string& path, CaptureFormat format, TraceLog& log, CaptureReadResult& result,
                 const std::function<bool()>& progress, const std::function<bool()>& stopRequested)
{
    std::optional<int64_t> firstUs;
    size_t sinceProgress = 0;
    auto visit = [&](const CaptureRecord& capture) {
        if (progress && ++sinceProgress >= kLoadProgressFrames) {
            sinceProgress = 0;
            if (!progress())
                return false;
        }
        if (!firstUs)
            firstUs = capture.timeUs;
        const int64_t ms = CaptureTraceTimeMs(capture.timeUs, *firstUs);
        const bool outgoing = capture.direction == TraceRows::Direction::kOut;
        // A frame line has no place for ESI: a received frame that carries it takes this path with or
        // without a time.
        if (!outgoing && (capture.hasTime || capture.frame.ErrorState())) {
            log.AppendReceivedFrame(ms, capture.frame);
            return true;
        }
        std::wstring line = WidenBytes(CaptureFrameLine(capture.frame));
        if (outgoing) {
            log.ParseIntoTrace(line, TraceDirection::kOutgoing);
            log.m_lastSentRow = static_cast<int>(log.RowCount()) - 1;
            if (capture.hasTime)
                log.StampTraceRow(ms, 0);
            return true;
        }
        line += L'\r';
        log.AppendTraceText(line);
        return true;
    };
    const bool read = stopRequested ? ReadCaptureFile(format, path, visit, result, stopRequested)
                                    : ReadCaptureFile(format, path, visit, result);
    if (progress)
        progress();
    return read;
}

int64_t CaptureTraceTimeMs(int64_t timeUs, int64_t firstUs)
{
    constexpr int64_t kWallClockFromUs = int64_t{1'000'000'000} * 1'000'000;
    if (firstUs < kWallClockFromUs)
        return timeUs / 1000;
    // A time that far before the first (only a damaged file holds one) stops at the lowest there is.
    return (std::max(timeUs, std::numeric_limits<int64_t>::min() + firstUs) - firstUs) / 1000;
}

std::string CaptureLoadFailureText(const CaptureReadResult& result)
{
    if (result.error.empty())
        return {};
    std::string text = result.error;
    if (result.frames > 0) {
        const std::string frames = result.frames == 1 ? "1 frame" : std::to_string(result.frames) + " frames";
        text += "\n" + frames + " before it " + (result.frames == 1 ? "was" : "were") + " loaded into the trace.";
    }
    if (const std::string skipped = CaptureSkipSummary(result); !skipped.empty())
        text += "\n" + skipped;
    return text;
}
