// The export writers: exact bytes of each format, which rows are skipped, the pcapng block layout,
// and failed writes.

#include "trace/TraceExport.h"
#include "trace/TraceRecorder.h"

#include "ExportSample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Bytes from hex text; spaces are ignored, so blocks can be written field by field.
std::string Bytes(const std::string& hex)
{
    std::string out;
    int high = -1;
    for (const char c : hex) {
        if (c == ' ')
            continue;
        const int nibble = c <= '9' ? c - '0' : c - 'A' + 10;
        if (high < 0) {
            high = nibble;
        } else {
            out += static_cast<char>(high << 4 | nibble);
            high = -1;
        }
    }
    return out;
}

class TraceExportTest : public ::testing::Test
{
protected:
    // The file an export of the log writes, with its counts checked against the sample's.
    std::string Export(CaptureFormat format, size_t exported, size_t skipped)
    {
        const std::string path = scratch / ("export." + std::string(TraceFormatInfo(format).extension));
        TraceExportResult result;
        EXPECT_TRUE(ExportTrace(log, format, path, SampleStart(), result)) << result.error;
        EXPECT_EQ(result.exported, exported);
        EXPECT_EQ(result.skipped, skipped);
        EXPECT_EQ(result.error, "");
        return ReadFileBytes(path);
    }

    TraceLog log;
    ExportScratchDir scratch;
};

// ---- Exact bytes of the sample trace ------------------------------------------------------------

struct FormatCase
{
    const char* name;
    CaptureFormat format;
    std::string bytes;
};

void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExportFormatTest : public TraceExportTest, public ::testing::WithParamInterface<FormatCase>
{
};

