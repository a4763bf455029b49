#pragma once
// The loaded batch lines of the shared state (g_arrBatchLines) and the position the send loop hands
// them out from (g_nBatchPos, g_bBatchWrap). The window side loads; the worker takes lines while a
// loop runs, never at the same time (the Batch controls are disabled while a loop runs).

#include <string>

// Replaces g_arrBatchLines with the file's lines; on failure they keep what they held.
bool LoadBatchFile(const std::string& path);

// With reset the first line, otherwise the next one; after the last the first again while
// g_bBatchWrap is set, else the empty text.
std::wstring NextBatchLine(bool reset);
