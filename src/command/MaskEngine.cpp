#include "command/MaskEngine.h"

#include "command/NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>
#include <utility>

namespace {

constexpr wchar_t kInputPosition = L'_';

bool IsSpace(wchar_t c)
{
    return c == L' ' || (c >= L'\t' && c <= L'\r');
}

bool IsDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

bool IsLetter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

bool IsHexDigit(wchar_t c)
{
    return IsDigit(c) || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

bool IsSign(wchar_t c)
{
    return c == L'+' || c == L'-';
}

bool IsClassLetter(wchar_t c)
{
    return c == L'A' || c == L'C' || c == L'D' || c == L'H' || c == L'S' || c == L'B';
}

bool ClassAdmits(wchar_t letter, wchar_t ch)
{
    switch (letter) {
    case L'D':
        return IsDigit(ch);
    case L'B':
        return ch == L'0' || ch == L'1';
    case L'H':
        return IsHexDigit(ch);
    case L'C':
        return IsLetter(ch);
    case L'A':
        return IsDigit(ch) || IsLetter(ch);
    case L'S':
        return IsSign(ch);
    default:
        return false;
    }
}

// The selection as ordered positions inside the text (an edit may report it backwards).
std::pair<size_t, size_t> Selection(const MaskEditState& state)
{
    const auto clamp = [&](int pos) { return std::min(static_cast<size_t>(std::max(pos, 0)), state.text.size()); };
    const size_t a = clamp(state.selStart);
    const size_t b = clamp(state.selEnd);
    return {std::min(a, b), std::max(a, b)};
}

MaskEditState ReplaceSelection(const MaskEditState& state, std::wstring_view text)
{
    const auto [start, end] = Selection(state);
    MaskEditState after{state.text, 0, 0};
    after.text.replace(start, end - start, text);
    after.selStart = after.selEnd = static_cast<int>(start + text.size());
    return after;
}

// What the C conversion gives for a number beyond a double's range: HUGE_VAL when it is too large,
// 0 when too small. `number` is the matched text without sign or 0x prefix; the digits count in
// units of 4 bits for a hex float, whose exponent is binary.
double OutOfRangeValue(std::string_view number, bool hex)
{
    const size_t expPos = number.find_first_of(hex ? "pP" : "eE");
    const std::string_view mantissa = number.substr(0, expPos);
    long long exponent = 0;
    if (expPos != std::string_view::npos) {
        std::string_view digits = number.substr(expPos + 1);
        const bool negative = !digits.empty() && digits[0] == '-';
        if (!digits.empty() && (digits[0] == '-' || digits[0] == '+'))
            digits.remove_prefix(1);
        if (std::from_chars(digits.data(), digits.data() + digits.size(), exponent).ec != std::errc{})
            exponent = std::numeric_limits<long long>::max() / 8; // more digits than a long long holds
        if (negative)
            exponent = -exponent;
    }
    // Position of the first significant digit relative to the point: 0.d times base^order.
    const size_t point = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : mantissa.substr(point + 1);
    long long order = 0;
    if (const size_t lead = whole.find_first_not_of('0'); lead != std::string_view::npos)
        order = static_cast<long long>(whole.size() - lead);
    else
        order = -static_cast<long long>(std::min(fraction.find_first_not_of('0'), fraction.size()));
    return (hex ? 4 * order : order) + exponent > 0 ? HUGE_VAL : 0.0;
}

// The C conversion after its sign, on narrow text.
double UnsignedDoubleValue(std::string_view text)
{
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return 0.0;
    double value = 0.0;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex) {
        // "0x" counts only before a hex digit (or a point and one); otherwise the number is the 0.
        const std::string_view digits = text.substr(2);
        const bool digitFollows =
            IsHexDigit(digits[0]) || (digits[0] == '.' && digits.size() > 1 && IsHexDigit(digits[1]));
        if (!digitFollows)
            return 0.0;
        text = digits;
    }
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value,
                                        hex ? std::chars_format::hex : std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range)
        return OutOfRangeValue(text.substr(0, static_cast<size_t>(result.ptr - text.data())), hex);
    return result.ec == std::errc{} ? value : 0.0;
}

} // namespace

bool MaskEngine::SetMask(const std::wstring& mask, const std::wstring& placeholder)
{
    if (mask.size() != placeholder.size())
        return false;
    for (size_t j = 0; j < mask.size(); ++j) {
        const bool fits = placeholder[j] == kInputPosition ? IsClassLetter(mask[j]) : mask[j] == placeholder[j];
        if (!fits)
            return false;
    }
    m_mask = mask;
    m_placeholder = placeholder;
    m_maskOn = !m_mask.empty() && !m_placeholder.empty();
    return true;
}

bool MaskEngine::FitsAt(wchar_t ch, size_t j) const
{
    return m_placeholder[j] == kInputPosition ? ClassAdmits(m_mask[j], ch) : ch == m_placeholder[j];
}

// A sign position may be left out: a character that is no sign is tried at the next position
// instead, and j moves there.
bool MaskEngine::FitsPosition(wchar_t ch, size_t& j) const
{
    if (m_placeholder[j] == kInputPosition && m_mask[j] == L'S' && !IsSign(ch)) {
        if (++j >= m_mask.size())
            return false;
    }
    return FitsAt(ch, j);
}

