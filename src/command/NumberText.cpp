#include "NumberText.h"

#include <cstdint>
#include <cwctype>

namespace {

bool IsSpace(wchar_t c)
{
    return c == L' ' || (c >= L'\t' && c <= L'\r');
}

int DigitValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'z')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'Z')
        return c - L'A' + 10;
    return 99;
}

} // namespace

uint32_t TextToUnsigned(std::wstring_view text, int base)
{
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
        negative = text[i] == L'-';
        ++i;
    }
    // A "0x" prefix counts only when a hexadecimal digit follows it; otherwise the 0 is the number.
    if (base == 16 && i + 2 < text.size() && text[i] == L'0' && (text[i + 1] == L'x' || text[i + 1] == L'X') &&
        DigitValue(text[i + 2]) < 16)
        i += 2;
    uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const int d = DigitValue(text[i]);
        if (d >= base)
            break;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        if (value > 0xFFFFFFFFull) {
            overflow = true;
            value = 0xFFFFFFFFull;
        }
    }
    if (overflow)
        return 0xFFFFFFFFu;
    const auto result = static_cast<uint32_t>(value);
    return negative ? static_cast<uint32_t>(0u - result) : result;
}

std::wstring FormatHex(uint32_t value, int minDigits)
{
    static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    wchar_t buf[16];
    int n = 0;
    do {
        buf[n++] = kDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    std::wstring out;
    if (minDigits > n)
        out.assign(static_cast<size_t>(minDigits - n), L'0');
    while (n > 0)
        out.push_back(buf[--n]);
    return out;
}

std::wstring FormatDec(long long value)
{
    return std::to_wstring(value);
}

std::wstring WidenBytes(std::string_view bytes)
{
    std::wstring out;
    out.resize(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        out[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]));
    return out;
}

std::string NarrowToBytes(std::wstring_view text)
{
    std::string out;
    out.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        out[i] = (c >= 0 && c <= 0xFF) ? static_cast<char>(static_cast<unsigned char>(c)) : '?';
    }
    return out;
}

std::wstring TrimWhite(std::wstring_view text)
{
    size_t b = 0, e = text.size();
    while (b < e && IsSpace(text[b]))
        ++b;
    while (e > b && IsSpace(text[e - 1]))
        --e;
    return std::wstring(text.substr(b, e - b));
}

std::wstring ToUpperAscii(std::wstring_view text)
{
    std::wstring out(text);
    for (auto& c : out)
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    return out;
}

std::string EscapeForMessage(std::string_view text)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    const auto escape = [&](unsigned char b) {
        out += "\\x";
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    };
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (b < 0x20 || b == 0x7F)
                escape(b);
            else
                out += static_cast<char>(b);
            ++i;
            continue;
        }
        // The length of a well-formed UTF-8 sequence starting here, 0 if it is not one.
        size_t length = 0;
        uint32_t code = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            code = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            code = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            code = b & 0x07;
        }
        if (length != 0 && i + length <= text.size()) {
            for (size_t k = 1; k < length; ++k) {
                const auto c = static_cast<unsigned char>(text[i + k]);
                if ((c & 0xC0) != 0x80) {
                    length = 0;
                    break;
                }
                code = code << 6 | (c & 0x3F);
            }
        } else {
            length = 0;
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not valid; C1 controls are
        // valid but are controls.
        const bool valid = length != 0 && !(length == 3 && code < 0x800) && !(length == 4 && code < 0x10000) &&
                           !(code >= 0xD800 && code <= 0xDFFF) && code <= 0x10FFFF;
        if (!valid || code < 0xA0) {
            const size_t n = valid ? length : 1;
            for (size_t k = 0; k < n; ++k)
                escape(static_cast<unsigned char>(text[i + k]));
            i += n;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}
