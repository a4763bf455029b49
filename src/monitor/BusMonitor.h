#pragma once
// Per-identifier counters and the bus's load: one entry per (identifier, frame kind, direction), each
// updated in O(1) as its frame is traced, and the figures of the last second over all of them. The
// Monitor page reads it on a timer and kestrelbus-cli --stats at the end of a run; both through
// Snapshot, so both show the same numbers.
//
// Lives on the trace's thread (the GUI thread, or the CLI's main thread): AddFrame, AddError, Clear and
// Snapshot run there. AddLost alone may come from any thread.
//
// Time is the trace's: milliseconds since the link opened, as the bridge stamps its frames, in 64 bits,
// and so are the spans between them. A frame costs one hash look-up and a few stores; only a key's
// first frame allocates.
//
// Bus load counts every frame (both directions, they share the bus) at its worst-case length: the
// frame's fixed bits, its data bits, the 3-bit intermission, and one stuff bit for every four bits of
// the stuffed part (start of frame to the end of the CRC) after the first, the most the stuffing rule
// can insert:
//   standard data/remote frame with n data bytes: 47 + 8n + floor((34 + 8n - 1) / 4)  (n = 8: 135)
//   extended data/remote frame with n data bytes: 67 + 8n + floor((54 + 8n - 1) / 4)  (n = 8: 160)
// A remote frame carries no data bytes whatever its length digit says.
//
// A CAN FD frame has two phases. The arbitration phase runs at the nominal bit rate: start of frame,
// identifier, RRS (with SRR and IDE, extended), IDE, FDF, res, BRS, then after the data phase the CRC
// delimiter, ACK slot and delimiter, 7 bits of end of frame and the 3-bit intermission; its dynamic
// stuff bits are the most its own stuffed bits can hold (floor((A - 1) / 4)):
//   standard: 17 + 4 stuff + 13 = 34 bits       extended: 36 + 8 stuff + 13 = 57 bits
// The data phase runs at the data bit rate when BRS is set, else at the nominal one: ESI, the 4-bit
// DLC, 8n data bits, the dynamic stuff bits the whole stuffed part (start of frame to the last data
// bit, 22 + 8n standard, 41 + 8n extended) can hold beyond those of the arbitration phase, the 4-bit
// stuff count, and the CRC of 17 bits (n up to 16) or 21 bits (n above), with the fixed stuff bits
// before the stuff count and after every 4 bits of stuff count and CRC (6 with CRC 17, 7 with CRC 21):
//   standard: 5 + 8n + (2n + 1) + 4 + 17 + 6 = 33 + 10n   (n <= 16; 38 + 10n above)
//   extended: 5 + 8n + (2n + 2) + 4 + 17 + 6 = 34 + 10n   (n <= 16; 39 + 10n above)
// A standard frame of 64 bytes with BRS: 34 bits at the nominal rate and 678 at the data rate.
// n is the bytes the length code gives (a length between two FD lengths is padded to the next).

#include "command/CanFrame.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The frame the fields of a parsed frame command give (frameKind is CommandRow::frameKind, the kKind
// bits of CanFrame.h; a CAN FD kind takes a length code 0-F). False, and out not to be used, when a
// field is not what a link sends: a kind that is no frame's, an identifier that is not 1 to 8 hex
// digits or beyond its width, a classic length digit beyond 8, or data that is not two hex digits for
// each byte the length gives.
bool ParseFrameFields(int frameKind, std::wstring_view identifier, wchar_t lengthChar, std::wstring_view dataText,
                      CanFrame& out);

// The bits a frame takes on the bus (see the header comment): those at the nominal bit rate and those
// of a CAN FD data phase at the data bit rate (0 for a classic frame and an FD frame without BRS, whose
// data phase runs at the nominal rate and counts there). kind: CanFrame::Kind bits.
struct FrameBitCount
{
    uint32_t nominal = 0;
    uint32_t data = 0;
};
FrameBitCount FramePhaseBits(uint8_t kind, uint8_t dataLength);
// All of them, as if the whole frame ran at one rate.
uint32_t FrameBits(uint8_t kind, uint8_t dataLength);
// Bits per second of a bit-rate text of the bit-rate table ("5K" 5000, "1M" 1000000); 0 for another.
uint32_t BitRateOfText(std::wstring_view text);

