// The per-identifier monitor, fed the way the front ends feed it: through the trace log, with the
// bridge's stamps.

#include "monitor/BusMonitor.h"
#include "command/NumberText.h"
#include "device/ReceiveBatch.h"
#include "device/sim/SimDevice.h"
#include "device/wire/WireProtocol.h"
#include "trace/TraceLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A trace log and what its monitor says at a given time.
class MonitorFeed
{
public:
    void Receive(int32_t ms, const std::string& text)
    {
        m_log.StampTraceRow(ms, 1);
        m_log.AppendTraceText(WidenBytes(text));
    }
    // A sent line: parsed as the worker's line, then stamped when the bridge took it (stamped false:
    // refused, no stamp comes).
    void Send(int32_t ms, const std::string& line, bool stamped = true)
    {
        std::wstring text = WidenBytes(line);
        ASSERT_TRUE(m_log.ParseIntoTrace(text, TraceDirection::kOutgoing));
        m_log.m_lastSentRow = static_cast<int>(m_log.RowCount()) - 1;
        if (stamped)
            m_log.StampTraceRow(ms, 0);
    }
    void Snap(int32_t nowMs, uint32_t bitsPerSecond = 0)
    {
        m_log.Monitor().Snapshot(nowMs, bitsPerSecond, rows, strip);
    }
    const MonitorRow* Find(uint32_t id, uint8_t kind, bool outgoing) const
    {
        for (const MonitorRow& r : rows)
            if (r.id == id && r.kind == kind && r.outgoing == outgoing)
                return &r;
        return nullptr;
    }

    TraceLog m_log;
    std::vector<MonitorRow> rows;
    MonitorStrip strip;
};

TEST(BusMonitor, FrameBitsAreTheWorstCaseStuffedLength)
{
    struct Case
    {
        const char* name;
        uint8_t kind;
        uint8_t bytes;
        uint32_t bits; // 47 or 67 fixed (3 of them intermission) + 8n + floor((34 or 54 + 8n - 1) / 4)
    };
    const Case cases[] = {
        {"standard, no data", 0, 0, 47 + 8},         // stuffed part 34 bits: 33 / 4
        {"standard, 2 bytes", 0, 2, 47 + 16 + 12},   // 49 / 4
        {"standard, 8 bytes", 0, 8, 135},            // the well-known worst case
        {"extended, no data", 1, 0, 67 + 13},        // 53 / 4
        {"extended, 8 bytes", 1, 8, 160},            // the well-known worst case
        {"standard remote, length 4", 2, 4, 47 + 8}, // no data on the bus
        {"extended remote, length 8", 3, 8, 67 + 13},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameBits(c.kind, c.bytes), c.bits) << c.name;
}

