#include "SimDevice.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

enum class NodeData
{
    kCounting,
    kRandom,
    kNone,
};

struct NodeSpec
{
    uint32_t id;
    bool extended;
    bool remote;
    uint8_t length;
    int32_t periodMs;
    int32_t firstMs;
    NodeData data;
};

// The virtual bus; SimDevice.h documents it.
constexpr NodeSpec kNodes[] = {
    {0x123, false, false, 8, 100, 10, NodeData::kCounting},
    {0x321, false, false, 2, 1000, 20, NodeData::kRandom},
    {0x18DAF110, true, false, 8, 500, 30, NodeData::kRandom},
    {0x6A5, false, true, 4, 2000, 40, NodeData::kNone},
};
constexpr size_t kNodeCount = std::size(kNodes);

// splitmix64's finaliser: a well-mixed 64-bit value from any input, so node data depends on
// (seed, node, frame number) alone.
uint64_t Mix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

uint64_t NodeHash(uint32_t seed, size_t node, uint64_t n)
{
    return Mix(Mix((uint64_t{seed} << 8) ^ node) ^ n);
}

} // namespace

size_t FormatFrameText(const CanFrame& frame, char* out, size_t outSize)
{
    if (!out || outSize == 0)
        return 0;
    std::array<char, kMaxFrameRecordLength> text;
    const size_t written = std::min(EncodeFrameRecord(frame, text), outSize - 1);
    std::memcpy(out, text.data(), written);
    out[written] = '\0';
    return written;
}

std::string FrameText(const CanFrame& frame)
{
    return EncodeFrameRecord(frame);
}