bool MaskEngine::MatchMask(std::wstring_view text) const
{
    const size_t n = m_placeholder.size();
    if (n == 0)
        return text.empty();
    size_t i = 0;
    size_t j = 0;
    while (i < text.size() && j < n) {
        const wchar_t ch = text[i];
        if (FitsPosition(ch, j)) {
            ++i;
            ++j;
            continue;
        }
        // A literal typed early skips the input positions before it.
        while (j < n && m_placeholder[j] == kInputPosition)
            ++j;
        if (j == n || m_placeholder[j] != ch)
            break;
    }
    return i == text.size();
}

bool MaskEngine::ClassifyMask()
{
    if (!m_maskOn)
        return false;
    m_numeric = false;
    m_hex = false;
    int points = 0;
    for (size_t j = 0; j < m_mask.size(); ++j) {
        if (m_placeholder[j] == kInputPosition) {
            const wchar_t letter = m_mask[j];
            if (letter == L'H')
                m_hex = true;
            else if (letter != L'D' && !(letter == L'S' && j == 0))
                return false;
        } else if (m_placeholder[j] == L'.' && j != 0) {
            ++points;
        } else {
            return false;
        }
    }
    if (points > 1 || (points == 1 && m_hex))
        return false;
    m_numeric = true;
    return true;
}

bool MaskEngine::SetRange(double min, double max, std::wstring_view currentText)
{
    if (std::fabs(min - max) < kEpsilon || min > max)
        return false;
    m_min = min;
    m_max = max;
    if (m_numeric)
        Validate(currentText);
    return true;
}

bool MaskEngine::Validate(std::wstring_view text)
{
    bool valid = true;
    if (m_numeric && !text.empty()) {
        const double v = m_hex ? SignedHexValue(text) : DoubleValue(text);
        valid = (v > m_min || std::fabs(v - m_min) < kEpsilon) && (v < m_max || std::fabs(v - m_max) < kEpsilon);
    }
    m_invalid = valid ? 0 : 1;
    return valid;
}

bool MaskEngine::SetText(std::wstring_view text)
{
    if (m_maskOn && !MatchMask(text))
        return false;
    Validate(text);
    return true;
}

MaskEditState MaskEngine::ComposeText(const MaskEditState& state, wchar_t ch)
{
    if (ch != kBackspace)
        return ReplaceSelection(state, std::wstring_view(&ch, 1));
    const auto [start, end] = Selection(state);
    if (start != end || start == 0)
        return ReplaceSelection(state, {});
    MaskEditState after{state.text, static_cast<int>(start - 1), static_cast<int>(start - 1)};
    after.text.erase(start - 1, 1);
    return after;
}

MaskEditState MaskEngine::ComposeDelete(const MaskEditState& state)
{
    const auto [start, end] = Selection(state);
    if (start != end || start == state.text.size())
        return ReplaceSelection(state, {});
    MaskEditState after{state.text, static_cast<int>(start), static_cast<int>(start)};
    after.text.erase(start, 1);
    return after;
}

bool MaskEngine::Admits(const MaskEditState& after) const
{
    return !m_maskOn || MatchMask(after.text);
}

bool MaskEngine::AdmitsRemoval(const MaskEditState& before, const MaskEditState& after) const
{
    // A text that no longer fits (it was there before the mask narrowed) may still be shortened:
    // otherwise the only way out would be to select all and type over it.
    return Admits(after) || (after.text.size() < before.text.size() && !MatchMask(before.text));
}

std::optional<MaskEditState> MaskEngine::TypeChar(const MaskEditState& state, wchar_t ch) const
{
    MaskEditState after = ComposeText(state, ch);
    if (ch == kBackspace ? !AdmitsRemoval(state, after) : !Admits(after))
        return std::nullopt;
    return after;
}

std::optional<MaskEditState> MaskEngine::PressDelete(const MaskEditState& state) const
{
    MaskEditState after = ComposeDelete(state);
    if (!AdmitsRemoval(state, after))
        return std::nullopt;
    return after;
}

MaskEditState MaskEngine::TypeText(const MaskEditState& state, std::wstring_view text) const
{
    MaskEditState current = state;
    for (const wchar_t ch : text) {
        if (auto after = TypeChar(current, ch))
            current = std::move(*after);
    }
    return current;
}

std::optional<MaskEditState> MaskEngine::Paste(const MaskEditState& state, std::wstring_view text) const
{
    MaskEditState after = ReplaceSelection(state, text);
    if (!Admits(after))
        return std::nullopt;
    return after;
}

double MaskEngine::SignedHexValue(std::wstring_view text)
{
    bool negative = false;
    if (!text.empty() && text[0] == L'-') {
        negative = true;
        text.remove_prefix(std::min(text.find_first_not_of(L'-'), text.size()));
    } else if (!text.empty() && text[0] == L'+') {
        text.remove_prefix(std::min(text.find_first_not_of(L'+'), text.size()));
    }
    const double value = HexValue(text);
    return negative ? -value : value;
}

double MaskEngine::DoubleValue(std::wstring_view text)
{
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && IsSign(text[i])) {
        negative = text[i] == L'-';
        ++i;
    }
    // from_chars ignores the locale, unlike wcstod: Qt puts the user's locale in force at start-up,
    // and under a decimal comma wcstod would read "12.5" as 12. A number is printable ASCII, so
    // the narrow copy can stop at the first character outside it.
    std::string narrow;
    for (; i < text.size() && text[i] > L' ' && text[i] < 0x7F; ++i)
        narrow.push_back(static_cast<char>(text[i]));
    const double value = UnsignedDoubleValue(narrow);
    return negative ? -value : value;
}