// CAN FD frames, worked out bit by bit (see BusMonitor.h). Arbitration phase at the nominal rate:
// standard 17 bits (SOF, 11 id, RRS, IDE, FDF, res, BRS) + 4 stuff + 13 (CRC delimiter, ACK slot and
// delimiter, 7 EOF, 3 intermission) = 34; extended 36 (adds SRR and 18 id bits) + 8 stuff + 13 = 57.
// Data phase: ESI + 4 DLC + 8n data + dynamic stuff (2n + 1 standard, 2n + 2 extended) + 4 stuff count
// + CRC 17 with 6 fixed stuff bits (n <= 16) or CRC 21 with 7.
TEST(BusMonitor, FdFrameBitsTakeEachPhaseAtItsRate)
{
    constexpr uint8_t kStdFd = kKindFd;
    constexpr uint8_t kExtFd = kKindFd | kKindExtended;
    constexpr uint8_t kBrs = kKindBitRateSwitch;
    struct Case
    {
        const char* name;
        uint8_t kind;
        uint8_t bytes;
        uint32_t nominal;
        uint32_t data;
    };
    const Case cases[] = {
        {"standard FD, no data, no BRS: one rate", kStdFd, 0, 34 + 33, 0}, // 5 + 0 + 1 + 4 + 23
        {"standard FD BRS, no data", kStdFd | kBrs, 0, 34, 33},
        {"standard FD BRS, 8 bytes", kStdFd | kBrs, 8, 34, 5 + 64 + 17 + 4 + 23},            // 113
        {"standard FD BRS, 12 bytes", kStdFd | kBrs, 12, 34, 5 + 96 + 25 + 4 + 23},          // 153
        {"standard FD BRS, 16 bytes: CRC 17", kStdFd | kBrs, 16, 34, 5 + 128 + 33 + 4 + 23}, // 193
        {"standard FD BRS, 20 bytes: CRC 21", kStdFd | kBrs, 20, 34, 5 + 160 + 41 + 4 + 28}, // 238
        {"standard FD BRS, 64 bytes", kStdFd | kBrs, 64, 34, 5 + 512 + 129 + 4 + 28},        // 678
        {"standard FD, 64 bytes, no BRS", kStdFd, 64, 34 + 678, 0},
        {"a length between FD lengths is padded: 10 bytes are 12", kStdFd | kBrs, 10, 34, 153},
        {"extended FD, no data, no BRS", kExtFd, 0, 57 + 34, 0}, // 5 + 0 + 2 + 4 + 23
        {"extended FD, 8 bytes, no BRS", kExtFd, 8, 57 + 114, 0},
        {"extended FD BRS, 12 bytes", kExtFd | kBrs, 12, 57, 5 + 96 + 26 + 4 + 23},   // 154
        {"extended FD BRS, 64 bytes", kExtFd | kBrs, 64, 57, 5 + 512 + 130 + 4 + 28}, // 679
        {"classic standard, 8 bytes: all nominal", 0, 8, 135, 0},
        {"classic extended, 8 bytes: all nominal", kKindExtended, 8, 160, 0},
    };
    for (const Case& c : cases) {
        const FrameBitCount bits = FramePhaseBits(c.kind, c.bytes);
        EXPECT_EQ(bits.nominal, c.nominal) << c.name;
        EXPECT_EQ(bits.data, c.data) << c.name;
        EXPECT_EQ(FrameBits(c.kind, c.bytes), c.nominal + c.data) << c.name;
    }
}

// The load of a second of CAN FD traffic: the arbitration phases at the nominal rate, the data
// phases of BRS frames at the data rate, or at the nominal one while the data rate is not known.
TEST(BusMonitor, FdLoadTakesTheDataPhaseAtTheDataBitRate)
{
    struct Case
    {
        const char* name;
        CanFrame frame;
        uint32_t nominal;
        uint32_t dataRate;
        double load; // percent, for 100 frames in the second
    };
    const Case cases[] = {
        {"64-byte BRS frames at 500K / 2M", CanFrame::MakeFd(0x123, false, true, 64), 500000, 2000000,
         100.0 * 100 * (34.0 / 500000 + 678.0 / 2000000)},
        {"64-byte extended BRS frames at 1M / 8M", CanFrame::MakeFd(0x18DAF110, true, true, 64), 1000000, 8000000,
         100.0 * 100 * (57.0 / 1000000 + 679.0 / 8000000)},
        {"12-byte BRS frames at 250K / 1M", CanFrame::MakeFd(0x7FF, false, true, 12), 250000, 1000000,
         100.0 * 100 * (34.0 / 250000 + 153.0 / 1000000)},
        {"without BRS the data rate does not count", CanFrame::MakeFd(0x123, false, false, 64), 500000, 2000000,
         100.0 * 100 * 712.0 / 500000},
        {"data rate not known: BRS frames count at the nominal rate", CanFrame::MakeFd(0x123, false, true, 8), 500000,
         0, 100.0 * 100 * (34.0 + 113.0) / 500000},
        {"classic frames on an FD link", CanFrame::Classic(0x123, false, false, 8), 500000, 2000000,
         100.0 * 100 * 135.0 / 500000},
    };
    for (const Case& c : cases) {
        BusMonitor monitor;
        for (int i = 0; i < 100; ++i)
            monitor.AddFrame(c.frame, i % 2 == 1, 1000 + i * 5);
        std::vector<MonitorRow> rows;
        MonitorStrip strip;
        monitor.Snapshot(1500, c.nominal, rows, strip, c.dataRate);
        EXPECT_NEAR(strip.busLoadPercent, c.load, 1e-9) << c.name;
        monitor.Snapshot(1500, 0, rows, strip, c.dataRate);
        EXPECT_EQ(strip.busLoadPercent, 0.0) << c.name << ": no nominal rate, no load";
    }
}

