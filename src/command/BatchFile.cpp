#include "BatchFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The white space the tool trims everywhere (space, TAB, LF, VT, FF, CR).
bool IsWhite(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

void AddLine(std::vector<std::wstring>& lines, std::string_view bytes)
{
    if (bytes.empty())
        return;
    std::wstring& line = lines.emplace_back(bytes.size(), L'\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        line[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]));
}

// One line without its line end, split at the CRs it still holds.
void SplitLine(std::string_view line, std::vector<std::wstring>& lines)
{
    bool afterCr = false;
    for (;;) {
        const size_t cr = line.find('\r');
        std::string_view piece = line.substr(0, cr);
        if (afterCr)
            while (!piece.empty() && IsWhite(piece.front()))
                piece.remove_prefix(1);
        if (cr == std::string_view::npos) {
            AddLine(lines, piece);
            return;
        }
        while (!piece.empty() && IsWhite(piece.back()))
            piece.remove_suffix(1);
        AddLine(lines, piece);
        line.remove_prefix(cr + 1);
        afterCr = true;
    }
}

std::string ErrorText(int error)
{
    return error != 0 ? std::strerror(error) : "input/output error";
}

} // namespace

std::vector<std::wstring> SplitBatchLines(std::string_view fileBytes)
{
    std::vector<std::wstring> lines;
    while (!fileBytes.empty()) {
        const size_t lf = fileBytes.find('\n');
        std::string_view line = fileBytes.substr(0, lf);
        fileBytes.remove_prefix(lf == std::string_view::npos ? fileBytes.size() : lf + 1);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        SplitLine(line, lines);
    }
    return lines;
}

Result<std::vector<std::wstring>> ReadBatchFile(const std::string& path)
{
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return Failure{ErrorText(errno)};
    std::string bytes;
    char buffer[64 * 1024];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, got);
    // A directory opens but does not read; end of file and a read error look alike until asked.
    const bool failed = std::ferror(file) != 0;
    const int readError = errno;
    std::fclose(file);
    if (failed)
        return Failure{ErrorText(readError)};
    return SplitBatchLines(bytes);
}
