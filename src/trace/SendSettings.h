#pragma once
// The sender panel's settings as one value, which the desktop page fills from its controls and the
// command-line front end from its arguments, and the send job they make.

#include "device/CurrentCommand.h"
#include "device/LinkRequests.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TraceLog;

struct SendSettings
{
    int framesPerCycle = 1; // "Frame count once"
    int sendTimes = 1;      // "Send Times"; negative: until stopped
    int intervalMs = 0;     // "Interval(ms)"
    bool idInc = false;     // "ID++"
    bool dataInc = false;   // "Data++"
    uint8_t startByte = 0;  // "Start Byte"
    uint8_t byteLength = 3; // "Byte Length"
    bool batch = false;     // "Batch command"
    bool batchWrap = false; // "Auto Repeat Send All"
    bool ext = false;       // "Ext"
};

// The send job the settings make for a Start: the first of `batchLines` (taken from the start) in batch
// mode, else `line`.
SendJob MakeSendJob(const SendSettings& settings, std::wstring line, std::vector<std::wstring> batchLines = {});

// Handles one line the worker is about to send: an outgoing trace row, then, when it parsed, the
// command it makes of `current` (CommandFromLine with the settings' Ext box). nullopt: the caller
// shows "Error to parse command line" and the loop ends.
std::optional<Command> ParseCommandLine(TraceLog& log, const std::wstring& line, const SendSettings& settings,
                                        const Command& current, bool batch);
