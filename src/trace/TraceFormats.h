#pragma once
// The trace's file formats in one table: the tool's own trace file and the exports other CAN tools
// read. The Trace menu's Export entries, the file dialogs, and kestrelbus-cli's --export (its help
// and its extension lookup) are all made from it, so a new format is a row here plus its writer.
//
// Plain functions on the thread that owns the log (the GUI thread, or the CLI's main thread).

#include "TraceRows.h"
#include "command/CanFrame.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class TraceLog;

enum class TraceFormat
{
    kTraceFile, // the tool's own, written by Save
    kCandumpLog,
    kVectorAsc,
    kPcapng,
    kBatchFile
};

struct TraceExportResult
{
    size_t nExported = 0; // frames written (rows, for the trace file)
    size_t nSkipped = 0;  // rows that hold no frame
    std::string strError; // on failure: the path and the reason
};

// ascStart is the measurement start the ASC header names (local time); the trace does not keep the
// wall-clock time of the link's opening, so callers pass the time of the export.
using TraceWriter = bool (*)(const TraceLog& log, const std::string& path, const std::tm& ascStart,
                             TraceExportResult& result);

// One frame of a capture as a reader hands it out: the frame (a classic one) and what the file says
// about it.
struct CaptureRecord
{
    CanFrame frame;
    TraceRows::Direction direction = TraceRows::Direction::kNone; // kNone: the format does not say
    // Microseconds as the file gives them. A frame without a time (trace file rows without a stamp,
    // batch lines) takes the previous frame's time, 0 for the first.
    int64_t timeUs = 0;
    bool hasTime = true;
};

struct CaptureReadResult
{
    size_t nFrames = 0;      // frames handed to the visitor
    size_t nSkipped = 0;     // lines or records of a kind this tool does not carry (CAN FD, error frames...)
    uint64_t nBytesRead = 0; // how far into the input the reader is: for progress
    bool bStopped = false;   // the visitor or the stop predicate asked to stop
    std::string strError;    // on failure: "<file>:<line>: <reason>" ("<file>: record <n>: <reason>")
    // The first skipped line or record and why, in strError's form; CaptureSkipSummary makes the
    // message of it.
    std::string strFirstSkip;
    bool bRecords = false; // nSkipped counts records (pcapng, pcap), not lines
};

// False from the visitor stops the read (not a failure).
using CaptureVisitor = std::function<bool(const CaptureRecord&)>;

// Streams the frames of in to the visitor (TraceReaders.h); name is the file name messages give.
using TraceReader = bool (*)(std::istream& in, const std::string& name, const CaptureVisitor& visit,
                             CaptureReadResult& result);

struct TraceFormatRow
{
    TraceFormat format;
    const char* name;        // a file dialog's filter name: "candump log"
    const char* extension;   // without the dot: "log"
    const char* menuCaption; // its entry in the Export submenu; nullptr for a format that is no export
    const char* helpText;    // what kestrelbus-cli --help says a file of it holds
    bool setApart;           // a separator goes before its menu entry
    TraceWriter write;       // false, with result.strError, when the file cannot be written completely
    TraceReader read;        // false, with result.strError naming file and line, on a bad line or record
};

// Every format, the exports in their menu order.
std::span<const TraceFormatRow> TraceFormats();
const TraceFormatRow& TraceFormatInfo(TraceFormat format);
// The exports alone, in menu order: the Export submenu's entries are their indices.
std::vector<const TraceFormatRow*> ExportFormatRows();

// The export a file name asks for by its extension (.log, .asc, .pcapng, .txt; any case).
std::optional<TraceFormat> ExportFormatForPath(std::string_view path);
// The exports' extensions as a message lists them: ".log, .asc, .pcapng or .txt".
std::string ExportExtensionList();

// Writes the log to the file in the format.
bool ExportTrace(const TraceLog& log, TraceFormat format, const std::string& path, const std::tm& ascStart,
                 TraceExportResult& result);

// The local time now, for ExportTrace's ascStart.
std::tm LocalTimeNow();