CanFrame SimFdFrame(const CanFrame& classic)
{
    std::array<uint8_t, kMaxFdDataLength> bytes{};
    const uint8_t size = classic.Remote() ? 0 : std::min(classic.size, kMaxDataLength);
    std::copy_n(classic.data.begin(), size, bytes.begin());
    for (size_t i = size; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    return CanFrame::MakeFd(classic.id, classic.Extended(), true, kMaxFdDataLength, bytes.data());
}

SimDevice::SimDevice(uint32_t seed, uint32_t burstRate)
    : m_seed(seed), m_burstRate(burstRate), m_nodeCount(kNodeCount, 0), m_nodeNextMs(kNodeCount, 0),
      m_fifo(kSimRxFifoFrames)
{
    RestartBus();
}

size_t SimDevice::NodeCount() const
{
    return kNodeCount;
}

CanFrame SimDevice::NodeFrame(size_t node, uint64_t n) const
{
    CanFrame frame;
    if (node >= kNodeCount)
        return frame;
    const NodeSpec& nodeSpec = kNodes[node];
    frame.id = nodeSpec.id;
    frame.flags = CanFrame::ClassicFlags(nodeSpec.extended, nodeSpec.remote);
    frame.dlc = nodeSpec.length;
    frame.size = nodeSpec.remote ? 0 : nodeSpec.length;
    switch (nodeSpec.data) {
    case NodeData::kCounting: {
        const uint64_t base = NodeHash(m_seed, node, std::numeric_limits<uint64_t>::max()) & 0xFF;
        for (size_t j = 0; j < nodeSpec.length; ++j)
            frame.data[j] = static_cast<uint8_t>(base + n + j);
        break;
    }
    case NodeData::kRandom: {
        const uint64_t bits = NodeHash(m_seed, node, n);
        for (size_t j = 0; j < nodeSpec.length; ++j)
            frame.data[j] = static_cast<uint8_t>(bits >> (8 * j));
        break;
    }
    case NodeData::kNone:
        break;
    }
    return frame;
}

BridgeError SimDevice::OpenPort()
{
    m_portOpen = true;
    return kErrNone;
}

BridgeError SimDevice::ClosePort()
{
    if (!m_portOpen)
        return kErrNotOpen;
    CloseChannel();
    m_portOpen = false;
    return kErrNone;
}

BridgeError SimDevice::OpenChannel(int mode)
{
    if (!m_portOpen)
        return kErrNotOpen;
    if (mode < 0 || mode > 2)
        return kErrRefused;
    m_mode = static_cast<SimMode>(mode);
    m_channelOpen = true;
    RestartBus();
    return kErrNone;
}

BridgeError SimDevice::CloseChannel()
{
    if (!m_portOpen)
        return kErrNotOpen;
    m_channelOpen = false;
    m_fifoHead = 0;
    m_fifoSize = 0;
    return kErrNone;
}

BridgeError SimDevice::GetFirmwareVersion(uint32_t* version) const
{
    if (!m_portOpen)
        return kErrNotOpen;
    if (!version)
        return kErrRefused;
    *version = kSimFirmwareVersion;
    return kErrNone;
}

BridgeError SimDevice::SetBitRate(uint8_t code)
{
    if (!m_portOpen)
        return kErrNotOpen;
    if (!IsValidBitRateCode(code))
        return kErrRefused;
    m_bitRate = code;
    return kErrNone;
}

BridgeError SimDevice::SetAcceptanceMask(bool extended, uint32_t mask)
{
    if (!m_portOpen)
        return kErrNotOpen;
    m_mask = mask;
    m_maskExt = extended;
    return kErrNone;
}

BridgeError SimDevice::SetAcceptanceCode(bool extended, uint32_t code)
{
    if (!m_portOpen)
        return kErrNotOpen;
    m_code = code;
    m_codeExt = extended;
    return kErrNone;
}

BridgeError SimDevice::GetStatusFlags(uint8_t* status)
{
    if (!m_portOpen)
        return kErrNotOpen;
    if (!status)
        return kErrRefused;
    *status = m_status;
    m_status = static_cast<uint8_t>(m_status & ~kSimStatusOverrun);
    return kErrNone;
}

BridgeError SimDevice::ReadRegister(uint32_t address, uint8_t* value) const
{
    if (!m_portOpen)
        return kErrNotOpen;
    if (address >= kSimRegisterCount || !value)
        return kErrRefused;
    *value = m_registers[address];
    return kErrNone;
}

BridgeError SimDevice::WriteRegister(uint32_t address, uint32_t value)
{
    if (!m_portOpen)
        return kErrNotOpen;
    if (address >= kSimRegisterCount || value > 0xFF)
        return kErrRefused;
    m_registers[address] = static_cast<uint8_t>(value);
    return kErrNone;
}

BridgeError SimDevice::Transmit(const CanFrame& frame, char* answer, size_t answerSize)
{
    if (!m_portOpen || !m_channelOpen)
        return kErrNotOpen;
    if (m_mode == SimMode::kListen)
        return kErrRefused;
    if (!frame.IsClassic() || frame.id > MaxCanId(frame.Extended()))
        return kErrRefused;
    if (m_mode == SimMode::kLoopBack)
        FormatFrameText(frame, answer, answerSize);
    return kErrNone;
}

void SimDevice::RestartBus()
{
    for (size_t i = 0; i < kNodeCount; ++i) {
        m_nodeCount[i] = 0;
        m_nodeNextMs[i] = kNodes[i].firstMs;
    }
    m_burstIndex = 0;
    m_dropped = 0;
    m_fifoHead = 0;
    m_fifoSize = 0;
    m_status = static_cast<uint8_t>(m_status & ~kSimStatusOverrun);
}

size_t SimDevice::TakeDueFrames(int64_t upToMs, SimDueFrame* out, size_t maxFrames)
{
    if (!IsBusActive())
        return 0;
    Generate(upToMs);
    const size_t n = std::min(maxFrames, m_fifoSize);
    for (size_t i = 0; i < n; ++i) {
        const Queued& queued = m_fifo[m_fifoHead];
        SimDueFrame& due = out[i];
        due.timeMs = queued.timeMs;
        due.frame = NodeFrame(queued.node, queued.n);
        due.textLength = static_cast<uint8_t>(FormatFrameText(due.frame, due.text, sizeof due.text));
        m_fifoHead = (m_fifoHead + 1) % m_fifo.size();
        --m_fifoSize;
    }
    return n;
}

uint64_t SimDevice::DropDueFrames(int64_t upToMs)
{
    if (!IsBusActive() || upToMs < 0)
        return 0;
    const uint64_t before = m_dropped;
    m_dropped += m_fifoSize;
    if (m_fifoSize > 0)
        m_status |= kSimStatusOverrun;
    m_fifoHead = 0;
    m_fifoSize = 0;
    // With the FIFO out of the way the rest is counted, not walked, as for a full FIFO.
    if (m_burstRate > 0)
        SkipBurst(upToMs);
    else
        SkipPeriodic(upToMs);
    return m_dropped - before;
}

std::vector<SimDueFrame> SimDevice::DueFrames(int64_t upToMs)
{
    std::vector<SimDueFrame> frames;
    SimDueFrame batch[64];
    while (const size_t n = TakeDueFrames(upToMs, batch, std::size(batch)))
        frames.insert(frames.end(), batch, batch + n);
    return frames;
}

std::vector<std::string> SimDevice::DueFrameTexts(int64_t upToMs)
{
    std::vector<std::string> texts;
    for (const SimDueFrame& due : DueFrames(upToMs))
        texts.emplace_back(due.text, due.textLength);
    return texts;
}

std::optional<int64_t> SimDevice::NextDueMs() const
{
    if (!IsBusActive())
        return std::nullopt;
    if (m_fifoSize > 0)
        return m_fifo[m_fifoHead].timeMs;
    if (m_burstRate > 0)
        return BurstFrameTime(m_burstIndex);
    return *std::min_element(m_nodeNextMs.begin(), m_nodeNextMs.end());
}

int64_t SimDevice::BurstFrameTime(uint64_t k) const
{
    return static_cast<int64_t>(k * 1000 / m_burstRate);
}

void SimDevice::Generate(int64_t upToMs)
{
    if (upToMs < 0)
        return;
    if (m_burstRate > 0)
        GenerateBurst(upToMs);
    else
        GeneratePeriodic(upToMs);
}

void SimDevice::Offer(int64_t timeMs, size_t node)
{
    const uint64_t n = m_nodeCount[node]++;
    if (!Accepts(kNodes[node].id))
        return;
    if (m_fifoSize == m_fifo.size()) {
        ++m_dropped;
        m_status |= kSimStatusOverrun;
        return;
    }
    Queued& slot = m_fifo[(m_fifoHead + m_fifoSize) % m_fifo.size()];
    slot.timeMs = timeMs;
    slot.n = n;
    slot.node = node;
    ++m_fifoSize;
}

void SimDevice::GeneratePeriodic(int64_t upToMs)
{
    while (m_fifoSize < m_fifo.size()) {
        size_t best = 0;
        for (size_t i = 1; i < kNodeCount; ++i) {
            if (m_nodeNextMs[i] < m_nodeNextMs[best])
                best = i;
        }
        if (m_nodeNextMs[best] > upToMs)
            return;
        const int64_t timeMs = m_nodeNextMs[best];
        m_nodeNextMs[best] += kNodes[best].periodMs;
        Offer(timeMs, best);
    }
    // The FIFO is full and nobody takes from it meanwhile: every later frame is lost, so the rest of
    // the way is counted rather than walked (a long stall costs no more than a short one).
    SkipPeriodic(upToMs);
}

void SimDevice::SkipPeriodic(int64_t upToMs)
{
    for (size_t i = 0; i < kNodeCount; ++i) {
        if (m_nodeNextMs[i] > upToMs)
            continue;
        const auto count = static_cast<uint64_t>((upToMs - m_nodeNextMs[i]) / kNodes[i].periodMs + 1);
        m_nodeCount[i] += count;
        m_nodeNextMs[i] += static_cast<int64_t>(count) * kNodes[i].periodMs;
        if (Accepts(kNodes[i].id)) {
            m_dropped += count;
            m_status |= kSimStatusOverrun;
        }
    }
}

void SimDevice::GenerateBurst(int64_t upToMs)
{
    while (m_fifoSize < m_fifo.size()) {
        const int64_t timeMs = BurstFrameTime(m_burstIndex);
        if (timeMs > upToMs)
            return;
        Offer(timeMs, m_burstIndex % kNodeCount);
        ++m_burstIndex;
    }
    SkipBurst(upToMs);
}

void SimDevice::SkipBurst(int64_t upToMs)
{
    // Frame k is due at floor(k * 1000 / R) <= upToMs exactly when k < ceil((upToMs + 1) * R / 1000).
    const uint64_t end = ((static_cast<uint64_t>(upToMs) + 1) * m_burstRate + 999) / 1000;
    if (end <= m_burstIndex)
        return;
    // Frames of node i below x: the k < x with k mod N == i.
    auto below = [](uint64_t x, size_t i) { return (x + kNodeCount - 1 - i) / kNodeCount; };
    for (size_t i = 0; i < kNodeCount; ++i) {
        const uint64_t count = below(end, i) - below(m_burstIndex, i);
        m_nodeCount[i] += count;
        if (count > 0 && Accepts(kNodes[i].id)) {
            m_dropped += count;
            m_status |= kSimStatusOverrun;
        }
    }
    m_burstIndex = end;
}
