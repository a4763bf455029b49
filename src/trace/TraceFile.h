#pragma once
// The tool's own trace file: Time and Id padded with spaces to the widest of their column, five
// fields separated by TABs, each line ended by a bare CR.

#include <string>

class TraceLog;

// Writes the file. False, with the system's reason in *error (may be null), when the file cannot be
// created or not be written completely.
bool SaveTraceFile(const TraceLog& log, const std::string& path, std::string* error);
