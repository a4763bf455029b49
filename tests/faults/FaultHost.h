#pragma once
// The window side for the fault tests: the worker's host and the bridge callbacks' receive sink in
// one, both writing one trace as the desktop tool's main window does. Calls arrive from the worker and
// from the backend's callback thread; one mutex keeps them one at a time, as the GUI thread would.
//
// Every received text is checked against the rows it filled as soon as it lands (TraceAccounts), so a
// test can tell that the trace holds every byte that arrived, however many arrive.

#include "device/ILinkWorkerHost.h"
#include "device/ReceivePath.h"
#include "trace/SendSettings.h"
#include "trace/TraceLog.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Where the characters of received texts went in the trace.
struct TraceTally
{
    uint64_t inCells = 0;    // in an Id, Dlc or Data cell
    uint64_t letters = 0;    // a parsed frame's letter, which its row stands for
    uint64_t separators = 0; // CRs after a parsed frame, dropped as frame separators
};

class FaultHost : public ILinkWorkerHost, public IReceiveSink
{
public:
    FaultHost();
    ~FaultHost() override;
    FaultHost(const FaultHost&) = delete;
    FaultHost& operator=(const FaultHost&) = delete;

    void OnMachineState(const LinkState& state, bool busyChanged) override;
    void OnReadData(const std::wstring& text) override;
    void OnTraceText(const std::wstring& text) override;
    std::optional<Command> OnParseCommand(const std::wstring& line, const Command& current, bool batch) override;
    void ShowMessage(const std::wstring& text) override;
    void OnTextLine(const std::wstring& text) override;
    void OnTimeStamp(int32_t ms, int32_t newRow) override;
    void OnStatusText(const std::string& text) override;

    // Wait (generously) until `count` state notifications of the kind, or `chars` received characters,
    // have arrived; false on time-out.
    bool WaitForStates(bool busy, int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool WaitForReceivedChars(uint64_t chars, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // GetErrCode as the worker saw it at its last state change: the error code is kept per thread.
    int WorkerError() const;

    std::vector<std::wstring> Messages() const;
    int CountMessages(const std::wstring& text) const;
    std::vector<std::wstring> Parsed() const;
    uint64_t ReceivedChars() const;
    // Where the received characters went, and what the trace lost (empty when nothing).
    TraceTally Tally() const;
    std::vector<std::string> TraceLosses() const;
    int LinkStates() const;
    int BusyStates() const;
    // Runs f with the trace, under the lock.
    void WithTrace(const std::function<void(const TraceLog&)>& f) const;

    SendSettings settings;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    TraceLog m_log;
    std::vector<std::wstring> m_messages, m_parsed;
    uint64_t m_receivedChars = 0;
    TraceTally m_tally;
    std::vector<std::string> m_losses;
    int m_linkStates = 0, m_busyStates = 0;
    int m_workerError = 0;
};
