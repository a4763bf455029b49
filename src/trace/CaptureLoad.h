#pragma once
// Opening a capture into the trace: each frame becomes the row it would have been had the tool seen
// it, with its time stamp, so the trace can then be saved, exported or replayed like a live one.
// Incoming frames (and frames whose format gives no direction) are appended as the link appends a frame
// it decoded: the row a time stamp and then the frame's text would give, without making the text (a
// frame without a time, which no stamp opens a row for, is still parsed from its text). Outgoing frames
// take the sent path: an OUT row, then its stamp; a sent frame's ESI has no place in the trace and is
// not kept. The rows are appended after those already in the trace; nothing there is lost. Times keep their span
// exactly, however long the capture (CaptureTraceTimeMs).
//
// A bad line ends the load: the frames before it stay in the trace and the message says how many.
//
// On the thread that owns the log.

#include "TraceFormats.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class TraceLog;

// Loads the file into the log. False, with result.error, on a file that cannot be read or a bad line.
bool LoadCapture(const std::string& path, CaptureFormat format, TraceLog& log, CaptureReadResult& result);
// The same, calling `progress` after every kLoadProgressFrames frames (and at the end): a front end
// writes the rows that became final there and lets them go, so a conversion runs in constant memory.
// False from it stops the load (a signal); the result then says stopped.
inline constexpr size_t kLoadProgressFrames = 16384;
// stopRequested, when given, is asked between lines too (an endless input, a FIFO with nothing to
// give): true ends the load at once, stopped set.
bool LoadCapture(const std::string& path, CaptureFormat format, TraceLog& log, CaptureReadResult& result,
                 const std::function<bool()>& progress, const std::function<bool()>& stopRequested = nullptr);

// What the front ends tell the user after a load: for a failure the error, how many frames were
// loaded before it and what was skipped; otherwise empty.
std::string CaptureLoadFailureText(const CaptureReadResult& result);

// The trace's millisecond time for a frame of a capture, in 64 bits so that no span wraps. Times since a
// link opened (what the exports write, relative ASC times) are kept, so an export opens into the times
// it came from; wall-clock times (a first frame at or after 10^9 s since 1970, beyond the length of any
// session) count from firstUs, the capture's first frame.
int64_t CaptureTraceTimeMs(int64_t timeUs, int64_t firstUs);
