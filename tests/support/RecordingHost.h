#pragma once
// An ILinkWorkerHost for tests that runs each call on the calling thread, one at a time, and records
// what it saw. Parse requests go through the real trace log and ParseCommandLine, so a loop's lines
// become OUT rows and commands exactly as on the desktop.

#include "device/ILinkWorkerHost.h"
#include "trace/SendSettings.h"
#include "trace/TraceLog.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class RecordingHost : public ILinkWorkerHost
{
public:
    void OnMachineState(const LinkState& state, bool busyChanged) override;
    void OnReadData(const std::wstring& text) override;
    void OnTraceText(const std::wstring& text) override;
    std::optional<Command> OnParseCommand(const std::wstring& line, const Command& current, bool batch) override;
    void ShowMessage(const std::wstring& text) override;

    // Waits until `count` state notifications of the kind have arrived; false on time-out.
    bool WaitForStates(bool busy, int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until `count` lines have been handed over for parsing; false on time-out.
    bool WaitForParsed(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    std::vector<std::wstring> Parsed() const;
    std::vector<std::wstring> ReadData() const;
    std::vector<std::wstring> TraceTexts() const;
    std::vector<std::wstring> Messages() const;
    LinkState State() const; // the last one reported
    int LinkStates() const;
    int BusyStates() const;

    SendSettings settings;
    TraceLog log;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::wstring> m_parsed, m_readData, m_traceTexts, m_messages;
    int m_linkStates = 0, m_busyStates = 0;
    LinkState m_state;
};
