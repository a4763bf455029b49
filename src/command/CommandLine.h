#pragma once
// Command lines: a command's letter followed by its fields with no separators, in the layout its
// format descriptor gives. The same grammar serves the lines the tool sends and the text the bridge
// sends back (where each frame ends with a CR that the parser leaves in the remainder).
//
//   t1232AABB      standard data frame: id 123, length 2, data AABB
//   T1ABCDEF01FF   extended data frame: id 1ABCDEF0, length 1, data FF
//   r7FF8          standard remote frame, length 8, no data
//   G1C            read register 1C
//   F0A<CR>        (from the bridge) status 0A; for F and v the whole rest is the data
//
// The parser does not check the characters of a field: whatever stands at a field's positions is
// taken as that field. Lengths are checked before every read.

#include "CommandTable.h"
#include "FieldLayout.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ParsedLine
{
    const CommandRow* command = nullptr; // the matched letter's row
    std::optional<std::wstring> identifier;
    std::optional<wchar_t> length; // the length character; its value is LengthValue()
    std::optional<std::wstring> data;
    std::wstring remainder;

    // The decimal value of the length character: a digit gives its value, anything else 0. (For a
    // CAN FD letter the character is a length code; the data field's length gives the bytes.)
    int LengthValue() const { return length && *length >= L'0' && *length <= L'9' ? *length - L'0' : 0; }
};

// Receives each field the parser accepts, as it accepts it, so a failed parse still leaves the fields
// before the failure in the trace row.
class ILineFieldSink
{
public:
    virtual ~ILineFieldSink() = default;
    virtual void BeginFrame() = 0;
    virtual void AcceptIdentifier(std::wstring_view id) = 0;
    virtual void AcceptLength(std::wstring_view lengthChar) = 0;
    virtual void AcceptData(std::wstring_view data) = 0;
};

// The command table row whose letter begins the text (longest letter wins, then table order).
const CommandRow* MatchCommandLetter(std::wstring_view text);

// Splits one frame off the front of `text`. On success `text` becomes the remainder. `sink` may be
// null. `frame` receives the fields accepted so far, also on failure.
bool ParseFrameText(std::wstring& text, bool outgoing, bool extTicked, ParsedLine& frame,
                    ILineFieldSink* sink = nullptr);

// The same parse without copies: the fields are views into `text`, and `consumed` is where the
// remainder starts. What the trace's hot path uses.
struct LineView
{
    const CommandRow* command = nullptr;
    bool hasIdentifier = false;
    std::wstring_view identifier;
    bool hasLength = false;
    wchar_t length = 0;
    bool hasData = false;
    std::wstring_view data;
    size_t consumed = 0;
};
bool ParseLineView(std::wstring_view text, bool outgoing, bool extTicked, LineView& frame,
                   ILineFieldSink* sink = nullptr);

// Composes a line from field texts: the identifier read as hexadecimal and written with at least
// idDigits upper-case digits, the byte count in decimal, then `count` data bytes as "%02X".
// Empty fields count as 0. For a CAN FD letter (lengthIsFdCode) the length is the smallest FD length
// code that holds `count` bytes, one upper-case hex digit, and the data is padded with 00 up to it.
struct LineFields
{
    std::wstring letter;
    int idDigits = 0; // 0: the command has no identifier field
    std::wstring idText;
    bool hasLength = false;
    int count = 0; // the byte count written after the identifier
    bool hasData = false;
    std::vector<std::wstring> dataTexts; // the first `count` are written
    bool lengthIsFdCode = false;
};
std::wstring ComposeLine(const LineFields& fields);
