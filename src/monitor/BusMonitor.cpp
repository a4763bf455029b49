#include "BusMonitor.h"

#include "command/CanLimits.h"
#include "device/wire/WireProtocol.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// -1 for anything but a hex digit; callers OR the values and test the sign once at the end.
int HexValue(wchar_t c)
{
    return static_cast<uint32_t>(c) <= 0xFF ? kHexDigitValues[static_cast<uint32_t>(c)] : -1;
}

// The kind bits that tell entries apart: extended, remote, FD and BRS (not ESI).
constexpr uint8_t kKeyKindBits = kKindExtended | kKindRemote | kKindFd | kKindBitRateSwitch;

uint64_t Key(uint32_t id, uint8_t kind, bool outgoing)
{
    // 29 identifier bits, 4 kind bits, 1 direction bit.
    return (id & kMaxExtendedId) | static_cast<uint64_t>(kind & kKeyKindBits) << 29 |
           (outgoing ? uint64_t{1} << 33 : 0);
}

} // namespace

bool ParseFrameFields(int frameKind, std::wstring_view identifier, wchar_t lengthChar, std::wstring_view dataText,
                      CanFrame& out)
{
    const bool fd = (frameKind & kKindFd) != 0;
    if (frameKind < 0 || (frameKind & ~kKindBits) != 0 || (fd && (frameKind & kKindRemote) != 0) ||
        identifier.empty() || identifier.size() > 8)
        return false;
    uint32_t id = 0;
    int bad = 0; // negative once a digit was not one
    for (const wchar_t c : identifier) {
        const int v = HexValue(c);
        bad |= v;
        id = id << 4 | static_cast<uint32_t>(v & 0x0F);
    }
    if (bad < 0 || id > MaxCanId((frameKind & 1) != 0))
        return false;
    const int code = HexValue(lengthChar);
    if (code < 0 || (!fd && code > kMaxDataLength))
        return false;
    out.id = id;
    out.flags = CanFrame::KindFlags(frameKind);
    out.dlc = static_cast<uint8_t>(code);
    out.size = (frameKind & kKindRemote) ? 0 : fd ? FdDlcToLength(out.dlc) : out.dlc;
    if (dataText.size() != 2u * out.size)
        return false;
    for (size_t i = 0; i < out.size; ++i) {
        const int hi = HexValue(dataText[2 * i]);
        const int lo = HexValue(dataText[2 * i + 1]);
        bad |= hi | lo;
        out.data[i] = static_cast<uint8_t>((hi & 0x0F) << 4 | (lo & 0x0F));
    }
    return bad >= 0;
}

FrameBitCount FramePhaseBits(uint8_t kind, uint8_t dataLength)
{
    const bool extended = (kind & kKindExtended) != 0;
    if ((kind & kKindFd) == 0) {
        const uint32_t n = (kind & kKindRemote) ? 0 : std::min<uint32_t>(dataLength, kMaxDataLength);
        const uint32_t fixed = extended ? 67 : 47;
        const uint32_t stuffed = (extended ? 54 : 34) + 8 * n;
        return {fixed + 8 * n + (stuffed - 1) / 4, 0};
    }
    // The bytes the length code carries: a length between two FD lengths is padded up.
    const uint32_t n = FdDlcToLength(FdLengthToDlc(dataLength));
    const uint32_t arbitration = extended ? 57 : 34;
    const uint32_t crc = n <= 16 ? 17 + 6 : 21 + 7; // with its fixed stuff bits
    const uint32_t dataPhase = 5 + 10 * n + (extended ? 2 : 1) + 4 + crc;
    if (kind & kKindBitRateSwitch)
        return {arbitration, dataPhase};
    return {arbitration + dataPhase, 0};
}

uint32_t FrameBits(uint8_t kind, uint8_t dataLength)
{
    const FrameBitCount bits = FramePhaseBits(kind, dataLength);
    return bits.nominal + bits.data;
}

uint32_t BitRateOfText(std::wstring_view text)
{
    for (size_t i = 0; i < kBitRateTable.size(); ++i)
        if (text == kBitRateTable[i].text)
            return BitRateBitsPerSecond(static_cast<unsigned>(i));
    return 0;
}

