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
        // Each column's width: Time and Id padded to the widest, the others as they are.
        const size_t widths[TraceRows::kColumnCount] = {timeWidth, 0, idWidth, 0, 0};
        for (size_t row = 0; row < rows.Count(); ++row) {
            for (int column = 0; column < TraceRows::kColumnCount; ++column) {
                rows.CellInto(row, column, cell);
                out += cell;
                if (cell.size() < widths[column])
                    out.append(widths[column] - cell.size(), ' ');
                out += column + 1 < TraceRows::kColumnCount ? '\t' : '\r';
            }
            file.FlushIfFull();
        }
    }
    const int failure = file.Finish();
    if (failure != 0 && error)
        *error = std::strerror(failure);
    return failure == 0;
}
