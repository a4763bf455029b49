#pragma once
// The limits of a CAN frame and of the bridge's bit-rate codes: the one place that knows them. Every
// layer that checks an identifier, a data length or a bit-rate code asks here. Constants only, no
// thread of its own.

#include "CommandTable.h"

#include <cstdint>
#include <string_view>

inline constexpr uint32_t kMaxStandardId = 0x7FF;      // 11-bit identifier
inline constexpr uint32_t kMaxExtendedId = 0x1FFFFFFF; // 29-bit identifier
inline constexpr uint8_t kMaxDataLength = 8;
// CAN FD: a length code of 0..15, where 9 to 15 stand for 12, 16, 20, 24, 32, 48 and 64 bytes.
inline constexpr uint8_t kMaxFdDlc = 15;
// Bit-rate codes run from 0 to kBitRateCodeCount - 1, one per row of the bit-rate table.
inline constexpr uint8_t kBitRateCodeCount = static_cast<uint8_t>(kBitRateTable.size());

// What an identifier field tells the user about its range; each names its maximum above.
inline constexpr char kStandardIdRangeTip[] = "Range:0~0x7FF";
inline constexpr char kExtendedIdRangeTip[] = "Range:0~0x1FFFFFFF";

constexpr uint32_t MaxCanId(bool extended)
{
    return extended ? kMaxExtendedId : kMaxStandardId;
}

// The data bytes of a CAN FD length code; a code above 15 counts as 15 (64 bytes).
constexpr uint8_t FdDlcToLength(unsigned dlc)
{
    constexpr uint8_t kLengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    return kLengths[dlc > kMaxFdDlc ? kMaxFdDlc : dlc];
}

// The smallest CAN FD length code that holds `length` bytes (a frame is padded up to it); 15 for
// anything above 48.
constexpr uint8_t FdLengthToDlc(unsigned length)
{
    uint8_t dlc = 0;
    while (dlc < kMaxFdDlc && FdDlcToLength(dlc) < length)
        ++dlc;
    return dlc;
}

// A CAN FD frame can hold exactly this many bytes (no padding needed).
constexpr bool IsFdLength(unsigned length)
{
    return length <= 64 && FdDlcToLength(FdLengthToDlc(length)) == length;
}

constexpr bool IsValidBitRateCode(unsigned code)
{
    return code < kBitRateCodeCount;
}

// Bits per second of a bit-rate table's text ("5K" 5000, "1M" 1000000, "2M" 2000000).
constexpr uint32_t BitRateTextBitsPerSecond(const wchar_t* text)
{
    uint32_t value = 0;
    for (const wchar_t* p = text; *p; ++p) {
        if (*p >= L'0' && *p <= L'9')
            value = value * 10 + static_cast<uint32_t>(*p - L'0');
        else if (*p == L'K')
            value *= 1000;
        else if (*p == L'M')
            value *= 1000000;
    }
    return value;
}

// Bits per second of a bit-rate code, read from its row's text ("5K" 5000, "1M" 1000000); 0 for a
// code outside the table.
constexpr uint32_t BitRateBitsPerSecond(unsigned code)
{
    return IsValidBitRateCode(code) ? BitRateTextBitsPerSecond(kBitRateTable[code].text) : 0;
}

// The data phase bit rates a CAN FD link may be asked for, in bits per second.
inline constexpr uint32_t kMinDataBitRate = 10000;
inline constexpr uint32_t kMaxDataBitRate = 16000000;

// A data phase bit rate as the link settings and kestrelbus-cli --data-bitrate take it: a
// kDataBitRateTable text ("2M") or any rate in bits per second, digits with an optional K or M after
// them ("2000000", "500K"), from kMinDataBitRate to kMaxDataBitRate. 0 for anything else: an empty
// text, other characters, a rate out of range.
constexpr uint32_t DataBitRateBitsPerSecond(std::wstring_view text)
{
    uint64_t value = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - L'0');
        if (value > kMaxDataBitRate)
            return 0;
    }
    if (i == 0)
        return 0;
    if (i + 1 == text.size() && (text[i] == L'K' || text[i] == L'k'))
        value *= 1000;
    else if (i + 1 == text.size() && (text[i] == L'M' || text[i] == L'm'))
        value *= 1000000;
    else if (i != text.size())
        return 0;
    return value >= kMinDataBitRate && value <= kMaxDataBitRate ? static_cast<uint32_t>(value) : 0;
}

// The bridge's acceptance filter: an identifier passes when it agrees with the code in every bit the
// mask sets (a zero mask lets everything through).
constexpr bool PassesAcceptanceFilter(uint32_t id, uint32_t mask, uint32_t code)
{
    return (id & mask) == (code & mask);
}
