#include "FaultHost.h"

#include "command/CommandLine.h"
#include "device/BridgeLibrary.h"
#include "device/Messages.h"

namespace {

// Checks that the rows [firstRow, endRow) account for every character of a received text, and adds
// them to the tally: parsed frames keep their identifier, length and data in the Id, Dlc and Data cells
// (the row stands for the letter), the CRs after a parsed frame separate frames and are dropped, and
// the rest from the first frame that does not parse lies whole in the Data cell of the last row.
// Empty on success, else what is missing.
std::string TraceAccounts(const TraceLog& log, const std::wstring& text, size_t firstRow, size_t endRow,
                          TraceTally& tally)
{
    std::string bytes(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i)
        bytes[i] = static_cast<char>(text[i]);
    size_t cursor = 0;
    for (size_t row = firstRow; row < endRow; ++row) {
        const std::string id = log.Cell(row, TraceLog::kColId);
        const std::string dlc = log.Cell(row, TraceLog::kColDlc);
        const std::string data = log.Cell(row, TraceLog::kColData);
        if (row + 1 == endRow && data == bytes.substr(cursor)) {
            // The rest that did not parse; Id and Dlc hold copies of what the failed parse took.
            tally.inCells += data.size();
            cursor = bytes.size();
            break;
        }
        if (!MatchCommandLetter(std::wstring_view(text).substr(cursor)))
            return "row " + std::to_string(row) + " stands for no command letter at " + std::to_string(cursor);
        const std::string fields = id + dlc + data;
        if (bytes.compare(cursor + 1, fields.size(), fields) != 0)
            return "row " + std::to_string(row) + " does not hold the characters at " + std::to_string(cursor);
        cursor += 1 + fields.size();
        tally.letters += 1;
        tally.inCells += fields.size();
        while (cursor < bytes.size() && bytes[cursor] == '\r') {
            ++cursor;
            ++tally.separators;
        }
    }
    if (cursor != bytes.size())
        return std::to_string(bytes.size() - cursor) + " characters from " + std::to_string(cursor) + " are in no row";
    return {};
}

} // namespace

FaultHost::FaultHost()
{
    SetReceiveSink(this);
    RegisterReceiveCallbacks();
}

FaultHost::~FaultHost()
{
    // No callback may reach a host that is gone.
    ShutdownBridge();
    SetReceiveSink(nullptr);
}

void FaultHost::OnMachineState(const LinkState& state, bool busyChanged)
{
    const int error = GetErrCode(); // on the worker's thread, so its own last error
    std::lock_guard lock(m_mutex);
    m_workerError = error;
    (busyChanged ? m_busyStates : m_linkStates)++;
    if (!busyChanged)
        m_log.AddLinkStateRow(state);
    m_changed.notify_all();
}

void FaultHost::OnReadData(const std::wstring& text)
{
    std::lock_guard lock(m_mutex);
    std::wstring copy = text;
    if (!m_log.ParseIntoTrace(copy, TraceDirection::kIncoming))
        m_messages.push_back(kMsgParseReadData);
    m_changed.notify_all();
}

void FaultHost::OnTraceText(const std::wstring& text)
{
    std::lock_guard lock(m_mutex);
    m_log.AppendTraceText(text);
}

std::optional<Command> FaultHost::OnParseCommand(const std::wstring& line, const Command& current, bool batch)
{
    std::lock_guard lock(m_mutex);
    m_parsed.push_back(line);
    std::optional<Command> command = ParseCommandLine(m_log, line, settings, current, batch);
    if (!command)
        m_messages.push_back(kMsgParseCommandLine);
    m_changed.notify_all();
    return command;
}

void FaultHost::ShowMessage(const std::wstring& text)
{
    std::lock_guard lock(m_mutex);
    m_messages.push_back(text);
    m_changed.notify_all();
}

void FaultHost::OnTextLine(const std::wstring& text)
{
    std::lock_guard lock(m_mutex);
    // The row a time stamp opened, when it waits for this text, is the first the text fills.
    const bool pending = m_log.m_rowPending && m_log.RowCount() > 0 && !text.empty();
    const size_t firstRow = pending ? m_log.RowCount() - 1 : m_log.RowCount();
    m_log.AppendTraceText(text);
    std::string loss = TraceAccounts(m_log, text, firstRow, m_log.RowCount(), m_tally);
    if (!loss.empty() && m_losses.size() < 10)
        m_losses.push_back(std::move(loss));
    m_receivedChars += text.size();
    m_changed.notify_all();
}

void FaultHost::OnTimeStamp(int32_t ms, int32_t newRow)
{
    std::lock_guard lock(m_mutex);
    m_log.StampTraceRow(ms, newRow);
}

void FaultHost::OnStatusText(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    m_log.AddStatusRow(text);
}

bool FaultHost::WaitForStates(bool busy, int count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return (busy ? m_busyStates : m_linkStates) >= count; });
}

bool FaultHost::WaitForReceivedChars(uint64_t chars, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_receivedChars >= chars; });
}

int FaultHost::WorkerError() const
{
    std::lock_guard lock(m_mutex);
    return m_workerError;
}

std::vector<std::wstring> FaultHost::Messages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

int FaultHost::CountMessages(const std::wstring& text) const
{
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const std::wstring& message : m_messages)
        n += message == text ? 1 : 0;
    return n;
}

std::vector<std::wstring> FaultHost::Parsed() const
{
    std::lock_guard lock(m_mutex);
    return m_parsed;
}

TraceTally FaultHost::Tally() const
{
    std::lock_guard lock(m_mutex);
    return m_tally;
}

std::vector<std::string> FaultHost::TraceLosses() const
{
    std::lock_guard lock(m_mutex);
    return m_losses;
}

uint64_t FaultHost::ReceivedChars() const
{
    std::lock_guard lock(m_mutex);
    return m_receivedChars;
}

int FaultHost::LinkStates() const
{
    std::lock_guard lock(m_mutex);
    return m_linkStates;
}

int FaultHost::BusyStates() const
{
    std::lock_guard lock(m_mutex);
    return m_busyStates;
}

void FaultHost::WithTrace(const std::function<void(const TraceLog&)>& f) const
{
    std::lock_guard lock(m_mutex);
    f(m_log);
}
