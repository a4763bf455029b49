#pragma once
// Helpers the fuzz targets share: turning the fuzzer's bytes into the tool's texts, and failing loudly
// when an invariant breaks (libFuzzer stops at an abort and keeps the input).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

// Reports a broken invariant with the text involved (escaped) and aborts.
[[noreturn]] inline void FuzzFail(const char* what, std::wstring_view text = {})
{
    std::fprintf(stderr, "invariant broken: %s\n  text: \"", what);
    for (const wchar_t c : text) {
        if (c >= 0x20 && c < 0x7F)
            std::fputc(static_cast<int>(c), stderr);
        else
            std::fprintf(stderr, "\\x{%X}", static_cast<unsigned>(c));
    }
    std::fputs("\"\n", stderr);
    std::abort();
}

inline void FuzzCheck(bool ok, const char* what, std::wstring_view text = {})
{
    if (!ok)
        FuzzFail(what, text);
}

// One byte, one character: the bridge and batch files speak 8-bit text.
inline std::wstring WidenFuzzBytes(const uint8_t* data, size_t size)
{
    std::wstring text(size, L'\0');
    for (size_t i = 0; i < size; ++i)
        text[i] = static_cast<wchar_t>(data[i]);
    return text;
}

// Two bytes, one character: what a keyboard or the clipboard can put into an edit, beyond 8 bits.
inline std::wstring WidenFuzzPairs(const uint8_t* data, size_t size)
{
    std::wstring text(size / 2, L'\0');
    for (size_t i = 0; i + 1 < size; i += 2)
        text[i / 2] = static_cast<wchar_t>(data[i] | data[i + 1] << 8);
    return text;
}

// A copy in a heap block of exactly its length, so that AddressSanitizer sees any read past the end of
// a view into it (a std::wstring's spare capacity would hide one).
class ExactText
{
public:
    explicit ExactText(std::wstring_view text) : m_size(text.size()), m_data(new wchar_t[text.size() ? text.size() : 1])
    {
        std::char_traits<wchar_t>::copy(m_data.get(), text.data(), text.size());
    }
    std::wstring_view View() const { return {m_data.get(), m_size}; }

private:
    size_t m_size;
    std::unique_ptr<wchar_t[]> m_data;
};
