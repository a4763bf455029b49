#include "TraceExport.h"

#include "TraceEncoder.h"
#include "TraceFile.h"
#include "TraceLog.h"
#include "TraceRecorder.h"
#include "command/CanLimits.h"
#include "device/wire/WireProtocol.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace {

constexpr const char* kCandumpInterface = "can0";

// One exportable row: its cells read as a CAN frame (a classic one; its first 8 data bytes always set,
// zeros after the data), plus what the record keeps.
struct ExportRow
{
    CanFrame frame;
    bool valid = false;
    bool outgoing = false;
    uint64_t timeMs = 0;
    // The cells as they stand, for the batch file: read only when the row's cells are not in their
    // packed form, which holds their text exactly (idDigits upper-case digits, the data in upper case).
    bool cellsRead = false;
    uint8_t idDigits = 0;
    std::string idCell;
    std::string dlcCell;
    std::string dataCell;
};

// The length digit of a row, and the classic data bytes that go with it cleared: a remote frame has
// none, a data frame's come next.
void SetExportLength(CanFrame& frame, char digit)
{
    frame.dlc = static_cast<uint8_t>(digit - '0');
    frame.size = frame.Remote() ? 0 : frame.dlc;
    std::fill_n(frame.data.begin(), kMaxDataLength, uint8_t{0});
}

// The fields of a row whose cells are packed hex, as values: no text made or parsed.
bool ReadPackedExportRow(const TraceLog& log, size_t row, ExportRow& out)
{
    TraceRows::PackedFields fields;
    if (!log.Rows().ReadPackedFields(row, fields))
        return false;
    CanFrame& frame = out.frame;
    out.cellsRead = false;
    out.valid = false;
    if (fields.id > MaxCanId(frame.Extended()) || fields.dlc < '0' || fields.dlc > '0' + kMaxDataLength)
        return true;
    frame.id = fields.id;
    out.idDigits = fields.idDigits;
    SetExportLength(frame, fields.dlc);
    if (!frame.Remote()) {
        if (fields.dataDigits != 2u * frame.dlc)
            return true;
        std::copy_n(fields.data.begin(), frame.size, frame.data.begin());
    }
    out.valid = true;
    return true;
}

bool ReadExportCells(const TraceLog& log, size_t row, ExportRow& out);

// A row's time as the exports carry it (see the header): a negative one is the bridge library's 32-bit
// counter past 2^31 ms.
uint64_t ExportMs(int64_t ms)
{
    return ms >= 0 ? static_cast<uint64_t>(ms) : static_cast<uint32_t>(ms);
}

// Reads one row as a CAN frame. The parser takes any characters at a field's positions and incoming
// text has no length check, so a parsed t/T/r/R row is exported only when its cells really read as a
// frame the bus carries; the rest count as skipped. lastTime carries the time of the frame before, for
// an OUT row whose stamp never came.
bool ReadExportRow(const TraceLog& log, size_t row, ExportRow& out, uint64_t& lastTime)
{
    TraceLog::RowFrameInfo info;
    if (!log.RowFrame(row, info))
        return false;
    out.frame.flags = CanFrame::ClassicFlags((info.frameKind & 1) != 0, (info.frameKind & 2) != 0);
    out.outgoing = info.outgoing;

    if (ReadPackedExportRow(log, row, out)) {
        if (!out.valid)
            return false;
    } else if (!ReadExportCells(log, row, out)) {
        return false;
    }

    if (info.hasTime)
        lastTime = ExportMs(info.time);
    out.timeMs = lastTime;
    return true;
}

// The same from the cells' text, for rows that hold other text than a decoded frame's.
bool ReadExportCells(const TraceLog& log, size_t row, ExportRow& out)
{
    CanFrame& frame = out.frame;
    out.cellsRead = true;
    log.CellInto(row, TraceLog::kColId, out.idCell);
    const std::optional<uint32_t> id = ParseHex(out.idCell);
    if (!id || *id > MaxCanId(frame.Extended()))
        return false;
    frame.id = *id;

    log.CellInto(row, TraceLog::kColDlc, out.dlcCell);
    if (out.dlcCell.size() != 1 || out.dlcCell[0] < '0' || out.dlcCell[0] > '0' + kMaxDataLength)
        return false;
    SetExportLength(frame, out.dlcCell[0]);

    out.dataCell.clear();
    // A remote frame carries no data; its Data cell may still hold an earlier row text (a status row
    // that the frame was written over), which is not the frame's.
    if (!frame.Remote()) {
        log.CellInto(row, TraceLog::kColData, out.dataCell);
        if (out.dataCell.size() != 2u * frame.dlc)
            return false;
        for (size_t i = 0; i < frame.size; ++i) {
            const int high = HexDigitValue(out.dataCell[2 * i]);
            const int low = HexDigitValue(out.dataCell[2 * i + 1]);
            if (high < 0 || low < 0)
                return false;
            frame.data[i] = static_cast<uint8_t>(high << 4 | low);
        }
    }
    return true;
}