// One row of a snapshot.
struct MonitorRow
{
    uint32_t id = 0;
    uint8_t kind = 0;
    bool outgoing = false;
    uint8_t dlc = 0;        // the length code: 0-8 classic, 0-15 CAN FD
    uint8_t dataLength = 0; // the bytes in data: up to 8 classic, up to 64 CAN FD
    std::array<uint8_t, kMaxFdDataLength> data{};
    uint64_t changedMask = 0; // bit j: byte j changed in the second before the snapshot's time
    uint64_t count = 0;
    int64_t lastMs = 0;
    bool hasCycle = false;  // at least two frames
    double cycleMs = 0;     // mean of the periods of the last one to two seconds (at least one period)
    int64_t cycleMinMs = 0; // over the last kPeriodRing periods
    int64_t cycleMaxMs = 0;
};

// The figures above the table.
struct MonitorStrip
{
    uint32_t framesInPerSecond = 0; // frames of the last second
    uint32_t framesOutPerSecond = 0;
    double busLoadPercent = 0; // the last second's bits at the bit rates given; 0 without a nominal one
    uint64_t totalFrames = 0;
    uint64_t framesLost = 0;
    uint64_t errors = 0;
};

class BusMonitor
{
public:
    static constexpr int32_t kWindowMs = 1000; // "the last second" of the rates and the byte changes
    static constexpr size_t kPeriodRing = 16;  // periods kept for the cycle's min and max

    BusMonitor();
    BusMonitor(const BusMonitor&) = delete;
    BusMonitor& operator=(const BusMonitor&) = delete;

    // Counts a frame of the trace, sent (outgoing) or received, at ms. Its data bytes are kept: up to 8
    // in the entry itself, and the bytes beyond them of a CAN FD frame in the entry's tail. A CAN FD
    // frame is its own kind (and its BRS another); its ESI is not part of the kind: the sender's error
    // state at the time, not what the frame is.
    void AddFrame(const CanFrame& frame, bool outgoing, int64_t ms);
    // Frames the link lost before they reached the trace; any thread.
    void AddLost(uint64_t n) { m_lost.fetch_add(n, std::memory_order_relaxed); }
    // An error or status indication of the link (a status row of the trace).
    void AddError() { ++m_errors; }
    // Forgets every entry and figure, the lost frames included.
    void Clear();

    // The rows in the order their keys first came, and the strip, as of nowMs (the trace's time; a
    // time before the latest frame counts as that frame's). bitsPerSecond 0 leaves the load at 0;
    // dataBitsPerSecond is a CAN FD link's data phase bit rate, 0 for none (a data phase then counts
    // at the nominal rate).
    void Snapshot(int64_t nowMs, uint32_t bitsPerSecond, std::vector<MonitorRow>& rows, MonitorStrip& strip,
                  uint32_t dataBitsPerSecond = 0) const;

