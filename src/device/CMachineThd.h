#pragma once
// The one worker thread that talks to the bridge library: it opens and closes the link, executes
// commands, runs send loops and user-table runs. Requests are posted to its queue and never waited
// for; it handles them one at a time in posting order and reports through the host's synchronous
// calls. No Qt here.

#include "SharedState.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class IMachineHost;
class ReplayJob;

enum MachineMessage : unsigned
{
    WM_MACHINE_OPEN = 0x720,
    WM_MACHINE_CLOSE = 0x721,
    WM_MACHINE_SEND = 0x722,
    WM_MACHINE_RUN_TABLE = 0x723,
    WM_MACHINE_REPLAY = 0x724,
};

class CMachineThd
{
public:
    explicit CMachineThd(IMachineHost& host);
    ~CMachineThd();
    CMachineThd(const CMachineThd&) = delete;
    CMachineThd& operator=(const CMachineThd&) = delete;

    // Queues a request; `line` is the first command line of WM_MACHINE_SEND. Never waits.
    void Post(MachineMessage message, std::wstring line = {});

    // Queues the replay of a capture: busy while it runs, like a send loop; each frame is parsed into
    // an OUT row through the host and executed, and Stop ends it at once, also while it waits for a
    // frame's time. A bad line of the file is shown through the host's ShowMessage at the end.
    void PostReplay(std::shared_ptr<ReplayJob> job);

    // Stops what runs (the Stop button, a signal): clears g_bBusy and cuts a pause short. No further
    // line is parsed or sent; a command already with the bridge completes. Callable from any thread.
    void Stop();

    // Ends the thread promptly: a running loop stops after its current command (a pause is cut short)
    // and queued requests are dropped. Joins. Safe to call twice.
    void Quit();

    // Sends the filter settings as m (mask filter on) and M commands; 1 when GetErrCode stays 0.
    // Runs on the calling thread: the worker's for an open, the GUI's for the filter page's Set.
    int ApplyAcceptanceFilter();

    void OnMachineOpen();
    void OnMachineClose();
    void OnMachineSend(const std::wstring& firstLine);
    void OnMachineRunTable();
    void OnMachineReplay(ReplayJob& job);

    // The next line of a send loop: the next batch line, or the current command counted up.
    std::wstring NextCommandText();
    void IncrementId();
    void IncrementData();

private:
    struct Request
    {
        MachineMessage message;
        std::wstring line;
        std::shared_ptr<ReplayJob> replay;
    };

    void Run();
    void Pause(int ms);

    IMachineHost& m_host;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Request> m_queue;
    bool m_bQuit = false;
    std::thread m_thread;
};

// The pages' Stop: the worker's Stop, or only the flag where a page runs without a worker (tests).
inline void StopMachine(CMachineThd* machine)
{
    if (machine)
        machine->Stop();
    else
        g_bBusy = 0;
}

// The port number of a COM-style name: leading C, O and M characters removed, the rest in decimal
// ("COM12" gives 12, "com3" gives 0).
int GetComPortNumber(const std::wstring& portName);