// The fewest upper-case hex digits of value (at least one).
void AppendHexShort(std::string& out, uint32_t value)
{
    size_t digits = 1;
    while (digits < 8 && (value >> (4 * digits)) != 0)
        ++digits;
    AppendHex(out, value, digits);
}

// seconds.microseconds from whole milliseconds; the seconds with at least secondDigits digits, padded
// with zeros or spaces.
void AppendSeconds(std::string& out, uint64_t ms, int secondDigits, char pad)
{
    char text[48];
    const auto seconds = static_cast<unsigned long long>(ms / 1000);
    const auto milliseconds = static_cast<unsigned>(ms % 1000);
    if (pad == '0')
        std::snprintf(text, sizeof text, "%0*llu.%03u000", secondDigits, seconds, milliseconds);
    else
        std::snprintf(text, sizeof text, "%*llu.%03u000", secondDigits, seconds, milliseconds);
    out += text;
}

// A frame format: header, one line or block per frame, trailer.
class FrameEncoder : public TraceEncoder
{
public:
    using AppendFrame = void (*)(std::string& out, const ExportRow& row);
    FrameEncoder(std::string header, std::string trailer, AppendFrame appendFrame)
        : m_header(std::move(header)), m_trailer(std::move(trailer)), m_appendFrame(appendFrame)
    {
    }
    void AppendHeader(std::string& out) override { out += m_header; }
    bool AppendRow(const TraceLog& log, size_t row, std::string& out) override
    {
        if (!ReadExportRow(log, row, m_row, m_lastTime))
            return false;
        m_appendFrame(out, m_row);
        return true;
    }
    void AppendTrailer(std::string& out) override { out += m_trailer; }

private:
    std::string m_header;
    std::string m_trailer;
    AppendFrame m_appendFrame;
    ExportRow m_row;
    uint64_t m_lastTime = 0;
};

// ---- candump log ------------------------------------------------------------------------------------
// Written as candump -L writes it: (seconds.microseconds) interface id#data, standard identifiers in
// 3 hex digits and extended ones in 8, remote frames as R followed by the length unless it is 0. The
// direction follows as R (received) or T (sent), the extension both python-can and can-utils read.

void AppendCandumpFrame(std::string& out, const ExportRow& row)
{
    const CanFrame& frame = row.frame;
    out += '(';
    AppendSeconds(out, row.timeMs, 10, '0');
    out += ") ";
    out += kCandumpInterface;
    out += ' ';
    AppendHex(out, frame.id, frame.Extended() ? 8 : 3);
    out += '#';
    if (frame.Remote()) {
        out += 'R';
        if (frame.dlc != 0)
            out += kUpperHexDigits[frame.dlc];
    } else {
        for (size_t i = 0; i < frame.size; ++i)
            AppendHex(out, frame.data[i], 2);
    }
    out += row.outgoing ? " T\n" : " R\n";
}

// ---- Vector ASC -------------------------------------------------------------------------------------
// Header, then the trigger block with one line per frame:
//   <time> <channel>  <id>[x] Rx|Tx d <dlc> <bytes>    data frame
//   <time> <channel>  <id>[x] Rx|Tx r <dlc>            remote frame
// times in seconds with 6 decimals, counted from the measurement start (the link's opening).

constexpr std::array<const char*, 7> kWeekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "Wed Mar 06 02:05:09.000 pm 2024": the form Vector's tools write, English names whatever the locale.
std::string AscDate(const std::tm& time)
{
    const int hour = time.tm_hour >= 0 && time.tm_hour < 24 ? time.tm_hour : 0;
    const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d.000 %s %d",
                  kWeekdays[static_cast<size_t>(time.tm_wday >= 0 && time.tm_wday < 7 ? time.tm_wday : 0)],
                  kMonths[static_cast<size_t>(time.tm_mon >= 0 && time.tm_mon < 12 ? time.tm_mon : 0)], time.tm_mday,
                  hour12, time.tm_min, time.tm_sec, hour < 12 ? "am" : "pm", time.tm_year + 1900);
    return text;
}

