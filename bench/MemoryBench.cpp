// Resident memory per trace row: 1,000,000 received 8-byte frames, each with its own time stamp.

#include "trace/TraceLog.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

} // namespace

int main()
{
    constexpr size_t kRows = 1'000'000;
    TraceLog log;
    // Warm up the allocator and the parser so their fixed costs do not count per row.
    log.AppendTraceText(L"t1238AABBCCDDEEFF0011\r");
    log.ClearTrace();
    const long before = ResidentKiB();
    std::wstring frame = L"t1238AABBCCDDEEFF0011\r";
    static const wchar_t* kHex = L"0123456789ABCDEF";
    for (size_t i = 0; i < kRows; ++i) {
        frame[1] = kHex[(i >> 8) & 7];
        frame[2] = kHex[(i >> 4) & 15];
        frame[3] = kHex[i & 15];
        frame[5] = kHex[(i >> 12) & 15];
        log.StampTraceRow(static_cast<int32_t>(i), 1);
        log.AppendTraceText(frame);
    }
    const long after = ResidentKiB();
    const double perRow = static_cast<double>(after - before) * 1024.0 / static_cast<double>(log.RowCount());
    std::printf("memory: %zu rows, %.1f bytes per row (RSS %ld KiB -> %ld KiB)\n", log.RowCount(), perRow, before,
                after);
    return 0;
}
