#include "TraceLog.h"

#include "command/CommandLine.h"
#include "command/CommandTable.h"
#include "command/FieldLayout.h"
#include "device/BridgeLibrary.h"
#include "device/LinkState.h"
#include "device/ReceiveBatch.h"
#include "device/wire/WireProtocol.h"

#include <array>

// Writes the fields the parser accepts into the row it begins.
class TraceLog::RowWriter final : public ILineFieldSink
{
public:
    RowWriter(TraceLog& log, bool outgoing) : m_log(log), m_outgoing(outgoing) {}

    void BeginFrame() override { m_log.BeginTraceRow(m_outgoing); }
    void AcceptIdentifier(std::wstring_view id) override { Write(TraceRows::TextCell::kId, id); }
    void AcceptLength(std::wstring_view lengthChar) override { Write(TraceRows::TextCell::kDlc, lengthChar); }
    void AcceptData(std::wstring_view data) override { Write(TraceRows::TextCell::kData, data); }

private:
    void Write(TraceRows::TextCell cell, std::wstring_view text) { m_log.m_rows.WriteLastRowCell(cell, text); }

    TraceLog& m_log;
    bool m_outgoing;
};

TraceLog::TraceLog() = default;
TraceLog::~TraceLog() = default;

// Rows are only ever appended and Clear removes them all, so a row's position when it was added is
// its position now: the colour follows from the index.
uint32_t TraceLog::RowBackground(size_t row) const
{
    return row % 2 == 0 ? kRowGreen : kRowWhite;
}

uint32_t TraceLog::RowTextColor(size_t) const
{
    return kRowText;
}

int TraceLog::BeginTraceRow(bool outgoing)
{
    size_t row = 0;
    if (!outgoing && m_rowPending && m_rows.Count() > 0) {
        row = m_rows.Count() - 1;
    } else {
        // A pending row that Clear took away leaves nothing to fill: the frame gets a row of its own.
        row = m_rows.Append();
    }
    m_rows.SetDirection(row, outgoing ? TraceRows::Direction::kOut : TraceRows::Direction::kIn);
    // The row only holds a frame once a parse into it has succeeded.
    m_rows.SetFrameKind(row, -1);
    m_rowPending = false;
    return static_cast<int>(row);
}

// A successful parse always wrote into the last row (BeginTraceRow ran first).
void TraceLog::MarkFrame(const CommandRow* command)
{
    if (command && command->frameKind >= 0)
        m_rows.SetFrameKind(m_rows.Count() - 1, command->frameKind);
}

void TraceLog::CountFrame(const CommandRow* command, bool outgoing, std::wstring_view identifier, wchar_t lengthChar,
                          std::wstring_view data)
{
    if (!command || command->frameKind < 0)
        return;
    CanFrame frame;
    if (!ParseFrameFields(command->frameKind, identifier, lengthChar, data, frame))
        return;
    if (outgoing) {
        m_sentFrame = frame;
        m_sentFramePending = true;
        return;
    }
    const size_t row = m_rows.Count() - 1;
    if (m_counting)
        m_monitor.AddFrame(frame, false, m_rows.HasTime(row) ? m_rows.Time(row) : m_latestStampMs);
}

bool TraceLog::ParseIntoTrace(std::wstring& text, TraceDirection direction, ParsedLine* frame)
{
    const bool outgoing = direction == TraceDirection::kOutgoing;
    RowWriter writer(*this, outgoing);
    ParsedLine local;
    ParsedLine& parsed = frame ? *frame : local;
    if (!ParseFrameText(text, outgoing, m_extTicked, parsed, &writer))
        return false;
    MarkFrame(parsed.command);
    CountFrame(parsed.command, outgoing,
               parsed.identifier ? std::wstring_view(*parsed.identifier) : std::wstring_view(),
               parsed.length.value_or(L'\0'), parsed.data ? std::wstring_view(*parsed.data) : std::wstring_view());
    return true;
}

bool TraceLog::RowFrame(size_t row, RowFrameInfo& info) const
{
    const int kind = m_rows.FrameKind(row);
    if (kind < 0)
        return false;
    info.frameKind = kind;
    info.outgoing = m_rows.RowDirection(row) == TraceRows::Direction::kOut;
    info.hasTime = m_rows.HasTime(row);
    info.time = m_rows.Time(row);
    return true;
}

// Parses the frame at text[pos]; on success pos moves past it.
bool TraceLog::ParseNextFrame(std::wstring_view text, size_t& pos)
{
    // Parsed in place, without copying the rest of the text: received texts can be long. Always
    // incoming.
    RowWriter writer(*this, false);
    LineView frame;
    if (!ParseLineView(text.substr(pos), false, m_extTicked, frame, &writer))
        return false;
    MarkFrame(frame.command);
    CountFrame(frame.command, false, frame.identifier, frame.hasLength ? frame.length : L'\0', frame.data);
    pos += frame.consumed;
    return true;
}

