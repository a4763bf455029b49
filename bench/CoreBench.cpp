// Micro-benchmarks of the trace's hot paths: parsing received text into the trace log (the monitor's
// counters included), the counters alone, and saving.

#include "command/CommandLine.h"
#include "monitor/BusMonitor.h"
#include "trace/TraceLog.h"
#include "trace/TraceRecorder.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>

namespace {

// Received text the way the bridge sends it: a mix of t/T/r/R frames with 0 to 8 bytes, each ended
// by CR, upper-case hex.
std::vector<std::wstring> MixedFrames(size_t count)
{
    std::mt19937 rng(7);
    static const wchar_t* kHex = L"0123456789ABCDEF";
    std::vector<std::wstring> frames;
    frames.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const int kind = static_cast<int>(rng() % 4);
        const wchar_t letter = L"tTrR"[kind];
        const int idDigits = (kind & 1) ? 8 : 3;
        const int length = static_cast<int>(rng() % 9);
        std::wstring f(1, letter);
        for (int d = 0; d < idDigits; ++d)
            f += kHex[(d == 0 && idDigits == 3) ? rng() % 8 : (d == 0 ? rng() % 2 : rng() % 16)];
        f += static_cast<wchar_t>(L'0' + length);
        if (!(kind & 2))
            for (int b = 0; b < 2 * length; ++b)
                f += kHex[rng() % 16];
        f += L'\r';
        frames.push_back(std::move(f));
    }
    return frames;
}

// Received frames into a trace log, optionally each with its time stamp first as every received
// frame arrives; the log is cleared (untimed) before it grows past two million rows.
void RunAppend(benchmark::State& state, bool stamp)
{
    const auto frames = MixedFrames(4096);
    TraceLog log;
    size_t i = 0;
    for (auto _ : state) {
        if (stamp)
            log.StampTraceRow(static_cast<int32_t>(i), 1);
        log.AppendTraceText(frames[i++ & 4095]);
        if (log.RowCount() >= 2'000'000) {
            state.PauseTiming();
            log.ClearTrace();
            state.ResumeTiming();
        }
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_AppendTraceText(benchmark::State& state)
{
    RunAppend(state, false);
}
BENCHMARK(BM_AppendTraceText);

void BM_StampAndAppend(benchmark::State& state)
{
    RunAppend(state, true);
}
BENCHMARK(BM_StampAndAppend);

void BM_ParseFrameView(benchmark::State& state)
{
    const auto frames = MixedFrames(4096);
    size_t i = 0;
    LineView view;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ParseLineView(frames[i++ & 4095], false, false, view));
        benchmark::DoNotOptimize(view);
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseFrameView);

// The monitor's cost per frame: the frame counted (AddFrame), its fields read from their text
// beforehand (ParseFrameFields), 10 frames a millisecond, over `range(0)` distinct identifiers of mixed
// kinds.
void BM_MonitorFrame(benchmark::State& state)
{
    const auto texts = MixedFrames(4096);
    std::vector<CanFrame> frames;
    for (const std::wstring& text : texts) {
        LineView view;
        CanFrame frame;
        if (ParseLineView(text, false, false, view) &&
            ParseFrameFields(view.command->frameKind, view.identifier, view.length, view.data, frame))
            frames.push_back(frame);
    }
    const auto keys = static_cast<uint32_t>(state.range(0));
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i].id = frames[i].Extended() ? 0x18DA0000 + i % keys : 0x100 + i % keys;
    BusMonitor monitor;
    size_t i = 0;
    for (auto _ : state) {
        const CanFrame& f = frames[i % frames.size()];
        monitor.AddFrame(f, false, static_cast<int32_t>(i / 10));
        ++i;
    }
    benchmark::DoNotOptimize(monitor.EntryCount());
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MonitorFrame)->Arg(16)->Arg(512);

// The same for CAN FD frames with BRS of `range(0)` bytes (the bytes beyond 8 go to the entry's tail),
// over 512 identifiers.
void BM_MonitorFdFrame(benchmark::State& state)
{
    std::vector<CanFrame> frames;
    std::array<uint8_t, kMaxFdDataLength> bytes{};
    for (uint32_t i = 0; i < 4096; ++i) {
        bytes[i % bytes.size()] = static_cast<uint8_t>(i);
        frames.push_back(
            CanFrame::MakeFd(0x100 + i % 512, false, true, static_cast<uint8_t>(state.range(0)), bytes.data()));
    }
    BusMonitor monitor;
    size_t i = 0;
    for (auto _ : state) {
        monitor.AddFrame(frames[i % frames.size()], false, static_cast<int32_t>(i / 10));
        ++i;
    }
    benchmark::DoNotOptimize(monitor.EntryCount());
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MonitorFdFrame)->Arg(8)->Arg(64);

void BM_MonitorFrameFromText(benchmark::State& state)
{
    const auto texts = MixedFrames(4096);
    std::vector<LineView> views(texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        ParseLineView(texts[i], false, false, views[i]);
    CanFrame frame;
    size_t i = 0;
    for (auto _ : state) {
        const LineView& v = views[i++ & 4095];
        benchmark::DoNotOptimize(ParseFrameFields(v.command->frameKind, v.identifier, v.length, v.data, frame));
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_MonitorFrameFromText);

// A snapshot of 512 entries, as the Monitor page takes ten times a second.
void BM_MonitorSnapshot(benchmark::State& state)
{
    BusMonitor monitor;
    CanFrame frame = CanFrame::Classic(0, false, false, 8);
    for (uint32_t i = 0; i < 512 * 20; ++i) {
        frame.id = i % 512;
        frame.data[0] = static_cast<uint8_t>(i);
        monitor.AddFrame(frame, false, static_cast<int32_t>(i));
    }
    std::vector<MonitorRow> rows;
    MonitorStrip strip;
    for (auto _ : state) {
        monitor.Snapshot(monitor.LatestMs() + 50, 1000000, rows, strip);
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_MonitorSnapshot)->Unit(benchmark::kMicrosecond);

void BM_SaveTrace(benchmark::State& state)
{
    const auto frames = MixedFrames(4096);
    TraceLog log;
    for (size_t i = 0; i < 1'000'000; ++i) {
        log.StampTraceRow(static_cast<int32_t>(i), 1);
        log.AppendTraceText(frames[i & 4095]);
    }
    const std::string path = "/tmp/kestrel_bench_save_" + std::to_string(getpid()) + ".txt";
    for (auto _ : state) {
        const Status saved = SaveTraceFile(log, path);
        if (!saved)
            state.SkipWithError(saved.Reason().c_str());
    }
    std::remove(path.c_str());
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SaveTrace)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
