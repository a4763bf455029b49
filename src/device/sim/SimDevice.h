#pragma once
// The simulated QM5172-x bridge as pure logic: the device's state (firmware version, status flags,
// the CAN controller's register file, acceptance mask and code, bit rate, mode, port and channel
// state) and a small virtual bus of periodic nodes. No threads, no clock and no callbacks: whoever
// owns it (SimBackend in process, kestrelbus-sim behind a pseudo-terminal) brings the time, in
// milliseconds since the CAN channel opened, and guards it with its own lock.
//
// Frame texts are the bridge's command notation, upper-case hex, ended by CR:
//   t1232AABB\r        standard data frame: id 0x123, 2 bytes AA BB
//   T18DAF1108...\r    extended data frame: 8 id digits, length digit, 2 hex digits a byte
//   r1234\r  R0000ABCD0\r   remote frames: the length digit and no data
//
// The virtual bus (Normal and Listen mode; LoopBack keeps it quiet). Node data is a pure function of
// (seed, node, the node's frame number), so a given seed always gives the same frames:
//
//   node  frame                     period   first at   data
//   0     t 0x123, 8 bytes          100 ms   10 ms      byte j = (base + n + j) mod 256, base from the seed
//   1     t 0x321, 2 bytes          1000 ms  20 ms      pseudo-random from the seed
//   2     T 0x18DAF110, 8 bytes     500 ms   30 ms      pseudo-random from the seed
//   3     r 0x6A5, length 4         2000 ms  40 ms      (remote request)
//
// In burst mode (burst rate R > 0 frames/s) the nodes' frames come round-robin instead, frame k of
// the bus (node k mod 4) due at floor(k * 1000 / R) ms. Accepted frames wait in a receive FIFO of
// kSimRxFifoFrames; when it is full, newer frames are lost (counted, status bit kSimStatusOverrun).

#include "../BridgeLibrary.h"
#include "../wire/WireProtocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr uint32_t kSimFirmwareVersion = 0x0102;
inline constexpr size_t kSimRegisterCount = 256;
inline constexpr size_t kSimRxFifoFrames = 8192;
inline constexpr uint8_t kSimStatusOverrun = 0x08; // data overrun; cleared when the flags are read
// Longest frame text ("T" + 8 + 1 + 16 + CR = 27) plus its NUL, rounded up.
inline constexpr size_t kSimFrameTextSize = 32;
static_assert(kSimFrameTextSize > kMaxFrameRecordLength);

enum class SimMode : int
{
    kNormal = 0,
    kLoopBack = 1,
    kListen = 2,
};

// A received frame as the bus delivers it: when it was due, the frame (a classic one, as a frame record
// carries it) and its text (NUL-terminated).
struct SimDueFrame
{
    int64_t timeMs = 0;
    CanFrame frame;
    uint8_t textLength = 0;
    char text[kSimFrameTextSize] = {};
};

// Writes the frame's record (EncodeFrameRecord) into out: at most outSize - 1 characters, always
// NUL-terminated when outSize > 0. Returns the number of characters written.
size_t FormatFrameText(const CanFrame& frame, char* out, size_t outSize);
std::string FrameText(const CanFrame& frame);

// A simulated node's frame as kestrelbus-sim --virtualcan --fd puts it on the bus: a CAN FD frame of
// 64 bytes with the bit rate switch, its identifier kept (standard or extended), its first bytes the
// classic frame's and the rest counting up from its byte count (a remote frame's become data).
CanFrame SimFdFrame(const CanFrame& classic);

class SimDevice
{
public:
    explicit SimDevice(uint32_t seed = 1, uint32_t burstRate = 0);

    // Every operation below but OpenPort fails with kErrNotOpen while the port is closed.
    BridgeError OpenPort();
    BridgeError ClosePort(); // also closes the channel
    bool IsPortOpen() const { return m_portOpen; }

    // mode 0 Normal, 1 LoopBack, 2 Listen (anything else kErrRefused). Opening restarts the bus:
    // time 0 is the moment of opening, the nodes begin again with their first frames.
    BridgeError OpenChannel(int mode);
    BridgeError CloseChannel(); // succeeds also when the channel is already closed
    bool IsChannelOpen() const { return m_channelOpen; }
    SimMode Mode() const { return m_mode; }
    // The virtual bus runs: channel open in Normal or Listen mode.
    bool IsBusActive() const { return m_channelOpen && m_mode != SimMode::kLoopBack; }

