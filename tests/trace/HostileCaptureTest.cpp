// Captures made to hurt: every line or record a reader does not turn into a frame is an error that
// names its place, or a skip that is counted and named; inputs without frames are errors; and input
// that never ends (a FIFO, a pipe fed for ever) ends when the caller asks, also after a signal.

#include "capture/CaptureReaders.h"

#include "support/TestFifo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// ---- bytes of binary captures --------------------------------------------------------------------------

void Put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(v >> (8 * i));
}

void Put16(std::string& out, uint16_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

// A little-endian pcapng block: type, total length, the body padded to four bytes, total length.
std::string Block(uint32_t type, std::string body)
{
    body.resize((body.size() + 3) / 4 * 4, '\0');
    std::string out;
    Put32(out, type);
    Put32(out, static_cast<uint32_t>(body.size() + 12));
    out += body;
    Put32(out, static_cast<uint32_t>(body.size() + 12));
    return out;
}

std::string SectionHeader()
{
    std::string body;
    Put32(body, 0x1A2B3C4D);
    Put16(body, 1);
    Put16(body, 0);
    body.append(8, '\xFF'); // section length not given
    return Block(0x0A0D0D0A, body);
}

std::string InterfaceBlock(uint16_t linkType)
{
    std::string body;
    Put16(body, linkType);
    Put16(body, 0);
    Put32(body, 65535);
    return Block(0x00000001, body);
}

// An enhanced packet block on the interface, the stamp in the interface's units (microseconds).
std::string PacketBlock(uint32_t interface, uint64_t stamp, const std::string& packet)
{
    std::string body;
    Put32(body, interface);
    Put32(body, static_cast<uint32_t>(stamp >> 32));
    Put32(body, static_cast<uint32_t>(stamp));
    Put32(body, static_cast<uint32_t>(packet.size()));
    Put32(body, static_cast<uint32_t>(packet.size()));
    body += packet;
    return Block(0x00000006, body);
}

// A SocketCAN frame: the id with its flags big-endian, the length, the FD flags, two bytes, the data
// (eight bytes for a classic frame, 64 for an FD one).
std::string SocketCan(uint32_t canId, uint8_t length, uint8_t fdFlags = 0, size_t size = 16)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(canId >> shift);
    out += static_cast<char>(length);
    out += static_cast<char>(fdFlags);
    out.resize(size, '\0');
    return out;
}

// A pcapng of one SocketCAN interface and these packets, stamped 1 s apart.
std::string CanPcapng(const std::vector<std::string>& packets)
{
    std::string out = SectionHeader() + InterfaceBlock(227);
    uint64_t stamp = 1000000;
    for (const std::string& packet : packets)
        out += PacketBlock(0, stamp += 1000000, packet);
    return out;
}

// A little-endian microsecond pcap of SocketCAN records.
std::string CanPcap(const std::vector<std::string>& packets)
{
    std::string out;
    Put32(out, 0xA1B2C3D4);
    Put16(out, 2);
    Put16(out, 4);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 65535);
    Put32(out, 227);
    uint32_t seconds = 1;
    for (const std::string& packet : packets) {
        Put32(out, seconds++);
        Put32(out, 0);
        Put32(out, static_cast<uint32_t>(packet.size()));
        Put32(out, static_cast<uint32_t>(packet.size()));
        out += packet;
    }
    return out;
}

const std::string kGoodPacket = SocketCan(0x123, 0);

// ---- the hostile table ---------------------------------------------------------------------------------

