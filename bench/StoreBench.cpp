// A whole day's capture in bounded memory: received frames, each with its time stamp, appended
// through the trace log at full speed (as the receive path adds them), with the default resident
// budget. Reports anonymous resident memory and the append rate every interval, then the time to
// fetch random rows for display, and whether the store file is gone after Clear.
//
//   bench_store [rows] [interval] [fetches]     (defaults: 200000000 10000000 10000)

#include "trace/TraceLog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    return -1;
}

// The store's file has no name once made; an open descriptor to it is what would be left.
int OpenStoreFiles()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.find("trace-store-") != std::string::npos)
            ++count;
    }
    return count;
}

// The bridge's received text: t/T/r/R frames with 0 to 8 bytes, upper-case hex, each ended by CR.
std::vector<std::wstring> MixedFrames(size_t count)
{
    std::mt19937 rng(7);
    static const wchar_t* kHex = L"0123456789ABCDEF";
    std::vector<std::wstring> frames;
    for (size_t i = 0; i < count; ++i) {
        const int kind = static_cast<int>(rng() % 4);
        const int idDigits = (kind & 1) ? 8 : 3;
        const int length = static_cast<int>(rng() % 9);
        std::wstring f(1, L"tTrR"[kind]);
        for (int d = 0; d < idDigits; ++d)
            f += kHex[d == 0 ? rng() % (idDigits == 3 ? 8 : 2) : rng() % 16];
        f += static_cast<wchar_t>(L'0' + length);
        if (!(kind & 2))
            for (int b = 0; b < 2 * length; ++b)
                f += kHex[rng() % 16];
        f += L'\r';
        frames.push_back(std::move(f));
    }
    return frames;
}

// This thread's CPU time: on a machine shared with other work the wall clock also counts the time
// the scheduler gave to others.
double CpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

rusage Usage()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage;
}

double Percentile(std::vector<double> sorted, double fraction)
{
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(fraction * static_cast<double>(sorted.size())))];
}

} // namespace

int main(int argc, char** argv)
{
    const size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200'000'000;
    const size_t interval = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10'000'000;
    const size_t fetches = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 10'000;
    const auto frames = MixedFrames(4096);

    auto log = std::make_unique<TraceLog>();
    std::printf("%zu rows, resident budget %zu MiB; RssAnon at start %ld KiB\n", rows,
                TraceRows::kDefaultResidentBudget >> 20, StatusKiB("RssAnon"));
    double minRate = 1e300;
    double minCpuRate = 1e300;
    long maxAnon = 0;
    const auto start = Clock::now();
    const double cpuStart = CpuSeconds();
    auto intervalStart = start;
    double intervalCpuStart = cpuStart;
    for (size_t i = 0; i < rows; ++i) {
        log->StampTraceRow(static_cast<int32_t>(i), 1);
        log->AppendTraceText(frames[i & 4095]);
        if ((i + 1) % interval == 0 || i + 1 == rows) {
            const auto now = Clock::now();
            const double seconds = std::chrono::duration<double>(now - intervalStart).count();
            const double rate = static_cast<double>((i % interval) + 1) / seconds;
            const double cpuRate = static_cast<double>((i % interval) + 1) / (CpuSeconds() - intervalCpuStart);
            minRate = std::min(minRate, rate);
            minCpuRate = std::min(minCpuRate, cpuRate);
            const long anon = StatusKiB("RssAnon");
            maxAnon = std::max(maxAnon, anon);
            std::printf("%12zu rows  %6.2f M rows/s (%6.2f per CPU second)  RssAnon %7ld KiB  resident rows %4zu MiB\n",
                        i + 1, rate / 1e6, cpuRate / 1e6, anon, log->Rows().ResidentBytes() >> 20);
            std::fflush(stdout);
            intervalStart = Clock::now(); // the report's own time does not count
            intervalCpuStart = CpuSeconds();
        }
    }
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("appended %zu rows in %.1f s: %.2f M rows/s overall, %.2f M rows/s lowest interval\n", log->RowCount(),
                total, static_cast<double>(rows) / total / 1e6, minRate / 1e6);
    std::printf("RssAnon at the end %ld KiB, highest seen %ld KiB; store error: \"%s\"\n", StatusKiB("RssAnon"),
                maxAnon, log->StoreError().c_str());

    // What the list view does for a row it shows: all five cells.
    std::mt19937_64 rng(11);
    std::vector<double> micros;
    std::vector<double> cpuMicros;
    std::string cell;
    size_t bytes = 0;
    size_t slow = 0;
    size_t slowFromDisk = 0;
    size_t slowPreempted = 0;
    for (size_t n = 0; n < fetches; ++n) {
        const size_t row = rng() % log->RowCount();
        const rusage usageBefore = Usage();
        const double cpuBefore = CpuSeconds();
        const auto before = Clock::now();
        for (int column = 0; column < TraceLog::kColumnCount; ++column) {
            log->CellInto(row, column, cell);
            bytes += cell.size();
        }
        const double took = std::chrono::duration<double, std::micro>(Clock::now() - before).count();
        cpuMicros.push_back((CpuSeconds() - cpuBefore) * 1e6);
        const rusage usageAfter = Usage();
        micros.push_back(took);
        if (took > 1000) {
            ++slow;
            slowFromDisk += usageAfter.ru_inblock != usageBefore.ru_inblock;
            slowPreempted += usageAfter.ru_nivcsw != usageBefore.ru_nivcsw;
        }
    }
    std::sort(micros.begin(), micros.end());
    std::sort(cpuMicros.begin(), cpuMicros.end());
    std::printf("%zu random rows fetched (%zu cell bytes): median %.1f us, p99 %.1f us, max %.1f us; CPU time median "
                "%.1f us, p99 %.1f us, max %.1f us\n",
                fetches, bytes, Percentile(micros, 0.5), Percentile(micros, 0.99), micros.back(),
                Percentile(cpuMicros, 0.5), Percentile(cpuMicros, 0.99), cpuMicros.back());
    std::printf("fetches over 1 ms: %zu (%zu read from the disk, %zu preempted)\n", slow, slowFromDisk, slowPreempted);

    std::printf("store files open before Clear: %d\n", OpenStoreFiles());
    log->ClearTrace();
    std::printf("store files open after Clear: %d; RssAnon %ld KiB\n", OpenStoreFiles(), StatusKiB("RssAnon"));
    log.reset();
    std::printf("store files open after the log is gone: %d\n", OpenStoreFiles());
    return 0;
}