void AppendAscFrame(std::string& out, const ExportRow& row)
{
    const CanFrame& frame = row.frame;
    AppendSeconds(out, row.timeMs, 4, ' ');
    out += " 1  ";
    const size_t idStart = out.size();
    AppendHexShort(out, frame.id);
    if (frame.Extended())
        out += 'x';
    out.append(15 - (out.size() - idStart), ' ');
    out += row.outgoing ? " Tx   " : " Rx   ";
    out += frame.Remote() ? "r " : "d ";
    out += kUpperHexDigits[frame.dlc];
    if (!frame.Remote()) {
        for (size_t i = 0; i < frame.size; ++i) {
            out += ' ';
            AppendHex(out, frame.data[i], 2);
        }
    }
    out += '\n';
}

// ---- pcapng -----------------------------------------------------------------------------------------
// Section Header Block, one Interface Description Block (LINKTYPE_CAN_SOCKETCAN, microsecond time
// stamps), then one Enhanced Packet Block per frame carrying the 16-byte SocketCAN frame: the CAN id
// with its flags in network byte order, the length, three reserved bytes and eight data bytes. The
// blocks themselves are little-endian, as the byte-order magic says.

constexpr uint32_t kBlockSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kBlockInterface = 0x00000001;
constexpr uint32_t kBlockEnhancedPacket = 0x00000006;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint16_t kLinkTypeCanSocketCan = 227;
constexpr uint32_t kSocketCanFrameSize = 16;
constexpr uint32_t kCanEffFlag = 0x80000000;
constexpr uint32_t kCanRtrFlag = 0x40000000;
constexpr uint16_t kOptEndOfOpt = 0;
constexpr uint16_t kOptShbUserAppl = 4;
constexpr uint16_t kOptIfName = 2;
constexpr uint16_t kOptIfTsResol = 9;
constexpr uint16_t kOptEpbFlags = 2;
constexpr uint8_t kTsResolMicroseconds = 6;
constexpr uint32_t kEpbFlagInbound = 1;
constexpr uint32_t kEpbFlagOutbound = 2;

