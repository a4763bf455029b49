#include "CommandTable.h"

#include "NumberText.h"

namespace {

bool EqualsIgnoringCase(std::wstring_view a, std::wstring_view b)
{
    return a.size() == b.size() && ToUpperAscii(a) == ToUpperAscii(b);
}

template <size_t N> std::wstring LookupCode(const std::array<CodeRow, N>& table, std::wstring_view text)
{
    if (text.empty())
        return {};
    for (const auto& row : table)
        if (EqualsIgnoringCase(row.text, text))
            return row.code;
    return {};
}

} // namespace

const CommandRow* FindCommand(std::wstring_view letter)
{
    for (const auto& row : kCommandTable)
        if (letter == row.letter)
            return &row;
    return nullptr;
}

std::wstring LookupBitRateCode(std::wstring_view text)
{
    return LookupCode(kBitRateTable, text);
}

std::wstring LookupModeCode(std::wstring_view text)
{
    return LookupCode(kModeTable, text);
}

int ModeNumber(std::wstring_view code)
{
    if (code == L"O")
        return 0;
    if (code == L"l")
        return 1;
    if (code == L"L")
        return 2;
    return -1;
}

unsigned char BitRateValue(std::wstring_view code)
{
    return static_cast<unsigned char>(HexValue(code) & 0xFF);
}
