#include "BatchLines.h"

#include "command/BatchFile.h"

bool LoadBatchFile(const std::string& path, std::vector<std::wstring>& lines)
{
    Result<std::vector<std::wstring>> read = ReadBatchFile(path);
    if (!read)
        return false;
    lines = std::move(read).Value();
    return true;
}

std::wstring NextBatchLine(const std::vector<std::wstring>& lines, bool wrap, int& pos, bool reset)
{
    if (reset)
        pos = 0;
    const auto count = static_cast<int>(lines.size());
    if (wrap && pos >= count)
        pos = 0;
    if (pos >= 0 && pos < count)
        return lines[static_cast<size_t>(pos++)];
    return {};
}
