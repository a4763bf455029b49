#pragma once
// The trace's file formats in one table: the tool's own trace file and the exports other CAN tools
// read. The Trace menu's Export entries, the file dialogs, and kestrelbus-cli's --export (its help
// and its extension lookup) are all made from it, so a new format is a row here plus its writer.
//
// Plain functions on the thread that owns the log (the GUI thread, or the CLI's main thread).

#include "TraceRows.h"
#include "capture/CaptureFormat.h"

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

struct TraceExportResult
{
    size_t exported = 0; // frames written (rows, for the trace file)
    size_t skipped = 0;  // rows that hold no frame
    std::string error;   // on failure: the path and the reason
};

// ascStart is the measurement start the ASC header names (local time); the trace does not keep the
// wall-clock time of the link's opening, so callers pass the time of the export.
using TraceWriter = bool (*)(const TraceLog& log, const std::string& path, const std::tm& ascStart,
                             TraceExportResult& result);

struct TraceFormatRow
{
    CaptureFormat format;
    const char* name;        // a file dialog's filter name: "candump log"
    const char* extension;   // without the dot: "log"
    const char* menuCaption; // its entry in the Export submenu; nullptr for a format that is no export
    const char* helpText;    // what kestrelbus-cli --help says a file of it holds
    bool setApart;           // a separator goes before its menu entry
    TraceWriter write;       // false, with result.error, when the file cannot be written completely
    CaptureReader read;      // false, with result.error naming file and line, on a bad line or record
};

// Every format, the exports in their menu order.
std::span<const TraceFormatRow> TraceFormats();
const TraceFormatRow& TraceFormatInfo(CaptureFormat format);
// The exports alone, in menu order: the Export submenu's entries are their indices.
std::vector<const TraceFormatRow*> ExportFormatRows();

// The export a file name asks for by its extension (.log, .asc, .pcapng, .blf, .txt; any case).
std::optional<CaptureFormat> ExportFormatForPath(std::string_view path);
// The exports' extensions as a message lists them: ".log, .asc, .pcapng, .blf or .txt".
std::string ExportExtensionList();
// What an Open or Replay file dialog offers: "*.log *.asc *.pcapng *.pcap *.blf *.txt", every format
// that can be opened (the pcapng reader takes classic pcap too), the trace file last.
std::string CaptureFilePatterns();

// Writes the log to the file in the format.
bool ExportTrace(const TraceLog& log, CaptureFormat format, const std::string& path, const std::tm& ascStart,
                 TraceExportResult& result);

// The local time now, for ExportTrace's ascStart.
std::tm LocalTimeNow();
