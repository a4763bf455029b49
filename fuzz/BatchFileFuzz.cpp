// A batch file's bytes through SplitBatchLines and, from a real file, LoadBatchFile. Invariants:
// - the loaded lines are the split lines; no line is empty or holds a CR or an LF; one character per
//   byte, of the same value;
// - nothing but white space (space, TAB, LF, VT, FF, CR) is dropped: the file's other bytes are the
//   lines' other characters, in order;
// - white space is dropped exactly where the format says: the CR and LF that end and split lines, and
//   the spaces, TABs, VTs and FFs that touch a CR splitting a line (a CR right before an LF only ends
//   the line, and spaces before it stay); two lines always have a CR or an LF between them;
// - each line of the file (up to and with its LF) is split on its own.

#include "FuzzText.h"
#include "command/BatchFile.h"
#include "device/BatchLines.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

bool IsWhite(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

class FileBytes
{
public:
    explicit FileBytes(std::string_view bytes) : m_bytes(bytes) {}

    // A CR that splits a line: every CR but one directly before an LF.
    bool IsSplittingCr(size_t i) const
    {
        return m_bytes[i] == '\r' && !(i + 1 < m_bytes.size() && m_bytes[i + 1] == '\n');
    }

    // Walks from i in the direction over white space within the line; true when it reaches a
    // splitting CR.
    bool TouchesSplittingCr(ptrdiff_t i, int direction) const
    {
        for (; i >= 0 && static_cast<size_t>(i) < m_bytes.size(); i += direction) {
            const char c = m_bytes[static_cast<size_t>(i)];
            if (c == '\r')
                return IsSplittingCr(static_cast<size_t>(i));
            if (c == '\n' || !IsWhite(c))
                return false;
        }
        return false;
    }

    // Bytes [from, to) left out between two lines (or before the first, after the last).
    void CheckDropped(size_t from, size_t to, bool betweenLines) const
    {
        bool breaks = false;
        for (size_t i = from; i < to; ++i) {
            const char c = m_bytes[i];
            FuzzCheck(IsWhite(c), "only white space is dropped");
            if (c == '\r' || c == '\n') {
                breaks = true;
                continue;
            }
            const auto at = static_cast<ptrdiff_t>(i);
            FuzzCheck(TouchesSplittingCr(at - 1, -1) || TouchesSplittingCr(at + 1, 1),
                      "white space is dropped only next to a CR that splits the line");
        }
        if (betweenLines)
            FuzzCheck(breaks, "two lines have a CR or an LF between them");
    }

    // A kept line at [at, at + length): its white ends must not touch a splitting CR.
    void CheckKeptEnds(size_t at, size_t length) const
    {
        const auto begin = static_cast<ptrdiff_t>(at);
        const auto end = static_cast<ptrdiff_t>(at + length);
        if (IsWhite(m_bytes[at]))
            FuzzCheck(!TouchesSplittingCr(begin - 1, -1), "white space after a splitting CR is trimmed");
        if (IsWhite(m_bytes[at + length - 1]))
            FuzzCheck(!TouchesSplittingCr(end, 1), "white space before a splitting CR is trimmed");
    }

private:
    std::string_view m_bytes;
};

std::string Narrow(const std::wstring& line)
{
    std::string narrow;
    for (const wchar_t c : line) {
        FuzzCheck(c >= 0 && c <= 0xFF, "one byte, one character", line);
        FuzzCheck(c != L'\r' && c != L'\n', "no CR or LF inside a line", line);
        narrow.push_back(static_cast<char>(c));
    }
    return narrow;
}

// One line of the file up to and with its LF, against the lines made of it.
void CheckSegment(std::string_view segment, const std::vector<std::wstring>& lines)
{
    const FileBytes file(segment);
    size_t cursor = 0;
    for (size_t n = 0; n < lines.size(); ++n) {
        FuzzCheck(!lines[n].empty(), "no empty line", lines[n]);
        const std::string narrow = Narrow(lines[n]);
        // Only the first piece keeps leading white space, so a line that starts with it starts the
        // segment; any other line starts at its first character past the white space dropped before it.
        size_t at = cursor;
        if (!IsWhite(narrow.front())) {
            while (at < segment.size() && IsWhite(segment[at]))
                ++at;
        }
        FuzzCheck(segment.compare(at, narrow.size(), narrow) == 0, "lines come from the file in order", lines[n]);
        file.CheckDropped(cursor, at, n > 0);
        file.CheckKeptEnds(at, narrow.size());
        cursor = at + narrow.size();
    }
    file.CheckDropped(cursor, segment.size(), false);
}

void CheckLines(std::string_view bytes, const std::vector<std::wstring>& lines)
{
    // Each line of the file is split on its own: the file's lines are its lines' lines, in order.
    std::vector<std::wstring> joined;
    for (std::string_view rest = bytes; !rest.empty();) {
        const size_t lf = rest.find('\n');
        const std::string_view segment = rest.substr(0, lf == std::string_view::npos ? rest.size() : lf + 1);
        rest.remove_prefix(segment.size());
        const std::vector<std::wstring> segmentLines = SplitBatchLines(segment);
        CheckSegment(segment, segmentLines);
        joined.insert(joined.end(), segmentLines.begin(), segmentLines.end());
    }
    FuzzCheck(joined == lines, "a file's lines are the lines of its lines");

    std::string fileText, lineText;
    for (const char c : bytes)
        if (!IsWhite(c))
            fileText.push_back(c);
    for (const std::wstring& line : lines)
        for (const char c : Narrow(line))
            if (!IsWhite(c))
                lineText.push_back(c);
    FuzzCheck(fileText == lineText, "every byte but white space reaches a line");
}

// In memory where possible: rewriting a file on an overlay /tmp costs a millisecond a run.
const std::string& TempPath()
{
    static const std::string path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                    "/kestrel_fuzz_batch_" + std::to_string(getpid()) + ".txt";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<std::wstring> lines = SplitBatchLines(bytes);
    CheckLines(bytes, lines);

    std::FILE* file = std::fopen(TempPath().c_str(), "wb");
    if (!file)
        return 0;
    const bool written = std::fwrite(data, 1, size, file) == size;
    std::fclose(file);
    if (!written)
        return 0;
    std::vector<std::wstring> loadedLines{L"stale"};
    const bool loaded = LoadBatchFile(TempPath(), loadedLines);
    // libFuzzer ends without running exit handlers, so the file goes at once.
    std::remove(TempPath().c_str());
    FuzzCheck(loaded, "a readable file loads");
    FuzzCheck(loadedLines == lines, "the loaded lines are the split lines");
    return 0;
}