BusMonitor::BusMonitor() : m_window(static_cast<size_t>(kWindowMs)) {}

void BusMonitor::Clear()
{
    m_entries.clear();
    m_tails.clear();
    m_slots.clear();
    std::fill(m_window.begin(), m_window.end(), Bucket{});
    m_windowSum = Bucket{};
    m_headMs = 0;
    m_started = false;
    m_total = 0;
    m_errors = 0;
    m_lost.store(0, std::memory_order_relaxed);
    ++m_generation;
}

// Moves the window's end to ms. A stamp up to a window behind the end lands in its own bucket (sent
// and received frames are stamped on different threads); one further behind means the time base
// began again (a new link), and the window starts over.
void BusMonitor::AdvanceWindow(int64_t ms)
{
    if (m_started && ms == m_headMs)
        return; // the usual case on a busy bus: many frames in the same millisecond
    if (!m_started || ms - m_headMs >= kWindowMs || m_headMs - ms >= kWindowMs) {
        if (m_started)
            std::fill(m_window.begin(), m_window.end(), Bucket{});
        m_windowSum = Bucket{};
        m_headMs = ms;
        m_started = true;
        return;
    }
    for (; m_headMs < ms;) {
        Bucket& gone = BucketAt(++m_headMs);
        m_windowSum.Remove(gone);
        gone = Bucket{};
    }
}

