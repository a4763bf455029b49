#include "CommandLine.h"

#include "CanLimits.h"
#include "NumberText.h"

#include <algorithm>
#include <array>

namespace {

// The command table never changes, so its layouts are read once for each Ext state, and the letter
// of a one-character command is found by a table lookup; frames arrive by the hundred thousand.
struct CommandIndex
{
    std::array<std::optional<FieldLayout>, kCommandTable.size() * 2> layouts;
    std::array<const CommandRow*, 128> firstChar{};
    bool allSingleChar = true;
    std::array<size_t, kCommandTable.size()> letterLengths{};
    // F and v answers: whatever follows the letter is their data.
    std::array<bool, kCommandTable.size()> restIsData{};

    CommandIndex()
    {
        for (size_t i = 0; i < kCommandTable.size(); ++i) {
            const CommandRow& row = kCommandTable[i];
            layouts[2 * i] = ReadFieldLayout(row.descriptor, false);
            layouts[2 * i + 1] = ReadFieldLayout(row.descriptor, true);
            const std::wstring_view letter = row.letter;
            letterLengths[i] = letter.size();
            restIsData[i] = letter == L"F" || letter == L"v";
            if (letter.size() != 1 || letter[0] < 0 || letter[0] >= 128)
                allSingleChar = false;
            else if (!firstChar[static_cast<size_t>(letter[0])])
                firstChar[static_cast<size_t>(letter[0])] = &row;
        }
    }

    static size_t Position(const CommandRow* row) { return static_cast<size_t>(row - kCommandTable.data()); }
    const std::optional<FieldLayout>& Layout(const CommandRow* row, bool ext) const
    {
        return layouts[2 * Position(row) + (ext ? 1 : 0)];
    }

    const CommandRow* Match(std::wstring_view text) const
    {
        if (allSingleChar) {
            if (text.empty() || text[0] < 0 || text[0] >= 128)
                return nullptr;
            return firstChar[static_cast<size_t>(text[0])];
        }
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
};

const CommandIndex& Index()
{
    static const CommandIndex index;
    return index;
}

} // namespace

const CommandRow* MatchCommandLetter(std::wstring_view text)
{
    return Index().Match(text);
}

bool ParseLineView(std::wstring_view text, bool outgoing, bool extTicked, LineView& frame, ILineFieldSink* sink)
{
    frame = LineView{};
    if (text.empty())
        return false;
    if (sink)
        sink->BeginFrame();

    const CommandIndex& index = Index();
    const CommandRow* row = index.Match(text);
    if (!row)
        return false;
    frame.command = row;
    const auto& layout = index.Layout(row, extTicked);
    if (!layout)
        return false;

    const size_t letterLength = index.letterLengths[CommandIndex::Position(row)];
    const size_t idDigits = layout->idDigits > 0 ? static_cast<size_t>(layout->idDigits) : 0;
    std::wstring_view rest = text.substr(letterLength);

    if (rest.size() < idDigits)
        return false;
    if (idDigits > 0) {
        frame.hasIdentifier = true;
        frame.identifier = rest.substr(0, idDigits);
        rest.remove_prefix(idDigits);
        if (sink)
            sink->AcceptIdentifier(frame.identifier);
    }

    int lengthValue = 0;
    if (layout->hasLength) {
        if (rest.empty())
            return false;
        const wchar_t c = rest.front();
        lengthValue = (c >= L'0' && c <= L'9') ? c - L'0' : 0;
        if (layout->lengthIsFdCode)
            lengthValue = (c >= L'A' && c <= L'F')   ? c - L'A' + 10
                          : (c >= L'a' && c <= L'f') ? c - L'a' + 10
                                                     : lengthValue;
        if (outgoing && (lengthValue < layout->lenMin || lengthValue > layout->lenMax))
            return false;
        if (layout->lengthIsFdCode)
            lengthValue = FdDlcToLength(static_cast<unsigned>(lengthValue));
        frame.hasLength = true;
        frame.length = c;
        if (sink)
            sink->AcceptLength(rest.substr(0, 1));
        rest.remove_prefix(1);
    }

    if (layout->hasData) {
        const size_t n = 2 * static_cast<size_t>(lengthValue);
        if (rest.size() < n)
            return false;
        frame.hasData = true;
        frame.data = rest.substr(0, n);
        if (sink)
            sink->AcceptData(frame.data);
        frame.consumed = std::min(text.size(), letterLength + idDigits + 1 + n);
    } else {
        frame.consumed = std::min(text.size(), letterLength + idDigits + (layout->hasLength ? 1 : 0));
        if (index.restIsData[CommandIndex::Position(row)]) {
            frame.hasData = true;
            frame.data = text.substr(frame.consumed);
            frame.consumed = text.size();
            if (sink)
                sink->AcceptData(frame.data);
        }
    }
    return true;
}

bool ParseFrameText(std::wstring& text, bool outgoing, bool extTicked, ParsedLine& frame, ILineFieldSink* sink)
{
    frame = ParsedLine{};
    LineView view;
    const bool ok = ParseLineView(text, outgoing, extTicked, view, sink);
    frame.command = view.command;
    if (view.hasIdentifier)
        frame.identifier = std::wstring(view.identifier);
    if (view.hasLength)
        frame.length = view.length;
    if (view.hasData)
        frame.data = std::wstring(view.data);
    if (!ok)
        return false;
    frame.remainder = text.substr(view.consumed);
    text = frame.remainder;
    return true;
}

std::wstring ComposeLine(const LineFields& fields)
{
    std::wstring line = fields.letter;
    if (fields.idDigits > 0)
        line += FormatHex(HexValue(fields.idText), fields.idDigits);
    if (fields.hasLength) {
        size_t bytes = static_cast<size_t>(std::max(fields.count, 0));
        if (fields.lengthIsFdCode) {
            const uint8_t code = FdLengthToDlc(static_cast<unsigned>(bytes));
            line += FormatHex(code, 1);
            bytes = FdDlcToLength(code);
        } else {
            line += FormatDec(fields.count);
        }
        if (fields.hasData)
            for (size_t i = 0; i < bytes; ++i)
                line += FormatHex(i < fields.dataTexts.size() ? HexValue(fields.dataTexts[i]) : 0, 2);
    }
    return line;
}
