#pragma once
// A send loop's batch lines: loading them from a batch file and handing them out in order.

#include <string>
#include <vector>

// The file's lines into `lines`; on failure they keep what they held.
bool LoadBatchFile(const std::string& path, std::vector<std::wstring>& lines);

// With reset the first line, otherwise the one at `pos`, which moves on; after the last the first
// again when `wrap`, else the empty text.
std::wstring NextBatchLine(const std::vector<std::wstring>& lines, bool wrap, int& pos, bool reset);
