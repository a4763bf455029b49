#pragma once
// The command language's vocabulary: the commands with their format descriptors, and the code
// tables that turn the user's bit-rate and mode choices into what the bridge library expects.
//
// The first ten are the bridge's own. The four after them send CAN FD frames, as serial-line CAN
// adapters with FD firmware write them: d and D (standard or extended identifier, no bit rate switch),
// b and B (with bit rate switch). Their length character is the FD length code, one hex digit 0-F
// (9 to F stand for 12, 16, 20, 24, 32, 48 and 64 bytes); only a link that carries FD sends them.

#include <array>
#include <string>
#include <string_view>

struct CommandRow
{
    const wchar_t* letter;
    const wchar_t* descriptor;
    const wchar_t* description;
    // t 0, T 1, r 2, R 3, d 4, D 5, b 12, B 13 (the kKind bits of CanFrame.h: extended, remote, FD,
    // bit rate switch); -1 for the commands that send no frame
    int frameKind;
};

struct CodeRow
{
    const wchar_t* text;
    const wchar_t* code;
};

inline constexpr std::array<CommandRow, 14> kCommandTable{{
    {L"t", L"i3l8(0-8)d", L"Transmits a standard CAN message (11 bit) over the CAN bus", 0},
    {L"T", L"i8l8(0-8)d", L"Transmits an extended CAN frame (29 bit) over the CAN bus", 1},
    {L"r", L"i3l8(0-8)", L"Transmits a standard remote request (11 bit) over the CAN bus", 2},
    {L"R", L"i8l8(0-8)", L"Transmits an extended remote request (29 bit) over the CAN bus", 3},
    {L"m", L"GetFmtFromFlag(i3,i8)", L"Set acceptance filter mask for CAN frame identifier", -1},
    {L"M", L"GetFmtFromFlag(i3,i8)", L"Set acceptance filter code for CAN frame identifier", -1},
    {L"F", L"", L"Get CAN bus status", -1},
    {L"G", L"i2", L"Read Can Control register", -1},
    {L"W", L"i2l1(0-1)d", L"Write Can Control register", -1},
    {L"v", L"", L"Get the current firmware version", -1},
    {L"d", L"i3c8(0-15)d", L"Transmits a standard CAN FD frame (11 bit) over the CAN bus", 4},
    {L"D", L"i8c8(0-15)d", L"Transmits an extended CAN FD frame (29 bit) over the CAN bus", 5},
    {L"b", L"i3c8(0-15)d", L"Transmits a standard CAN FD frame (11 bit) with bit rate switch over the CAN bus", 12},
    {L"B", L"i8c8(0-15)d", L"Transmits an extended CAN FD frame (29 bit) with bit rate switch over the CAN bus", 13},
}};

// Its size is the number of bit-rate codes (CanLimits.h): a row added here is a new code.
inline constexpr auto kBitRateTable = std::to_array<CodeRow>({
    {L"5K", L"0"},
    {L"10K", L"1"},
    {L"20K", L"2"},
    {L"50K", L"3"},
    {L"100K", L"4"},
    {L"125K", L"5"},
    {L"250K", L"6"},
    {L"500K", L"7"},
    {L"800K", L"8"},
    {L"1M", L"9"},
});

// The data phase's bit rates a CAN FD link offers (the Data BitRate list, kestrelbus-cli --data-bitrate).
inline constexpr auto kDataBitRateTable = std::to_array<const wchar_t*>({L"1M", L"2M", L"4M", L"5M", L"8M"});

inline constexpr std::array<CodeRow, 3> kModeTable{{
    {L"Normal", L"O"},
    {L"LoopBack", L"l"},
    {L"Listen", L"L"},
}};

// Exact, case-sensitive lookup of a command row by its letter; nullptr when there is none.
const CommandRow* FindCommand(std::wstring_view letter);

// Code of the first row whose text equals the given one ignoring case; empty for none.
std::wstring LookupBitRateCode(std::wstring_view text);
std::wstring LookupModeCode(std::wstring_view text);

// "O" 0, "l" 1, "L" 2, anything else -1 (case-sensitive: "l" and "L" differ only in case).
int ModeNumber(std::wstring_view code);

// The value ZXCAN_SetCanBitRate takes: the code read as hexadecimal, narrowed to 8 bits.
unsigned char BitRateValue(std::wstring_view code);