// An FD frame is a kind of its own beside the classic frames of its identifier, and BRS another; ESI
// is the sender's state, and its frames count with their identifier's. All 64 bytes are kept, and
// changes are marked in all of them.
TEST(BusMonitor, FdFramesAreTheirOwnKindAndKeepAllTheirBytes)
{
    MonitorFeed feed;
    std::string bytes64;
    for (uint32_t i = 0; i < 64; ++i)
        AppendHex(bytes64, i, 2);
    feed.Receive(0, "t1231AA\r");
    feed.Receive(10, "d1231BB\r");
    feed.Receive(20, "b123F" + bytes64 + "\r");
    feed.Receive(30, "B18DAF1109" + bytes64.substr(0, 24) + "\r");
    // Byte 40 changes; the sender is error passive now: the same entry.
    std::string changed = bytes64;
    changed.replace(80, 2, "FF");
    CanFrame esi = CanFrame::MakeFd(0x123, false, true, 64, nullptr, true);
    for (size_t i = 0; i < 64; ++i)
        esi.data[i] = static_cast<uint8_t>(i == 40 ? 0xFF : i);
    ReceiveBatch batch;
    batch.AddFrame(120, esi);
    feed.m_log.AppendReceived(batch);
    feed.Snap(500);

    struct Expected
    {
        const char* name;
        uint8_t kind;
        const char* kindText;
        uint64_t count;
        uint8_t dlc;
        uint8_t dataLength;
    };
    const Expected expected[] = {
        {"classic", 0, "Std", 1, 1, 1},
        {"FD without BRS", kKindFd, "Std FD", 1, 1, 1},
        {"FD with BRS, ESI frame counted with it", kKindFd | kKindBitRateSwitch, "Std FD BRS", 2, 15, 64},
        {"extended FD with BRS", kKindFd | kKindBitRateSwitch | kKindExtended, "Ext FD BRS", 1, 9, 12},
    };
    ASSERT_EQ(feed.rows.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Expected& e = expected[i];
        const MonitorRow& r = feed.rows[i];
        EXPECT_EQ(r.kind, e.kind) << e.name;
        EXPECT_STREQ(MonitorKindText(r.kind), e.kindText) << e.name;
        EXPECT_EQ(r.count, e.count) << e.name;
        EXPECT_EQ(r.dlc, e.dlc) << e.name;
        EXPECT_EQ(r.dataLength, e.dataLength) << e.name;
    }
    const MonitorRow& fd = feed.rows[2];
    std::string plain;
    std::string marked;
    for (size_t i = 0; i < 64; ++i) {
        const std::string byte = changed.substr(2 * i, 2);
        plain += (i ? " " : "") + byte;
        marked += (i ? " " : "") + (i == 40 ? "[" + byte + "]" : byte);
    }
    EXPECT_EQ(MonitorDataText(fd, false), plain);
    EXPECT_EQ(MonitorDataText(fd, true), marked);
    EXPECT_EQ(fd.changedMask, uint64_t{1} << 40);
    EXPECT_EQ(MonitorDataText(feed.rows[3], false).size(), 12u * 3 - 1);
    EXPECT_EQ(MonitorIdText(feed.rows[3]), "18DAF110");

    // Shorter again: the bytes beyond the new length are gone, and the new length's bytes that the
    // last frame also had are compared as before.
    feed.Receive(1500, "b1238" + changed.substr(0, 14) + "00\r");
    feed.Snap(1500);
    EXPECT_EQ(feed.rows[2].dataLength, 8);
    EXPECT_EQ(MonitorDataText(feed.rows[2], true), "00 01 02 03 04 05 06 [00]");
    EXPECT_EQ(std::count(feed.rows[2].data.begin() + 8, feed.rows[2].data.end(), 0), 56);
    feed.Receive(1600, "b123F" + bytes64 + "\r");
    feed.Snap(1600);
    EXPECT_EQ(feed.rows[2].changedMask, ~uint64_t{0} << 7) << "byte 7 and every byte the last frame had not";
    EXPECT_EQ(feed.rows[0].dataLength, 1) << "the classic entry is untouched";
}

