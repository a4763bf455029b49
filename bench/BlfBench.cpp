// BLF read and write speed: a capture of a million frames (three classic frames of 8 bytes to one CAN
// FD frame of 64, as a busy FD bus carries them) written by the export and read back by the reader.
// Run by hand: bench_blf [PATH] leaves the file at PATH (default /tmp/kestrel-bench.blf) for
// bench/blf_python_can_bench.py, which times python-can's reader on the same file.

#include "capture/CaptureReaders.h"
#include "trace/TraceExport.h"
#include "trace/TraceLog.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kFrames = 1000000;
std::string g_path = "/tmp/kestrel-bench.blf";

void BuildTrace(TraceLog& log)
{
    uint8_t data[64];
    for (int i = 0; i < kFrames; ++i) {
        for (int b = 0; b < 64; ++b)
            data[b] = static_cast<uint8_t>(i + b);
        const CanFrame frame = i % 4 == 3 ? CanFrame::MakeFd(0x18DAF100u + (i & 0xFF), true, true, 64, data)
                                          : CanFrame::Classic(static_cast<uint32_t>(i) & 0x7FF, false, false, 8, data);
        log.AppendReceivedFrame(i, frame);
    }
}

const TraceLog& Trace()
{
    static TraceLog* log = [] {
        auto* built = new TraceLog;
        BuildTrace(*built);
        return built;
    }();
    return *log;
}

void WriteBlf(const std::string& path)
{
    TraceExportResult result;
    if (!ExportTrace(Trace(), CaptureFormat::kBlf, path, LocalTimeNow(), result))
        std::fprintf(stderr, "bench_blf: %s\n", result.error.c_str());
}

void BM_ReadBlf(benchmark::State& state)
{
    size_t frames = 0;
    for (auto _ : state) {
        CaptureReadResult result;
        size_t count = 0;
        ReadCaptureFile(
            CaptureFormat::kBlf, g_path,
            [&](const CaptureRecord& capture) {
                benchmark::DoNotOptimize(capture.frame.data[0]);
                ++count;
                return true;
            },
            result);
        frames += count;
        if (count != kFrames)
            state.SkipWithError("the file holds other frames than written");
    }
    state.SetItemsProcessed(static_cast<int64_t>(frames));
}
BENCHMARK(BM_ReadBlf)->Unit(benchmark::kMillisecond);

void BM_WriteBlf(benchmark::State& state)
{
    const std::string path = g_path + ".write";
    for (auto _ : state)
        WriteBlf(path);
    std::remove(path.c_str());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
}
BENCHMARK(BM_WriteBlf)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (argc > 1)
        g_path = argv[1];
    WriteBlf(g_path);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
