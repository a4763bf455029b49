// ReadFieldLayout on any descriptor text. Invariants:
// - it returns, and the same descriptor always gives the same layout;
// - only a GetFmtFromFlag descriptor depends on the Ext box;
// - GetFmtFromFlag(A,B) reads as A with Ext unticked and as B with Ext ticked;
// - a layout written in the canonical form "i<n>l<def>(<min>-<max>)d" reads back as written.

#include "FuzzText.h"
#include "command/FieldLayout.h"
#include "command/NumberText.h"

#include <string>

namespace {

bool SameLayout(const std::optional<FieldLayout>& a, const std::optional<FieldLayout>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    return a->idDigits == b->idDigits && a->hasLength == b->hasLength && a->lenDefault == b->lenDefault &&
           a->lenMin == b->lenMin && a->lenMax == b->lenMax && a->hasData == b->hasData;
}

// Removes the characters that structure a GetFmtFromFlag descriptor, so a piece stays one piece.
std::wstring PieceOf(std::wstring_view text)
{
    std::wstring piece;
    for (const wchar_t c : text)
        if (c != L'(' && c != L')' && c != L',')
            piece.push_back(c);
    return piece;
}

void CheckAnyDescriptor(std::wstring_view descriptor)
{
    const ExactText exact(descriptor);
    const auto unticked = ReadFieldLayout(exact.View(), false);
    const auto ticked = ReadFieldLayout(exact.View(), true);
    FuzzCheck(SameLayout(unticked, ReadFieldLayout(exact.View(), false)), "same descriptor, same layout", descriptor);
    if (descriptor.empty() || descriptor.front() != L'G')
        FuzzCheck(SameLayout(unticked, ticked), "only GetFmtFromFlag depends on Ext", descriptor);
}

void CheckFromFlag(std::wstring_view text)
{
    const size_t split = text.find(L',');
    if (split == std::wstring_view::npos)
        return;
    const std::wstring a = PieceOf(text.substr(0, split));
    const std::wstring b = PieceOf(text.substr(split + 1));
    const std::wstring descriptor = L"GetFmtFromFlag(" + a + L"," + b + L")";
    // A piece that itself begins with G would be read as another GetFmtFromFlag on its own.
    const std::wstring trimmedA = TrimWhite(a);
    const std::wstring trimmedB = TrimWhite(b);
    if (trimmedA.empty() || trimmedA.front() != L'G')
        FuzzCheck(SameLayout(ReadFieldLayout(descriptor, false), ReadFieldLayout(trimmedA, false)),
                  "GetFmtFromFlag unticked reads its first piece", descriptor);
    if (trimmedB.empty() || trimmedB.front() != L'G')
        FuzzCheck(SameLayout(ReadFieldLayout(descriptor, true), ReadFieldLayout(trimmedB, true)),
                  "GetFmtFromFlag ticked reads its second piece", descriptor);
}

void CheckCanonical(const uint8_t* data, size_t size)
{
    if (size < 5)
        return;
    FieldLayout written;
    written.idDigits = data[0] % 32;
    written.hasLength = data[1] & 1;
    written.hasData = data[1] & 2;
    written.lenDefault = data[2] % 100;
    written.lenMin = data[3] % 100;
    written.lenMax = data[4] % 100;
    std::wstring descriptor;
    if (written.idDigits > 0)
        descriptor += L"i" + std::to_wstring(written.idDigits);
    if (written.hasLength)
        descriptor += L"l" + std::to_wstring(written.lenDefault) + L"(" + std::to_wstring(written.lenMin) + L"-" +
                      std::to_wstring(written.lenMax) + L")";
    else
        written.lenDefault = written.lenMin = written.lenMax = 0;
    if (written.hasData)
        descriptor += L"d";
    FuzzCheck(SameLayout(ReadFieldLayout(descriptor, data[1] & 4), written), "canonical layout reads back", descriptor);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::wstring bytes = WidenFuzzBytes(data, size);
    CheckAnyDescriptor(bytes);
    CheckAnyDescriptor(WidenFuzzPairs(data, size));
    CheckFromFlag(bytes);
    CheckCanonical(data, size);
    return 0;
}
