#include "TraceFormats.h"

#include "TraceExport.h"
#include "TraceFile.h"
#include "TraceLog.h"
#include "capture/CaptureReaders.h"

#include <array>
#include <vector>

namespace {

bool WriteTraceFileRow(const TraceLog& log, const std::string& path, const std::tm& start, TraceExportResult& result)
{
    return WriteTraceInFormat(log, CaptureFormat::kTraceFile, path, start, result);
}

bool WriteCandumpLogRow(const TraceLog& log, const std::string& path, const std::tm&, TraceExportResult& result)
{
    return WriteCandumpLog(log, path, result);
}

bool WritePcapngRow(const TraceLog& log, const std::string& path, const std::tm&, TraceExportResult& result)
{
    return WritePcapng(log, path, result);
}

bool WriteBatchFileRow(const TraceLog& log, const std::string& path, const std::tm&, TraceExportResult& result)
{
    return WriteBatchFile(log, path, result);
}

// In CaptureFormat order.
constexpr std::array<TraceFormatRow, 6> kFormats{{
    {CaptureFormat::kTraceFile, "TXT Files", "txt", nullptr, "the trace file", false, WriteTraceFileRow, ReadTraceFile},
    {CaptureFormat::kCandumpLog, "candump log", "log", "candump log (.log)...", "candump log", false,
     WriteCandumpLogRow, ReadCandumpLog},
    {CaptureFormat::kVectorAsc, "Vector ASC", "asc", "Vector ASC (.asc)...", "Vector ASC", false, WriteVectorAsc,
     ReadVectorAsc},
    {CaptureFormat::kPcapng, "pcapng", "pcapng", "pcapng (.pcapng)...", "pcapng (Wireshark, tshark)", false,
     WritePcapngRow, ReadPcapng},
    {CaptureFormat::kBlf, "Vector BLF", "blf", "Vector BLF (.blf)...", "Vector BLF (binary logging format)", false,
     WriteBlf, ReadBlf},
    // The batch file is for sending the trace again, not for other tools: set apart in the menu. Its
    // dialog name is the tool's own for batch command files, as the Batch command dialog shows it.
    {CaptureFormat::kBatchFile, "TXT Files", "txt", "Export as batch file...", "a batch command file for --batch", true,
     WriteBatchFileRow, ReadBatchFrames},
}};

constexpr bool InTableOrder()
{
    for (size_t i = 0; i < kFormats.size(); ++i)
        if (static_cast<size_t>(kFormats[i].format) != i)
            return false;
    return true;
}
static_assert(InTableOrder(), "TraceFormatInfo indexes the table by the format");

bool IsExport(const TraceFormatRow& row)
{
    return row.menuCaption != nullptr;
}

} // namespace

std::string CaptureFilePatterns()
{
    std::string patterns;
    auto add = [&patterns](std::string_view extension) {
        patterns += patterns.empty() ? "*." : " *.";
        patterns += extension;
    };
    for (const TraceFormatRow& row : kFormats) {
        if (row.format == CaptureFormat::kTraceFile || row.format == CaptureFormat::kBatchFile)
            continue;
        add(row.extension);
        if (row.format == CaptureFormat::kPcapng)
            add("pcap");
    }
    add(TraceFormatInfo(CaptureFormat::kTraceFile).extension);
    return patterns;
}

std::span<const TraceFormatRow> TraceFormats()
{
    return kFormats;
}

const TraceFormatRow& TraceFormatInfo(CaptureFormat format)
{
    return kFormats[static_cast<size_t>(format)];
}

std::vector<const TraceFormatRow*> ExportFormatRows()
{
    std::vector<const TraceFormatRow*> rows;
    for (const TraceFormatRow& row : kFormats)
        if (IsExport(row))
            rows.push_back(&row);
    return rows;
}

std::optional<CaptureFormat> ExportFormatForPath(std::string_view path)
{
    const size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    std::string extension(name.substr(dot + 1));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (const TraceFormatRow* row : ExportFormatRows())
        if (extension == row->extension)
            return row->format;
    return std::nullopt;
}

std::string ExportExtensionList()
{
    const std::vector<const TraceFormatRow*> rows = ExportFormatRows();
    std::string list;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i > 0)
            list += i + 1 == rows.size() ? " or " : ", ";
        list += '.';
        list += rows[i]->extension;
    }
    return list;
}

bool ExportTrace(const TraceLog& log, CaptureFormat format, const std::string& path, const std::tm& ascStart,
                 TraceExportResult& result)
{
    return TraceFormatInfo(format).write(log, path, ascStart, result);
}

std::tm LocalTimeNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}
