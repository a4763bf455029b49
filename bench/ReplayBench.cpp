// How closely a replay keeps a capture's timing: a capture of evenly spaced frames replayed in
// LoopBack on the simulated bridge, through the worker and the synchronous-call channel as
// kestrelbus-cli runs it. Prints the distribution of |actual - intended| offset from the first frame.
//
//   bench_replay [FRAMES [FRAMES_PER_SECOND [SPEED]]]     defaults 2000 5000 1

#include "device/BridgeLibrary.h"
#include "device/CaptureReplay.h"
#include "device/ChannelAdapters.h"
#include "device/ILinkWorkerHost.h"
#include "device/LinkWorker.h"
#include "device/ReceiveBatch.h"
#include "device/sim/SimBackend.h"
#include "trace/SendSettings.h"
#include "trace/TraceLog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <sys/resource.h>

namespace {

// The front end's side, on the main thread: the trace log and the lines the worker sends.
class BenchHost : public ILinkWorkerHost
{
public:
    explicit BenchHost(TraceLog& log) : m_log(log) {}
    void OnMachineState(const LinkState&, bool busyChanged) override
    {
        if (busyChanged)
            ++m_busyEvents;
        else
            ++m_linkEvents;
    }
    void OnReadData(const std::wstring& text) override
    {
        std::wstring copy = text;
        m_log.ParseIntoTrace(copy, TraceDirection::kIncoming);
    }
    void OnTraceText(const std::wstring& text) override { m_log.AppendTraceText(text); }
    std::optional<Command> OnParseCommand(const std::wstring& line, const Command& current, bool batch) override
    {
        return ParseCommandLine(m_log, line, m_send, current, batch);
    }
    void ShowMessage(const std::wstring&) override { ++m_messages; }

    int m_linkEvents = 0;
    int m_busyEvents = 0;
    int m_messages = 0;

private:
    TraceLog& m_log;
    SendSettings m_send;
};

template <typename Done> void Pump(SyncCallChannel& channel, Done done)
{
    while (!done())
        if (channel.WaitForCalls(std::chrono::milliseconds(5)))
            channel.Drain();
}

double Percentile(const std::vector<double>& sorted, double p)
{
    const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size() - 1)));
    return sorted[index];
}

} // namespace

int main(int argc, char** argv)
{
    RegisterSimulatedBridge();
    const int frames = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rate = argc > 2 ? std::atoi(argv[2]) : 5000;
    const double speed = argc > 3 ? std::atof(argv[3]) : 1.0;
    if (frames < 2 || rate < 1) {
        std::fprintf(stderr, "usage: bench_replay [FRAMES [FRAMES_PER_SECOND [SPEED]]]\n");
        return 2;
    }

    const std::string path = (std::filesystem::temp_directory_path() / "kestrel-replay-bench.log").string();
    {
        std::ofstream out(path);
        const int64_t stepUs = 1000000 / rate;
        for (int i = 0; i < frames; ++i) {
            const int64_t us = 1000000 + i * stepUs;
            char line[80];
            std::snprintf(line, sizeof line, "(%lld.%06lld) can0 %03X#%02X%02X%02X%02X\n",
                          static_cast<long long>(us / 1000000), static_cast<long long>(us % 1000000), i & 0x7FF,
                          i & 0xFF, (i >> 8) & 0xFF, 0x55, 0xAA);
            out << line;
        }
    }

    TraceLog log;
    BenchHost session(log);
    SyncCallChannel channel;
    ChannelWorkerHost host(channel, session);
    ChannelReceiveSink sink(channel);
    channel.SetReceivedHandler([&](ReceiveBatch& batch) { log.AppendReceived(batch); });
    SetReceiveBatchSink(&sink);

    ReplaySettings settings;
    settings.path = path;
    settings.format = CaptureFormat::kCandumpLog;
    settings.speed = speed;
    auto job = std::make_shared<ReplayJob>(settings);
    std::vector<double> errorsUs;
    errorsUs.reserve(static_cast<size_t>(frames));
    // Why a frame was late: since the last frame on time, the sending thread was preempted, or it
    // slept (waited), or neither (it had the core, as far as the kernel knows: a stalled machine).
    rusage lastOnTime{};
    getrusage(RUSAGE_THREAD, &lastOnTime);
    size_t latePreempted = 0;
    size_t lateWaited = 0;
    job->m_onSend = [&](std::chrono::nanoseconds intended, std::chrono::nanoseconds actual) {
        const double errorUs = std::abs(static_cast<double>((actual - intended).count())) / 1000.0;
        errorsUs.push_back(errorUs);
        rusage now{};
        getrusage(RUSAGE_THREAD, &now);
        if (errorUs <= 1000.0) {
            lastOnTime = now;
            return;
        }
        if (now.ru_nivcsw != lastOnTime.ru_nivcsw)
            ++latePreempted;
        else if (now.ru_nvcsw != lastOnTime.ru_nvcsw)
            ++lateWaited;
    };

    int status = 0;
    {
        LinkWorker worker(host);
        host.SetWorker(&worker);
        worker.PostOpen({{L"Simulated bridge", L"1000K", L"LoopBack", {}}, {}});
        Pump(channel, [&] { return session.m_linkEvents >= 1; });
        if (!worker.Connected()) {
            std::fprintf(stderr, "cannot connect to the simulated bridge\n");
            status = 1;
        } else {
            const auto start = std::chrono::steady_clock::now();
            worker.PostReplay(job);
            Pump(channel, [&] { return session.m_busyEvents >= 2; });
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            worker.PostClose();
            Pump(channel, [&] { return session.m_linkEvents >= 2; });

            std::sort(errorsUs.begin(), errorsUs.end());
            std::printf("replayed %zu of %d frames at %d frames/s, speed %.2f, in %.3f s; %zu trace rows\n",
                        job->m_sent.load(), frames, rate, speed, seconds, log.RowCount());
            if (!errorsUs.empty())
                std::printf(
                    "|actual - intended| offset: median %.1f us, p99 %.1f us, max %.1f us; over 1 ms: %zu\n",
                    Percentile(errorsUs, 0.5), Percentile(errorsUs, 0.99), errorsUs.back(),
                    static_cast<size_t>(errorsUs.end() - std::upper_bound(errorsUs.begin(), errorsUs.end(), 1000.0)));
            std::printf("late frames whose sender was preempted: %zu, slept: %zu\n", latePreempted, lateWaited);
            if (session.m_messages > 0 || !job->m_error.empty())
                status = 1;
        }
        channel.Close();
        worker.Quit();
    }
    ShutdownBridge();
    SetReceiveBatchSink(nullptr);
    std::filesystem::remove(path);
    return status;
}
