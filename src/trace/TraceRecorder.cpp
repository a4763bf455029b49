#include "TraceRecorder.h"

#include "TraceLog.h"

#include <cstring>
#include <sys/stat.h>

namespace {

bool IsRegularFile(const std::string& path)
{
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

bool SameFileOnDisk(const std::string& a, const std::string& b)
{
    struct stat first
    {
    };
    struct stat second
    {
    };
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

std::optional<CaptureFormat> RecordingFormatForPath(std::string_view path)
{
    const std::optional<CaptureFormat> format = ExportFormatForPath(path);
    if (format == CaptureFormat::kBatchFile)
        return CaptureFormat::kTraceFile;
    return format;
}

TraceRecorder::TraceRecorder(CaptureFormat format, const std::string& path, BufferedFile::Mode mode,
                             const std::tm& ascStart, const TraceFileWidths& widths)
    : m_format(format), m_path(path), m_mode(mode), m_file(path, mode),
      m_encoder(MakeTraceEncoder(format, ascStart, widths))
{
    if (m_file.IsOpen()) {
        m_encoder->AppendHeader(m_file.Buffer());
        m_file.MarkBoundary();
    }
}

std::string TraceRecorder::Error() const
{
    return m_file.Error() != 0 ? m_path + ": " + std::strerror(m_file.Error()) : std::string();
}

void TraceRecorder::Append(const TraceLog& log, size_t end)
{
    end = std::min(end, log.RowCount());
    if (m_finished || !m_file.IsOpen()) {
        m_nextRow = std::max(m_nextRow, end);
        return;
    }
    std::string& out = m_file.Buffer();
    for (; m_nextRow < end; ++m_nextRow) {
        if (m_encoder->AppendRow(log, m_nextRow, out)) {
            ++m_exported;
            m_file.MarkBoundary();
        } else {
            ++m_skipped;
        }
        m_file.FlushIfFull();
    }
}

bool TraceRecorder::Flush()
{
    if (!m_finished && m_file.IsOpen()) {
        m_encoder->AppendHeldRows(m_file.Buffer());
        m_file.MarkBoundary();
    }
    return m_file.Flush();
}

bool TraceRecorder::Finish()
{
    if (!m_finished) {
        m_finished = true;
        if (m_file.IsOpen()) {
            m_encoder->AppendTrailer(m_file.Buffer());
            m_file.MarkBoundary();
            // A header that counts the file (BLF) is written last; a pipe keeps the first one.
            if (const std::string header = m_encoder->FinalHeader(); !header.empty())
                m_file.WriteAt(0, header);
        }
        const bool wasOpen = m_file.IsOpen();
        // A streamed file is finished by its format (the trace file gets the widths a save gives it);
        // should that fail, the file stays whole as it was streamed.
        if (m_file.Finish() == 0 && wasOpen && m_mode == BufferedFile::Mode::kStream && IsRegularFile(m_path))
            m_encoder->FinishStreamedFile(m_path);
    }
    return m_file.Error() == 0;
}

size_t FinalRows::End(const TraceLog& log, std::chrono::steady_clock::time_point now)
{
    const size_t count = log.RowCount();
    if (count == 0)
        return 0;

    // The last row: final once neither its cells nor the row count changed for a flush interval.
    std::string cells;
    std::string cell;
    for (int column = 0; column < TraceLog::kColumnCount; ++column) {
        log.CellInto(count - 1, column, cell);
        cells += cell;
        cells += '\t';
    }
    if (count != m_lastCount || cells != m_lastRow) {
        m_lastCount = count;
        m_lastRow = std::move(cells);
        m_lastChange = now;
    }
    size_t end = count - 1;
    if (!log.m_rowPending && now - m_lastChange >= TraceRecorder::kFlushInterval)
        end = count;

    // A sent frame's row waits for its stamp, but not for ever: a send that failed gets none.
    const int sent = log.m_lastSentRow;
    if (sent >= 0 && static_cast<size_t>(sent) < end && !log.Rows().HasTime(static_cast<size_t>(sent))) {
        if (m_heldRow != static_cast<size_t>(sent)) {
            m_heldRow = static_cast<size_t>(sent);
            m_heldSince = now;
        }
        if (now - m_heldSince < kStampGrace)
            end = static_cast<size_t>(sent);
    }
    return end;
}

Status SaveTraceFile(const TraceLog& log, const std::string& path)
{
    TraceRecorder recorder(CaptureFormat::kTraceFile, path, BufferedFile::Mode::kReplace, std::tm{},
                           WidestTraceCells(log));
    recorder.Append(log, log.RowCount());
    if (recorder.Finish())
        return {};
    return Failure{std::strerror(recorder.ErrorCode())};
}