TEST_P(ExportFormatTest, WritesTheSampleExactly)
{
    BuildSampleTrace(log);
    EXPECT_EQ(Export(GetParam().format, SampleFrames().size(), kSampleSkippedRows), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ExportFormatTest,
    ::testing::Values(
        // candump -L lines with the direction after them; remote frames give their length unless it is 0.
        FormatCase{"CandumpLog", CaptureFormat::kCandumpLog,
                   "(0000000000.000000) can0 123# T\n"
                   "(0000000001.234000) can0 123#AABB T\n"
                   "(0000000001.240000) can0 1ABCDEF0#R4 R\n"
                   "(0004294967.291000) can0 00000001#1122334455667788 R\n"
                   "(0004294967.291000) can0 7FF#R T\n"
                   "(0002147483.647000) can0 456# R\n"
                   "(0000000000.007000) can0 1AB#CD R\n"
                   "(0000000000.008000) can0 1FFFFFFF# T\n"},
        FormatCase{"VectorAsc", CaptureFormat::kVectorAsc,
                   "date Wed Mar 06 02:05:09.000 pm 2024\n"
                   "base hex  timestamps absolute\n"
                   "no internal events logged\n"
                   "Begin Triggerblock Wed Mar 06 02:05:09.000 pm 2024\n"
                   "   0.000000 1  123             Tx   d 0\n"
                   "   1.234000 1  123             Tx   d 2 AA BB\n"
                   "   1.240000 1  1ABCDEF0x       Rx   r 4\n"
                   "4294967.291000 1  1x              Rx   d 8 11 22 33 44 55 66 77 88\n"
                   "4294967.291000 1  7FF             Tx   r 0\n"
                   "2147483.647000 1  456             Rx   d 0\n"
                   "   0.007000 1  1AB             Rx   d 1 CD\n"
                   "   0.008000 1  1FFFFFFFx       Tx   d 0\n"
                   "End TriggerBlock\n"},
        // The cells as they stand (lower case stays), so the parser splits each line as it split the row.
        FormatCase{"BatchFile", CaptureFormat::kBatchFile,
                   "t1230\n"
                   "t1232AABB\n"
                   "R1ABCDEF04\n"
                   "T0000000181122334455667788\n"
                   "r7FF0\n"
                   "t4560\n"
                   "t1ab1cd\n"
                   "T1FFFFFFF0\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TraceExportTest, PcapngBytesOfTwoFrames)
{
    Receive(log, 1234, L"T1ABCDEF02AABB\r");
    SendLine(log, L"r1233");
    const std::string blocks[] = {
        // Section Header Block: magic, version 1.0, unknown section length, shb_userappl, end of options.
        "0A0D0D0A 34000000 4D3C2B1A 0100 0000 FFFFFFFFFFFFFFFF"
        " 0400 0E00 4B6573747265 6C 42757354 6F6F6C 0000 00000000 34000000",
        // Interface Description Block: LINKTYPE_CAN_SOCKETCAN, snap length 72 (a CAN FD frame), if_name can0,
        // if_tsresol 6.
        "01000000 28000000 E300 0000 48000000 0200 0400 63616E30 0900 0100 06000000 00000000 28000000",
        // Enhanced Packet Blocks: 1,234,000 us, 16 of 16 bytes; the CAN id big-endian with CAN_EFF_FLAG,
        // then length, 3 reserved bytes, 8 data bytes; epb_flags inbound.
        "06000000 3C000000 00000000 00000000 50D41200 10000000 10000000"
        " 9ABCDEF0 02 000000 AABB000000000000 0200 0400 01000000 00000000 3C000000",
        // The unstamped remote frame: the previous frame's time, CAN_RTR_FLAG, its length, outbound.
        "06000000 3C000000 00000000 00000000 50D41200 10000000 10000000"
        " 40000123 03 000000 0000000000000000 0200 0400 02000000 00000000 3C000000",
    };
    std::string expected;
    for (const std::string& block : blocks)
        expected += Bytes(block);
    EXPECT_EQ(Export(CaptureFormat::kPcapng, 2, 0), expected);
}

// Walks the blocks of the sample's pcapng: lengths that agree at both ends and keep 32-bit alignment,
// one section and one interface, and a packet per frame that carries the frame.
TEST_F(TraceExportTest, PcapngBlocksOfTheSample)
{
    BuildSampleTrace(log);
    const std::string file = Export(CaptureFormat::kPcapng, SampleFrames().size(), kSampleSkippedRows);
    auto u32 = [&](size_t at) {
        uint32_t value = 0;
        std::memcpy(&value, file.data() + at, 4); // the machines this runs on are little-endian
        return value;
    };
    std::vector<uint32_t> types;
    size_t packet = 0;
    size_t at = 0;
    while (at + 12 <= file.size()) {
        const uint32_t type = u32(at);
        const uint32_t length = u32(at + 4);
        ASSERT_GE(length, 12u) << "block at " << at;
        ASSERT_EQ(length % 4, 0u) << "block at " << at;
        ASSERT_LE(at + length, file.size()) << "block at " << at;
        ASSERT_EQ(u32(at + length - 4), length) << "block at " << at;
        types.push_back(type);
        if (type == 0x0A0D0D0A) {
            EXPECT_EQ(u32(at + 8), 0x1A2B3C4Du);
        } else if (type == 1) {
            EXPECT_EQ(u32(at + 8) & 0xFFFF, 227u);
        }
        if (type == 6) {
            ASSERT_LT(packet, SampleFrames().size());
            const SampleFrame& frame = SampleFrames()[packet++];
            const uint64_t microseconds = uint64_t{u32(at + 12)} << 32 | u32(at + 16);
            EXPECT_EQ(microseconds, uint64_t{frame.timeMs} * 1000) << "packet " << packet;
            EXPECT_EQ(u32(at + 20), 16u);
            const auto* data = reinterpret_cast<const unsigned char*>(file.data() + at + 28);
            const uint32_t canId = uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3];
            EXPECT_EQ(canId, frame.id | (frame.extended ? 0x80000000u : 0) | (frame.remote ? 0x40000000u : 0))
                << "packet " << packet;
            EXPECT_EQ(data[4], frame.dlc) << "packet " << packet;
        }
        at += length;
    }
    EXPECT_EQ(at, file.size());
    std::vector<uint32_t> expected{0x0A0D0D0A, 1};
    expected.resize(2 + SampleFrames().size(), 6);
    EXPECT_EQ(types, expected);
}

// ---- Rows that are not frames -------------------------------------------------------------------

struct SkipCase
{
    const char* name;
    void (*build)(TraceLog&);
    size_t skipped;
    std::string batch; // the export as a batch file: the rows that are frames
};

void PrintTo(const SkipCase& c, std::ostream* os)
{
    *os << c.name;
}

class SkippedRowTest : public TraceExportTest, public ::testing::WithParamInterface<SkipCase>
{
};

TEST_P(SkippedRowTest, CountsTheRowsThatHoldNoFrame)
{
    GetParam().build(log);
    const std::string& batch = GetParam().batch;
    const auto frames = static_cast<size_t>(std::count(batch.begin(), batch.end(), '\n'));
    EXPECT_EQ(Export(CaptureFormat::kBatchFile, frames, GetParam().skipped), batch);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SkippedRowTest,
    ::testing::Values(SkipCase{"StatusRow", [](TraceLog& l) { l.AddLinkStateRow(LinkState{}); }, 1, ""},
                      SkipCase{"Answers",
                               [](TraceLog& l) {
                                   for (std::wstring answer : {L"F0A\r", L"G1C\r", L"v0102\r"})
                                       l.ParseIntoTrace(answer, TraceDirection::kIncoming);
                               },
                               3, ""},
                      SkipCase{"FilterAndRegisterLines",
                               [](TraceLog& l) {
                                   SendLine(l, L"m7FF");
                                   SendLine(l, L"M123");
                                   SendLine(l, L"W1C1A5");
                                   SendLine(l, L"G1C");
                               },
                               4, ""},
                      SkipCase{"StampWithoutFrame", [](TraceLog& l) { l.StampTraceRow(5, 1); }, 1, ""},
                      // A failed parse leaves the fields before the failure in the row: not a frame.
                      SkipCase{"PartialReceivedFrame", [](TraceLog& l) { l.AppendTraceText(L"t12\r"); }, 1, ""},
                      SkipCase{"OutgoingLengthOutOfRange", [](TraceLog& l) { SendLine(l, L"t1239"); }, 1, ""},
                      SkipCase{"UnparsedRestAfterAFrame", [](TraceLog& l) { l.AppendTraceText(L"t1230zz"); }, 1,
                               "t1230\n"},
                      // Parsed, but the cells are no CAN frame: a CR in the identifier, a length of 9 (incoming text
                      // has no range check), non-hex digits, identifiers beyond 11 and 29 bits.
                      SkipCase{"CellsThatAreNoFrame",
                               [](TraceLog& l) {
                                   l.AppendTraceText(L"t12\rt4560\r");
                                   l.AppendTraceText(L"t1239112233445566778899\r");
                                   l.AppendTraceText(L"tQQQ0\r");
                                   l.AppendTraceText(L"t1231GG\r");
                                   l.AppendTraceText(L"t8000\r");
                                   l.AppendTraceText(L"T200000000\r");
                               },
                               7, ""},
                      // The frame fills the status row it arrives after; the stamped row keeps only its time.
                      SkipCase{"FrameWrittenOverAStatusRow",
                               [](TraceLog& l) {
                                   l.StampTraceRow(10, 1);
                                   l.AddLinkStateRow(LinkState{});
                                   l.AppendTraceText(L"r1232\r");
                               },
                               1, "r1232\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The time of a frame row that got no stamp is the previous frame's, also across skipped rows.
TEST_F(TraceExportTest, UnstampedFrameTakesThePreviousFramesTime)
{
    Receive(log, 40, L"t1230\r");
    Receive(log, 50, L"x\r"); // a row with a time but no frame
    SendLine(log, L"t4560");
    EXPECT_EQ(Export(CaptureFormat::kCandumpLog, 2, 1), "(0000000000.040000) can0 123# R\n"
                                                        "(0000000000.040000) can0 456# T\n");
}

// Vector's 12-hour clock: midnight is 12 am, noon 12 pm.
TEST_F(TraceExportTest, AscDateUsesTheTwelveHourClock)
{
    struct Case
    {
        int hour;
        const char* date;
    };
    for (const Case c : {Case{0, "Wed Mar 06 12:05:09.000 am 2024"}, Case{11, "Wed Mar 06 11:05:09.000 am 2024"},
                         Case{12, "Wed Mar 06 12:05:09.000 pm 2024"}, Case{23, "Wed Mar 06 11:05:09.000 pm 2024"}}) {
        std::tm start = SampleStart();
        start.tm_hour = c.hour;
        const std::string path = scratch / "date.asc";
        TraceExportResult result;
        ASSERT_TRUE(WriteVectorAsc(log, path, start, result)) << result.error;
        const std::string file = ReadFileBytes(path);
        EXPECT_EQ(file.substr(0, file.find('\n')), std::string("date ") + c.date) << "hour " << c.hour;
    }
}

// ---- Failed writes ------------------------------------------------------------------------------

struct FailureCase
{
    const char* name;
    std::string path;
    std::string reason;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class FailedExportTest : public TraceExportTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(FailedExportTest, ReportsThePathAndTheReason)
{
    BuildSampleTrace(log);
    for (const TraceFormatRow& format : TraceFormats()) {
        TraceExportResult result;
        EXPECT_FALSE(ExportTrace(log, format.format, GetParam().path, SampleStart(), result));
        EXPECT_EQ(result.error, GetParam().path + ": " + GetParam().reason) << format.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, FailedExportTest,
                         ::testing::Values(FailureCase{"MissingFolder", "/nonexistent-kestrel-folder/trace.log",
                                                       std::strerror(ENOENT)},
                                           FailureCase{"Folder", "/", std::strerror(EISDIR)},
                                           // Opens, then every write fails: a short write is no success.
                                           FailureCase{"FullDevice", "/dev/full", std::strerror(ENOSPC)}),
                         [](const auto& info) { return std::string(info.param.name); });

// The menu, the dialogs and the CLI are made from the table, so its rows must be whole and agree
// with the lookup by extension.
TEST(TraceFormatTable, EveryExportIsFoundByItsExtensionAndListed)
{
    const std::vector<const TraceFormatRow*> exports = ExportFormatRows();
    ASSERT_FALSE(exports.empty());
    for (const TraceFormatRow* row : exports) {
        ASSERT_NE(row->write, nullptr) << row->name;
        EXPECT_EQ(ExportFormatForPath(std::string("/tmp/trace.") + row->extension), row->format) << row->name;
        EXPECT_NE(ExportExtensionList().find(std::string(".") + row->extension), std::string::npos) << row->name;
        EXPECT_EQ(&TraceFormatInfo(row->format), row);
    }
    EXPECT_EQ(ExportExtensionList(), ".log, .asc, .pcapng, .blf or .txt");
    // The trace file is written by Save, not offered as an export.
    EXPECT_EQ(std::count(exports.begin(), exports.end(), &TraceFormatInfo(CaptureFormat::kTraceFile)), 0);
}

TEST_F(TraceExportTest, TraceFileRowWritesWhatSaveWrites)
{
    BuildSampleTrace(log);
    const std::string viaTable = scratch / "table.txt";
    const std::string viaSave = scratch / "save.txt";
    TraceExportResult result;
    ASSERT_TRUE(ExportTrace(log, CaptureFormat::kTraceFile, viaTable, SampleStart(), result)) << result.error;
    const Status saved = SaveTraceFile(log, viaSave);
    ASSERT_TRUE(saved) << saved.Reason();
    EXPECT_EQ(ReadFileBytes(viaTable), ReadFileBytes(viaSave));
    EXPECT_FALSE(ReadFileBytes(viaSave).empty());
}

TEST(ExportFormatForPath, ChoosesByTheExtension)
{
    EXPECT_EQ(ExportFormatForPath("trace.log"), CaptureFormat::kCandumpLog);
    EXPECT_EQ(ExportFormatForPath("/tmp/run.1/Trace.ASC"), CaptureFormat::kVectorAsc);
    EXPECT_EQ(ExportFormatForPath("capture.pcapng"), CaptureFormat::kPcapng);
    EXPECT_EQ(ExportFormatForPath("capture.Blf"), CaptureFormat::kBlf);
    EXPECT_EQ(ExportFormatForPath("replay.txt"), CaptureFormat::kBatchFile);
    EXPECT_EQ(ExportFormatForPath("capture.pcap"), std::nullopt);
    EXPECT_EQ(ExportFormatForPath("/tmp/run.log/trace"), std::nullopt);
    EXPECT_EQ(ExportFormatForPath(".log"), std::nullopt);
}

} // namespace
