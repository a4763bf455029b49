#pragma once
// One CAN frame as a binary record: what a link decodes a received frame into, once, and what the
// trace, the monitor and the capture formats take from there. Room for 64 data bytes and the FD
// flags, so that CAN FD frames fit the same record. A value type, safe to copy between threads.

#include <array>
#include <cstdint>

inline constexpr uint8_t kMaxFdDataLength = 64;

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

    bool Extended() const { return (flags & kExtended) != 0; }
    bool Remote() const { return (flags & kRemote) != 0; }
    // The frame kind of the trace's rows and the monitor: bit 0 extended, bit 1 remote (t 0, T 1, r 2, R 3).
    int Kind() const { return (Extended() ? 1 : 0) | (Remote() ? 2 : 0); }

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