namespace {

constexpr int kPositionBits = 30;
constexpr uint64_t kPositionMask = (uint64_t{1} << kPositionBits) - 1;

size_t SlotOf(uint64_t key, size_t mask)
{
    // Fibonacci hashing: identifiers often differ only in their low bits.
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

} // namespace

uint32_t BusMonitor::FindOrAddKey(uint64_t key, bool& added)
{
    // At most half full, so that a probe ends within a few slots.
    if (2 * (m_entries.size() + 1) > m_slots.size()) {
        std::vector<uint64_t> slots(std::max<size_t>(64, 2 * m_slots.size()), 0);
        for (const uint64_t slot : m_slots) {
            if (slot == 0)
                continue;
            size_t i = SlotOf(slot >> kPositionBits, slots.size() - 1);
            while (slots[i] != 0)
                i = (i + 1) & (slots.size() - 1);
            slots[i] = slot;
        }
        m_slots = std::move(slots);
    }
    const size_t mask = m_slots.size() - 1;
    for (size_t i = SlotOf(key, mask);; i = (i + 1) & mask) {
        const uint64_t slot = m_slots[i];
        if (slot == 0) {
            added = true;
            m_slots[i] = key << kPositionBits | (m_entries.size() + 1);
            return static_cast<uint32_t>(m_entries.size());
        }
        if (slot >> kPositionBits == key) {
            added = false;
            return static_cast<uint32_t>(slot & kPositionMask) - 1;
        }
    }
}

void BusMonitor::AddFrame(const CanFrame& frame, bool outgoing, int64_t ms)
{
    const auto kind = static_cast<uint8_t>(frame.Kind() & kKeyKindBits);
    // The data bytes, none of a remote frame; the entry keeps the first 8 (zeros after them), a tail
    // the rest.
    const uint8_t length = frame.Remote() ? 0 : std::min<uint8_t>(frame.size, kMaxFdDataLength);
    const uint8_t dataLength = std::min<uint8_t>(length, kMaxDataLength);
    // One 8-byte load rather than a copy of a variable length: the record always holds 64 bytes.
    std::array<uint8_t, kMaxDataLength> data;
    std::memcpy(data.data(), frame.data.data(), data.size());
    for (size_t j = dataLength; j < data.size(); ++j)
        data[j] = 0;

    AdvanceWindow(ms);
    Bucket& bucket = BucketAt(ms);
    const FrameBitCount bits = FramePhaseBits(kind, length);
    const uint32_t in = outgoing ? 0 : 1;
    bucket.framesIn += in;
    bucket.framesOut += 1 - in;
    bucket.bits += bits.nominal;
    bucket.dataBits += bits.data;
    m_windowSum.framesIn += in;
    m_windowSum.framesOut += 1 - in;
    m_windowSum.bits += bits.nominal;
    m_windowSum.dataBits += bits.data;
    ++m_total;

    bool added = false;
    const uint32_t position = FindOrAddKey(Key(frame.id, kind, outgoing), added);
    if (added) {
        Entry& e = m_entries.emplace_back();
        e.id = frame.id;
        e.kind = kind;
        e.outgoing = outgoing;
        e.dlc = frame.dlc;
        e.dataLength = length;
        e.data = data;
        e.count = 1;
        e.lastMs = ms;
        e.olderAnchorMs = e.newerAnchorMs = ms;
        e.olderAnchorCount = e.newerAnchorCount = 1;
        if (length > kMaxDataLength)
            UpdateTail(e, frame, length, ms, true);
        return;
    }
    Entry& e = m_entries[position];
    // A byte the previous frame did not have counts as changed.
    for (uint8_t j = 0; j < dataLength; ++j) {
        if (j >= e.dataLength || e.data[j] != data[j]) {
            e.changeMs[j] = ms;
            e.changedEver |= static_cast<uint8_t>(1u << j);
        }
    }
    if (length > kMaxDataLength || e.dataLength > kMaxDataLength)
        UpdateTail(e, frame, length, ms, false);
    e.data = data;
    e.dlc = frame.dlc;
    e.dataLength = length;
    e.periods[e.periodPos] = std::max<int64_t>(ms - e.lastMs, 0);
    e.periodPos = static_cast<uint8_t>((e.periodPos + 1) % kPeriodRing);
    e.periodCount = static_cast<uint8_t>(std::min<size_t>(e.periodCount + 1u, kPeriodRing));
    ++e.count;
    e.lastMs = ms;
    if (ms - e.newerAnchorMs >= kWindowMs) {
        e.olderAnchorMs = e.newerAnchorMs;
        e.olderAnchorCount = e.newerAnchorCount;
        e.newerAnchorMs = ms;
        e.newerAnchorCount = e.count;
    }
}

// Bytes 8 and on of a CAN FD frame, into the entry's tail (made with the first frame that has them);
// e.dataLength is still the previous frame's.
void BusMonitor::UpdateTail(Entry& e, const CanFrame& frame, uint8_t dataLength, int64_t ms, bool added)
{
    if (e.tail == 0) {
        m_tails.emplace_back();
        e.tail = static_cast<uint32_t>(m_tails.size());
    }
    Tail& tail = m_tails[e.tail - 1];
    for (size_t j = kMaxDataLength; j < kMaxFdDataLength; ++j) {
        const uint8_t value = j < dataLength ? frame.data[j] : 0;
        const size_t t = j - kMaxDataLength;
        if (!added && j < dataLength && (j >= e.dataLength || tail.data[t] != value)) {
            tail.changeMs[t] = ms;
            tail.changedEver |= uint64_t{1} << t;
        }
        tail.data[t] = value;
    }
}

void BusMonitor::Snapshot(int64_t nowMs, uint32_t bitsPerSecond, std::vector<MonitorRow>& rows, MonitorStrip& strip,
                          uint32_t dataBitsPerSecond) const
{
    const int64_t now = m_started ? std::max(nowMs, m_headMs) : nowMs;
    rows.resize(m_entries.size());
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& e = m_entries[i];
        MonitorRow& r = rows[i];
        r.id = e.id;
        r.kind = e.kind;
        r.outgoing = e.outgoing;
        r.dlc = e.dlc;
        r.dataLength = e.dataLength;
        std::copy(e.data.begin(), e.data.end(), r.data.begin());
        r.changedMask = 0;
        for (uint8_t j = 0; j < e.dataLength && j < kMaxDataLength; ++j)
            if ((e.changedEver >> j & 1) && now - e.changeMs[j] < kWindowMs)
                r.changedMask |= uint64_t{1} << j;
        if (e.tail != 0) {
            const Tail& tail = m_tails[e.tail - 1];
            std::copy(tail.data.begin(), tail.data.end(), r.data.begin() + kMaxDataLength);
            for (size_t t = 0; t + kMaxDataLength < e.dataLength; ++t)
                if ((tail.changedEver >> t & 1) && now - tail.changeMs[t] < kWindowMs)
                    r.changedMask |= uint64_t{1} << (t + kMaxDataLength);
        } else {
            std::fill(r.data.begin() + kMaxDataLength, r.data.end(), uint8_t{0});
        }
        r.count = e.count;
        r.lastMs = e.lastMs;
        r.hasCycle = e.count > e.olderAnchorCount;
        r.cycleMs = r.hasCycle ? static_cast<double>(e.lastMs - e.olderAnchorMs) /
                                     static_cast<double>(e.count - e.olderAnchorCount)
                               : 0.0;
        r.cycleMinMs = r.cycleMaxMs = 0;
        if (e.periodCount > 0) {
            const auto first = e.periods.begin();
            const auto [lo, hi] = std::minmax_element(first, first + e.periodCount);
            r.cycleMinMs = *lo;
            r.cycleMaxMs = *hi;
        }
    }

