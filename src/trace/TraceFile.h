#pragma once
// The tool's own trace file: Time and Id padded with spaces to the width of their column, five fields
// separated by TABs, each line ended by a bare CR. A save pads to the widest cell of the trace; a
// recording to the fixed widths TraceFileWidths gives.

#include "TraceEncoder.h"

#include <memory>
#include <string>

class TraceLog;

std::unique_ptr<TraceEncoder> MakeTraceFileEncoder(const TraceFileWidths& widths);

// A recording pads Time and Id to the fixed widths `padded`; once it is complete it gets the widths a
// save would give it, the widest cell of each column, through a temporary file renamed over it. A
// Data cell may hold CRs; a file whose rows cannot be told apart (a TAB inside a cell) is left as it
// is. False when the file could not be read or rewritten; it is then as it was.
bool RepadTraceFile(const std::string& path, const TraceFileWidths& padded);
