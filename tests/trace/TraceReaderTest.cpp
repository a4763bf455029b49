// The capture readers: the exports read back, captures other tools wrote, the variants of each format,
// malformed files named by file and line, and opening a capture into the trace.

#include "capture/CaptureReaders.h"
#include "trace/CaptureLoad.h"

#include "ExportSample.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kDataDir = KESTREL_TEST_DATA_DIR "/captures/";

// A frame as the tests write it: direction 'I', 'O' or '-' (not given).
struct Expected
{
    uint32_t id;
    bool extended;
    bool remote;
    int dlc;
    std::string data; // upper-case hex
    char direction;
    int64_t timeUs;
    std::string fd = ""; // a CAN FD frame's flags as the trace's Type cell names them: "FD", "FD BRS ESI"
};

std::string DataHex(const CanFrame& frame)
{
    std::string hex;
    for (size_t i = 0; i < frame.size; ++i)
        AppendHex(hex, frame.data[i], 2);
    return hex;
}

char DirectionLetter(TraceRows::Direction direction)
{
    return direction == TraceRows::Direction::kIn ? 'I' : direction == TraceRows::Direction::kOut ? 'O' : '-';
}

std::string Describe(const Expected& f)
{
    std::ostringstream out;
    out << std::hex << f.id << (f.extended ? "x" : "") << (f.remote ? " r" : " d") << std::dec << f.dlc << " " << f.data
        << " " << f.direction << " " << f.timeUs << (f.fd.empty() ? "" : " ") << f.fd;
    return out.str();
}

Expected FromCapture(const CaptureRecord& capture)
{
    const CanFrame& f = capture.frame;
    // Every reader hands out frames whole: length code and data agree.
    if (f.Fd()) {
        EXPECT_TRUE((f.flags & CanFrame::kFd) && !f.Remote() && f.dlc <= kMaxFdDlc && f.size == FdDlcToLength(f.dlc))
            << f.id;
    } else {
        EXPECT_TRUE(f.IsClassic()) << f.id;
    }
    std::string fd;
    if (f.Fd())
        fd = std::string("FD") + (f.BitRateSwitch() ? " BRS" : "") + (f.ErrorState() ? " ESI" : "");
    return {f.id, f.Extended(), f.Remote(), f.dlc, DataHex(f), DirectionLetter(capture.direction), capture.timeUs, fd};
}

struct ReadOutcome
{
    bool ok = false;
    CaptureReadResult result;
    std::vector<std::string> frames; // Describe() of each
};

ReadOutcome ReadFile(CaptureFormat format, const std::string& path)
{
    ReadOutcome outcome;
    outcome.ok = ReadCaptureFile(
        format, path,
        [&](const CaptureRecord& capture) {
            outcome.frames.push_back(Describe(FromCapture(capture)));
            return true;
        },
        outcome.result);
    return outcome;
}

ReadOutcome ReadText(CaptureFormat format, const std::string& text, const std::string& name = "capture")
{
    ReadOutcome outcome;
    std::istringstream in(text);
    outcome.ok = ReadCaptureStream(
        format, in, name,
        [&](const CaptureRecord& capture) {
            outcome.frames.push_back(Describe(FromCapture(capture)));
            return true;
        },
        outcome.result);
    return outcome;
}

std::vector<std::string> Described(const std::vector<Expected>& frames)
{
    std::vector<std::string> out;
    for (const Expected& f : frames)
        out.push_back(Describe(f));
    return out;
}

std::tm FixedStart()
{
    std::tm start{};
    start.tm_year = 124;
    start.tm_mday = 1;
    return start;
}

// ---- round trips: the sample trace exported in each format and read back --------------------------------

struct RoundTripCase
{
    CaptureFormat format;
    bool keepsDirection;
    bool keepsTime;
    bool keepsEmptyRemote; // a remote frame of length 0 (the trace file shows it as a data frame)
};

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase>
{
protected:
    ExportScratchDir scratch;
};

