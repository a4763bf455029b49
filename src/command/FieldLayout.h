#pragma once
// Format descriptors: which fields follow a command's letter in a command line.
//
//   "i3l8(0-8)d"             3 identifier digits, a length 0..8 (default 8), then 2 x length data digits
//   "i3c8(0-15)d"            3 identifier digits, a CAN FD length code 0..F (one hex digit), then two
//                            digits for each byte the code stands for (up to 64 bytes)
//   "i2"                     2 address digits, nothing else
//   "GetFmtFromFlag(i3,i8)"  "i3" when the Ext box is unticked, "i8" when it is ticked
//   ""                       the letter alone

#include <cstdint>
#include <optional>
#include <string_view>

struct FieldLayout
{
    int idDigits = 0;       // identifier characters right after the letter; 0 = no such field
    bool hasLength = false; // one length character follows the identifier
    int lenDefault = 0;     // the sender's initial byte count
    int lenMin = 0;         // inclusive range of the length value, enforced for outgoing lines
    int lenMax = 0;
    bool hasData = false; // 2 x length data characters follow the length
    // The length character is a CAN FD length code: one hex digit, whose bytes FdDlcToLength gives.
    bool lengthIsFdCode = false;
};

// The layout of a descriptor, or nullopt when the descriptor is invalid.
std::optional<FieldLayout> ReadFieldLayout(std::wstring_view descriptor, bool extTicked);

// A number inside a descriptor: trimmed and upper-cased, hexadecimal when it contains "0X" or "H"
// anywhere (0x7FF, 7FFH), decimal otherwise.
uint32_t ParseSpecNumber(std::wstring_view text);
