#pragma once
// What a front end asks the worker to do, each request a value that travels in the worker's queue:
// the link to open with its filter, a send loop with its settings, a user-table run. Built on the
// window's (or the CLI's) thread and handed over whole; the worker keeps no reference to the front
// end's state.

#include <cstdint>
#include <string>
#include <vector>

enum class LinkRequestKind
{
    kOpen,     // an OpenRequest
    kClose,    // no value
    kSend,     // a SendJob
    kRunTable, // a TableRun
    kReplay,   // a ReplayJob
    // The filter page's Set has sent its commands on the window's thread; the last of them becomes the
    // worker's current command, as an open's filter commands do.
    kFilterApplied,
};

// The connection choices: the port's name, and the bit rate and mode as their list texts ("125K",
// "LoopBack").
struct LinkSettings
{
    std::wstring port;
    std::wstring bitRate;
    std::wstring mode;
    // A CAN interface's data phase bit rate (a kDataBitRateTable text): the link opens with CAN FD on.
    // Empty for a classic link; the bridge is always one.
    std::wstring dataBitRate;
};

// The Acceptance Filter page: mask and code as hex texts (3 digits standard, 8 extended), and whether
// the mask is sent at all.
struct FilterSettings
{
    std::wstring code = L"00000000";
    std::wstring mask = L"00000000";
    bool maskFilter = true;
};

struct OpenRequest
{
    LinkSettings link;
    FilterSettings filter;
};

// A send loop: its first line and the sender panel's settings at Start.
struct SendJob
{
    std::wstring firstLine;
    int framesPerCycle = 1;
    int sendTimes = 1;
    bool untilStopped = false; // Send Times negative
    int intervalMs = 0;
    bool idInc = false;
    bool dataInc = false;
    uint8_t startByte = 0; // the Data++ window
    uint8_t byteLength = 3;
    bool ext = false; // the Ext box: a line's identifier width outside batch mode
    bool batch = false;
    std::vector<std::wstring> batchLines;
    bool batchWrap = false;
    int batchPos = 0; // where the loop takes its next batch line (after the first)
};

// A User Command page run: a copy of the table's lines, so edits made while it runs wait for the next
// Start.
struct TableRun
{
    std::vector<std::wstring> lines;
    bool repeat = false;
};
