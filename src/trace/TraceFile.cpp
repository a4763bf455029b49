#include "TraceFile.h"

#include "BufferedFile.h"
#include "TraceLog.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <string_view>

namespace {

size_t TimeTextLength(int64_t ms)
{
    char buffer[24]; // the longest: "-9223372036854775808"
    return static_cast<size_t>(std::to_chars(buffer, buffer + sizeof buffer, ms).ptr - buffer);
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
    // The recording's fixed widths become those a save would give the file.
    bool FinishStreamedFile(const std::string& path) override
    {
        return RepadTraceFile(path, TraceFileWidths{m_widths[TraceRows::kColTime], m_widths[TraceRows::kColId]});
    }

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

namespace {

// The rows of a recorded trace file, the padding a recording added to Time and Id taken off. A row is
// a piece of the file up to a CR holding four TABs; a piece without a TAB after it is the rest of a
// Data cell that held a CR. Anything else (a TAB in a cell) makes the rows ambiguous: Next fails.
class RecordedRows
{
public:
    RecordedRows(const std::string& path, const TraceFileWidths& padded)
        : m_in(path, std::ios::binary), m_padded(padded)
    {
        m_ok = static_cast<bool>(m_in);
        m_havePiece = m_ok && static_cast<bool>(std::getline(m_in, m_piece, '\r'));
    }

    // The next row's cells; false at the end or on failure (Failed()).
    bool Next(std::array<std::string, 5>& cells)
    {
        if (!m_ok || !m_havePiece)
            return false;
        if (std::count(m_piece.begin(), m_piece.end(), '\t') != 4)
            return Fail();
        size_t start = 0;
        for (size_t i = 0; i < cells.size(); ++i) {
            const size_t tab = i + 1 < cells.size() ? m_piece.find('\t', start) : m_piece.size();
            cells[i].assign(m_piece, start, tab - start);
            start = tab + 1;
        }
        for (const auto& [column, width] : {std::pair{size_t{0}, m_padded.time}, std::pair{size_t{2}, m_padded.id}}) {
            std::string& cell = cells[column];
            if (cell.size() == width)
                while (!cell.empty() && cell.back() == ' ')
                    cell.pop_back();
        }
        // Pieces without a TAB continue the Data cell.
        while ((m_havePiece = static_cast<bool>(std::getline(m_in, m_piece, '\r'))) &&
               m_piece.find('\t') == std::string::npos) {
            cells[4] += '\r';
            cells[4] += m_piece;
        }
        if (m_in.bad())
            return Fail();
        return true;
    }
    bool Failed() const { return !m_ok; }

private:
    bool Fail()
    {
        m_ok = false;
        return false;
    }

    std::ifstream m_in;
    TraceFileWidths m_padded;
    std::string m_piece;
    bool m_havePiece = false;
    bool m_ok = false;
};

} // namespace

bool RepadTraceFile(const std::string& path, const TraceFileWidths& padded)
{
    TraceFileWidths widest{0, 0};
    std::array<std::string, 5> cells;
    {
        RecordedRows rows(path, padded);
        while (rows.Next(cells)) {
            widest.time = std::max(widest.time, cells[0].size());
            widest.id = std::max(widest.id, cells[2].size());
        }
        if (rows.Failed())
            return false;
    }
    RecordedRows rows(path, padded);
    BufferedFile out(path, BufferedFile::Mode::kReplace);
    const size_t widths[5] = {widest.time, 0, widest.id, 0, 0};
    while (out.IsOpen() && rows.Next(cells)) {
        std::string& buffer = out.Buffer();
        for (size_t column = 0; column < cells.size(); ++column) {
            buffer += cells[column];
            if (cells[column].size() < widths[column])
                buffer.append(widths[column] - cells[column].size(), ' ');
            buffer += column + 1 < cells.size() ? '\t' : '\r';
        }
        out.FlushIfFull();
    }
    if (rows.Failed()) {
        out.Discard();
        return false;
    }
    return out.Finish() == 0;
}
