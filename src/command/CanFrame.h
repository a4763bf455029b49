#pragma once
// One CAN frame as a binary record: what a link decodes a received frame into, once, and what the
// trace, the monitor and the capture formats take from there. Room for 64 data bytes and the FD
// flags, so that CAN FD frames fit the same record. The one frame type of the tool: the wire protocol
// encodes and decodes it, the capture readers and the exports carry it, the monitor counts it. A plain
// value type (trivially copyable), safe to copy between threads.

#include "CanLimits.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>

inline constexpr uint8_t kMaxFdDataLength = 64;

// The bits of a frame kind (CanFrame::Kind, CommandRow::frameKind): what sort of frame a command
// letter sends or a trace row holds.
inline constexpr int kKindExtended = 0x01;
inline constexpr int kKindRemote = 0x02;
inline constexpr int kKindFd = 0x04;
inline constexpr int kKindBitRateSwitch = 0x08;
inline constexpr int kKindErrorState = 0x10;
inline constexpr int kKindBits = 0x1F;

// Which way a frame went, as far as its source says: sent by the tool, received, or not said (a
// capture format without directions).
enum class FrameDirection : uint8_t
{
    kNone,
    kOut,
    kIn
};

struct CanFrame
{
    enum Flag : uint8_t
    {
        kExtended = 0x01,      // 29-bit identifier
        kRemote = 0x02,        // remote request: no data, dlc is the requested length
        kFd = 0x04,            // CAN FD frame
        kBitRateSwitch = 0x08, // FD: the data phase ran at the data bit rate
        kErrorState = 0x10,    // FD: the sender was error passive
    };

    uint32_t id = 0;
    uint8_t flags = 0;
    uint8_t dlc = 0;  // the length code as sent: 0..8 for classic CAN (a remote frame's request too)
    uint8_t size = 0; // data bytes held: dlc for a classic data frame, 0 for a remote frame
    std::array<uint8_t, kMaxFdDataLength> data{};

    // The flags of a classic frame.
    static constexpr uint8_t ClassicFlags(bool extended, bool remote)
    {
        return static_cast<uint8_t>((extended ? kExtended : 0) | (remote ? kRemote : 0));
    }
    // A CAN FD frame of `length` bytes (0..64, one of the lengths an FD length code gives: 0-8, 12,
    // 16, 20, 24, 32, 48, 64) taken from bytes (zeros without bytes); a length between those is
    // padded with zeros up to the next one, as a sender must.
    static CanFrame MakeFd(uint32_t id, bool extended, bool bitRateSwitch, uint8_t length,
                           const uint8_t* bytes = nullptr, bool errorState = false)
    {
        CanFrame frame;
        frame.id = id;
        frame.flags = static_cast<uint8_t>(kFd | (extended ? kExtended : 0) | (bitRateSwitch ? kBitRateSwitch : 0) |
                                           (errorState ? kErrorState : 0));
        frame.dlc = FdLengthToDlc(std::min<uint8_t>(length, kMaxFdDataLength));
        frame.size = FdDlcToLength(frame.dlc);
        if (bytes)
            std::copy_n(bytes, std::min<uint8_t>(length, frame.size), frame.data.begin());
        return frame;
    }
    // A classic frame: a data frame of `length` bytes taken from bytes (zeros without bytes), or a remote
    // frame requesting `length` bytes. A length above 8 is kept as the length code, with 8 bytes held at
    // most: a frame that is not IsClassic(), which the classic encoders refuse.
    static CanFrame Classic(uint32_t id, bool extended, bool remote, uint8_t length, const uint8_t* bytes = nullptr)
    {
        CanFrame frame;
        frame.id = id;
        frame.flags = ClassicFlags(extended, remote);
        frame.dlc = length;
        frame.size = remote ? 0 : std::min(length, kMaxDataLength);
        if (bytes)
            std::copy_n(bytes, frame.size, frame.data.begin());
        return frame;
    }

    bool Extended() const { return (flags & kExtended) != 0; }
    bool Remote() const { return (flags & kRemote) != 0; }
    bool Fd() const { return (flags & (kFd | kBitRateSwitch | kErrorState)) != 0; }
    bool BitRateSwitch() const { return (flags & kBitRateSwitch) != 0; }
    bool ErrorState() const { return (flags & kErrorState) != 0; }
    // The frame kind of the trace's rows and the command table (FrameKind bits): t 0, T 1, r 2, R 3,
    // d 4, D 5, b 12, B 13, with kKindErrorState added for a received FD frame whose sender was error
    // passive.
    int Kind() const
    {
        return (Extended() ? kKindExtended : 0) | (Remote() ? kKindRemote : 0) | (Fd() ? kKindFd : 0) |
               (BitRateSwitch() ? kKindBitRateSwitch : 0) | (ErrorState() ? kKindErrorState : 0);
    }
    // The flags a frame kind stands for.
    static constexpr uint8_t KindFlags(int kind)
    {
        return static_cast<uint8_t>(((kind & kKindExtended) ? kExtended : 0) | ((kind & kKindRemote) ? kRemote : 0) |
                                    ((kind & kKindFd) ? kFd : 0) | ((kind & kKindBitRateSwitch) ? kBitRateSwitch : 0) |
                                    ((kind & kKindErrorState) ? kErrorState : 0));
    }
    // What a classic CAN frame can be, and the bridge's frame records carry: no FD flag, a length code
    // of 0..8, and as many data bytes as it gives (none for a remote frame). The identifier's range is
    // not looked at here.
    bool IsClassic() const { return !Fd() && dlc <= kMaxDataLength && size == (Remote() ? 0 : dlc); }

    bool operator==(const CanFrame& other) const
    {
        if (id != other.id || flags != other.flags || dlc != other.dlc || size != other.size)
            return false;
        for (uint8_t i = 0; i < size; ++i)
            if (data[i] != other.data[i])
                return false;
        return true;
    }
};

static_assert(std::is_trivially_copyable_v<CanFrame>);
