#pragma once
// Writes a trace's rows to a file in one format, in order, each row once: the whole trace at once for a
// save or an export (BufferedFile::Mode::kReplace), or the rows as they become final for a recording
// (kStream, flushed by the caller at least every kFlushInterval).
//
// On the thread that owns the log.

#include "BufferedFile.h"
#include "TraceEncoder.h"
#include "TraceFormats.h"
#include "command/Result.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class TraceLog;

// The same file on the disk (device and inode), whichever names lead to it, links included: an
// output must never be a file being read.
bool SameFileOnDisk(const std::string& a, const std::string& b);

// The format a recording to the file writes, by its extension as for the exports (.log, .asc,
// .pcapng, .blf), except that .txt is the trace file itself.
std::optional<CaptureFormat> RecordingFormatForPath(std::string_view path);

// Writes the tool's trace file of the whole log, replacing an existing one only once the new one is
// complete. The system's reason when the file cannot be created or not be written completely; an
// existing file is then left as it was.
Status SaveTraceFile(const TraceLog& log, const std::string& path);

class TraceRecorder
{
public:
    // What a kill loses at most: the recorders' owners flush this often.
    static constexpr std::chrono::milliseconds kFlushInterval{200};

    // Creates the file and writes the format's header.
    TraceRecorder(CaptureFormat format, const std::string& path, BufferedFile::Mode mode, const std::tm& ascStart,
                  const TraceFileWidths& widths = {});

    bool IsOpen() const { return m_file.IsOpen(); }
    bool Failed() const { return m_file.Error() != 0; }
    // "<path>: <reason>" once something failed.
    std::string Error() const;
    int ErrorCode() const { return m_file.Error(); }
    const std::string& Path() const { return m_path; }
    CaptureFormat Format() const { return m_format; }

    // Writes rows [NextRow(), end) of the log. A row is written once: later changes to it are not.
    void Append(const TraceLog& log, size_t end);
    // The rows so far go to the system (a BLF recording closes its log container for them). False once
    // anything failed.
    bool Flush();
    // The trailer, then the file is closed (and, for kReplace, renamed over its target). False, with
    // Error(), when the file is not complete.
    bool Finish();
    // Gives up before anything was written: a file the recorder created is removed, an existing one
    // kept as it was.
    void Discard()
    {
        m_finished = true;
        m_file.Discard();
    }

    size_t NextRow() const { return m_nextRow; }
    // The log was cleared: its rows count from 0 again and go on after those written.
    void RowsCleared() { m_nextRow = 0; }
    // Rows that became records of the file, and rows its format has no place for.
    size_t Exported() const { return m_exported; }
    size_t Skipped() const { return m_skipped; }

private:
    CaptureFormat m_format;
    std::string m_path;
    BufferedFile::Mode m_mode;
    BufferedFile m_file;
    std::unique_ptr<TraceEncoder> m_encoder;
    size_t m_nextRow = 0;
    size_t m_exported = 0;
    size_t m_skipped = 0;
    bool m_finished = false;
};

// Which rows of a trace can no longer change, so that a recording may write them: every row before
// the last, except a sent frame's row while its time stamp is still on its way (at most
// kStampGrace); and the last row as well once it has stood still for kFlushInterval, unless a stamp
// has opened it for a frame still to come. A quiet bus thus still gets its last frame on disk.
class FinalRows
{
public:
    static constexpr std::chrono::milliseconds kStampGrace{1000};

    size_t End(const TraceLog& log, std::chrono::steady_clock::time_point now);
    void Reset() { *this = FinalRows{}; }

private:
    size_t m_heldRow = SIZE_MAX;
    std::chrono::steady_clock::time_point m_heldSince;
    size_t m_lastCount = 0;
    std::string m_lastRow;
    std::chrono::steady_clock::time_point m_lastChange;
};
