#pragma once
// What the worker thread needs from the main window. Every call is synchronous: it returns only when
// the window side has handled it, so texts need only live for the call. The desktop window runs each
// call on the GUI thread while the caller waits; the command-line front end runs them on its main
// thread. PostCall alone may return first: see there.

#include "device/CurrentCommand.h"
#include "device/LinkState.h"

#include <functional>
#include <optional>
#include <string>

class ILinkWorkerHost
{
public:
    virtual ~ILinkWorkerHost() = default;
    // The link (busyChanged false) or the busy state (true) changed; `state` is the link as it now is.
    virtual void OnMachineState(const LinkState& state, bool busyChanged) = 0;
    // An answer or a looped-back frame: parsed as one frame into the trace.
    virtual void OnReadData(const std::wstring& text) = 0;
    // Trace text: parsed as a sequence of incoming frames.
    virtual void OnTraceText(const std::wstring& text) = 0;
    // A line the worker is about to send, parsed into an OUT row: the command it makes of `current`
    // (CommandFromLine with the window's Ext box; in batch mode the letter decides the width), or
    // nullopt when it did not parse.
    virtual std::optional<Command> OnParseCommand(const std::wstring& line, const Command& current, bool batch) = 0;
    // A modal message with an OK button ("Execute failed").
    virtual void ShowMessage(const std::wstring& text) = 0;
    // Runs `call` on the window side with the host to call there, in order with every other call,
    // without waiting where the host can queue it: for a sender whose timing must not wait on the
    // window (a replay). Every synchronous call after it finds it done. Runs it at once by default.
    virtual void PostCall(std::function<void(ILinkWorkerHost&)> call) { call(*this); }
    // Returns once every call posted before it has run on the window side.
    virtual void WaitForPostedCalls() {}
};
