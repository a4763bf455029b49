#pragma once
// The limits of a CAN frame and of the bridge's bit-rate codes: the one place that knows them. Every
// layer that checks an identifier, a data length or a bit-rate code asks here. Constants only, no
// thread of its own.

#include "CommandTable.h"

#include <cstdint>

inline constexpr uint32_t kMaxStandardId = 0x7FF;      // 11-bit identifier
inline constexpr uint32_t kMaxExtendedId = 0x1FFFFFFF; // 29-bit identifier
inline constexpr uint8_t kMaxDataLength = 8;
// Bit-rate codes run from 0 to kBitRateCodeCount - 1, one per row of the bit-rate table.
inline constexpr uint8_t kBitRateCodeCount = static_cast<uint8_t>(kBitRateTable.size());

// What an identifier field tells the user about its range; each names its maximum above.
inline constexpr char kStandardIdRangeTip[] = "Range:0~0x7FF";
inline constexpr char kExtendedIdRangeTip[] = "Range:0~0x1FFFFFFF";

constexpr uint32_t MaxCanId(bool extended)
{
    return extended ? kMaxExtendedId : kMaxStandardId;
}

constexpr bool IsValidBitRateCode(unsigned code)
{
    return code < kBitRateCodeCount;
}

// Bits per second of a bit-rate code, read from its row's text ("5K" 5000, "1M" 1000000); 0 for a
// code outside the table.
constexpr uint32_t BitRateBitsPerSecond(unsigned code)
{
    if (!IsValidBitRateCode(code))
        return 0;
    uint32_t value = 0;
    for (const wchar_t* p = kBitRateTable[code].text; *p; ++p) {
        if (*p >= L'0' && *p <= L'9')
            value = value * 10 + static_cast<uint32_t>(*p - L'0');
        else if (*p == L'K')
            value *= 1000;
        else if (*p == L'M')
            value *= 1000000;
    }
    return value;
}

// The bridge's acceptance filter: an identifier passes when it agrees with the code in every bit the
// mask sets (a zero mask lets everything through).
constexpr bool PassesAcceptanceFilter(uint32_t id, uint32_t mask, uint32_t code)
{
    return (id & mask) == (code & mask);
}
