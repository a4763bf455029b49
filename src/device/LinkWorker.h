#pragma once
// The one worker thread that talks to the bridge library: it opens and closes the link, executes
// commands, runs send loops, user-table runs and replays. Requests are values posted to its queue and
// never waited for; it handles them one at a time in posting order and reports through the host's
// synchronous calls. It owns the link and busy flags, the current command and the state of the loop
// that runs. No Qt here.

#include "device/CurrentCommand.h"
#include "device/LinkRequests.h"
#include "device/LinkState.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

class ILinkWorkerHost;
class ReplayJob;

class LinkWorker
{
public:
    explicit LinkWorker(ILinkWorkerHost& host);
    ~LinkWorker();
    LinkWorker(const LinkWorker&) = delete;
    LinkWorker& operator=(const LinkWorker&) = delete;

    // Queue a request; never wait.
    void PostOpen(OpenRequest request);
    void PostClose();
    void PostSend(SendJob job);
    void PostRunTable(TableRun run);
    // The replay of a capture: busy while it runs, like a send loop; each frame is parsed into an OUT
    // row through the host and sent, and Stop ends it at once, also while it waits for a frame's time.
    // A bad line of the file is shown through the host's ShowMessage at the end.
    void PostReplay(std::shared_ptr<ReplayJob> job);

    // Stops what runs (the Stop button, a signal): clears the busy flag and cuts a pause short. No
    // further line is parsed or sent; a command already with the bridge completes. Callable from any
    // thread.
    void Stop();

    // The link is open; a loop, table run or replay runs. Callable from any thread; the host hears of
    // every change through OnMachineState.
    bool Connected() const { return m_connected.load(); }
    bool Busy() const { return m_busy.load(); }

    // Ends the thread promptly: a running loop stops after its current command (a pause is cut short)
    // and queued requests are dropped. Joins. Safe to call twice.
    void Quit();

    // The filter page's Set: the filter's m and M commands, on the calling thread (the GUI's), while
    // no loop runs. 1 when GetErrCode stays 0. The command it leaves current reaches the worker
    // through its queue.
    int ApplyAcceptanceFilter(const FilterSettings& filter);

    // The filter settings as m (mask filter on) and M commands executed through the host; 1 when
    // GetErrCode stays 0. `last` takes the letter, identifier and width of the last command made,
    // executed or not; its data and length stay.
    static int ApplyAcceptanceFilter(ILinkWorkerHost& host, const FilterSettings& filter, Command& last);

private:
    // A message and the value it carries (see LinkRequestKind).
    struct Request
    {
        LinkRequestKind message = LinkRequestKind::kClose;
        std::variant<std::monostate, OpenRequest, SendJob, TableRun, std::shared_ptr<ReplayJob>, Command> value;
    };

    void PostRequest(Request request);
    void Run();
    void Handle(Request& request);
    void Pause(int ms);
    bool Stopped();
    void ReportState(bool busyChanged);
    // The host's parse of a line the worker is about to send; on success the line's command is current.
    bool ParseLine(const std::wstring& line, bool batch);

    void OnMachineOpen(const OpenRequest& request);
    void OnMachineClose();
    void OnMachineSend(const SendJob& job);
    void OnMachineRunTable(const TableRun& run);
    void OnMachineReplay(ReplayJob& job);

    ILinkWorkerHost& m_host;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Request> m_queue;
    bool m_quit = false;

    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_busy{false};

    // Worker thread only.
    std::string m_firmware;
    std::string m_linkName;
    std::wstring m_port;          // the open link's port, for the messages that name it
    uint32_t m_fdDataBitRate = 0; // the open link carries CAN FD at this data rate; 0 classic
    Command m_command;
    bool m_loopBack = false;      // the mode of the open link
    bool m_lastSendBatch = false; // a table run's lines take their width the way the last send did

    std::thread m_thread;
};

// The port number of a COM-style name: leading C, O and M characters removed, the rest in decimal
// ("COM12" gives 12, "com3" gives 0).
int GetComPortNumber(const std::wstring& portName);