TEST_P(RoundTripTest, GivesBackTheExportedFrames)
{
    const RoundTripCase& c = GetParam();
    TraceLog log;
    BuildSampleTrace(log);
    const std::string path = scratch / (std::string("sample.") + TraceFormatInfo(c.format).extension);
    TraceExportResult written;
    ASSERT_TRUE(ExportTrace(log, c.format, path, FixedStart(), written)) << written.error;

    std::vector<Expected> expected;
    for (const SampleFrame& s : SampleFrames()) {
        Expected e{s.id,
                   s.extended,
                   s.remote,
                   s.dlc,
                   s.data,
                   c.keepsDirection ? (s.outgoing ? 'O' : 'I') : 'O',
                   c.keepsTime ? int64_t{s.timeMs} * 1000 : 0};
        if (!c.keepsEmptyRemote && s.remote && s.dlc == 0)
            e.remote = false;
        expected.push_back(e);
    }
    const ReadOutcome read = ReadFile(c.format, path);
    ASSERT_TRUE(read.ok) << read.result.error;
    EXPECT_EQ(read.frames, Described(expected));
    EXPECT_EQ(read.result.frames, expected.size());
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTripTest,
                         ::testing::Values(RoundTripCase{CaptureFormat::kCandumpLog, true, true, true},
                                           RoundTripCase{CaptureFormat::kVectorAsc, true, true, true},
                                           RoundTripCase{CaptureFormat::kPcapng, true, true, true},
                                           RoundTripCase{CaptureFormat::kBlf, true, true, true},
                                           RoundTripCase{CaptureFormat::kTraceFile, true, true, false},
                                           RoundTripCase{CaptureFormat::kBatchFile, false, false, true}),
                         [](const auto& info) {
                             return std::string(TraceFormatInfo(info.param.format).extension) +
                                    std::to_string(info.index);
                         });

// Opening an export into a fresh trace gives rows that export to the same file again.
class ReopenTest : public ::testing::TestWithParam<CaptureFormat>
{
protected:
    ExportScratchDir scratch;
};

TEST_P(ReopenTest, OpenedRowsExportTheSameFile)
{
    const CaptureFormat format = GetParam();
    TraceLog log;
    BuildSampleTrace(log);
    const std::string extension = TraceFormatInfo(format).extension;
    const std::string first = scratch / ("first." + extension);
    const std::string second = scratch / ("second." + extension);
    TraceExportResult written;
    ASSERT_TRUE(ExportTrace(log, format, first, FixedStart(), written));

    TraceLog opened;
    CaptureReadResult loaded;
    ASSERT_TRUE(LoadCapture(first, format, opened, loaded)) << loaded.error;
    EXPECT_EQ(loaded.frames, SampleFrames().size());
    EXPECT_EQ(opened.RowCount(), SampleFrames().size()); // one row a frame, nothing else
    ASSERT_TRUE(ExportTrace(opened, format, second, FixedStart(), written));
    EXPECT_EQ(written.skipped, 0u);
    EXPECT_EQ(ReadFileBytes(second), ReadFileBytes(first));
}

INSTANTIATE_TEST_SUITE_P(Formats, ReopenTest,
                         ::testing::Values(CaptureFormat::kCandumpLog, CaptureFormat::kVectorAsc,
                                           CaptureFormat::kPcapng, CaptureFormat::kBlf),
                         [](const auto& info) { return std::string(TraceFormatInfo(info.param).extension); });

TEST(CaptureLoad, RowsKeepTimeAndDirectionAndFollowTheTrace)
{
    ExportScratchDir scratch;
    const std::string path = scratch / "two.log";
    {
        std::ofstream out(path);
        out << "(0000000001.234000) can0 123#AABB T\n(0000000001.240000) can0 1ABCDEF0#R4 R\n";
    }
    TraceLog log;
    log.AddStatusRow("kept");
    CaptureReadResult result;
    ASSERT_TRUE(LoadCapture(path, CaptureFormat::kCandumpLog, log, result));
    ASSERT_EQ(log.RowCount(), 3u);
    EXPECT_EQ(log.Cell(0, TraceLog::kColData), "kept");
    const std::vector<std::string> sent{"1234", "OUT", "123", "2", "AABB"};
    const std::vector<std::string> received{"1240", "IN", "1ABCDEF0", "4", ""};
    for (int c = 0; c < TraceLog::kColumnCount; ++c) {
        EXPECT_EQ(log.Cell(1, c), sent[static_cast<size_t>(c)]);
        EXPECT_EQ(log.Cell(2, c), received[static_cast<size_t>(c)]);
    }
}

