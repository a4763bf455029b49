#pragma once
// The current command (g_strCmd, g_strId, g_strData, g_nDlc, g_bExtended): filling it from a parsed
// line, composing a line back from it, and executing it against the bridge library.

#include "command/CommandLine.h"

#include <cstdint>
#include <string>

class IMachineHost;

// Fills the current command from a successfully parsed outgoing line. The extended flag follows the
// letter while batch mode is on (t/r clear it, T/R set it, others keep it), else the Ext box.
void SetCurrentCommand(const ParsedFrame& frame, bool extTicked);

// The line of the current command: letter, identifier, the length in decimal whenever the command
// has a length field, then the data.
std::wstring ComposeCommandText();

// Executes the current command once: one library call, then its answer to the host as read data or
// trace text; a zero result shows "Execute failed". Returns the call's result (1 for no call).
int ExecuteCommand(IMachineHost& host);

// One data or remote frame to the bridge, as ExecuteCommand sends the current t/T/r/R command.
struct OutgoingFrame
{
    int ext = 0;
    bool remote = false;
    uint32_t id = 0;
    const uint8_t* data = nullptr; // count bytes of a data frame
    uint8_t count = 0;             // bytes of a data frame; the length code of a remote one
};
// Sends it and hands on what follows as ExecuteCommand does. queued: the answer goes through the
// host's PostCall (the send's time stamp is queued as all received traffic is), so that nothing here
// waits on the window: a replay's timing. A refusal still shows "Execute failed" and waits.
int TransmitFrame(IMachineHost& host, const OutgoingFrame& frame, bool queued);
