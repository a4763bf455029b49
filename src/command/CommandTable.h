#pragma once
// The command language's vocabulary: the ten commands with their format descriptors, and the code
// tables that turn the user's bit-rate and mode choices into what the bridge library expects.

#include <array>
#include <string>
#include <string_view>

struct CommandRow
{
    const wchar_t* letter;
    const wchar_t* descriptor;
    const wchar_t* description;
    int frameKind; // t 0, T 1, r 2, R 3 (bit 0 extended, bit 1 remote); -1 for the other commands
};

struct CodeRow
{
    const wchar_t* text;
    const wchar_t* code;
};

inline constexpr std::array<CommandRow, 10> kCommandTable{{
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
