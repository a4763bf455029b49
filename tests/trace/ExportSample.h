#pragma once
// A trace for the export tests: every kind of frame (standard and extended, data and remote, 0 to 8
// bytes, IN and OUT, stamped, unstamped, negative and large times) among rows that are not frames.

#include "device/LinkState.h"
#include "trace/TraceLog.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// The measurement start the ASC header names: Wed Mar 06 2024, 14:05:09 local time.
inline std::tm SampleStart()
{
    std::tm start{};
    start.tm_year = 124;
    start.tm_mon = 2;
    start.tm_mday = 6;
    start.tm_wday = 3;
    start.tm_hour = 14;
    start.tm_min = 5;
    start.tm_sec = 9;
    return start;
}

// One frame of the sample as every reader must give it back.
struct SampleFrame
{
    uint32_t id;
    bool extended;
    bool remote;
    bool outgoing;
    int dlc;
    const char* data; // upper-case hex of the data bytes; empty for none
    uint32_t timeMs;  // the time the exports carry
};

// A line the tool sends, parsed the way the sender does; ms < 0 leaves the row without a stamp.
inline void SendLine(TraceLog& log, std::wstring line, int64_t ms = -1)
{
    log.ParseIntoTrace(line, TraceDirection::kOutgoing);
    log.m_lastSentRow = static_cast<int>(log.RowCount()) - 1;
    if (ms >= 0)
        log.StampTraceRow(ms, 0);
}

// Received text, its row opened by a time stamp first.
inline void Receive(TraceLog& log, int64_t ms, const std::wstring& text)
{
    log.StampTraceRow(ms, 1);
    log.AppendTraceText(text);
}

// The rows, in order; the comments give the frame each row becomes, or why it is skipped.
inline void BuildSampleTrace(TraceLog& log)
{
    log.AddLinkStateRow(LinkState{true, false, "0102", ""}); // skipped: status row
    SendLine(log, L"t1230");                                 // unstamped first frame: time 0
    SendLine(log, L"t1232AABB", 1234);                       // stamped sent frame
    SendLine(log, L"F", 1235);                               // skipped: no frame
    std::wstring answer = L"F0A\r";
    log.ParseIntoTrace(answer, TraceDirection::kIncoming); // skipped: answer
    Receive(log, 1240, L"R1ABCDEF04\r");                   // extended remote frame, length 4
    Receive(log, -5, L"T0000000181122334455667788\r");     // negative time: counter past 2^31 ms
    SendLine(log, L"r7FF0");                               // no stamp: the previous frame's time
    Receive(log, 2147483647, L"t4560\r");                  // the largest time
    Receive(log, 7, L"t1ab1cd\rt12\r");                    // lower-case cells; then a partial row, skipped
    SendLine(log, L"T1FFFFFFF0", 8);                       // the largest extended identifier
    log.AddLinkStateRow(LinkState{});                      // skipped: status row
}

inline constexpr size_t kSampleSkippedRows = 5;

inline const std::vector<SampleFrame>& SampleFrames()
{
    static const std::vector<SampleFrame> frames{
        {0x123, false, false, true, 0, "", 0},          {0x123, false, false, true, 2, "AABB", 1234},
        {0x1ABCDEF0, true, true, false, 4, "", 1240},   {0x1, true, false, false, 8, "1122334455667788", 4294967291u},
        {0x7FF, false, true, true, 0, "", 4294967291u}, {0x456, false, false, false, 0, "", 2147483647u},
        {0x1AB, false, false, false, 1, "CD", 7},       {0x1FFFFFFF, true, false, true, 0, "", 8},
    };
    return frames;
}

inline std::string ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh directory under the system's temporary one, removed with everything in it.
class ExportScratchDir
{
public:
    ExportScratchDir()
    {
        std::random_device random;
        m_path = std::filesystem::temp_directory_path() /
                 ("kestrel-export-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(m_path);
    }
    ~ExportScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ExportScratchDir(const ExportScratchDir&) = delete;
    ExportScratchDir& operator=(const ExportScratchDir&) = delete;
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};
