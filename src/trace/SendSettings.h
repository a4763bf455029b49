#pragma once
// The send settings the sender panel publishes for the worker's loop, as one value that the desktop
// page fills from its controls and the command-line front end from its arguments.

#include <cstdint>
#include <optional>
#include <string>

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

// Writes the loop settings into the shared state; the batch flags only when `withBatch` (at Send;
// the per-line republish keeps what the last Send set).
void PublishSendSettings(const SendSettings& settings, bool withBatch);

// The Data++ window kept inside the byte count n: the start moved to n - 1 when it lies beyond, the
// length cut to what is left and at least 1. Writes g_byStartByte and g_byByteLength and returns them.
struct IncWindow
{
    uint8_t startByte;
    uint8_t byteLength;
};
IncWindow ClampIncWindow(uint8_t startByte, uint8_t byteLength, int n);

// A window kept inside n bytes, with the bounds its two fields then allow.
struct IncWindowFit
{
    IncWindow window;
    int lastStartByte; // n - 1
    int maxByteLength; // n - window.startByte
};

// The Data++ rule both front ends follow after a parsed line (the panel also when its byte count or
// window changes): when the command carries data and n is at least 1, the window is kept inside its
// byte count n with ClampIncWindow; otherwise the window and g_byStartByte, g_byByteLength are left
// alone (a count of 0 has no window that fits, and the window comes back whole with the bytes).
std::optional<IncWindowFit> FitIncWindow(bool commandHasData, uint8_t startByte, uint8_t byteLength, int n);

// FitIncWindow for the line parsed last: its command (g_strCmd, laid out with the settings' Ext box),
// its byte count (g_nDlc) and the settings' window.
std::optional<IncWindowFit> FitIncWindowToParsedLine(const SendSettings& settings);

// Handles one line the worker is about to send: an outgoing trace row (under g_mtxTrace), then, when
// it parsed, the current command and the republished settings. False: the caller shows
// "Error to parse command line" and the loop ends.
bool ParseCommandLine(TraceLog& log, const std::wstring& line, const SendSettings& settings);
