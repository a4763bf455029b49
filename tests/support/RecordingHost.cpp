#include "RecordingHost.h"

void RecordingHost::OnMachineState(const LinkState& state, bool busyChanged)
{
    std::lock_guard lock(m_mutex);
    (busyChanged ? m_busyStates : m_linkStates)++;
    m_state = state;
    if (!busyChanged)
        log.AddLinkStateRow(state);
    m_changed.notify_all();
}

void RecordingHost::OnReadData(const std::wstring& text)
{
    std::lock_guard lock(m_mutex);
    m_readData.push_back(text);
    std::wstring copy = text;
    if (!log.ParseIntoTrace(copy, TraceDirection::kIncoming))
        m_messages.push_back(L"Parse read data error!");
}

void RecordingHost::OnTraceText(const std::wstring& text)
{
    std::lock_guard lock(m_mutex);
    m_traceTexts.push_back(text);
    log.AppendTraceText(text);
}

std::optional<Command> RecordingHost::OnParseCommand(const std::wstring& line, const Command& current, bool batch)
{
    std::lock_guard lock(m_mutex);
    m_parsed.push_back(line);
    m_changed.notify_all();
    std::optional<Command> command = ParseCommandLine(log, line, settings, current, batch);
    if (!command)
        m_messages.push_back(L"Error to parse command line");
    return command;
}

void RecordingHost::ShowMessage(const std::wstring& text)
{
    std::lock_guard lock(m_mutex);
    m_messages.push_back(text);
    m_changed.notify_all();
}

bool RecordingHost::WaitForStates(bool busy, int count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return (busy ? m_busyStates : m_linkStates) >= count; });
}

bool RecordingHost::WaitForParsed(int count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return static_cast<int>(m_parsed.size()) >= count; });
}

std::vector<std::wstring> RecordingHost::Parsed() const
{
    std::lock_guard lock(m_mutex);
    return m_parsed;
}
std::vector<std::wstring> RecordingHost::ReadData() const
{
    std::lock_guard lock(m_mutex);
    return m_readData;
}
std::vector<std::wstring> RecordingHost::TraceTexts() const
{
    std::lock_guard lock(m_mutex);
    return m_traceTexts;
}
std::vector<std::wstring> RecordingHost::Messages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}
LinkState RecordingHost::State() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}
int RecordingHost::LinkStates() const
{
    std::lock_guard lock(m_mutex);
    return m_linkStates;
}
int RecordingHost::BusyStates() const
{
    std::lock_guard lock(m_mutex);
    return m_busyStates;
}