TEST(CaptureLoad, ABadLineKeepsTheFramesBeforeItAndSaysSo)
{
    ExportScratchDir scratch;
    const std::string path = scratch / "bad.log";
    {
        std::ofstream out(path);
        out << "(1.000000) can0 123#11\n(1.001000) can0 124#22\n(1.002000) can0 12#33\n(1.003000) can0 125#44\n";
    }
    TraceLog log;
    CaptureReadResult result;
    EXPECT_FALSE(LoadCapture(path, CaptureFormat::kCandumpLog, log, result));
    EXPECT_EQ(log.RowCount(), 2u);
    EXPECT_EQ(CaptureLoadFailureText(result),
              path + ":3: bad identifier '12' (3 or 8 hex digits)\n2 frames before it were loaded into the trace.");
}

// ---- captures written by other tools -------------------------------------------------------------------

struct FixtureCase
{
    const char* file;
    CaptureFormat format;
    std::vector<Expected> frames;
    size_t skipped;
    std::string firstSkip; // after the file's path: ":9: error frame"
};

class FixtureTest : public ::testing::TestWithParam<FixtureCase>
{
};

TEST_P(FixtureTest, ReadsEveryFrame)
{
    const FixtureCase& c = GetParam();
    const ReadOutcome read = ReadFile(c.format, kDataDir + c.file);
    ASSERT_TRUE(read.ok) << read.result.error;
    EXPECT_EQ(read.frames, Described(c.frames));
    EXPECT_EQ(read.result.skipped, c.skipped);
    EXPECT_EQ(read.result.firstSkip, c.skipped ? kDataDir + c.file + c.firstSkip : "");
}

constexpr int64_t kEpoch = 1700000000LL * 1000000;

const std::vector<Expected> kPythonCanLog{
    {0x123, false, false, 2, "AABB", 'I', kEpoch + 100},
    {0x1ABCDEF0, true, true, 0, "", 'O', kEpoch + 1250},
    {0x7FF, false, false, 8, "0102030405060708", 'O', kEpoch + 2000},
    {0x000, false, false, 0, "", 'I', kEpoch + 10500},
    {0x1FFFFFFF, true, false, 3, "010203", 'I', kEpoch + 1500000},
};

const std::vector<Expected> kPythonCanAsc{
    {0x123, false, false, 2, "AABB", 'I', 0},
    {0x1ABCDEF0, true, true, 4, "", 'O', 1150},
    {0x7FF, false, false, 8, "0102030405060708", 'O', 1900},
    {0x000, false, false, 0, "", 'I', 10400},
    {0x1FFFFFFF, true, false, 3, "010203", 'I', 1499900},
};

const std::vector<Expected> kLog2Asc{
    {0x123, false, false, 2, "AABB", 'I', 0},
    {0x1ABCDEF0, true, true, 4, "", 'I', 1150},
    {0x7FF, false, false, 8, "0102030405060708", 'I', 1900},
    {0x000, false, false, 0, "", 'I', 10400},
    {0x1FFFFFFF, true, false, 3, "010203", 'I', 1499900},
};

// -4 keeps four decimals; -r leaves the remote frame's length out.
const std::vector<Expected> kLog2AscShort{
    {0x123, false, false, 2, "AABB", 'I', 0},
    {0x1ABCDEF0, true, true, 0, "", 'I', 1100},
    {0x7FF, false, false, 8, "0102030405060708", 'I', 1900},
    {0x000, false, false, 0, "", 'I', 10400},
    {0x1FFFFFFF, true, false, 3, "010203", 'I', 1499900},
};

// A classic frame, a CAN FD frame, an error frame and a classic frame; all but the error frame are read.
std::vector<Expected> BesideAnErrorFrame(int64_t firstUs, int64_t fdUs, int64_t lastUs)
{
    return {{0x123, false, false, 2, "AABB", 'I', firstUs},
            {0x1ABCDEF0, true, false, 9, "000102030405060708090A0B", 'O', fdUs, "FD BRS"},
            {0x7FF, false, false, 3, "010203", 'I', lastUs}};
}

// A LoopBack run of four frames: each sent frame, then its echo; pcap keeps no direction.
std::vector<Expected> EditcapFrames()
{
    const std::vector<Expected> sent{
        {0x123, false, false, 2, "AABB", '-', 0},
        {0x1ABCDEF0, true, true, 4, "", '-', 0},
        {0x7FF, false, false, 8, "0102030405060708", '-', 1000},
        {0x1FFFFFFF, true, false, 3, "010203", '-', 1000},
    };
    std::vector<Expected> frames;
    for (const Expected& f : sent) {
        frames.push_back(f);
        frames.push_back(f);
    }
    return frames;
}