void Put16(std::string& out, uint16_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

void Put32(std::string& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

void PutOption(std::string& out, uint16_t code, std::string_view value)
{
    Put16(out, code);
    Put16(out, static_cast<uint16_t>(value.size()));
    out += value;
    out.append((4 - value.size() % 4) % 4, '\0');
}

void PutEndOfOptions(std::string& out)
{
    Put16(out, kOptEndOfOpt);
    Put16(out, 0);
}

// A block around its body: type, total length, body, total length again.
void PutBlock(std::string& out, uint32_t type, const std::string& body)
{
    const auto total = static_cast<uint32_t>(12 + body.size());
    Put32(out, type);
    Put32(out, total);
    out += body;
    Put32(out, total);
}

std::string PcapngHeader()
{
    std::string section;
    Put32(section, kByteOrderMagic);
    Put16(section, 1); // version 1.0
    Put16(section, 0);
    Put32(section, 0xFFFFFFFF); // section length unknown (-1)
    Put32(section, 0xFFFFFFFF);
    PutOption(section, kOptShbUserAppl, "KestrelBusTool");
    PutEndOfOptions(section);

    std::string interface;
    Put16(interface, kLinkTypeCanSocketCan);
    Put16(interface, 0);
    Put32(interface, kSocketCanFrameSize); // snap length: every packet is one whole frame
    PutOption(interface, kOptIfName, kCandumpInterface);
    PutOption(interface, kOptIfTsResol, std::string(1, static_cast<char>(kTsResolMicroseconds)));
    PutEndOfOptions(interface);

    std::string out;
    PutBlock(out, kBlockSectionHeader, section);
    PutBlock(out, kBlockInterface, interface);
    return out;
}

void AppendPcapngFrame(std::string& out, const ExportRow& row)
{
    const CanFrame& frame = row.frame;
    std::string body;
    body.reserve(48);
    Put32(body, 0); // interface 0
    const uint64_t microseconds = row.timeMs * 1000;
    Put32(body, static_cast<uint32_t>(microseconds >> 32));
    Put32(body, static_cast<uint32_t>(microseconds));
    Put32(body, kSocketCanFrameSize); // captured
    Put32(body, kSocketCanFrameSize); // on the wire

    const uint32_t canId = frame.id | (frame.Extended() ? kCanEffFlag : 0) | (frame.Remote() ? kCanRtrFlag : 0);
    for (int shift = 24; shift >= 0; shift -= 8)
        body += static_cast<char>((canId >> shift) & 0xFF);
    body += static_cast<char>(frame.dlc);
    body.append(3, '\0');
    // The classic frame's eight data bytes, zeros after its data.
    body.append(reinterpret_cast<const char*>(frame.data.data()), kMaxDataLength);

    std::string flags;
    Put32(flags, row.outgoing ? kEpbFlagOutbound : kEpbFlagInbound);
    PutOption(body, kOptEpbFlags, flags);
    PutEndOfOptions(body);
    PutBlock(out, kBlockEnhancedPacket, body);
}

// ---- batch command file -----------------------------------------------------------------------------
// The frame's command line as the parser split it: letter, identifier, length digit, data. LF ends
// each line; the batch loader takes LF and CR LF alike.

void AppendBatchLine(std::string& out, const ExportRow& row)
{
    const CanFrame& frame = row.frame;
    out += "tTrR"[frame.Kind()];
    if (row.cellsRead) {
        out += row.idCell;
        out += row.dlcCell;
        out += row.dataCell;
    } else {
        AppendHex(out, frame.id, row.idDigits);
        out += static_cast<char>('0' + frame.dlc);
        if (!frame.Remote())
            for (uint8_t i = 0; i < frame.size; ++i)
                AppendHex(out, frame.data[i], 2);
    }
    out += '\n';
}

} // namespace

std::unique_ptr<TraceEncoder> MakeTraceEncoder(CaptureFormat format, const std::tm& ascStart,
                                               const TraceFileWidths& widths)
{
    switch (format) {
    case CaptureFormat::kTraceFile:
        return MakeTraceFileEncoder(widths);
    case CaptureFormat::kCandumpLog:
        return std::make_unique<FrameEncoder>(std::string(), std::string(), AppendCandumpFrame);
    case CaptureFormat::kVectorAsc: {
        const std::string date = AscDate(ascStart);
        std::string header = "date " + date +
                             "\n"
                             "base hex  timestamps absolute\n"
                             "no internal events logged\n"
                             "Begin Triggerblock " +
                             date + "\n";
        return std::make_unique<FrameEncoder>(std::move(header), "End TriggerBlock\n", AppendAscFrame);
    }
    case CaptureFormat::kPcapng:
        return std::make_unique<FrameEncoder>(PcapngHeader(), std::string(), AppendPcapngFrame);
    case CaptureFormat::kBatchFile:
        break;
    }
    return std::make_unique<FrameEncoder>(std::string(), std::string(), AppendBatchLine);
}

bool WriteTraceInFormat(const TraceLog& log, CaptureFormat format, const std::string& path, const std::tm& ascStart,
                        TraceExportResult& result)
{
    result = TraceExportResult{};
    TraceRecorder recorder(format, path, BufferedFile::Mode::kReplace, ascStart,
                           format == CaptureFormat::kTraceFile ? WidestTraceCells(log) : TraceFileWidths{});
    recorder.Append(log, log.RowCount());
    const bool written = recorder.Finish();
    result.exported = recorder.Exported();
    result.skipped = recorder.Skipped();
    if (!written)
        result.error = recorder.Error();
    return written;
}

bool WriteCandumpLog(const TraceLog& log, const std::string& path, TraceExportResult& result)
{
    return WriteTraceInFormat(log, CaptureFormat::kCandumpLog, path, {}, result);
}

bool WriteVectorAsc(const TraceLog& log, const std::string& path, const std::tm& start, TraceExportResult& result)
{
    return WriteTraceInFormat(log, CaptureFormat::kVectorAsc, path, start, result);
}

bool WritePcapng(const TraceLog& log, const std::string& path, TraceExportResult& result)
{
    return WriteTraceInFormat(log, CaptureFormat::kPcapng, path, {}, result);
}

bool WriteBatchFile(const TraceLog& log, const std::string& path, TraceExportResult& result)
{
    return WriteTraceInFormat(log, CaptureFormat::kBatchFile, path, {}, result);
}
