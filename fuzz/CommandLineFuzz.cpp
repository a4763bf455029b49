// A command line, or a text from the bridge, through the parser in both directions, then (when it is a
// line the tool may send) into a command and back out as a line. Invariants:
// - ParseFrameText and ParseLineView agree, no field reads past the text, the sink sees exactly the
//   fields the frame holds, and the remainder is the text after what the frame consumed;
// - a successful outgoing parse, made a command (CommandFromLine) and composed again
//   (ComposeCommandText), gives a line that parses, with the same Ext box, to the same command,
//   identifier, length value and data, with nothing left over;
// - ComposeLine on the parsed fields, when they are hexadecimal, writes back the consumed text with
//   upper-case digits and a decimal length.
//
// Input: one flags byte (bit 0 Ext ticked, bit 1 batch mode, bit 2 the extended flag before the parse,
// bit 3 two bytes per character), then the text.

#include "FuzzText.h"
#include "command/CommandLine.h"
#include "command/NumberText.h"
#include "device/CurrentCommand.h"

#include <string>
#include <vector>

namespace {

// What the parser hands its sink, in order.
struct FieldLog final : ILineFieldSink
{
    int begun = 0;
    std::vector<std::pair<char, std::wstring>> fields;
    void BeginFrame() override { ++begun; }
    void AcceptIdentifier(std::wstring_view id) override { fields.emplace_back('i', id); }
    void AcceptLength(std::wstring_view lengthChar) override { fields.emplace_back('l', lengthChar); }
    void AcceptData(std::wstring_view data) override { fields.emplace_back('d', data); }
};

std::vector<std::pair<char, std::wstring>> FieldsOf(const ParsedLine& frame)
{
    std::vector<std::pair<char, std::wstring>> fields;
    if (frame.identifier)
        fields.emplace_back('i', *frame.identifier);
    if (frame.length)
        fields.emplace_back('l', std::wstring(1, *frame.length));
    if (frame.data)
        fields.emplace_back('d', *frame.data);
    return fields;
}

bool IsHexText(std::wstring_view text)
{
    for (const wchar_t c : text)
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F')))
            return false;
    return true;
}

// Parses once each way and checks that the two parsers and the sink agree. True when it parsed.
bool ParseBothWays(const std::wstring& text, bool outgoing, bool ext, ParsedLine& frame)
{
    std::wstring rest = text;
    FieldLog sink;
    const bool ok = ParseFrameText(rest, outgoing, ext, frame, &sink);

    const ExactText exact(text);
    LineView view;
    FieldLog viewSink;
    const bool viewOk = ParseLineView(exact.View(), outgoing, ext, view, &viewSink);

    FuzzCheck(ok == viewOk, "ParseFrameText and ParseLineView agree", text);
    FuzzCheck(sink.begun == (text.empty() ? 0 : 1), "a non-empty text begins exactly one frame", text);
    FuzzCheck(sink.fields == FieldsOf(frame), "the sink saw the frame's fields", text);
    FuzzCheck(viewSink.fields == sink.fields, "both parsers hand the sink the same fields", text);
    FuzzCheck(frame.command == view.command, "both parsers match the same command", text);
    if (!ok) {
        FuzzCheck(rest == text, "a failed parse leaves the text alone", text);
        return false;
    }
    FuzzCheck(frame.command != nullptr, "a parsed frame has a command", text);
    FuzzCheck(view.consumed <= text.size(), "consumed within the text", text);
    FuzzCheck(rest == text.substr(view.consumed) && frame.remainder == rest, "remainder follows the frame", text);
    return true;
}

void CheckRecompose(const std::wstring& text, const ParsedLine& frame, bool ext, bool batch, bool extBefore)
{
    Command before;
    before.extended = extBefore;
    const Command command = CommandFromLine(frame, before, batch, ext);
    FuzzCheck(command.letter == frame.command->letter, "the command takes the letter", text);
    const std::wstring line = ComposeCommandText(command);

    ParsedLine again;
    FuzzCheck(ParseBothWays(line, true, ext, again), "the composed line parses", line);
    FuzzCheck(again.command == frame.command, "same command", line);
    FuzzCheck(again.identifier == frame.identifier, "same identifier", line);
    FuzzCheck(again.length.has_value() == frame.length.has_value(), "same length field", line);
    FuzzCheck(again.LengthValue() == frame.LengthValue(), "same length value", line);
    FuzzCheck(again.data == frame.data, "same data", line);
    FuzzCheck(again.remainder.empty(), "nothing left over", line);
}

void CheckComposeLine(const std::wstring& text, const ParsedLine& frame, bool ext)
{
    const auto layout = ReadFieldLayout(frame.command->descriptor, ext);
    if (!layout || !layout->hasLength)
        return; // ComposeLine writes no data without a length
    const std::wstring id = frame.identifier.value_or(L"");
    const std::wstring data = frame.data.value_or(L"");
    if (!IsHexText(id) || !IsHexText(data))
        return;
    LineFields fields;
    fields.letter = frame.command->letter;
    fields.idDigits = layout->idDigits;
    fields.idText = id;
    fields.hasLength = true;
    fields.count = frame.LengthValue();
    fields.hasData = layout->hasData;
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        fields.dataTexts.push_back(data.substr(i, 2));
    const std::wstring expected =
        std::wstring(frame.command->letter) + ToUpperAscii(id) + FormatDec(frame.LengthValue()) + ToUpperAscii(data);
    FuzzCheck(ComposeLine(fields) == expected, "ComposeLine writes the fields back", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    const bool ext = flags & 1;
    const std::wstring text = (flags & 8) ? WidenFuzzPairs(data + 1, size - 1) : WidenFuzzBytes(data + 1, size - 1);

    ParsedLine incoming;
    ParseBothWays(text, false, ext, incoming);

    ParsedLine outgoing;
    if (ParseBothWays(text, true, ext, outgoing)) {
        CheckRecompose(text, outgoing, ext, flags & 2, flags & 4);
        CheckComposeLine(text, outgoing, ext);
    }
    return 0;
}