TEST(BusMonitor, FrameFromTextTakesOnlyWhatTheBridgeSends)
{
    struct Case
    {
        const char* name;
        int kind;
        const wchar_t* id;
        wchar_t length;
        const wchar_t* data;
        bool ok;
        uint32_t expectedId;
        uint8_t dataLength;
    };
    const Case cases[] = {
        {"standard data frame", 0, L"123", L'2', L"AABB", true, 0x123, 2},
        {"lower-case hex", 0, L"7ff", L'1', L"0c", true, 0x7FF, 1},
        {"extended data frame", 1, L"18DAF110", L'0', L"", true, 0x18DAF110, 0},
        {"remote frame has no data", 2, L"6A5", L'4', L"", true, 0x6A5, 0},
        {"identifier not hex", 0, L"12G", L'1', L"00", false, 0, 0},
        {"identifier empty", 0, L"", L'0', L"", false, 0, 0},
        {"standard identifier too large", 0, L"800", L'0', L"", false, 0, 0},
        {"extended identifier too large", 1, L"20000000", L'0', L"", false, 0, 0},
        {"length beyond 8", 0, L"123", L'9', L"", false, 0, 0},
        {"length not a digit", 0, L"123", L'X', L"", false, 0, 0},
        {"data shorter than the length", 0, L"123", L'2', L"AA", false, 0, 0},
        {"data not hex", 0, L"123", L'1', L"Z0", false, 0, 0},
        {"wide character in data", 0, L"123", L'1',
         L"\x0141"
         L"0",
         false, 0, 0},
        {"wide character whose low byte is a digit", 0,
         L"\x0131"
         L"23",
         L'0', L"", false, 0, 0},
        {"not a frame", -1, L"123", L'0', L"", false, 0, 0},
    };
    for (const Case& c : cases) {
        CanFrame frame;
        ASSERT_EQ(ParseFrameFields(c.kind, c.id, c.length, c.data, frame), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(frame.id, c.expectedId) << c.name;
            EXPECT_EQ(frame.size, c.dataLength) << c.name;
            EXPECT_EQ(frame.Kind(), c.kind) << c.name;
            EXPECT_EQ(frame.dlc, c.length - L'0') << c.name;
            EXPECT_TRUE(frame.IsClassic()) << c.name;
        }
    }
}

// The fields of a d/D/b/B line: a length code 0-F and the bytes it stands for; no remote FD frame.
TEST(BusMonitor, FdFrameFromTextTakesTheLengthCode)
{
    const std::wstring digits128(128, L'A');
    struct Case
    {
        const char* name;
        int kind;
        wchar_t length;
        std::wstring data;
        bool ok;
        uint8_t dataLength;
    };
    const Case cases[] = {
        {"d, code 8", kKindFd, L'8', digits128.substr(0, 16), true, 8},
        {"b, code 9 is 12 bytes", kKindFd | kKindBitRateSwitch, L'9', digits128.substr(0, 24), true, 12},
        {"B, code F is 64 bytes", kKindFd | kKindBitRateSwitch | kKindExtended, L'F', digits128, true, 64},
        {"lower-case code", kKindFd, L'f', digits128, true, 64},
        {"code F with a byte short", kKindFd, L'F', digits128.substr(0, 126), false, 0},
        {"code 9 with 9 bytes", kKindFd, L'9', digits128.substr(0, 18), false, 0},
        {"no remote FD frame", kKindFd | kKindRemote, L'0', L"", false, 0},
        {"a hex code on a classic kind", 0, L'A', digits128.substr(0, 20), false, 0},
        {"a kind beyond the bits", 0x20, L'0', L"", false, 0},
    };
    for (const Case& c : cases) {
        CanFrame frame;
        ASSERT_EQ(ParseFrameFields(c.kind, L"123", c.length, c.data, frame), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(frame.size, c.dataLength) << c.name;
            EXPECT_EQ(frame.Kind(), c.kind) << c.name;
            EXPECT_TRUE(frame.Fd()) << c.name;
        }
    }
}