struct HostileCase
{
    const char* name;
    CaptureFormat format;
    std::string bytes;
    std::string error; // the whole message, the file being called "capture"; empty: the read succeeds
    std::string skips; // CaptureSkipSummary
    size_t frames;     // handed out before the end or the error
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostileCaptureTest : public ::testing::TestWithParam<HostileCase>
{
};

TEST_P(HostileCaptureTest, SaysWhatItDidNotRead)
{
    const HostileCase& c = GetParam();
    std::istringstream in(c.bytes);
    CaptureReadResult result;
    size_t frames = 0;
    const bool ok = ReadCaptureStream(
        c.format, in, "capture",
        [&](const CaptureRecord& capture) {
            EXPECT_GE(capture.timeUs, 0);
            ++frames;
            return true;
        },
        result);
    EXPECT_EQ(ok, c.error.empty());
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(CaptureSkipSummary(result), c.skips);
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(result.frames, c.frames);
    EXPECT_FALSE(result.stopped);
}

constexpr char kCandumpFrame[] = "(1.000000) can0 7FF#\n";

INSTANTIATE_TEST_SUITE_P(
    Faults, HostileCaptureTest,
    ::testing::Values(
        // ---- the trace file: rows the trace may hold that are no frame are skipped, as the exports skip
        // them; what the tool never writes is an error.
        HostileCase{"TraceLengthNine", CaptureFormat::kTraceFile,
                    "5\tIN\t123\t9\t001122334455667788\r6\tIN\t124\t0\t\r", "",
                    "1 line skipped (first: capture:1: length '9' is no CAN length (0 to 8))", 1},
        HostileCase{"TraceDataLongerThanLength", CaptureFormat::kTraceFile,
                    "5\tOUT\t123\t1\tAABB\r6\tOUT\t124\t0\t\r5\tOUT\t125\t1\tAABBCC\r", "",
                    "2 lines skipped (first: capture:1: data 'AABB' does not match the length 1)", 1},
        HostileCase{"TraceIdOver29Bits", CaptureFormat::kTraceFile, "5\tIN\t3FFFFFFF\t0\t\r6\tIN\t124\t0\t\r", "",
                    "1 line skipped (first: capture:1: extended identifier out of range)", 1},
        HostileCase{"TraceIdNotHex", CaptureFormat::kTraceFile, "5\tIN\t12G\t0\t\r6\tIN\t124\t0\t\r", "",
                    "1 line skipped (first: capture:1: identifier '12G' is no hex number)", 1},
        HostileCase{"TraceIdOfNineDigits", CaptureFormat::kTraceFile, "6\tIN\t124\t0\t\r5\tIN\t1FFFFFFFF\t0\t\r",
                    "capture:2: bad identifier '1FFFFFFFF' (3 or 8 hex digits)", "", 1},
        HostileCase{"TraceUnknownDirection", CaptureFormat::kTraceFile, "5\tOUT\t123\t0\t\r6\tSIDE\t124\t0\t\r",
                    "capture:2: unknown direction 'SIDE' (IN, OUT or none)", "", 1},
        HostileCase{"TraceFrameWithoutDirection", CaptureFormat::kTraceFile, "5\tOUT\t123\t0\t\r6\t\t124\t0\t\r",
                    "capture:2: identifier or length in a row without direction (IN or OUT)", "", 1},
        HostileCase{"TraceThreeCells", CaptureFormat::kTraceFile, "5\tOUT\t123\r6\tOUT\t124\t0\t\r",
                    "capture:1: expected 5 TAB-separated cells, found 3", "", 0},
        // An incoming row may go on over the next line, but these cells do not add up to five.
        HostileCase{"TraceThreeCellsIncoming", CaptureFormat::kTraceFile, "5\tIN\t123\r6\tIN\t124\t0\t\r",
                    "capture:1: expected 5 TAB-separated cells, found 3", "", 0},
        HostileCase{"TraceRowCutAtTheEnd", CaptureFormat::kTraceFile, "5\tOUT\t123\t0\t\r6\tIN\t12",
                    "capture:2: expected 5 TAB-separated cells, found 3", "", 1},
        HostileCase{"TraceSixCells", CaptureFormat::kTraceFile, "5\tOUT\t123\t0\t\t\r",
                    "capture:1: expected 5 TAB-separated cells, found 6", "", 0},
        HostileCase{"TraceNulInData", CaptureFormat::kTraceFile, std::string("5\tOUT\t123\t2\tAA\0\0\r", 17),
                    "capture:1: NUL byte in the line", "", 0},
        HostileCase{"TraceBatchLineAfterARow", CaptureFormat::kTraceFile, "5\tOUT\t123\t0\t\rt1240\r",
                    "capture:2: expected 5 TAB-separated cells, found 1", "", 1},
        HostileCase{"TraceBadTime", CaptureFormat::kTraceFile, "nan\tOUT\t123\t0\t\r",
                    "capture:1: bad time 'nan' (milliseconds)", "", 0},
        // CAN FD rows: the length cell is the length code, the data as many bytes as it gives.
        HostileCase{"TraceFdDataShortOfTheCode", CaptureFormat::kTraceFile,
                    "5\tIN FD\t123\t9\t0011223344556677\r6\tIN FD BRS\t124\tG\t\r7\tOUT FD\t125\t1\tAA\r", "",
                    "2 lines skipped (first: capture:1: data '0011223344556677' does not match the length code 9 (12 "
                    "bytes))",
                    1},
        HostileCase{"TraceFdFlagsOutOfOrder", CaptureFormat::kTraceFile, "5\tIN BRS FD\t123\t1\tAA\r",
                    "capture:1: unknown direction 'IN BRS FD' (IN, OUT or none)", "", 0},
        HostileCase{"TraceFdTwoSpaces", CaptureFormat::kTraceFile, "5\tIN  FD\t123\t1\tAA\r",
                    "capture:1: unknown direction 'IN  FD' (IN, OUT or none)", "", 0},
        HostileCase{"TraceFdWithoutDirection", CaptureFormat::kTraceFile, "5\tFD BRS\t123\t1\tAA\r",
                    "capture:1: unknown direction 'FD BRS' (IN, OUT or none)", "", 0},

        // ---- candump log
        HostileCase{"CandumpErrorFrame", CaptureFormat::kCandumpLog,
                    std::string("(1.000000) can0 20000004#0000000000000000\n") + kCandumpFrame, "",
                    "1 line skipped (first: capture:1: error frame)", 1},
        // Ten bytes: no CAN FD frame holds them (the sender pads to 12).
        HostileCase{"CandumpFdFrameOfTenBytes", CaptureFormat::kCandumpLog,
                    std::string(kCandumpFrame) + "(1.100000) can0 123##1AABBCCDDEEFF00112233\n",
                    "capture:2: CAN FD frame of 10 bytes (0 to 8, 12, 16, 20, 24, 32, 48 or 64 bytes)", "", 1},
        HostileCase{"CandumpFdFrameOver64Bytes", CaptureFormat::kCandumpLog,
                    "(1.100000) can0 123##0" + std::string(130, 'A') + "\n",
                    "capture:1: bad CAN FD frame '123##0AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA...' (id##<flags><up to 64 "
                    "bytes>)",
                    "", 0},
        HostileCase{"CandumpFdFrameOddDigits", CaptureFormat::kCandumpLog, "(1.100000) can0 123##0AAB\n",
                    "capture:1: bad CAN FD frame '123##0AAB' (id##<flags><up to 64 bytes>)", "", 0},
        HostileCase{"CandumpXlFrame", CaptureFormat::kCandumpLog,
                    std::string("(1.000000) can0 00242#80:00:00000000#1122\n") + kCandumpFrame, "",
                    "1 line skipped (first: capture:1: CAN XL frame)", 1},
        HostileCase{"CandumpBadFdFrame", CaptureFormat::kCandumpLog, "(1.000000) can0 123##\n",
                    "capture:1: bad CAN FD frame '123##' (id##<flags><up to 64 bytes>)", "", 0},
        HostileCase{"CandumpIdWithFlagBits", CaptureFormat::kCandumpLog, "(1.000000) can0 C0000123#\n",
                    "capture:1: extended identifier out of range", "", 0},
        HostileCase{"CandumpNegativeTime", CaptureFormat::kCandumpLog, "(-1.000000) can0 123#\n",
                    "capture:1: bad time '(-1.000000)'", "", 0},

        // ---- Vector ASC
        HostileCase{"AscNegativeTime", CaptureFormat::kVectorAsc, "   -1.000000 1  123  Rx   d 0\n",
                    "capture:1: negative time '-1.000000'", "", 0},
        HostileCase{"AscNanTime", CaptureFormat::kVectorAsc, "   nan 1  123  Rx   d 0\n",
                    "capture:1: expected a time at the start, found 'nan'", "", 0},
        HostileCase{"AscCandumpLine", CaptureFormat::kVectorAsc,
                    "base hex  timestamps absolute\n   1.0 1  123  Rx   d 0\n(2.000000) can0 123#11\n",
                    "capture:3: expected a time at the start, found '(2.000000)'", "", 1},
        HostileCase{"AscNeitherDataNorRemote", CaptureFormat::kVectorAsc, "   1.0 1  123  Rx   x 0\n",
                    "capture:1: expected d or r after Rx, found 'x'", "", 0},
        // Ten relative steps of 10^18 us: the tenth would pass 2^63 - 1.
        HostileCase{"AscRelativeTimesPast63Bits", CaptureFormat::kVectorAsc,
                    [] {
                        std::string text = "base hex  timestamps relative\n";
                        for (int i = 0; i < 10; ++i)
                            text += "   999999999999.000000 1  123  Rx   d 0\n";
                        return text;
                    }(),
                    "capture:11: time out of range (the relative times add up past 2^63 microseconds)", "", 9},
        // Flags without EDL: a classic frame on a CAN FD channel.
        HostileCase{"AscClassicCanFdLineAndErrorFrame", CaptureFormat::kVectorAsc,
                    "   1.0 CANFD   1 Rx 123 0 0 8 8 11 22 33 44 55 66 77 88 0 0 0 0 0\n"
                    "   1.1 1  ErrorFrame\n"
                    "   1.15 CANFD   1 Rx ErrorFrame 0 0 0 0 0\n"
                    "   1.2 1  123  Rx   d 0\n",
                    "", "2 lines skipped (first: capture:2: error frame)", 2},
        HostileCase{"AscFdDataLengthBesideLengthCode", CaptureFormat::kVectorAsc,
                    "   1.0 CANFD   1 Rx 123  1 0 9 8 11 22 33 44 55 66 77 88 0 0 1000\n",
                    "capture:1: data length 8 does not match the length code 9 (12 bytes)", "", 0},
        HostileCase{"AscFdFewerBytes", CaptureFormat::kVectorAsc, "   1.0 CANFD   1 Tx 123x 1 0 2 2 11\n",
                    "capture:1: fewer data bytes than the data length 2", "", 0},
        HostileCase{"AscFdBadBrs", CaptureFormat::kVectorAsc, "   1.0 CANFD   1 Tx 123 name 2 0 2 2 11 22\n",
                    "capture:1: bad BRS or ESI '2 0' (0 or 1 each)", "", 0},
        HostileCase{"AscFdCutAfterTheId", CaptureFormat::kVectorAsc, "   1.0 CANFD   1 Tx 123 1 0\n",
                    "capture:1: CAN FD line cut short after the identifier", "", 0},
        HostileCase{"AscFdLengthCodeOver15", CaptureFormat::kVectorAsc, "   1.0 CANFD   1 Tx 123 1 0 G 64\n",
                    "capture:1: bad length code 'G' (0 to 15)", "", 0},
        HostileCase{"AscFdDataLengthOver64", CaptureFormat::kVectorAsc, "   1.0 CANFD   1 Tx 123 1 0 F 65\n",
                    "capture:1: bad data length '65' (0 to 64)", "", 0},
        HostileCase{"AscFdClassicOfNineBytes", CaptureFormat::kVectorAsc,
                    "   1.0 CANFD   1 Tx 123 0 0 9 12 00 01 02 03 04 05 06 07 08 09 0A 0B 0 0 0\n",
                    "capture:1: classic frame of length 9 with 12 data bytes", "", 0},

        // ---- batch file
        HostileCase{"BatchUnknownCommand", CaptureFormat::kBatchFile, "t1230\nhello\n",
                    "capture:2: unknown command 'hello'", "", 1},
        HostileCase{"BatchTraceRow", CaptureFormat::kBatchFile, "5\tOUT\t123\t0\t\n",
                    "capture:1: unknown command '5?OUT?123?0'", "", 0},
        HostileCase{"BatchLengthNine", CaptureFormat::kBatchFile, "t1239001122334455667788\n",
                    "capture:1: bad frame line 't1239001122334455667788'", "", 0},
        HostileCase{"BatchFdMoreBytesThanTheCode", CaptureFormat::kBatchFile, "b1231AA\nd1231AABB\n",
                    "capture:2: bad frame line 'd1231AABB'", "", 1},
        HostileCase{"BatchFdNoLengthCode", CaptureFormat::kBatchFile, "B12345678\n",
                    "capture:1: bad frame line 'B12345678'", "", 0},

        // ---- pcapng and pcap
        HostileCase{"PcapngLengthFifteen", CaptureFormat::kPcapng, CanPcapng({kGoodPacket, SocketCan(0x123, 15)}),
                    "capture: record 4: frame length 15 (0 to 8)", "", 1},
        // A CAN FD frame is one of 72 bytes, or one that says CANFD_FDF (a 16-byte frame of 8 bytes may).
        HostileCase{"PcapngFdFrames", CaptureFormat::kPcapng,
                    CanPcapng({SocketCan(0x123, 12, 0x04, 72), kGoodPacket, SocketCan(0x124, 8, 0x04, 16)}), "", "", 3},
        HostileCase{"PcapngFdLengthTen", CaptureFormat::kPcapng,
                    CanPcapng({kGoodPacket, SocketCan(0x123, 10, 0x04, 72)}),
                    "capture: record 4: CAN FD frame of length 10 (0 to 8, 12, 16, 20, 24, 32, 48 or 64 bytes)", "", 1},
        HostileCase{"PcapngFdRemote", CaptureFormat::kPcapng, CanPcapng({SocketCan(0x40000123, 8, 0x04, 72)}),
                    "capture: record 3: remote CAN FD frame", "", 0},
        HostileCase{"PcapngFdCutShort", CaptureFormat::kPcapng, CanPcapng({SocketCan(0x123, 64, 0x04, 40)}),
                    "capture: record 3: SocketCAN frame shorter than its length 64", "", 0},
        HostileCase{"PcapngErrorAndXlFrames", CaptureFormat::kPcapng,
                    CanPcapng({SocketCan(0x20000004, 8), SocketCan(0x123, 0x80, 0, 32), kGoodPacket}), "",
                    "2 records skipped (first: capture: record 3: error frame)", 1},
        HostileCase{"PcapngFdLengthOver64", CaptureFormat::kPcapng, CanPcapng({SocketCan(0x123, 65, 0x04, 72)}),
                    "capture: record 3: CAN FD frame of length 65 (up to 64)", "", 0},
        HostileCase{"PcapngOnlyEthernet", CaptureFormat::kPcapng,
                    SectionHeader() + InterfaceBlock(1) + PacketBlock(0, 0, std::string(60, 'e')),
                    "capture: record 2: link type 1 is not SocketCAN (227)", "", 0},
        HostileCase{"PcapngEthernetBesideCan", CaptureFormat::kPcapng,
                    SectionHeader() + InterfaceBlock(227) + InterfaceBlock(1) +
                        PacketBlock(1, 0, std::string(60, 'e')) + PacketBlock(0, 0, kGoodPacket),
                    "",
                    "1 record skipped (first: capture: record 4: packet on an interface of link type 1, not "
                    "SocketCAN (227))",
                    1},
        // 2^63 us does not fit the time; 2^63 - 1 us is the last that does.
        HostileCase{"PcapngStampOf2To63", CaptureFormat::kPcapng,
                    SectionHeader() + InterfaceBlock(227) + PacketBlock(0, uint64_t{1} << 63, kGoodPacket),
                    "capture: record 3: time stamp beyond 2^63 microseconds", "", 0},
        HostileCase{"PcapngLargestStamp", CaptureFormat::kPcapng,
                    SectionHeader() + InterfaceBlock(227) + PacketBlock(0, (uint64_t{1} << 63) - 1, kGoodPacket), "",
                    "", 1},
        HostileCase{"PcapStandardIdOver11Bits", CaptureFormat::kPcapng, CanPcap({SocketCan(0xFFF, 0)}),
                    "capture: record 1: standard identifier out of range", "", 0},
        HostileCase{"PcapFdFrameOf8PlusLengthBytes", CaptureFormat::kPcapng,
                    CanPcap({SocketCan(0x123, 12, 0, 20), kGoodPacket}), "", "", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- inputs that hold no frame -------------------------------------------------------------------------

struct FramelessCase
{
    const char* name;
    CaptureFormat format;
    std::string bytes;
    std::string error;
    std::string skips;
};

void PrintTo(const FramelessCase& c, std::ostream* os)
{
    *os << c.name;
}

class FramelessCaptureTest : public ::testing::TestWithParam<FramelessCase>
{
};

TEST_P(FramelessCaptureTest, IsAnError)
{
    const FramelessCase& c = GetParam();
    std::istringstream in(c.bytes);
    CaptureReadResult result;
    EXPECT_FALSE(ReadCaptureStream(
        c.format, in, "capture", [](const CaptureRecord&) { return true; }, result));
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(CaptureSkipSummary(result), c.skips);
}

INSTANTIATE_TEST_SUITE_P(
    Files, FramelessCaptureTest,
    ::testing::Values(
        FramelessCase{"EmptyCandump", CaptureFormat::kCandumpLog, "", "capture: empty file", ""},
        FramelessCase{"EmptyAsc", CaptureFormat::kVectorAsc, "", "capture: empty file", ""},
        FramelessCase{"EmptyPcapng", CaptureFormat::kPcapng, "", "capture: empty file", ""},
        FramelessCase{"EmptyTraceFile", CaptureFormat::kTraceFile, "", "capture: empty file", ""},
        FramelessCase{"EmptyBatch", CaptureFormat::kBatchFile, "", "capture: empty file", ""},
        FramelessCase{"CandumpBlankLines", CaptureFormat::kCandumpLog, "\n\r\n  \n", "capture: no CAN frames in it",
                      ""},
        FramelessCase{"AscHeaderAndEvents", CaptureFormat::kVectorAsc,
                      "date Wed Mar 06 02:05:09.000 pm 2024\nbase hex  timestamps absolute\n"
                      "Begin Triggerblock\n   0.000000 Start of measurement\nEnd TriggerBlock\n",
                      "capture: no CAN frames in it", ""},
        FramelessCase{"TraceStatusRows", CaptureFormat::kTraceFile,
                      "    \t\t  \t\tConnected to KestrelBus,FW0102\r    \t\t  \t\tDisconnected\r",
                      "capture: no CAN frames in it", ""},
        FramelessCase{"BatchCommands", CaptureFormat::kBatchFile, "m000007FF\nM00000123\nF\nv\n",
                      "capture: no CAN frames in it", ""},
        FramelessCase{"PcapngInterfaceOnly", CaptureFormat::kPcapng, SectionHeader() + InterfaceBlock(227),
                      "capture: no CAN frames in it", ""},
        FramelessCase{"PcapHeaderOnly", CaptureFormat::kPcapng, CanPcap({}), "capture: no CAN frames in it", ""},
        // Only what the tool does not carry: the error, and what was skipped to say why.
        FramelessCase{"CandumpOnlyErrorAndXlFrames", CaptureFormat::kCandumpLog,
                      "(1.000000) can0 20000004#0000000000000000\n(1.100000) can0 00242#80:00:00000000#1122\n",
                      "capture: no CAN frames in it", "2 lines skipped (first: capture:1: error frame)"},
        FramelessCase{"PcapngOnlyErrorFrames", CaptureFormat::kPcapng, CanPcapng({SocketCan(0x20000004, 8)}),
                      "capture: no CAN frames in it", "1 record skipped (first: capture: record 3: error frame)"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- files on disk: folders, FIFOs and pipes -----------------------------------------------------------

class ScratchDir
{
public:
    ScratchDir()
    {
        std::random_device random;
        m_path = std::filesystem::temp_directory_path() / ("kestrel-hostile-" + std::to_string(random()));
        std::filesystem::create_directories(m_path);
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }
    std::string Path() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
};

TEST(HostileFiles, ADirectoryIsAnError)
{
    ScratchDir scratch;
    CaptureReadResult result;
    EXPECT_FALSE(ReadCaptureFile(
        CaptureFormat::kCandumpLog, scratch.Path(), [](const CaptureRecord&) { return true; }, result));
    EXPECT_EQ(result.error, scratch.Path() + ": is a directory");
}

TEST(HostileFiles, AnEmptyFileIsAnError)
{
    ScratchDir scratch;
    const std::string path = scratch / "empty.asc";
    std::ofstream{path};
    CaptureReadResult result;
    EXPECT_FALSE(ReadCaptureFile(
        CaptureFormat::kVectorAsc, path, [](const CaptureRecord&) { return true; }, result));
    EXPECT_EQ(result.error, path + ": empty file");
}

TEST(HostileFiles, AStopBeforeTheFirstLineIsNoError)
{
    ScratchDir scratch;
    const std::string path = scratch / "one.log";
    std::ofstream{path} << kCandumpFrame;
    CaptureReadResult result;
    size_t frames = 0;
    EXPECT_TRUE(ReadCaptureFile(
        CaptureFormat::kCandumpLog, path,
        [&](const CaptureRecord&) {
            ++frames;
            return true;
        },
        result, [] { return true; }));
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(frames, 0u);
}

// A .txt FIFO cannot be looked at before it is read: it is not opened to choose its format, and its
// first line, as it arrives, tells the batch file from the trace file.
TEST(HostileFiles, ATxtFifoIsToldApartAsItIsRead)
{
    ScratchDir scratch;
    const std::string path = scratch / "lines.txt";
    TestFifo fifo(path);
    const std::atomic<bool> never{false};
    ASSERT_TRUE(fifo.Write("t1230\nF\nt1241AA\n", never));
    EXPECT_EQ(CaptureFormatForPath(path), CaptureFormat::kTraceFile);
    CaptureReadResult result;
    std::vector<uint32_t> ids;
    EXPECT_TRUE(ReadCaptureFile(
        CaptureFormat::kTraceFile, path,
        [&](const CaptureRecord& capture) {
            ids.push_back(capture.frame.id);
            return true;
        },
        result, [&] { return ids.size() == 2; }));
    EXPECT_EQ(ids, (std::vector<uint32_t>{0x123, 0x124}));
    EXPECT_TRUE(result.stopped);
}

// Lines without a frame, written for as long as the reader reads: only the stop predicate ends it.
struct EndlessCase
{
    const char* name;
    CaptureFormat format;
    std::string line;
    std::string firstSkip; // after the FIFO's path; empty when the lines are no skips
};

class EndlessInputTest : public ::testing::TestWithParam<EndlessCase>
{
};

TEST_P(EndlessInputTest, EndsWhenTheStopPredicateSaysSo)
{
    const EndlessCase& c = GetParam();
    ScratchDir scratch;
    const std::string path = scratch / "endless";
    TestFifo fifo(path);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::string lines;
        for (int i = 0; i < 256; ++i)
            lines += c.line;
        while (fifo.Write(lines, done)) {
        }
    });
    constexpr uint64_t kEnough = 4 * 1024 * 1024; // far more than a FIFO holds: the writer kept writing
    CaptureReadResult result;
    const bool ok = ReadCaptureFile(
        c.format, path, [](const CaptureRecord&) { return true; }, result, [&] { return result.bytesRead >= kEnough; });
    done = true;
    writer.join();
    EXPECT_TRUE(ok) << result.error;
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.frames, 0u);
    EXPECT_GE(result.bytesRead, kEnough);
    if (c.firstSkip.empty()) {
        EXPECT_EQ(result.skipped, 0u);
    } else {
        EXPECT_EQ(result.skipped, result.bytesRead / c.line.size());
        EXPECT_EQ(result.firstSkip, path + c.firstSkip);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, EndlessInputTest,
    ::testing::Values(EndlessCase{"CandumpErrorFrames", CaptureFormat::kCandumpLog,
                                  "(1.000000) can0 20000004#0000000000000000\n", ":1: error frame"},
                      EndlessCase{"AscEvents", CaptureFormat::kVectorAsc,
                                  "   1.000000 1  Statistic: D 0 R 0 XD 0 XR 0 E 0 O 0 B 0.00%\n", ""},
                      EndlessCase{"TraceStatusRows", CaptureFormat::kTraceFile, "    \t\t  \t\tHello\r", ""}),
    [](const auto& info) { return std::string(info.param.name); });

void IgnoreSignal(int) {}

// A FIFO whose writer stays open and quiet: the reader waits, a signal interrupts the wait without
// ending the read, and a signal after the stop was asked for ends it.
TEST(HostileFiles, AQuietFifoEndsOnTheStopAfterASignal)
{
    struct sigaction quiet
    {
    };
    quiet.sa_handler = IgnoreSignal;
    sigemptyset(&quiet.sa_mask);
    quiet.sa_flags = 0; // no SA_RESTART: a blocked call returns EINTR
    struct sigaction before
    {
    };
    ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &before), 0);

    ScratchDir scratch;
    const std::string path = scratch / "quiet.log";
    TestFifo fifo(path);
    const std::atomic<bool> never{false};
    std::atomic<bool> stop{false};
    std::atomic<size_t> frames{0};
    std::atomic<bool> finished{false};
    CaptureReadResult result;
    bool ok = false;
    ASSERT_TRUE(fifo.Write(kCandumpFrame, never));
    std::thread reader([&] {
        ok = ReadCaptureFile(
            CaptureFormat::kCandumpLog, path,
            [&](const CaptureRecord&) {
                ++frames;
                return true;
            },
            result, [&] { return stop.load(); });
        finished = true;
    });
    // Guards, not timings: a reader that never gets there fails the test rather than hang it.
    auto waitFor = [](const auto& condition) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!condition() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        return condition();
    };
    EXPECT_TRUE(waitFor([&] { return frames.load() == 1; }));
    ::pthread_kill(reader.native_handle(), SIGUSR1);
    ASSERT_TRUE(fifo.Write(kCandumpFrame, never));
    EXPECT_TRUE(waitFor([&] { return frames.load() == 2; }));
    EXPECT_FALSE(finished.load());
    stop = true;
    ::pthread_kill(reader.native_handle(), SIGUSR1);
    EXPECT_TRUE(waitFor([&] { return finished.load(); }));
    fifo.CloseWriter(); // ends a reader that missed the stop, so the test fails instead of hanging
    reader.join();
    ::sigaction(SIGUSR1, &before, nullptr);

    EXPECT_TRUE(ok) << result.error;
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.frames, 2u);
}

} // namespace