    BridgeError GetFirmwareVersion(uint32_t* version) const;
    BridgeError SetBitRate(uint8_t code); // a row of the bit-rate table: 0..9 (5K..1M)
    uint8_t BitRate() const { return m_bitRate; }
    BridgeError SetAcceptanceMask(bool extended, uint32_t mask);
    BridgeError SetAcceptanceCode(bool extended, uint32_t code);
    uint32_t AcceptanceMask() const { return m_mask; }
    uint32_t AcceptanceCode() const { return m_code; }
    bool MaskExtended() const { return m_maskExt; }
    bool CodeExtended() const { return m_codeExt; }
    bool Accepts(uint32_t id) const { return PassesAcceptanceFilter(id, m_mask, m_code); }
    BridgeError GetStatusFlags(uint8_t* status); // reading clears kSimStatusOverrun
    BridgeError ReadRegister(uint32_t address, uint8_t* value) const;
    BridgeError WriteRegister(uint32_t address, uint32_t value);

    // Sends a frame: needs the channel open, refused in Listen mode and for a frame that is no classic
    // one (a length above 8, FD flags: CanFrame::IsClassic) or an identifier beyond its width. In
    // LoopBack mode the frame's text goes into answer (truncated to answerSize - 1 characters and
    // NUL-terminated); otherwise answer is left alone.
    BridgeError Transmit(const CanFrame& frame, char* answer, size_t answerSize);

    // Moves the bus on to time upToMs (ms since the channel opened): every frame due by then that the
    // acceptance filter lets through joins the receive FIFO (if there is room). Then hands out up to
    // maxFrames of the FIFO's oldest frames, in bus order (time stamps never decrease), with their
    // texts. Returns how many it wrote. No heap allocation.
    size_t TakeDueFrames(int64_t upToMs, SimDueFrame* out, size_t maxFrames);
    // Moves the bus on to time upToMs and loses every frame the filter passes that is due by then,
    // those waiting in the FIFO included, as an overrun does (counted, kSimStatusOverrun). For an owner
    // whose host cannot take the frames now, where keeping them would only let them out later in a
    // burst. Returns how many were lost.
    uint64_t DropDueFrames(int64_t upToMs);
    // The same, every frame due by upToMs, as texts (for tests and tools).
    std::vector<std::string> DueFrameTexts(int64_t upToMs);
    std::vector<SimDueFrame> DueFrames(int64_t upToMs);
    // When the next frame will be ready: the oldest waiting frame's time, or the time the bus puts its
    // next frame on (whether or not the filter will take it); none while the bus is quiet.
    std::optional<int64_t> NextDueMs() const;

    uint64_t DroppedFrames() const { return m_dropped; }
    size_t NodeCount() const;
    // Frame number n (0-based) of node `node`, as that node puts it on the bus for this seed.
    CanFrame NodeFrame(size_t node, uint64_t n) const;

private:
    // A frame in the FIFO as its node and number: NodeFrame makes it again when it is taken, so that
    // the FIFO holds 24 bytes a frame rather than a whole CanFrame.
    struct Queued
    {
        int64_t timeMs;
        uint64_t n;
        size_t node;
    };

    void RestartBus();
    void Generate(int64_t upToMs);
    void GeneratePeriodic(int64_t upToMs);
    void GenerateBurst(int64_t upToMs);
    void Offer(int64_t timeMs, size_t node);
    void SkipPeriodic(int64_t upToMs);
    void SkipBurst(int64_t upToMs);
    int64_t BurstFrameTime(uint64_t k) const;

    uint32_t m_seed;
    uint32_t m_burstRate;

    bool m_portOpen = false;
    bool m_channelOpen = false;
    SimMode m_mode = SimMode::kNormal;
    uint8_t m_bitRate = 0;
    uint8_t m_status = 0;
    uint32_t m_mask = 0;
    uint32_t m_code = 0;
    bool m_maskExt = false;
    bool m_codeExt = false;
    std::array<uint8_t, kSimRegisterCount> m_registers{};

    // The bus: per node the number of frames it has put on the bus; in periodic mode the bus time of
    // its next frame; in burst mode the bus's frame counter.
    std::vector<uint64_t> m_nodeCount;
    std::vector<int64_t> m_nodeNextMs;
    uint64_t m_burstIndex = 0;
    uint64_t m_dropped = 0;

    // Receive FIFO: a ring allocated once.
    std::vector<Queued> m_fifo;
    size_t m_fifoHead = 0;
    size_t m_fifoSize = 0;
};
