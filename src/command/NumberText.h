#pragma once
// Text-to-number conversions every part of the tool uses to read a number from a text: the classic
// unsigned conversion (leading white space skipped, optional sign and 0x prefix, stops at the first
// character that does not belong to the number, no digits gives 0, beyond 32 bits gives 0xFFFFFFFF,
// a minus sign negates modulo 2^32).

#include <cstdint>
#include <string>
#include <string_view>

uint32_t TextToUnsigned(std::wstring_view text, int base);

inline uint32_t HexValue(std::wstring_view text)
{
    return TextToUnsigned(text, 16);
}
inline uint32_t DecValue(std::wstring_view text)
{
    return TextToUnsigned(text, 10);
}

// printf-style helpers for the few formats the command language uses.
std::wstring FormatHex(uint32_t value, int minDigits = 0); // "%0*X"
std::wstring FormatDec(long long value);                   // "%d" / "%ld"

// The bridge speaks 8-bit text; inside the tool texts are wide. One byte is one character both ways;
// characters beyond 8 bits cannot come from the bridge or a file and become '?'.
std::wstring WidenBytes(std::string_view bytes);
std::string NarrowToBytes(std::wstring_view text);

std::wstring TrimWhite(std::wstring_view text);
// Text from outside (a path, a line of a file) made safe to quote in a one-line message: C0 and C1
// control characters, DEL, newlines and bytes that are not valid UTF-8 become \xHH, byte by byte, so
// a message can neither be split nor carry terminal controls.
std::string EscapeForMessage(std::string_view text);
std::wstring ToUpperAscii(std::wstring_view text);
