#include "FieldLayout.h"

#include "NumberText.h"

#include <string>

namespace {

constexpr std::wstring_view kFromFlag = L"GETFMTFROMFLAG";

// Splits off the text up to the first `separator`; without one, the whole text is the piece and
// the rest is empty.
std::wstring_view TakeUntil(std::wstring_view& text, wchar_t separator)
{
    const size_t at = text.find(separator);
    if (at == std::wstring_view::npos) {
        const auto piece = text;
        text = {};
        return piece;
    }
    const auto piece = text.substr(0, at);
    text.remove_prefix(at);
    return piece;
}

std::wstring ChooseFromFlag(std::wstring_view descriptor, bool extTicked)
{
    std::wstring_view inner = descriptor.substr(kFromFlag.size());
    while (!inner.empty() && (inner.front() == L'(' || inner.front() == L')'))
        inner.remove_prefix(1);
    while (!inner.empty() && (inner.back() == L'(' || inner.back() == L')'))
        inner.remove_suffix(1);
    const size_t comma = inner.find(L',');
    if (comma == std::wstring_view::npos)
        return extTicked ? std::wstring() : TrimWhite(inner);
    return TrimWhite(extTicked ? inner.substr(comma + 1) : inner.substr(0, comma));
}

FieldLayout ScanSpecs(std::wstring_view descriptor)
{
    FieldLayout layout;
    std::wstring specI, specL, specD;
    std::wstring* current = nullptr; // characters before the first i, l or d belong to no field
    for (const wchar_t c : descriptor) {
        if (c == L'i') {
            specI.clear();
            current = &specI;
        } else if (c == L'l' || c == L'c') {
            specL.clear();
            current = &specL;
            layout.lengthIsFdCode = c == L'c';
        } else if (c == L'd') {
            specD.clear();
            current = &specD;
            layout.hasData = true;
        } else if (current) {
            current->push_back(c);
        }
    }
    layout.idDigits = static_cast<int>(DecValue(specI));
    if (!specL.empty()) {
        layout.hasLength = true;
        std::wstring_view rest = specL;
        const auto def = TakeUntil(rest, L'(');
        const auto min = TakeUntil(rest, L'-');
        const auto max = TakeUntil(rest, L')');
        layout.lenDefault = static_cast<int>(ParseSpecNumber(def));
        layout.lenMin = static_cast<int>(ParseSpecNumber(min.empty() ? min : min.substr(1)));
        layout.lenMax = static_cast<int>(ParseSpecNumber(max.empty() ? max : max.substr(1)));
    }
    return layout;
}

} // namespace

uint32_t ParseSpecNumber(std::wstring_view text)
{
    const std::wstring upper = ToUpperAscii(TrimWhite(text));
    if (upper.find(L"0X") != std::wstring::npos || upper.find(L'H') != std::wstring::npos)
        return HexValue(upper);
    return DecValue(upper);
}

std::optional<FieldLayout> ReadFieldLayout(std::wstring_view descriptor, bool extTicked)
{
    if (descriptor.empty())
        return FieldLayout{};
    if (descriptor.front() == L'G') {
        if (descriptor.size() < kFromFlag.size() || ToUpperAscii(descriptor.substr(0, kFromFlag.size())) != kFromFlag)
            return std::nullopt;
        return ScanSpecs(ChooseFromFlag(descriptor, extTicked));
    }
    return ScanSpecs(descriptor);
}