INSTANTIATE_TEST_SUITE_P(
    OtherTools, FixtureTest,
    ::testing::Values(FixtureCase{"python-can.log", CaptureFormat::kCandumpLog, kPythonCanLog, 0, ""},
                      // "Start of measurement" is an event, not a frame: nothing skipped.
                      FixtureCase{"python-can.asc", CaptureFormat::kVectorAsc, kPythonCanAsc, 0, ""},
                      // Skipped: the error frame.
                      FixtureCase{"log2asc.asc", CaptureFormat::kVectorAsc, kLog2Asc, 1, ":9: error frame"},
                      FixtureCase{"log2asc-crlf.asc", CaptureFormat::kVectorAsc, kLog2AscShort, 1, ":9: error frame"},
                      // Skipped: the error frame.
                      FixtureCase{"log2asc-input.log", CaptureFormat::kCandumpLog,
                                  [] {
                                      std::vector<Expected> frames = kPythonCanLog;
                                      for (Expected& f : frames)
                                          f.direction = '-';
                                      frames[1].dlc = 4;
                                      return frames;
                                  }(),
                                  1, ":6: error frame"},
                      FixtureCase{"python-can-fd.log", CaptureFormat::kCandumpLog,
                                  BesideAnErrorFrame(kEpoch + 100, kEpoch + 1000, kEpoch + 3000), 1, ":3: error frame"},
                      FixtureCase{"python-can-fd.asc", CaptureFormat::kVectorAsc, BesideAnErrorFrame(0, 900, 2900), 1,
                                  ":8: error frame"},
                      FixtureCase{"log2asc-fd.asc", CaptureFormat::kVectorAsc, BesideAnErrorFrame(0, 900, 2900), 1,
                                  ":6: error frame"},
                      FixtureCase{"editcap-usec.pcap", CaptureFormat::kPcapng, EditcapFrames(), 0, ""},
                      FixtureCase{"editcap-nsec.pcap", CaptureFormat::kPcapng, EditcapFrames(), 0, ""}),
    [](const auto& info) {
        std::string name = info.param.file;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// ---- variants of the formats ---------------------------------------------------------------------------

struct VariantCase
{
    const char* name;
    CaptureFormat format;
    std::string text;
    std::vector<Expected> frames;
    std::string skips; // CaptureSkipSummary, the file being called "capture"
};

class VariantTest : public ::testing::TestWithParam<VariantCase>
{
};

TEST_P(VariantTest, ReadsTheFrames)
{
    const VariantCase& c = GetParam();
    const ReadOutcome read = ReadText(c.format, c.text);
    ASSERT_TRUE(read.ok) << read.result.error;
    EXPECT_EQ(read.frames, Described(c.frames));
    EXPECT_EQ(CaptureSkipSummary(read.result), c.skips);
}

// pcap bytes: a file header and one record per (seconds, fraction, packet) in the byte order asked.
std::string Pcap(bool bigEndian, bool nano, const std::vector<std::tuple<uint32_t, uint32_t, std::string>>& records,
                 uint32_t linkType = 227)
{
    std::string out;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>(v >> (bigEndian ? 24 - 8 * i : 8 * i));
    };
    auto put16 = [&](uint16_t v) {
        out += static_cast<char>(bigEndian ? v >> 8 : v & 0xFF);
        out += static_cast<char>(bigEndian ? v & 0xFF : v >> 8);
    };
    put32(nano ? 0xA1B23C4D : 0xA1B2C3D4);
    put16(2);
    put16(4);
    put32(0);
    put32(0);
    put32(65535);
    put32(linkType);
    for (const auto& [seconds, fraction, packet] : records) {
        put32(seconds);
        put32(fraction);
        put32(static_cast<uint32_t>(packet.size()));
        put32(static_cast<uint32_t>(packet.size()));
        out += packet;
    }
    return out;
}

// A SocketCAN frame: id with flags big-endian, length, three bytes, eight data bytes.
std::string SocketCan(uint32_t canId, uint8_t length, const std::string& data)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(canId >> shift);
    out += static_cast<char>(length);
    out.append(3, '\0');
    out += data;
    out.resize(16, '\0');
    return out;
}