// Many keys, among them identifiers equal but for their kind or direction: each keeps its own
// count, and the rows keep the order in which their keys first came.
TEST(BusMonitor, ThousandsOfKeysKeepTheirOwnCountsInArrivalOrder)
{
    BusMonitor monitor;
    struct Key
    {
        CanFrame frame;
        bool outgoing;
    };
    std::vector<Key> keys;
    for (uint32_t i = 0; i < 3000; ++i) {
        const auto kind = static_cast<uint8_t>(i % 4);
        const uint32_t id = (kind & 1) ? 0x1FFFF000u + i / 8 * 4099u % 0x1000u : i / 8;
        keys.push_back({CanFrame::Classic(id, (kind & 1) != 0, (kind & 2) != 0, 0), (i / 4) % 2 == 1});
    }
    // Key i comes i % 5 + 1 times, the passes interleaved so that later keys arrive between repeats.
    int32_t ms = 0;
    for (uint32_t pass = 0; pass < 5; ++pass)
        for (uint32_t i = 0; i < keys.size(); ++i)
            if (i % 5 >= pass)
                monitor.AddFrame(keys[i].frame, keys[i].outgoing, ms++);

    std::vector<MonitorRow> rows;
    MonitorStrip strip;
    monitor.Snapshot(ms, 0, rows, strip);
    ASSERT_EQ(rows.size(), keys.size());
    for (uint32_t i = 0; i < keys.size(); ++i) {
        ASSERT_EQ(rows[i].id, keys[i].frame.id) << i;
        ASSERT_EQ(rows[i].kind, keys[i].frame.Kind()) << i;
        ASSERT_EQ(rows[i].outgoing, keys[i].outgoing) << i;
        ASSERT_EQ(rows[i].count, i % 5 + 1) << i;
    }
    EXPECT_EQ(strip.totalFrames, static_cast<uint64_t>(ms));
}

// A scripted stream: every counter checked against what the script put in.
TEST(BusMonitor, CountersFollowAScriptedStreamExactly)
{
    MonitorFeed feed;
    feed.Receive(0, "t1233010203\r");
    feed.Receive(100, "t1233010203\r");
    feed.Receive(200, "t1233010503\r"); // byte 1 changes
    feed.Receive(250, "T000001231AA\r");
    feed.Receive(260, "r1233\r");
    feed.Send(300, "t1231FF");
    feed.Send(0, "t1231EE", false); // refused: never stamped, never on the bus
    feed.Send(400, "t1231EE");
    feed.Receive(300, "tXYZ100\r"); // the trace takes it, the monitor cannot key it
    feed.m_log.AddStatusRow("Bus error");
    feed.Snap(400, 125000);

    struct Expected
    {
        const char* name;
        uint32_t id;
        uint8_t kind;
        bool outgoing;
        uint64_t count;
        const char* data;
        const char* cycle;
        int32_t lastMs;
    };
    const Expected expected[] = {
        {"standard IN, data changed at 200", 0x123, 0, false, 3, "01 [05] 03", "100.0", 200},
        {"extended with the same number is its own row", 0x123, 1, false, 1, "AA", "", 250},
        {"remote with the same number is its own row", 0x123, 2, false, 1, "", "", 260},
        {"sent frames counted apart, the refused one not", 0x123, 0, true, 2, "[EE]", "100.0", 400},
    };
    ASSERT_EQ(feed.rows.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Expected& e = expected[i];
        const MonitorRow& r = feed.rows[i]; // in the order the keys first came
        EXPECT_EQ(r.id, e.id) << e.name;
        EXPECT_EQ(r.kind, e.kind) << e.name;
        EXPECT_EQ(r.outgoing, e.outgoing) << e.name;
        EXPECT_EQ(r.count, e.count) << e.name;
        EXPECT_EQ(MonitorDataText(r, true), e.data) << e.name;
        EXPECT_EQ(MonitorCycleText(r), e.cycle) << e.name;
        EXPECT_EQ(r.lastMs, e.lastMs) << e.name;
    }
    EXPECT_EQ(feed.rows[2].dlc, 3);
    EXPECT_EQ(feed.rows[0].cycleMinMs, 100);
    EXPECT_EQ(feed.rows[0].cycleMaxMs, 100);

    EXPECT_EQ(feed.strip.totalFrames, 7u);
    EXPECT_EQ(feed.strip.framesInPerSecond, 5u);
    EXPECT_EQ(feed.strip.framesOutPerSecond, 2u);
    EXPECT_EQ(feed.strip.errors, 1u);
    EXPECT_EQ(feed.strip.framesLost, 0u);
    // Three 3-byte frames (85 bits), a 1-byte extended (90), a remote (55), two 1-byte sent (65 each).
    const double bits = 3 * 85 + 90 + 55 + 2 * 65;
    EXPECT_DOUBLE_EQ(feed.strip.busLoadPercent, 100.0 * bits / 125000);
    EXPECT_EQ(feed.m_log.RowCount(), 10u) << "the trace itself is unchanged";
}

