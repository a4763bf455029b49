#include "CaptureReplay.h"

#include "capture/CaptureReaders.h"
#include "command/CanLimits.h"
#include "device/wire/WireProtocol.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

// The last stretch before a deadline is yielded, not slept: a sleep may overshoot by the scheduler's
// slack.
constexpr auto kSpinMargin = std::chrono::microseconds(1000);

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == ','))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == ','))
        text.remove_suffix(1);
    return text;
}

} // namespace

bool ReplayIdFilter::Passes(uint32_t id) const
{
    if (ranges.empty())
        return true;
    for (const auto& [low, high] : ranges)
        if (id >= low && id <= high)
            return true;
    return false;
}

Result<ReplayIdFilter> ReplayIdFilter::Parse(const std::string& text)
{
    ReplayIdFilter filter;
    std::string_view rest = TrimBlanks(text);
    // Separators alone select nothing; taken as "every identifier" they would put the whole capture
    // on the bus.
    if (rest.empty() && text.find_first_not_of(' ') != std::string::npos)
        return Failure{"'" + text + "' names no identifier (hex, as 123 or 100-1FF, separated by commas)"};
    while (!rest.empty()) {
        size_t end = rest.find_first_of(", ");
        const std::string_view item = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : TrimBlanks(rest.substr(end));
        const size_t dash = item.find('-');
        const std::optional<uint32_t> low = ParseHex(item.substr(0, dash));
        const std::optional<uint32_t> high = dash == std::string_view::npos ? low : ParseHex(item.substr(dash + 1));
        if (!low || !high || *low > *high || *high > kMaxExtendedId) {
            // Appended piece by piece: "'" + std::string(...) trips GCC 12's bogus -Wrestrict at -O3
            // (GCC bug 105329).
            Failure failure{std::string(1, '\'')};
            failure.reason.append(item);
            failure.reason.append("' is no identifier or range (hex, up to 1FFFFFFF, as 123 or 100-1FF)");
            return failure;
        }
        filter.ranges.emplace_back(*low, *high);
    }
    return filter;
}

std::optional<double> ParseReplaySpeed(const std::string& text)
{
    if (text == "max" || text == "0")
        return 0.0;
    // Decimal digits with at most one point: strtod alone would also read hex floats ("0x2"),
    // exponents and "inf".
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos ||
        std::count(text.begin(), text.end(), '.') > 1 || text == ".")
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !(value >= kReplayMinSpeed - 1e-9) ||
        !(value <= kReplayMaxSpeed + 1e-9))
        return std::nullopt;
    return value;
}

ReplayJob::ReplayJob(ReplaySettings settings) : m_settings(std::move(settings))
{
    std::error_code error;
    const auto size = std::filesystem::file_size(m_settings.path, error);
    m_fileSize = error ? 0 : size;
}

void RunReplay(ReplayJob& job, const ReplayBus& bus)
{
    using Clock = std::chrono::steady_clock;
    const ReplaySettings& settings = job.Settings();
    std::optional<int64_t> firstUs;
    Clock::time_point start;
    CaptureReadResult& result = job.m_result;

    auto visit = [&](const CaptureRecord& capture) {
        job.m_bytesRead.store(result.bytesRead, std::memory_order_relaxed);
        if (!settings.filter.Passes(capture.frame.id))
            return true;
        if (capture.frame.Fd() && !bus.carriesFd) {
            job.m_fdNotSent.fetch_add(1, std::memory_order_relaxed);
            return !bus.stopped();
        }
        if (!firstUs) {
            firstUs = capture.timeUs;
            start = Clock::now();
        }
        std::chrono::nanoseconds intended{0};
        if (settings.speed > 0) {
            // Frames out of time order are sent at once, never before the start.
            const int64_t offsetUs = std::max<int64_t>(0, capture.timeUs - *firstUs);
            intended =
                std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(offsetUs) * 1000.0 / settings.speed));
            const Clock::time_point deadline = start + intended;
            if (deadline - Clock::now() > kSpinMargin)
                bus.waitUntil(deadline - kSpinMargin);
            while (Clock::now() < deadline && !bus.stopped())
                std::this_thread::yield();
        }
        if (bus.stopped())
            return false;
        if (job.m_onSend)
            job.m_onSend(intended, Clock::now() - start);
        if (!bus.send(capture.frame)) {
            return false;
        }
        job.m_sent.fetch_add(1, std::memory_order_relaxed);
        return true;
    };
    // The stop is also asked between lines that hold no frame and while a FIFO has nothing to give.
    if (!ReadCaptureFile(settings.format, settings.path, visit, result, bus.stopped))
        job.m_error = result.error;
    job.m_bytesRead.store(result.bytesRead);
    job.m_finished.store(true);
}

std::string ReplayFailureText(const ReplayJob& job)
{
    if (job.m_error.empty())
        return {};
    const size_t sent = job.m_sent.load();
    std::string text =
        job.m_error + "\n" + (sent == 1 ? "1 frame was" : std::to_string(sent) + " frames were") + " sent before it.";
    if (const std::string skipped = CaptureSkipSummary(job.m_result); !skipped.empty())
        text += "\n" + skipped;
    return text;
}
