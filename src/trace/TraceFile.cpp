#include "TraceFile.h"

#include "BufferedFile.h"
#include "TraceLog.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

size_t TimeTextLength(int32_t ms)
{
    char buffer[16];
    return static_cast<size_t>(std::to_chars(buffer, buffer + sizeof buffer, static_cast<long>(ms)).ptr - buffer);
}

} // namespace

bool SaveTraceFile(const TraceLog& log, const std::string& path, std::string* error)
{
    BufferedFile file(path);
    if (file.IsOpen()) {
        const TraceRows& rows = log.Rows();
        size_t timeWidth = 0;
        size_t idWidth = 0;
        for (size_t row = 0; row < rows.Count(); ++row) {
            if (rows.HasTime(row))
                timeWidth = std::max(timeWidth, TimeTextLength(rows.Time(row)));
            idWidth = std::max(idWidth, rows.IdLength(row));
        }

        std::string& out = file.Buffer();
        std::string cell;
        for (size_t row = 0; row < rows.Count(); ++row) {
            rows.CellInto(row, TraceRows::kColTime, cell);
            out += cell;
            out.append(timeWidth - cell.size(), ' ');
            out += '\t';
            rows.CellInto(row, TraceRows::kColType, cell);
            out += cell;
            out += '\t';
            rows.CellInto(row, TraceRows::kColId, cell);
            out += cell;
            out.append(idWidth - cell.size(), ' ');
            out += '\t';
            rows.CellInto(row, TraceRows::kColDlc, cell);
            out += cell;
            out += '\t';
            rows.CellInto(row, TraceRows::kColData, cell);
            out += cell;
            out += '\r';
            file.FlushIfFull();
        }
    }
    const int failure = file.Finish();
    if (failure != 0 && error)
        *error = std::strerror(failure);
    return failure == 0;
}
