#include "TraceFile.h"

#include "BufferedFile.h"
#include "TraceLog.h"
#include "TraceRecorder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <string_view>

namespace {

size_t TimeTextLength(int32_t ms)
{
    char buffer[16];
    return static_cast<size_t>(std::to_chars(buffer, buffer + sizeof buffer, static_cast<long>(ms)).ptr - buffer);
}

class TraceFileEncoder : public TraceEncoder
{
public:
    explicit TraceFileEncoder(const TraceFileWidths& widths) : m_widths{widths.time, 0, widths.id, 0, 0} {}

    void AppendHeader(std::string&) override {}
    bool AppendRow(const TraceLog& log, size_t row, std::string& out) override
    {
        for (int column = 0; column < TraceRows::kColumnCount; ++column) {
            log.CellInto(row, column, m_cell);
            out += m_cell;
            if (m_cell.size() < m_widths[column])
                out.append(m_widths[column] - m_cell.size(), ' ');
            out += column + 1 < TraceRows::kColumnCount ? '\t' : '\r';
        }
        return true;
    }
    void AppendTrailer(std::string&) override {}

private:
    // Each column's width: Time and Id padded, the others as they are.
    size_t m_widths[TraceRows::kColumnCount];
    std::string m_cell;
};

} // namespace

TraceFileWidths WidestTraceCells(const TraceLog& log)
{
    const TraceRows& rows = log.Rows();
    TraceFileWidths widths{0, 0};
    for (size_t row = 0; row < rows.Count(); ++row) {
        if (rows.HasTime(row))
            widths.time = std::max(widths.time, TimeTextLength(rows.Time(row)));
        widths.id = std::max(widths.id, rows.IdLength(row));
    }
    return widths;
}

std::unique_ptr<TraceEncoder> MakeTraceFileEncoder(const TraceFileWidths& widths)
{
    return std::make_unique<TraceFileEncoder>(widths);
}

bool SaveTraceFile(const TraceLog& log, const std::string& path, std::string* error)
{
    TraceRecorder recorder(TraceFormat::kTraceFile, path, BufferedFile::Mode::kReplace, std::tm{},
                           WidestTraceCells(log));
    recorder.Append(log, log.RowCount());
    if (recorder.Finish())
        return true;
    if (error)
        *error = std::strerror(recorder.ErrorCode());
    return false;
}

namespace {

// The five cells of a trace file line, the padding a recording added to Time and Id taken off; false
// for a line that is not five cells.
bool SplitPaddedLine(std::string_view line, const TraceFileWidths& padded, std::array<std::string_view, 5>& cells)
{
    if (std::count(line.begin(), line.end(), '\t') != static_cast<long>(cells.size() - 1))
        return false;
    size_t start = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        const size_t tab = i + 1 < cells.size() ? line.find('\t', start) : line.size();
        cells[i] = line.substr(start, tab - start);
        start = tab + 1;
    }
    for (const auto& [column, width] : {std::pair{0, padded.time}, std::pair{2, padded.id}}) {
        std::string_view& cell = cells[static_cast<size_t>(column)];
        if (cell.size() == width)
            while (!cell.empty() && cell.back() == ' ')
                cell.remove_suffix(1);
    }
    return true;
}

} // namespace

bool RepadTraceFile(const std::string& path, const TraceFileWidths& padded)
{
    TraceFileWidths widest{0, 0};
    std::array<std::string_view, 5> cells;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return false;
        for (std::string line; std::getline(in, line, '\r');) {
            if (!SplitPaddedLine(line, padded, cells))
                return false;
            widest.time = std::max(widest.time, cells[0].size());
            widest.id = std::max(widest.id, cells[2].size());
        }
        if (in.bad())
            return false;
    }
    std::ifstream in(path, std::ios::binary);
    BufferedFile out(path, BufferedFile::Mode::kReplace);
    const size_t widths[5] = {widest.time, 0, widest.id, 0, 0};
    for (std::string line; out.IsOpen() && std::getline(in, line, '\r');) {
        SplitPaddedLine(line, padded, cells);
        std::string& buffer = out.Buffer();
        for (size_t column = 0; column < cells.size(); ++column) {
            buffer += cells[column];
            if (cells[column].size() < widths[column])
                buffer.append(widths[column] - cells[column].size(), ' ');
            buffer += column + 1 < cells.size() ? '\t' : '\r';
        }
        out.FlushIfFull();
    }
    if (in.bad()) {
        out.Discard();
        return false;
    }
    return out.Finish() == 0;
}