    // The window ends at m_headMs; a later `now` leaves out the buckets before now - window.
    Bucket sum = m_windowSum;
    if (!m_started || now - m_headMs >= kWindowMs) {
        sum = Bucket{};
    } else {
        for (int64_t t = m_headMs - kWindowMs + 1; t <= now - kWindowMs; ++t)
            sum.Remove(m_window[BucketIndex(t)]);
    }
    strip.framesInPerSecond = sum.framesIn;
    strip.framesOutPerSecond = sum.framesOut;
    // A data phase counts at the nominal rate on a link whose data rate is not known.
    const double dataRate = dataBitsPerSecond ? dataBitsPerSecond : bitsPerSecond;
    strip.busLoadPercent = bitsPerSecond ? 100.0 * (sum.bits / double(bitsPerSecond) + sum.dataBits / dataRate) : 0.0;
    strip.totalFrames = m_total;
    strip.framesLost = m_lost.load(std::memory_order_relaxed);
    strip.errors = m_errors;
}

std::string MonitorIdText(const MonitorRow& row)
{
    std::string text;
    AppendHex(text, row.id, (row.kind & kKindExtended) ? 8 : 3);
    return text;
}

const char* MonitorKindText(uint8_t kind)
{
    static constexpr const char* kTexts[4] = {"Std", "Ext", "Std RTR", "Ext RTR"};
    static constexpr const char* kFdTexts[4] = {"Std FD", "Ext FD", "Std FD BRS", "Ext FD BRS"};
    if (kind & kKindFd)
        return kFdTexts[(kind & kKindExtended) | ((kind & kKindBitRateSwitch) ? 2 : 0)];
    return kTexts[kind & 3];
}

const char* MonitorDirectionText(bool outgoing)
{
    return outgoing ? "OUT" : "IN";
}

std::string MonitorDataText(const MonitorRow& row, bool markChanged)
{
    std::string text;
    for (uint8_t j = 0; j < row.dataLength; ++j) {
        if (j)
            text += ' ';
        const bool changed = markChanged && (row.changedMask >> j & 1u);
        if (changed)
            text += '[';
        AppendHex(text, row.data[j], 2);
        if (changed)
            text += ']';
    }
    return text;
}

std::string MonitorCycleText(const MonitorRow& row)
{
    if (!row.hasCycle)
        return {};
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", row.cycleMs);
    return text;
}

const char* StripFieldName(StripField field)
{
    switch (field) {
    case StripField::kFramesIn:
        return "Frames/s in";
    case StripField::kFramesOut:
        return "Frames/s out";
    case StripField::kBusLoad:
        return "Bus load (%)";
    case StripField::kTotal:
        return "Total frames";
    case StripField::kLost:
        return "Frames lost";
    case StripField::kErrors:
        return "Errors";
    case StripField::kCount:
        break;
    }
    return "";
}

std::string StripFieldText(const MonitorStrip& strip, StripField field)
{
    char text[32];
    switch (field) {
    case StripField::kFramesIn:
        return std::to_string(strip.framesInPerSecond);
    case StripField::kFramesOut:
        return std::to_string(strip.framesOutPerSecond);
    case StripField::kBusLoad:
        std::snprintf(text, sizeof text, "%.1f", strip.busLoadPercent);
        return text;
    case StripField::kTotal:
        return std::to_string(strip.totalFrames);
    case StripField::kLost:
        return std::to_string(strip.framesLost);
    case StripField::kErrors:
        return std::to_string(strip.errors);
    case StripField::kCount:
        break;
    }
    return {};
}
