#include "TraceExport.h"

#include "ExportRow.h"
#include "TraceEncoder.h"
#include "TraceFile.h"
#include "TraceLog.h"
#include "TraceRecorder.h"
#include "command/CanLimits.h"
#include "command/CommandTable.h"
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

// Whether a length cell's character is a length of the frame's kind: a digit 0-8 for a classic frame,
// the length code (one hex digit) for a CAN FD one.
bool IsExportLength(const CanFrame& frame, char digit)
{
    return frame.Fd() ? IsHexDigit(digit) : digit >= '0' && digit <= '0' + kMaxDataLength;
}

// The length cell's character (IsExportLength), and the data bytes that go with it cleared: a remote
// frame has none, a data frame's come next.
void SetExportLength(CanFrame& frame, char digit)
{
    if (frame.Fd()) {
        frame.dlc = static_cast<uint8_t>(HexDigitValue(digit));
        frame.size = FdDlcToLength(frame.dlc);
    } else {
        frame.dlc = static_cast<uint8_t>(digit - '0');
        frame.size = frame.Remote() ? 0 : frame.dlc;
    }
    std::fill(frame.data.begin(), frame.data.end(), uint8_t{0});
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
    if (fields.id > MaxCanId(frame.Extended()) || !IsExportLength(frame, fields.dlc))
        return true;
    frame.id = fields.id;
    out.idDigits = fields.idDigits;
    SetExportLength(frame, fields.dlc);
    if (!frame.Remote()) {
        if (fields.dataDigits != 2u * frame.size)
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

} // namespace

// The parser takes any characters at a field's positions and incoming text has no length check, so a
// parsed frame row is exported only when its cells really read as a frame the bus carries.
bool ReadExportRow(const TraceLog& log, size_t row, ExportRow& out, uint64_t& lastTime)
{
    TraceLog::RowFrameInfo info;
    if (!log.RowFrame(row, info))
        return false;
    out.frame.flags = CanFrame::KindFlags(info.frameKind);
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

namespace {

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
    if (out.dlcCell.size() != 1 || !IsExportLength(frame, out.dlcCell[0]))
        return false;
    SetExportLength(frame, out.dlcCell[0]);

    out.dataCell.clear();
    // A remote frame carries no data; its Data cell may still hold an earlier row text (a status row
    // that the frame was written over), which is not the frame's.
    if (!frame.Remote()) {
        log.CellInto(row, TraceLog::kColData, out.dataCell);
        if (out.dataCell.size() != 2u * frame.size)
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
// 3 hex digits and extended ones in 8, remote frames as R followed by the length unless it is 0, CAN FD
// frames as id##<flags><data> (flags one hex digit: 1 BRS, 2 ESI). The direction follows as R
// (received) or T (sent), the extension both python-can and can-utils read.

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
    if (frame.Fd()) {
        out += '#';
        out += kUpperHexDigits[(frame.BitRateSwitch() ? 1 : 0) | (frame.ErrorState() ? 2 : 0)];
        for (size_t i = 0; i < frame.size; ++i)
            AppendHex(out, frame.data[i], 2);
    } else if (frame.Remote()) {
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
//   <time> CANFD <channel> Rx|Tx <id>[x] <name> <BRS> <ESI> <dlc hex> <data length> <bytes> <duration>
//          <bit count> <flags hex> <crc> <4 bit timings>       CAN FD frame, in python-can's columns
//          (no symbolic name; duration, bit count, CRC and bit timings 0; flags EDL, BRS and ESI)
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

// text right-aligned in width columns.
void AppendRight(std::string& out, std::string_view text, size_t width)
{
    if (text.size() < width)
        out.append(width - text.size(), ' ');
    out += text;
}

void AppendAscFdFrame(std::string& out, const ExportRow& row)
{
    constexpr uint32_t kFlagEdl = 0x1000;
    constexpr uint32_t kFlagBrs = 0x2000;
    constexpr uint32_t kFlagEsi = 0x4000;
    const CanFrame& frame = row.frame;
    out += " CANFD   1 ";
    out += row.outgoing ? "Tx   " : "Rx   ";
    std::string id;
    AppendHexShort(id, frame.id);
    if (frame.Extended())
        id += 'x';
    AppendRight(out, id, 8);
    out.append(2 + 32, ' ');
    out += frame.BitRateSwitch() ? " 1" : " 0";
    out += frame.ErrorState() ? " 1 " : " 0 ";
    out += "0123456789abcdef"[frame.dlc & 0x0F];
    out += ' ';
    AppendRight(out, std::to_string(frame.size), 2);
    out += ' ';
    for (size_t i = 0; i < frame.size; ++i) {
        if (i > 0)
            out += ' ';
        AppendHex(out, frame.data[i], 2);
    }
    char tail[96];
    const uint32_t flags = kFlagEdl | (frame.BitRateSwitch() ? kFlagBrs : 0) | (frame.ErrorState() ? kFlagEsi : 0);
    std::snprintf(tail, sizeof tail, " %8d %4d %8X %8d %8d %8d %8d %8d\n", 0, 0, flags, 0, 0, 0, 0, 0);
    out += tail;
}

void AppendAscFrame(std::string& out, const ExportRow& row)
{
    const CanFrame& frame = row.frame;
    AppendSeconds(out, row.timeMs, 4, ' ');
    if (frame.Fd()) {
        AppendAscFdFrame(out, row);
        return;
    }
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
// with its flags in network byte order, the length, three reserved bytes and eight data bytes; a CAN
// FD frame as the 72-byte canfd_frame: the id, the length, the FD flags (CANFD_FDF, CANFD_BRS,
// CANFD_ESI), two reserved bytes and 64 data bytes. The blocks themselves are little-endian, as the
// byte-order magic says.

constexpr uint32_t kBlockSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kBlockInterface = 0x00000001;
constexpr uint32_t kBlockEnhancedPacket = 0x00000006;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint16_t kLinkTypeCanSocketCan = 227;
constexpr uint32_t kSocketCanFrameSize = 16;
constexpr uint32_t kSocketCanFdFrameSize = 72;
constexpr uint8_t kCanFdBrs = 0x01;
constexpr uint8_t kCanFdEsi = 0x02;
constexpr uint8_t kCanFdFdf = 0x04;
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
    Put32(interface, kSocketCanFdFrameSize); // snap length: every packet is one whole frame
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
    const uint32_t frameSize = frame.Fd() ? kSocketCanFdFrameSize : kSocketCanFrameSize;
    std::string body;
    body.reserve(104);
    Put32(body, 0); // interface 0
    const uint64_t microseconds = row.timeMs * 1000;
    Put32(body, static_cast<uint32_t>(microseconds >> 32));
    Put32(body, static_cast<uint32_t>(microseconds));
    Put32(body, frameSize); // captured
    Put32(body, frameSize); // on the wire

    const uint32_t canId = frame.id | (frame.Extended() ? kCanEffFlag : 0) | (frame.Remote() ? kCanRtrFlag : 0);
    for (int shift = 24; shift >= 0; shift -= 8)
        body += static_cast<char>((canId >> shift) & 0xFF);
    if (frame.Fd()) {
        body += static_cast<char>(frame.size);
        body += static_cast<char>(kCanFdFdf | (frame.BitRateSwitch() ? kCanFdBrs : 0) |
                                  (frame.ErrorState() ? kCanFdEsi : 0));
        body.append(2, '\0');
        body.append(reinterpret_cast<const char*>(frame.data.data()), kMaxFdDataLength);
    } else {
        body += static_cast<char>(frame.dlc);
        body.append(3, '\0');
        // The classic frame's eight data bytes, zeros after its data.
        body.append(reinterpret_cast<const char*>(frame.data.data()), kMaxDataLength);
    }

    std::string flags;
    Put32(flags, row.outgoing ? kEpbFlagOutbound : kEpbFlagInbound);
    PutOption(body, kOptEpbFlags, flags);
    PutEndOfOptions(body);
    PutBlock(out, kBlockEnhancedPacket, body);
}

// ---- batch command file -----------------------------------------------------------------------------
// The frame's command line as the parser split it: letter, identifier, length digit, data. LF ends
// each line; the batch loader takes LF and CR LF alike. A CAN FD frame's letter says whether it
// switches bit rate (d D, b B); ESI is the sender's state on the bus, not part of what is sent.

// The command letter of each frame kind without ESI, from the command table.
constexpr std::array<char, kKindErrorState> kKindLetters = [] {
    std::array<char, kKindErrorState> letters{};
    for (const CommandRow& row : kCommandTable)
        if (row.frameKind >= 0 && row.frameKind < kKindErrorState)
            letters[static_cast<size_t>(row.frameKind)] = static_cast<char>(row.letter[0]);
    return letters;
}();

void AppendBatchLine(std::string& out, const ExportRow& row)
{
    const CanFrame& frame = row.frame;
    out += kKindLetters[static_cast<size_t>(frame.Kind() & ~kKindErrorState)];
    if (row.cellsRead) {
        out += row.idCell;
        out += row.dlcCell;
        out += row.dataCell;
    } else {
        AppendHex(out, frame.id, row.idDigits);
        out += kUpperHexDigits[frame.dlc & 0x0F];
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
    case CaptureFormat::kBlf:
        return MakeBlfEncoder(ascStart);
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

bool WriteBlf(const TraceLog& log, const std::string& path, const std::tm& start, TraceExportResult& result)
{
    return WriteTraceInFormat(log, CaptureFormat::kBlf, path, start, result);
}

bool WriteBatchFile(const TraceLog& log, const std::string& path, TraceExportResult& result)
{
    return WriteTraceInFormat(log, CaptureFormat::kBatchFile, path, {}, result);
}
