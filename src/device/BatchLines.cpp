#include "BatchLines.h"

#include "SharedState.h"
#include "command/BatchFile.h"

#include <vector>

bool LoadBatchFile(const std::string& path)
{
    std::vector<std::wstring> lines;
    if (!ReadBatchFile(path, lines, nullptr))
        return false;
    g_arrBatchLines = std::move(lines);
    return true;
}

std::wstring NextBatchLine(bool reset)
{
    if (reset)
        g_nBatchPos = 0;
    const auto count = static_cast<int>(g_arrBatchLines.size());
    if (g_bBatchWrap && g_nBatchPos >= count)
        g_nBatchPos = 0;
    if (g_nBatchPos >= 0 && g_nBatchPos < count)
        return g_arrBatchLines[static_cast<size_t>(g_nBatchPos++)];
    return {};
}
