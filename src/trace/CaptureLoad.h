#pragma once
// Opening a capture into the trace: each frame becomes the row it would have been had the tool seen
// it, with its time stamp, so the trace can then be saved, exported or replayed like a live one.
// Incoming frames (and frames whose format gives no direction) take the receive path: a time stamp
// that opens the row, then the frame's text. Outgoing frames take the sent path: an OUT row, then its
// stamp. The rows are appended after those already in the trace; nothing there is lost.
//
// A bad line ends the load: the frames before it stay in the trace and the message says how many.
//
// On the thread that owns the log.

#include "TraceFormats.h"

#include <cstddef>
#include <functional>
#include <string>

class IReceiveSink;
class TraceLog;

// Loads the file into the log. incoming, when given, takes the incoming frames' stamps and texts (a
// front end's own receive sink, so its listeners see them as received); otherwise they go into the
// log directly. False, with result.strError, on a file that cannot be read or a bad line.
bool LoadCapture(const std::string& path, TraceFormat format, TraceLog& log, IReceiveSink* incoming,
                 CaptureReadResult& result);
// The same, calling `progress` after every kLoadProgressFrames frames (and at the end): a front end
// writes the rows that became final there and lets them go, so a conversion runs in constant memory.
// False from it stops the load (a signal); the result then says bStopped.
inline constexpr size_t kLoadProgressFrames = 16384;
bool LoadCapture(const std::string& path, TraceFormat format, TraceLog& log, IReceiveSink* incoming,
                 CaptureReadResult& result, const std::function<bool()>& progress);

// What the front ends tell the user after a load: for a failure the error and how many frames were
// loaded before it; otherwise empty.
std::string CaptureLoadFailureText(const CaptureReadResult& result);