TEST(BusMonitor, ChangedBytesAndRatesCoverTheLastSecond)
{
    MonitorFeed feed;
    feed.Receive(1000, "t1002AA00\r");
    feed.Receive(1100, "t1002AA01\r");
    feed.Receive(1500, "t1003AA01FF\r"); // a byte the last frame did not have is a change
    struct Case
    {
        const char* name;
        int32_t now;
        const char* data;
        uint32_t perSecond;
    };
    const Case cases[] = {
        {"all three in the window", 1500, "AA [01] [FF]", 3},
        {"the first frame's second is over", 2000, "AA [01] [FF]", 2},
        {"byte 1 changed a second ago", 2100, "AA 01 [FF]", 1},
        {"just before byte 2's second ends", 2499, "AA 01 [FF]", 1},
        {"nothing in the last second", 2500, "AA 01 FF", 0},
        {"long after", 100000, "AA 01 FF", 0},
    };
    for (const Case& c : cases) {
        feed.Snap(c.now);
        ASSERT_EQ(feed.rows.size(), 1u);
        EXPECT_EQ(MonitorDataText(feed.rows[0], true), c.data) << c.name;
        EXPECT_EQ(MonitorDataText(feed.rows[0], false), "AA 01 FF") << c.name;
        EXPECT_EQ(feed.strip.framesInPerSecond, c.perSecond) << c.name;
    }
    // A new link starts its time again: the window follows it, the entries stay.
    feed.Receive(5, "t1003AA01FF\r");
    feed.Snap(5);
    EXPECT_EQ(feed.strip.framesInPerSecond, 1u);
    EXPECT_EQ(feed.rows[0].count, 4u);
}

TEST(BusMonitor, ClearForgetsEverythingAndLostFramesAddUp)
{
    MonitorFeed feed;
    feed.Receive(0, "t1000\r");
    feed.m_log.AddStatusRow("Bus error");
    BusMonitor& monitor = feed.m_log.Monitor();
    monitor.AddLost(3);
    monitor.AddLost(4);
    feed.Snap(0);
    EXPECT_EQ(feed.strip.framesLost, 7u);
    const uint64_t generation = monitor.Generation();
    monitor.Clear();
    feed.Snap(0);
    EXPECT_TRUE(feed.rows.empty());
    EXPECT_EQ(feed.strip.totalFrames, 0u);
    EXPECT_EQ(feed.strip.framesLost, 0u);
    EXPECT_EQ(feed.strip.errors, 0u);
    EXPECT_EQ(feed.strip.framesInPerSecond, 0u);
    EXPECT_NE(monitor.Generation(), generation);
    EXPECT_EQ(feed.m_log.RowCount(), 2u) << "the trace keeps its rows";
}

// Stamps span the bridge's whole 32-bit counter: from the largest time to a negative one (the counter
// past 2^31 ms) the time base starts again, with no arithmetic overflow on the way.
TEST(BusMonitor, StampsAtTheEndsOfTheCounterStartTheWindowAgain)
{
    MonitorFeed feed;
    feed.Receive(2147483000, "t1000\r");
    feed.Receive(2147483647, "t1000\r");
    feed.Snap(2147483647);
    ASSERT_EQ(feed.rows.size(), 1u);
    EXPECT_DOUBLE_EQ(feed.rows[0].cycleMs, 647.0);
    EXPECT_EQ(feed.strip.framesInPerSecond, 2u);
    feed.Receive(-5, "t1000\r");
    feed.Receive(-2147483647 - 1, "t1000\r");
    feed.Snap(-2147483647 - 1);
    EXPECT_EQ(feed.rows[0].count, 4u);
    EXPECT_EQ(feed.strip.framesInPerSecond, 1u) << "a new time base, a new window";
    EXPECT_EQ(feed.strip.totalFrames, 4u);
}