    size_t EntryCount() const { return m_entries.size(); }
    bool HasFrames() const { return m_started; }
    int64_t LatestMs() const { return m_headMs; }
    // Changes on every Clear: a reader that holds rows by position starts again.
    uint64_t Generation() const { return m_generation; }

private:
    // An entry's cycle is the mean over the periods since its older anchor: the anchors step forward once
    // the newer one is a window old, so the mean always spans one to two seconds of the latest traffic
    // (or, for a slower identifier, its last period or two). Exact for a steady stream, whatever the
    // period, with millisecond stamps.
    // A classic entry keeps its 8 bytes in itself; bytes 8-63 of a CAN FD frame go to a tail of their own,
    // so that a classic entry does not grow for them.
    struct Entry
    {
        uint32_t id = 0;
        uint32_t tail = 0; // 1 + the index of the entry's tail in m_tails; 0 without one
        uint8_t kind = 0;
        bool outgoing = false;
        uint8_t dlc = 0;
        uint8_t dataLength = 0;
        uint8_t changedEver = 0; // bytes whose changeMs holds a change
        std::array<uint8_t, 8> data{};
        std::array<int64_t, 8> changeMs{};
        uint64_t count = 0;
        int64_t lastMs = 0;
        int64_t olderAnchorMs = 0;
        uint64_t olderAnchorCount = 0;
        int64_t newerAnchorMs = 0;
        uint64_t newerAnchorCount = 0;
        std::array<int64_t, kPeriodRing> periods{};
        uint8_t periodCount = 0;
        uint8_t periodPos = 0;
    };
    static constexpr size_t kTailBytes = kMaxFdDataLength - 8;
    struct Tail
    {
        std::array<uint8_t, kTailBytes> data{};
        uint64_t changedEver = 0; // bit j: byte 8 + j
        std::array<int64_t, kTailBytes> changeMs{};
    };
    struct Bucket
    {
        uint32_t framesIn = 0;
        uint32_t framesOut = 0;
        uint32_t bits = 0;     // at the nominal bit rate
        uint32_t dataBits = 0; // CAN FD data phases with BRS, at the data bit rate

        void Remove(const Bucket& gone)
        {
            framesIn -= gone.framesIn;
            framesOut -= gone.framesOut;
            bits -= gone.bits;
            dataBits -= gone.dataBits;
        }
    };
    void UpdateTail(Entry& e, const CanFrame& frame, uint8_t dataLength, int64_t ms, bool added);

    void AdvanceWindow(int64_t ms);
    static size_t BucketIndex(int64_t ms) { return static_cast<size_t>(((ms % kWindowMs) + kWindowMs) % kWindowMs); }
    Bucket& BucketAt(int64_t ms) { return m_window[BucketIndex(ms)]; }

    std::vector<Entry> m_entries;
    std::vector<Tail> m_tails;
    // The position in m_entries of a key, found by open addressing: each slot is the key (34 bits) above
    // the position + 1 (30 bits, far more entries than memory holds), 0 for an empty slot. One cache
    // line for most look-ups, where a node-based map took two or three.
    uint32_t FindOrAddKey(uint64_t key, bool& added);
    std::vector<uint64_t> m_slots;

    // The last second as 1 ms buckets ending at m_headMs, with their running sums.
    std::vector<Bucket> m_window;
    Bucket m_windowSum;
    int64_t m_headMs = 0;
    bool m_started = false;

    uint64_t m_total = 0;
    uint64_t m_errors = 0;
    std::atomic<uint64_t> m_lost{0}; // the loss accounting may count from its own thread
    uint64_t m_generation = 0;
};

// The texts both front ends show.
std::string MonitorIdText(const MonitorRow& row); // 3 hex digits standard, 8 extended
// "Std", "Ext", "Std RTR", "Ext RTR", "Std FD", "Ext FD", "Std FD BRS", "Ext FD BRS"
const char* MonitorKindText(uint8_t kind);
const char* MonitorDirectionText(bool outgoing); // "IN" / "OUT", as the trace says it
// The data bytes in hex, separated by a space; with markChanged, each byte changed in the last second
// in brackets: "01 [02] 03".
std::string MonitorDataText(const MonitorRow& row, bool markChanged);
std::string MonitorCycleText(const MonitorRow& row); // "100.0", empty before the second frame

// The strip's figures in their order, with their names.
enum class StripField
{
    kFramesIn,
    kFramesOut,
    kBusLoad,
    kTotal,
    kLost,
    kErrors,
    kCount
};
const char* StripFieldName(StripField field); // "Frames/s in", ..., "Bus load (%)"
std::string StripFieldText(const MonitorStrip& strip, StripField field);
