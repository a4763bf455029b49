#pragma once
// The command the worker executes, as a value: made from a parsed outgoing line, composed back into a
// line, counted up by a send loop's ID++ and Data++, and executed against the bridge library. A
// command is always executed from these fields, never from a text.

#include "command/CanFrame.h"
#include "command/CommandLine.h"

#include <cstdint>
#include <optional>
#include <string>

class ILinkWorkerHost;

struct Command
{
    std::wstring letter; // "t", "M", ...; empty or unknown executes nothing
    std::wstring id;     // the identifier or register address as hex digits, as typed
    std::wstring data;   // the data bytes as hex digits
    int dlc = 0;         // the length field's value
    bool extended = false;
};

// The command a successfully parsed outgoing line makes of `current`. The extended flag follows the
// letter in batch mode (t/r clear it, T/R set it, others keep current's), else the Ext box.
Command CommandFromLine(const ParsedLine& frame, const Command& current, bool batch, bool extTicked);

// The command's line: letter, identifier, the length in decimal whenever the command has a length
// field, then the data.
std::wstring ComposeCommandText(const Command& command);

// Executes the command once: one library call, then its answer to the host as read data (LoopBack
// answers and queries) or trace text; a zero result shows "Execute failed". Returns the call's result
// (1 for no call).
int ExecuteCommand(ILinkWorkerHost& host, const Command& command, bool loopBack);

// Sends one data or remote frame (classic CAN: its extended and remote flags, dlc, data) and hands on
// what follows as ExecuteCommand does. queued: the answer goes through the host's PostCall (the
// send's time stamp is queued as all received traffic is), so that nothing here waits on the window:
// a replay's timing. A refusal still shows "Execute failed" and waits.
int TransmitFrame(ILinkWorkerHost& host, const CanFrame& frame, bool loopBack, bool queued);

// The Data++ window: the bytes from startByte, byteLength of them.
struct IncWindow
{
    uint8_t startByte;
    uint8_t byteLength;
};

// The window kept inside the byte count n: the start moved to n - 1 when it lies beyond, the length
// cut to what is left and at least 1.
IncWindow ClampIncWindow(uint8_t startByte, uint8_t byteLength, int n);

// A window kept inside n bytes, with the bounds its two fields then allow.
struct IncWindowFit
{
    IncWindow window;
    int lastStartByte; // n - 1
    int maxByteLength; // n - window.startByte
};

// The Data++ rule both front ends and the send loop follow: when the command carries data and n is at
// least 1, the window is kept inside its byte count n with ClampIncWindow; otherwise there is no fit
// and the window stays as it was (a count of 0 has no window that fits, and the window comes back
// whole with the bytes).
std::optional<IncWindowFit> FitIncWindow(bool commandHasData, uint8_t startByte, uint8_t byteLength, int n);

// FitIncWindow for a command: its letter laid out with the Ext box, its byte count.
std::optional<IncWindowFit> FitIncWindowToCommand(const Command& command, bool extTicked, uint8_t startByte,
                                                  uint8_t byteLength);

// ID++: the identifier as a hex number plus one, back to 0 past the largest identifier of its width,
// keeping its number of digits.
void IncrementId(Command& command);

// Data++: the byte at `pos` inside the window counts up; once it has reached FF, `pos` moves on to the
// next byte of the window (back to its start after its end) and that byte is reset to 00.
void IncrementData(Command& command, IncWindow window, int& pos);
