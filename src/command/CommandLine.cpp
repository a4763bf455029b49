#include "CommandLine.h"

#include "NumberText.h"

#include <algorithm>
#include <cwchar>

const CommandRow* MatchCommandLetter(std::wstring_view text)
{
    const CommandRow* best = nullptr;
    size_t bestLength = 0;
    for (const auto& row : kCommandTable) {
        const std::wstring_view letter = row.letter;
        if (text.substr(0, letter.size()) == letter && letter.size() > bestLength) {
            best = &row;
            bestLength = letter.size();
        }
    }
    return best;
}

bool ParseFrameText(std::wstring& text, bool outgoing, bool extTicked, ParsedFrame& frame, IFrameFieldSink* sink)
{
    frame = ParsedFrame{};
    if (text.empty())
        return false;
    if (sink)
        sink->BeginFrame();

    const CommandRow* row = MatchCommandLetter(text);
    if (!row)
        return false;
    frame.command = row;
    const auto layout = ReadFieldLayout(row->descriptor, extTicked);
    if (!layout)
        return false;

    const size_t letterLength = std::wcslen(row->letter);
    const size_t idDigits = layout->nIdDigits > 0 ? static_cast<size_t>(layout->nIdDigits) : 0;
    std::wstring_view rest = std::wstring_view(text).substr(letterLength);

    if (rest.size() < idDigits)
        return false;
    if (idDigits > 0) {
        frame.identifier = std::wstring(rest.substr(0, idDigits));
        rest.remove_prefix(idDigits);
        if (sink)
            sink->AcceptIdentifier(*frame.identifier);
    }

    int lengthValue = 0;
    if (layout->bHasLength) {
        if (rest.empty())
            return false;
        const wchar_t c = rest.front();
        lengthValue = (c >= L'0' && c <= L'9') ? c - L'0' : 0;
        if (outgoing && (lengthValue < layout->nLenMin || lengthValue > layout->nLenMax))
            return false;
        frame.length = c;
        rest.remove_prefix(1);
        if (sink)
            sink->AcceptLength(std::wstring_view(&c, 1));
    }

    size_t consumed = 0;
    if (layout->bHasData) {
        const size_t n = 2 * static_cast<size_t>(lengthValue);
        if (rest.size() < n)
            return false;
        frame.data = std::wstring(rest.substr(0, n));
        if (sink)
            sink->AcceptData(*frame.data);
        consumed = letterLength + idDigits + 1 + n;
    } else {
        consumed = letterLength + idDigits + (layout->bHasLength ? 1 : 0);
    }
    frame.remainder = consumed < text.size() ? text.substr(consumed) : std::wstring();
    if (!layout->bHasData && (row->letter == std::wstring_view(L"F") || row->letter == std::wstring_view(L"v"))) {
        frame.data = std::move(frame.remainder);
        frame.remainder.clear();
        if (sink)
            sink->AcceptData(*frame.data);
    }
    text = frame.remainder;
    return true;
}

std::wstring ComposeLine(const LineFields& fields)
{
    std::wstring line = fields.letter;
    if (fields.nIdDigits > 0)
        line += FormatHex(HexValue(fields.idText), fields.nIdDigits);
    if (fields.hasLength) {
        line += FormatDec(fields.count);
        if (fields.hasData)
            for (size_t i = 0; i < static_cast<size_t>(std::max(fields.count, 0)); ++i)
                line += FormatHex(i < fields.dataTexts.size() ? HexValue(fields.dataTexts[i]) : 0, 2);
    }
    return line;
}