void TraceLog::AppendTraceText(std::wstring_view text)
{
    size_t pos = 0;
    bool parsed = ParseNextFrame(text, pos);
    while (parsed && pos < text.size()) {
        while (pos < text.size() && text[pos] == L'\r')
            ++pos;
        if (pos == text.size())
            break;
        parsed = ParseNextFrame(text, pos);
    }
    // A failed parse consumed nothing: the failed frame's text and everything after it.
    if (!parsed && pos < text.size())
        m_rows.WriteLastRowCell(TraceRows::TextCell::kData, text.substr(pos));
}

void TraceLog::StampTraceRow(int64_t ms, int32_t newRow)
{
    m_latestStampMs = ms;
    if (newRow == 0 && m_sentFramePending) {
        m_sentFramePending = false;
        if (m_counting)
            m_monitor.AddFrame(m_sentFrame, true, ms);
    }
    if (newRow != 0) {
        m_rowPending = true;
        m_rows.SetTime(m_rows.Append(), ms);
        return;
    }
    if (m_lastSentRow < 0 || static_cast<size_t>(m_lastSentRow) >= m_rows.Count())
        return;
    m_rows.SetTime(static_cast<size_t>(m_lastSentRow), ms);
}

void TraceLog::AppendReceivedFrame(int64_t ms, const CanFrame& frame)
{
    m_latestStampMs = ms;
    const size_t row = m_rows.Append();
    m_rows.SetTime(row, ms);
    m_rows.SetDirection(row, TraceRows::Direction::kIn);
    m_rowPending = false;
    // The cells as the record's text would fill them: the identifier's digits, the length digit and,
    // for a data frame, two upper-case digits a byte.
    std::array<char, 2 * kMaxFdDataLength> text{};
    const size_t idDigits = FrameIdDigits(frame.Extended());
    for (size_t i = 0; i < idDigits; ++i)
        text[i] = kUpperHexDigits[(frame.id >> (4 * (idDigits - 1 - i))) & 0x0F];
    m_rows.WriteLastRowCell(TraceRows::TextCell::kId, std::string_view(text.data(), idDigits));
    text[0] = kUpperHexDigits[frame.dlc & 0x0F];
    m_rows.WriteLastRowCell(TraceRows::TextCell::kDlc, std::string_view(text.data(), 1));
    if (!frame.Remote()) {
        for (size_t i = 0; i < frame.size; ++i) {
            text[2 * i] = kUpperHexDigits[frame.data[i] >> 4];
            text[2 * i + 1] = kUpperHexDigits[frame.data[i] & 0x0F];
        }
        m_rows.WriteLastRowCell(TraceRows::TextCell::kData, std::string_view(text.data(), 2u * frame.size));
    }
    m_rows.SetFrameKind(row, frame.Kind());
    if (m_counting)
        m_monitor.AddFrame(frame, false, ms);
}

void TraceLog::AppendReceived(const ReceiveBatch& batch)
{
    std::wstring wide;
    for (const ReceiveBatch::Item& item : batch.Items()) {
        switch (item.kind) {
        case ReceiveBatch::Kind::kFrame:
            AppendReceivedFrame(item.ms, item.frame);
            break;
        case ReceiveBatch::Kind::kText: {
            StampTraceRow(item.ms, 1);
            const std::string_view text = batch.Text(item);
            wide.resize(text.size()); // each byte one character, as the text callback widens it
            for (size_t i = 0; i < text.size(); ++i)
                wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
            AppendTraceText(wide);
            break;
        }
        case ReceiveBatch::Kind::kSentStamp:
            StampTraceRow(item.ms, 0);
            break;
        case ReceiveBatch::Kind::kStatus:
            AddStatusRow(batch.Text(item));
            break;
        case ReceiveBatch::Kind::kLost:
            AddStatusRow(FramesLostText(item.count));
            break;
        }
    }
}

void TraceLog::AddLinkStateRow(const LinkState& link)
{
    m_rows.Append();
    const std::string text = LinkStateText(link);
    m_rows.WriteLastRowCell(TraceRows::TextCell::kData, std::string_view(text));
}

void TraceLog::AddStatusRow(std::string_view text)
{
    // Frames lost on the way in are counted as such; every other status row is an error.
    if (m_counting) {
        if (const std::optional<uint64_t> lost = ParseFramesLostText(text))
            m_monitor.AddLost(*lost);
        else
            m_monitor.AddError();
    }
    m_rows.Append();
    m_rows.WriteLastRowCell(TraceRows::TextCell::kData, text);
}

void TraceLog::ClearTrace()
{
    m_rows.Clear();
}
