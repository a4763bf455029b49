#include "SignalText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace {

// The shortest text of a value with few decimals, as to_chars writes it (its end), or null. A decimal of d
// decimals reads back to value when its digits over 10^d divide back to it: the division is rounded
// as reading the text is. Below 2^51 in units of 10^-d, a double's neighbours are more than 10^-d
// apart, so the first d that works gives the only shortest digits, which to_chars writes too; what is
// left (17 digits, tiny values written 1e-05) goes to to_chars. Several times faster than to_chars,
// which most of a CSV of signals otherwise waits on.
//
// The search may start at any d (a signal's factor and offset say how many decimals its values mostly
// need): when some d' <= d works, d works too, its digits those of d' with zeros after them, which are
// dropped. So a start that is right takes one try. It tries a few d after the start, then leaves the
// value to to_chars: a scaled value that is no short decimal (3 * 0.1) would take every try in vain.
char* WriteFewDecimals(char* out, double value, int firstDecimals)
{
    constexpr double kUnique = 2251799813685248.0; // 2^51
    constexpr double kRound = 4503599627370496.0;  // 2^52
    constexpr int kFewDecimalTries = 3;
    constexpr double kScales[kMaxFewDecimals + 1] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    const double magnitude = std::fabs(value);
    if (!(magnitude < kUnique) || value == 0)
        return nullptr;
    const int first = std::clamp(firstDecimals, 0, kMaxFewDecimals);
    for (int decimals = first; decimals <= std::min(first + kFewDecimalTries - 1, kMaxFewDecimals); ++decimals) {
        const double scale = kScales[decimals];
        const double product = magnitude * scale;
        if (!(product < kUnique))
            return nullptr;
        // Rounds to the nearest integer as nearbyint does (ties to even), without the library call:
        // below 2^51, adding 2^52 leaves no bits for the fraction.
        const double scaled = (product + kRound) - kRound;
        if (scaled / scale != magnitude)
            continue;
        char digits[24];
        char* end = std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(scaled)).ptr;
        while (decimals > 0 && end - digits > 1 && end[-1] == '0') {
            --end;
            --decimals;
        }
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

char* WritePhysicalValue(char* out, double value, int firstDecimals)
{
    if (char* end = WriteFewDecimals(out, value, firstDecimals))
        return end;
    // The longest shortest form, "-2.2250738585072014e-308", is 24.
    return std::to_chars(out, out + kMaxPhysicalValueText, value).ptr;
}

void AppendPhysicalValue(std::string& out, double value)
{
    char text[kMaxPhysicalValueText];
    out.append(text, WritePhysicalValue(text, value, 0));
}

int DecimalsOf(double value)
{
    char text[kMaxPhysicalValueText];
    char* const end = WritePhysicalValue(text, value, 0);
    const std::string_view written(text, static_cast<size_t>(end - text));
    const size_t point = written.find('.');
    if (point == std::string_view::npos || written.find('e') != std::string_view::npos)
        return 0;
    return static_cast<int>(std::min<size_t>(written.size() - point - 1, kMaxFewDecimals));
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