const std::string kTwoPackets[] = {SocketCan(0x123, 2, "\xAA\xBB"), SocketCan(0xC0000123, 3, "")};
const std::vector<Expected> kTwoFrames{{0x123, false, false, 2, "AABB", '-', 5000007},
                                       {0x123, true, true, 3, "", '-', 6000000}};

INSTANTIATE_TEST_SUITE_P(
    Formats, VariantTest,
    ::testing::Values(
        VariantCase{"AscDecimalRelative",
                    CaptureFormat::kVectorAsc,
                    "date Wed Mar 06 02:05:09.000 pm 2024\n"
                    "base dec  timestamps relative\n"
                    "Begin Triggerblock Wed Mar 06 02:05:09.000 pm 2024\n"
                    "   0.000000 Start of measurement\n"
                    "   1.000000 1  291             Rx   d 2 170 187\n"
                    "   0.500000 1  448585456x      Tx   r 4\n"
                    "   0.250000 1  Statistic: D 0 R 0 XD 0 XR 0 E 0 O 0 B 0.00%\n"
                    "   0.250000 CANFD   1 Rx 123 0 0 8 8 11 22 33 44 55 66 77 88 0 0 0 0 0\n"
                    "   0.000001 1  ErrorFrame\n"
                    "   0.000001 2  2047            Rx   d 1 255  Length = 0 BitCount = 0 ID = 2047\n"
                    "   0.000001 CANFD   2 Tx   291x  Name 1 1 9 12 0 1 2 3 4 5 6 7 8 9 10 255 0 0 7000 0\n"
                    "End TriggerBlock\n",
                    {{0x123, false, false, 2, "AABB", 'I', 1000000},
                     {0x1ABCDEF0, true, true, 4, "", 'O', 1500000},
                     // Its flags (0) say no EDL: a classic frame on a CAN FD channel.
                     {0x7B, false, false, 8, "0B16212C37424D58", 'I', 2000000},
                     {0x7FF, false, false, 1, "FF", 'I', 2000002},
                     {0x123, true, false, 9, "000102030405060708090AFF", 'O', 2000003, "FD BRS ESI"}},
                    // Start of measurement and the statistics are events, not frames.
                    "1 line skipped (first: capture:9: error frame)"},
        VariantCase{"AscHexLowerCase",
                    CaptureFormat::kVectorAsc,
                    "base hex  timestamps absolute\n   2.5 1  1abx Rx d 1 0f\n   3 1  7ff Tx R\n",
                    {{0x1AB, true, false, 1, "0F", 'I', 2500000}, {0x7FF, false, true, 0, "", 'O', 3000000}},
                    ""},
        VariantCase{"CandumpPlainAndDotted",
                    CaptureFormat::kCandumpLog,
                    "(1.5) vcan0 123#11.22.33\r\n\r\n(2.000001) can1 00000123#\r\n"
                    "(2.1) can0 123##1112233\n(2.2) can0 20000004#0000000000000000\n"
                    "(2.3) can0 1ABCDEF0##3" +
                        std::string(128, 'E') +
                        " T\n(2.4) can0 7FF##0 R\n"
                        "(2.5) can0 7FF##611.22.33.44.55.66.77.88.99.AA.BB.CC\n",
                    {{0x123, false, false, 3, "112233", '-', 1500000},
                     {0x123, true, false, 0, "", '-', 2000001},
                     {0x123, false, false, 3, "112233", '-', 2100000, "FD BRS"},
                     {0x1ABCDEF0, true, false, 15, std::string(128, 'E'), 'O', 2300000, "FD BRS ESI"},
                     {0x7FF, false, false, 0, "", 'I', 2400000, "FD"},
                     // FDF (4) beside ESI, as newer can-utils write it; dots between the bytes.
                     {0x7FF, false, false, 9, "112233445566778899AABBCC", '-', 2500000, "FD ESI"}},
                    "1 line skipped (first: capture:5: error frame)"},
        VariantCase{"TraceFileRows",
                    CaptureFormat::kTraceFile,
                    "    \t\t  \t\tConnected to KestrelBus,FW0102\r"
                    "5   \tOUT\t123\t2\tAABB\r"
                    "    \tOUT\t   \t\t\r"
                    "12  \tIN\t\t\t0A\r\r"
                    "    \tIN\t1ABCDEF0\t4\t\r"
                    "-5  \tIN\t7ff\t1\tcd\r"
                    "7   \tIN FD BRS ESI\t1ABCDEF0\tf\t" +
                        std::string(128, 'a') +
                        "\r"
                        "8   \tOUT FD\t001\t0\t\r"
                        "9   \tOUT FD BRS\t7FF\t9\t00112233445566778899AABB\r"
                        "10  \tIN FD ESI\t000\t1\t5A\r",
                    {{0x123, false, false, 2, "AABB", 'O', 5000},
                     {0x1ABCDEF0, true, true, 4, "", 'I', 5000}, // no stamp: the previous frame's time
                     {0x7FF, false, false, 1, "CD", 'I', 4294967291000},
                     {0x1ABCDEF0, true, false, 15, std::string(128, 'A'), 'I', 7000, "FD BRS ESI"},
                     {0x001, false, false, 0, "", 'O', 8000, "FD"},
                     {0x7FF, false, false, 9, "00112233445566778899AABB", 'O', 9000, "FD BRS"},
                     {0x000, false, false, 1, "5A", 'I', 10000, "FD ESI"}},
                    // A status row, a command and an answer: rows the trace holds besides frames.
                    ""},
        VariantCase{"TraceFileBridgeTextOverLines",
                    CaptureFormat::kTraceFile,
                    "5   \tIN\t\t\t0A\rt4560\r\r" // the status answer took the rest: "0A<CR>t4560<CR>"
                    "6   \tIN\t12\r\t\tt12\r\r"   // "t12<CR>": the identifier cell holds the CR
                    "7   \tOUT\t7FF\t\t\r"        // a filter command
                    "8   \tOUT\t1C\t\t\r"         // a register read
                    "9   \tOUT\t12\t1\t34\r"      // a register write
                    "10  \tIN\t124\t1\tAB\r",
                    {{0x124, false, false, 1, "AB", 'I', 10000}},
                    ""},
        VariantCase{"BatchLines",
                    CaptureFormat::kBatchFile,
                    "t1232AABB\r\nm000007FF\n\nR1ABCDEF04\nb1239AABB\nD1FFFFFFF0\n",
                    {{0x123, false, false, 2, "AABB", 'O', 0},
                     {0x1ABCDEF0, true, true, 4, "", 'O', 0},
                     // Fewer bytes than the length code gives: the rest are zeros, as the frame is sent.
                     {0x123, false, false, 9, "AABB00000000000000000000", 'O', 0, "FD BRS"},
                     {0x1FFFFFFF, true, false, 0, "", 'O', 0, "FD"}},
                    ""},
        VariantCase{"PcapLittleMicro", CaptureFormat::kPcapng,
                    Pcap(false, false, {{5, 7, kTwoPackets[0]}, {6, 0, kTwoPackets[1]}}), kTwoFrames, ""},
        VariantCase{"PcapBigMicro", CaptureFormat::kPcapng,
                    Pcap(true, false, {{5, 7, kTwoPackets[0]}, {6, 0, kTwoPackets[1]}}), kTwoFrames, ""},
        VariantCase{"PcapBigNano", CaptureFormat::kPcapng,
                    Pcap(true, true, {{5, 7999, kTwoPackets[0]}, {6, 999, kTwoPackets[1]}}), kTwoFrames, ""},
        VariantCase{"PcapReadsFdSkipsErrorFrames",
                    CaptureFormat::kPcapng,
                    Pcap(false, false,
                         {{5, 7, kTwoPackets[0]},
                          {5, 8, std::string(72, '\0')},
                          {5, 9, SocketCan(0x20000004, 8, "")},
                          {6, 0, kTwoPackets[1]}}),
                    {kTwoFrames[0], {0, false, false, 0, "", '-', 5000008, "FD"}, kTwoFrames[1]},
                    "1 record skipped (first: capture: record 3: error frame)"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- malformed files -----------------------------------------------------------------------------------

struct MalformedCase
{
    const char* name;
    CaptureFormat format;
    std::string text;
    std::string error; // the whole message, the file being called "capture"
    size_t framesBefore;
};

class MalformedTest : public ::testing::TestWithParam<MalformedCase>
{
};

TEST_P(MalformedTest, NamesTheFileAndTheLine)
{
    const MalformedCase& c = GetParam();
    const ReadOutcome read = ReadText(c.format, c.text);
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.result.error, c.error);
    EXPECT_EQ(read.frames.size(), c.framesBefore);
}

std::string PcapngHead()
{
    // Section header (little-endian, no options) and an interface of link type 227.
    return std::string("\x0A\x0D\x0D\x0A\x1C\0\0\0\x4D\x3C\x2B\x1A\x01\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x1C\0\0\0",
                       28) +
           std::string("\x01\0\0\0\x14\0\0\0\xE3\0\0\0\x10\0\0\0\x14\0\0\0", 20);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, MalformedTest,
    ::testing::Values(
        MalformedCase{"CandumpNoTime", CaptureFormat::kCandumpLog, "(1.0) can0 123#\ncan0 123#11\n",
                      "capture:2: expected (seconds.fraction) at the start, found 'can0'", 1},
        MalformedCase{"CandumpBadTime", CaptureFormat::kCandumpLog, "(1.x) can0 123#11\n",
                      "capture:1: bad time '(1.x)'", 0},
        MalformedCase{"CandumpNoHash", CaptureFormat::kCandumpLog, "(1.0) can0 12311\n",
                      "capture:1: expected id#data, found '12311'", 0},
        MalformedCase{"CandumpOddData", CaptureFormat::kCandumpLog, "\n\n(1.0) can0 123#112\n",
                      "capture:3: bad data '112' (up to 8 bytes, two hex digits each)", 0},
        MalformedCase{"CandumpNineBytes", CaptureFormat::kCandumpLog, "(1.0) can0 123#112233445566778899\n",
                      "capture:1: bad data '112233445566778899' (up to 8 bytes, two hex digits each)", 0},
        MalformedCase{"CandumpStdIdRange", CaptureFormat::kCandumpLog, "(1.0) can0 800#\n",
                      "capture:1: standard identifier out of range", 0},
        MalformedCase{"CandumpDirection", CaptureFormat::kCandumpLog, "(1.0) can0 123# X\n",
                      "capture:1: unknown direction 'X' (R or T)", 0},
        MalformedCase{"CandumpRemoteLength", CaptureFormat::kCandumpLog, "(1.0) can0 123#R9\n",
                      "capture:1: bad remote frame length '9' (0 to 8)", 0},
        MalformedCase{"AscBadId", CaptureFormat::kVectorAsc, "base hex  timestamps absolute\n 1.0 1 12G Rx d 0\n",
                      "capture:2: bad identifier '12G'", 0},
        MalformedCase{"AscDecIdInHex", CaptureFormat::kVectorAsc, "base dec  timestamps absolute\n 1.0 1 7FF Rx d 0\n",
                      "capture:2: bad identifier '7FF'", 0},
        MalformedCase{"AscLength", CaptureFormat::kVectorAsc, " 1.0 1 123 Rx d 9 1 2 3 4 5 6 7 8 9\n",
                      "capture:1: bad length '9' (0 to 8)", 0},
        MalformedCase{"AscTooFewBytes", CaptureFormat::kVectorAsc, " 1.0 1 123 Rx d 1 11\n 1.1 1 123 Rx d 3 11 22\n",
                      "capture:2: fewer data bytes than the length 3", 1},
        MalformedCase{"AscBadByte", CaptureFormat::kVectorAsc, " 1.0 1 123 Tx d 2 11 2Z\n",
                      "capture:1: bad data byte '2Z'", 0},
        MalformedCase{"AscExtIdRange", CaptureFormat::kVectorAsc, " 1.0 1 20000000x Tx d 0\n",
                      "capture:1: extended identifier out of range", 0},
        MalformedCase{"TraceFileTime", CaptureFormat::kTraceFile, "5\tOUT\t123\t0\t\r5ms\tIN\t123\t0\t\r",
                      "capture:2: bad time '5ms' (milliseconds)", 1},
        MalformedCase{"TraceFileLongLine", CaptureFormat::kTraceFile, std::string(1024 * 1024 + 10, 'x'),
                      "capture:1: line longer than 1 MiB", 0},
        MalformedCase{"BatchBadFrame", CaptureFormat::kBatchFile, "t1230\nt12\n", "capture:2: bad frame line 't12'", 1},
        MalformedCase{"NotAPcap", CaptureFormat::kPcapng, "(1.0) can0 123#\n",
                      "capture: record 0: not a pcapng or pcap file", 0},
        MalformedCase{"PcapWrongLinkType", CaptureFormat::kPcapng, Pcap(false, false, {}, 1),
                      "capture: record 0: link type 1 is not SocketCAN (227)", 0},
        MalformedCase{"PcapCutRecord", CaptureFormat::kPcapng,
                      Pcap(false, false, {{1, 0, kTwoPackets[0]}}) +
                          std::string("\1\0\0\0\0\0\0\0\x10\0\0\0\x10\0\0\0ab", 18),
                      "capture: record 2: record cut short", 1},
        MalformedCase{"PcapShortFrame", CaptureFormat::kPcapng,
                      Pcap(false, false, {{1, 0, std::string("\0\0\1\x23", 4)}}),
                      "capture: record 1: SocketCAN frame of 4 bytes (at least 8)", 0},
        MalformedCase{"PcapngBadMagic", CaptureFormat::kPcapng,
                      std::string("\x0A\x0D\x0D\x0A\x1C\0\0\0\x11\x22\x33\x44", 12) + std::string(16, '\0'),
                      "capture: record 1: bad byte-order magic", 0},
        MalformedCase{"PcapngBadBlockLength", CaptureFormat::kPcapng,
                      PcapngHead() + std::string("\x06\0\0\0\x0D\0\0\0", 8), "capture: record 3: bad block length 13",
                      0},
        MalformedCase{"PcapngTrailerDiffers", CaptureFormat::kPcapng,
                      PcapngHead() + std::string("\x05\0\0\0\x10\0\0\0abcd\x14\0\0\0", 16),
                      "capture: record 3: block's trailing length differs from its leading one", 0},
        MalformedCase{"PcapngUndescribedInterface", CaptureFormat::kPcapng,
                      PcapngHead() + std::string("\x06\0\0\0\x20\0\0\0\x01\0\0\0", 12) + std::string(16, '\0') +
                          std::string("\x20\0\0\0", 4),
                      "capture: record 3: packet on interface 1, which is not described", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureFormatForPath, ChoosesByTheExtensionAndATxtFilesFirstLine)
{
    ExportScratchDir scratch;
    const std::string trace = scratch / "trace.TXT";
    const std::string batch = scratch / "batch.txt";
    std::ofstream(trace) << "5\tOUT\t123\t0\t\r";
    std::ofstream(batch) << "t1230\n";
    EXPECT_EQ(CaptureFormatForPath(trace), CaptureFormat::kTraceFile);
    EXPECT_EQ(CaptureFormatForPath(batch), CaptureFormat::kBatchFile);
    EXPECT_EQ(CaptureFormatForPath("a.LOG"), CaptureFormat::kCandumpLog);
    EXPECT_EQ(CaptureFormatForPath("a.asc"), CaptureFormat::kVectorAsc);
    EXPECT_EQ(CaptureFormatForPath("a.pcapng"), CaptureFormat::kPcapng);
    EXPECT_EQ(CaptureFormatForPath("a.pcap"), CaptureFormat::kPcapng);
    EXPECT_EQ(CaptureFormatForPath("a.BLF"), CaptureFormat::kBlf);
    EXPECT_EQ(CaptureFormatForPath("a.mf4"), std::nullopt);
    EXPECT_EQ(CaptureFormatForPath("pcap"), std::nullopt);
}

TEST(CaptureReader, StopsWhenTheVisitorSaysSo)
{
    std::istringstream in("(1.0) can0 123#\n(1.1) can0 124#\n(1.2) can0 125#\n");
    CaptureReadResult result;
    size_t seen = 0;
    EXPECT_TRUE(ReadCaptureStream(
        CaptureFormat::kCandumpLog, in, "capture", [&](const CaptureRecord&) { return ++seen < 2; }, result));
    EXPECT_EQ(seen, 2u);
    EXPECT_TRUE(result.stopped);
}

TEST(CaptureReader, MissingFileNamesThePath)
{
    CaptureReadResult result;
    EXPECT_FALSE(ReadCaptureFile(
        CaptureFormat::kVectorAsc, "/nonexistent/x.asc", [](const CaptureRecord&) { return true; }, result));
    EXPECT_EQ(result.error, "/nonexistent/x.asc: No such file or directory");
}

} // namespace
