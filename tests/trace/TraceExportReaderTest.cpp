// The exports read back by the tools people open them with: python-can's log readers, can-utils'
// log2asc and tshark. scripts/setup installs them from Debian's packages; a missing one fails its test
// and says so.

#include "trace/TraceExport.h"

#include "ExportSample.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// Debian's interpreter, the one python3-can installs into (a python3 earlier on PATH may be another).
constexpr const char* kPython = "/usr/bin/python3";

struct ToolRun
{
    int status = -1;
    std::string out;
    std::string err;
};

std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

ToolRun RunCommand(const std::string& command, const std::string& errPath)
{
    ToolRun run;
    FILE* pipe = popen((command + " 2>" + Quote(errPath)).c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.out.append(buffer, n);
    const int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.err = ReadFileBytes(errPath);
    return run;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Seconds(uint32_t ms, const char* fractionTail)
{
    char text[32];
    std::snprintf(text, sizeof text, "%u.%03u%s", ms / 1000, ms % 1000, fractionTail);
    return text;
}

// Spaced hex bytes, as the ASC lines and tshark's fields show them ("AA BB", or "aabb").
std::string SpacedBytes(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2)
        out += (i ? " " : "") + hex.substr(i, 2);
    return out;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

class ExportReaderTest : public ::testing::Test
{
protected:
    void SetUp() override { BuildSampleTrace(log); }

    std::string Write(CaptureFormat format)
    {
        const std::string path = scratch / ("sample." + std::string(TraceFormatInfo(format).extension));
        TraceExportResult result;
        std::tm start{};
        start.tm_year = 124;
        start.tm_mday = 1;
        EXPECT_TRUE(ExportTrace(log, format, path, start, result)) << result.error;
        return path;
    }

    ToolRun Tool(const std::string& command) { return RunCommand(command, scratch / "stderr.txt"); }

    // Fails the test unless the tool answers; names the package that brings it.
    bool Present(const std::string& probe, const char* package)
    {
        const ToolRun run = Tool(probe + " >/dev/null");
        if (run.status == 0)
            return true;
        ADD_FAILURE() << package << " is missing (`" << probe << "` exited " << run.status << ": " << run.err
                      << "); scripts/setup installs it";
        return false;
    }

    // python-can's reader over the file, one message a line: id, extended, remote, DLC, data, direction,
    // time.
    std::vector<std::string> PythonCan(const char* reader, const std::string& path)
    {
        const std::string script = scratch / "read.py";
        std::ofstream(script, std::ios::binary) << "import sys, can\n"
                                                   "for m in getattr(can, sys.argv[1])(sys.argv[2]):\n"
                                                   "    data = bytes(m.data).hex().upper() if m.data and not "
                                                   "m.is_remote_frame else '-'\n"
                                                   "    print('%X %d %d %d %s %s %.6f' % (m.arbitration_id, "
                                                   "m.is_extended_id, m.is_remote_frame, m.dlc, data,\n"
                                                   "          'Rx' if m.is_rx else 'Tx', m.timestamp))\n";
        const ToolRun run = Tool(std::string(kPython) + " " + Quote(script) + " " + reader + " " + Quote(path));
        EXPECT_EQ(run.status, 0) << run.err;
        return Lines(run.out);
    }

    static std::vector<std::string> ExpectedPythonCan()
    {
        std::vector<std::string> lines;
        for (const SampleFrame& f : SampleFrames()) {
            char text[128];
            std::snprintf(text, sizeof text, "%X %d %d %d %s %s %s", f.id, f.extended, f.remote, f.dlc,
                          *f.data ? f.data : "-", f.outgoing ? "Tx" : "Rx", Seconds(f.timeMs, "000").c_str());
            lines.push_back(text);
        }
        return lines;
    }

    TraceLog log;
    ExportScratchDir scratch;
};

TEST_F(ExportReaderTest, PythonCanReadsTheCandumpLog)
{
    if (!Present(std::string(kPython) + " -c 'import can'", "python3-can"))
        return;
    EXPECT_EQ(PythonCan("CanutilsLogReader", Write(CaptureFormat::kCandumpLog)), ExpectedPythonCan());
}

TEST_F(ExportReaderTest, PythonCanReadsTheVectorAsc)
{
    if (!Present(std::string(kPython) + " -c 'import can'", "python3-can"))
        return;
    EXPECT_EQ(PythonCan("ASCReader", Write(CaptureFormat::kVectorAsc)), ExpectedPythonCan());
}

// log2asc turns the log into its own ASC; its frame lines carry our identifiers, directions and data.
TEST_F(ExportReaderTest, Log2ascConvertsTheCandumpLog)
{
    if (!Present("command -v log2asc", "can-utils"))
        return;
    const std::string out = scratch / "converted.asc";
    const ToolRun run = Tool("log2asc -I " + Quote(Write(CaptureFormat::kCandumpLog)) + " -O " + Quote(out) + " can0");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    std::vector<std::string> frames;
    for (const std::string& line : Lines(ReadFileBytes(out))) {
        std::istringstream fields(line);
        std::string time, channel, rest;
        fields >> time >> channel;
        if (channel != "1")
            continue; // header lines
        std::getline(fields >> std::ws, rest);
        frames.push_back(rest);
    }
    std::vector<std::string> expected;
    for (const SampleFrame& f : SampleFrames()) {
        char id[16];
        std::snprintf(id, sizeof id, f.extended ? "%Xx" : "%X", f.id);
        std::string text = id;
        text.append(16 - text.size(), ' ');
        text += f.outgoing ? "Tx   " : "Rx   ";
        text += (f.remote ? "r " : "d ") + std::to_string(f.dlc);
        if (*f.data)
            text += " " + SpacedBytes(f.data);
        expected.push_back(text);
    }
    EXPECT_EQ(frames, expected);
}

// tshark decodes every packet as SocketCAN: identifier, flags, length, data, direction and time.
TEST_F(ExportReaderTest, TsharkDecodesThePcapng)
{
    if (!Present("tshark --version", "tshark"))
        return;
    const ToolRun run = Tool("tshark -r " + Quote(Write(CaptureFormat::kPcapng)) +
                             " -T fields -E separator=/s -E occurrence=f -e frame.time_epoch -e can.id -e can.flags.xtd"
                             " -e can.flags.rtr -e can.len -e data.data -e frame.packet_flags_direction");
    ASSERT_EQ(run.status, 0) << run.err;

    std::vector<std::string> expected;
    for (const SampleFrame& f : SampleFrames()) {
        // tshark hands a remote frame's length in zero bytes to the data dissector, as it does for
        // remote frames captured from a SocketCAN interface.
        const std::string data = f.remote ? std::string(2 * static_cast<size_t>(f.dlc), '0') : Lower(f.data);
        char text[160];
        // Direction: 1 inbound, 2 outbound (epb_flags).
        std::snprintf(text, sizeof text, "%s %u %d %d %d %s 0x%08x", Seconds(f.timeMs, "000000").c_str(), f.id,
                      f.extended, f.remote, f.dlc, data.c_str(), f.outgoing ? 2 : 1);
        expected.push_back(text);
    }
    EXPECT_EQ(Lines(run.out), expected);
}

} // namespace