// The simulated bridge's bus, run for ten seconds of its own time and fed through the trace.
void RunSimulatedBus(MonitorFeed& feed, uint32_t burstRate, int32_t untilMs)
{
    SimDevice device(1, burstRate);
    ASSERT_EQ(device.OpenPort(), kErrNone);
    ASSERT_EQ(device.OpenChannel(0), kErrNone);
    std::vector<SimDueFrame> batch(4096);
    for (int32_t t = 10; t <= untilMs; t += 10) {
        size_t n = 0;
        while ((n = device.TakeDueFrames(t, batch.data(), batch.size())) > 0)
            for (size_t i = 0; i < n; ++i)
                feed.Receive(batch[i].timeMs, batch[i].text);
    }
    ASSERT_EQ(device.DroppedFrames(), 0u);
}

TEST(BusMonitor, SimulatedNodesGiveTheirPeriodsAndLoad)
{
    MonitorFeed feed;
    RunSimulatedBus(feed, 0, 10000);
    feed.Snap(10000, 5000);
    struct Node
    {
        const char* name;
        uint32_t id;
        uint8_t kind;
        double period;  // ms
        uint64_t count; // frames due by 10 s: (10000 - first) / period + 1
    };
    const Node nodes[] = {
        {"0x123, 100 ms from 10 ms", 0x123, 0, 100, 100},
        {"0x321, 1000 ms from 20 ms", 0x321, 0, 1000, 10},
        {"0x18DAF110, 500 ms from 30 ms", 0x18DAF110, 1, 500, 20},
        {"remote 0x6A5, 2000 ms from 40 ms", 0x6A5, 2, 2000, 5},
    };
    for (const Node& n : nodes) {
        const MonitorRow* row = feed.Find(n.id, n.kind, false);
        ASSERT_NE(row, nullptr) << n.name;
        EXPECT_EQ(row->count, n.count) << n.name;
        EXPECT_NEAR(row->cycleMs, n.period, n.period / 100) << n.name;
        EXPECT_EQ(row->cycleMinMs, static_cast<int32_t>(n.period)) << n.name;
        EXPECT_EQ(row->cycleMaxMs, static_cast<int32_t>(n.period)) << n.name;
    }
    // In (9000, 10000]: ten 8-byte standard frames (135 bits), one 2-byte (75), two 8-byte extended
    // (160); the remote node's last frame was at 8040.
    EXPECT_EQ(feed.strip.framesInPerSecond, 13u);
    EXPECT_NEAR(feed.strip.busLoadPercent, 100.0 * (10 * 135 + 75 + 2 * 160) / 5000, 0.01 * 34.9);
}

TEST(BusMonitor, BurstsGiveTheirRateAndLoad)
{
    struct Case
    {
        uint32_t rate; // frames/s, round-robin over the four nodes: each node's period is 4000 / rate ms
        uint32_t bitsPerSecond;
    };
    for (const Case c : {Case{1000, 125000}, Case{3000, 500000}, Case{7000, 1000000}}) {
        MonitorFeed feed;
        RunSimulatedBus(feed, c.rate, 10000);
        feed.Snap(10000, c.bitsPerSecond);
        const double period = 4000.0 / c.rate;
        for (const MonitorRow& row : feed.rows)
            EXPECT_NEAR(row.cycleMs, period, period / 100) << c.rate << "/s, id " << row.id;
        // A second holds rate frames, a quarter from each node: 135 + 75 + 160 + 55 bits per round.
        EXPECT_NEAR(feed.strip.framesInPerSecond, c.rate, c.rate / 100.0) << c.rate;
        const double load = 100.0 * c.rate / 4 * (135 + 75 + 160 + 55) / c.bitsPerSecond;
        EXPECT_NEAR(feed.strip.busLoadPercent, load, load / 100) << c.rate;
    }
}

TEST(BusMonitor, TextsForBothFrontEnds)
{
    MonitorRow row;
    row.id = 0x1A;
    EXPECT_EQ(MonitorIdText(row), "01A");
    row.kind = 3;
    EXPECT_EQ(MonitorIdText(row), "0000001A");
    EXPECT_STREQ(MonitorKindText(3), "Ext RTR");
    EXPECT_STREQ(MonitorDirectionText(true), "OUT");
    EXPECT_EQ(BitRateOfText(L"5K"), 5000u);
    EXPECT_EQ(BitRateOfText(L"1M"), 1000000u);
    EXPECT_EQ(BitRateOfText(L"7K"), 0u);
    MonitorStrip strip;
    strip.busLoadPercent = 34.94;
    EXPECT_EQ(StripFieldText(strip, StripField::kBusLoad), "34.9");
}

} // namespace
