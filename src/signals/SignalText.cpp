#include "SignalText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace {

// The shortest text of a value with few decimals, as to_chars writes it (its end), or null. A decimal of d
// decimals reads back to value when its digits over 10^d divide back to it: the division is rounded
// as reading the text is. Below 2^51 in units of 10^-d, a double's neighbours are more than 10^-d
// apart, so the first d that works gives the only shortest digits, which to_chars writes too; what is
// left (17 digits, tiny values written 1e-05) goes to to_chars. Several times faster than to_chars,
// which most of a CSV of signals otherwise waits on.
char* WriteFewDecimals(char* out, double value)
{
    constexpr double kUnique = 2251799813685248.0; // 2^51
    constexpr double kRound = 4503599627370496.0;  // 2^52
    constexpr int kMaxDecimals = 9;
    const double magnitude = std::fabs(value);
    if (!(magnitude < kUnique) || value == 0)
        return nullptr;
    double scale = 1;
    for (int decimals = 0; decimals <= kMaxDecimals; ++decimals, scale *= 10) {
        const double product = magnitude * scale;
        if (!(product < kUnique))
            return nullptr;
        // Rounds to the nearest integer as nearbyint does (ties to even), without the library call:
        // below 2^51, adding 2^52 leaves no bits for the fraction.
        const double scaled = (product + kRound) - kRound;
        if (scaled / scale != magnitude)
            continue;
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(scaled)).ptr;
        const auto count = static_cast<int>(end - digits);
        int significant = count;
        while (significant > 1 && digits[significant - 1] == '0')
            --significant;
        const int whole = count - decimals; // digits before the point; 0 or less below 1
        // Fixed against scientific ("d.ddde-NN", "de+NN"), fixed when they tie, as to_chars chooses.
        const int fixedLength = (whole > 0 ? whole : 1) + (decimals > 0 ? 1 + decimals : 0);
        const int used = significant;
        const int exponentOfFirst = whole - 1;
        const int exponentDigits = std::abs(exponentOfFirst) >= 100 ? 3 : 2;
        const int scientificLength = used + (used > 1 ? 1 : 0) + 2 + exponentDigits;
        if (fixedLength > scientificLength)
            return nullptr;
        char* at = out;
        if (value < 0)
            *at++ = '-';
        if (whole > 0) {
            at = std::copy(digits, digits + whole, at);
        } else {
            *at++ = '0';
        }
        if (decimals > 0) {
            *at++ = '.';
            at = std::fill_n(at, whole < 0 ? -whole : 0, '0');
            at = std::copy(digits + (whole > 0 ? whole : 0), end, at);
        }
        return at;
    }
    return nullptr;
}

} // namespace

char* WritePhysicalValue(char* out, double value)
{
    if (char* end = WriteFewDecimals(out, value))
        return end;
    // The longest shortest form, "-2.2250738585072014e-308", is 24.
    return std::to_chars(out, out + kMaxPhysicalValueText, value).ptr;
}

void AppendPhysicalValue(std::string& out, double value)
{
    char text[kMaxPhysicalValueText];
    out.append(text, WritePhysicalValue(text, value));
}

std::string PhysicalValueText(double value)
{
    std::string text;
    AppendPhysicalValue(text, value);
    return text;
}

void AppendCsvField(std::string& out, std::string_view field)
{
    // A plain loop: find_first_of searches the field once per special character.
    bool plain = true;
    for (const char c : field)
        plain = plain && c != ',' && c != '"' && c != '\r' && c != '\n';
    if (plain) {
        out += field;
        return;
    }
    out += '"';
    for (const char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

std::string CsvField(std::string_view field)
{
    std::string text;
    AppendCsvField(text, field);
    return text;
}
