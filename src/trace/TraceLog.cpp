#include "TraceLog.h"

#include "command/CommandLine.h"
#include "command/CommandTable.h"
#include "command/FieldLayout.h"
#include "device/SharedState.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

std::recursive_mutex g_mtxTrace;

// One row as it is kept once the next row has begun. The cells other than Time and Type live in the
// arena at (nBlock, nOffset): varint id length, varint data length, [varint DLC length], then the id,
// DLC and data bytes. A one-character DLC, the usual case, stays in the record.
// bFrame and nFrameKind say that the row holds a whole t/T/r/R frame and which; the exports need the
// letter back, and three bits taken from the block index keep the record at 12 bytes (29 bits still
// address far more arena blocks than memory can hold).
struct TraceLog::RowRecord
{
    int32_t nTime;
    uint32_t nBlock : 29;
    uint32_t nFrameKind : 2; // CommandRow::frameKind: bit 0 extended, bit 1 remote
    uint32_t bFrame : 1;
    uint16_t nOffset;
    uint8_t byFlags;
    uint8_t byDlc;
};

namespace {

constexpr uint8_t kTypeMask = 0x03; // 0 none, 1 OUT, 2 IN
constexpr uint8_t kTypeOut = 0x01;
constexpr uint8_t kTypeIn = 0x02;
constexpr uint8_t kHasTime = 0x04;
constexpr uint8_t kIdPacked = 0x08;
constexpr uint8_t kDataPacked = 0x10;
constexpr uint8_t kDlcInline = 0x20;
constexpr uint8_t kDlcInArena = 0x40;
constexpr uint8_t kHasPayload = 0x80;

constexpr size_t kRowBlockShift = 12; // 4096 records, 48 KiB a block
constexpr size_t kRowsPerBlock = size_t{1} << kRowBlockShift;
// Offsets into a block are 16 bits wide; larger payloads get a block of their own.
constexpr size_t kArenaBlockSize = 65536;
constexpr size_t kSaveFlushSize = 64 * 1024;

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Nibble of an upper-case hex digit, -1 for anything else (lower case included, so it reads back as
// written).
constexpr std::array<int8_t, 256> kNibbleOf = [] {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 16; ++i)
        table[static_cast<unsigned char>(kHexDigits[i])] = static_cast<int8_t>(i);
    return table;
}();

bool IsUpperHex(const std::string& text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (kNibbleOf[static_cast<unsigned char>(c)] < 0)
            return false;
    return true;
}

size_t StoredSize(const std::string& text, bool packed)
{
    return packed ? (text.size() + 1) / 2 : text.size();
}

size_t VarintSize(size_t value)
{
    size_t n = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++n;
    }
    return n;
}

uint8_t* PutVarint(uint8_t* p, size_t value)
{
    while (value >= 0x80) {
        *p++ = static_cast<uint8_t>(value | 0x80);
        value >>= 7;
    }
    *p++ = static_cast<uint8_t>(value);
    return p;
}

size_t GetVarint(const uint8_t*& p)
{
    size_t value = 0;
    for (int shift = 0;; shift += 7) {
        const uint8_t b = *p++;
        value |= static_cast<size_t>(b & 0x7F) << shift;
        if (!(b & 0x80))
            return value;
    }
}

uint8_t* PutCell(uint8_t* p, const std::string& text, bool packed)
{
    if (!packed) {
        std::memcpy(p, text.data(), text.size());
        return p + text.size();
    }
    const size_t n = text.size();
    for (size_t i = 0; i + 1 < n; i += 2)
        *p++ = static_cast<uint8_t>(kNibbleOf[static_cast<unsigned char>(text[i])] << 4 |
                                    kNibbleOf[static_cast<unsigned char>(text[i + 1])]);
    if (n % 2)
        *p++ = static_cast<uint8_t>(kNibbleOf[static_cast<unsigned char>(text[n - 1])] << 4);
    return p;
}

void GetCell(const uint8_t* p, size_t length, bool packed, std::string& out)
{
    out.resize(length);
    if (!packed) {
        std::memcpy(out.data(), p, length);
        return;
    }
    for (size_t i = 0; i < length; ++i)
        out[i] = kHexDigits[i % 2 ? p[i / 2] & 0x0F : p[i / 2] >> 4];
}

// The bridge speaks 8-bit text; a wide character beyond a byte cannot come from it.
void AssignBytes(std::string& out, std::wstring_view text)
{
    out.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        out[i] = (c >= 0 && c <= 0xFF) ? static_cast<char>(static_cast<unsigned char>(c)) : '?';
    }
}

void TimeTextInto(int32_t ms, std::string& out)
{
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long>(ms));
    out.assign(buffer, result.ptr);
}

size_t TimeTextLength(int32_t ms)
{
    char buffer[16];
    return static_cast<size_t>(std::to_chars(buffer, buffer + sizeof buffer, static_cast<long>(ms)).ptr - buffer);
}

} // namespace

// Writes the fields the parser accepts into the row it begins.
class TraceLog::RowWriter final : public IFrameFieldSink
{
public:
    RowWriter(TraceLog& log, bool outgoing) : m_log(log), m_bOutgoing(outgoing) {}

    void BeginFrame() override { m_log.BeginTraceRow(m_bOutgoing); }
    void AcceptIdentifier(std::wstring_view id) override { m_log.WriteLastRowCell(CellKind::kId, id); }
    void AcceptLength(std::wstring_view lengthChar) override { m_log.WriteLastRowCell(CellKind::kDlc, lengthChar); }
    void AcceptData(std::wstring_view data) override { m_log.WriteLastRowCell(CellKind::kData, data); }

private:
    TraceLog& m_log;
    bool m_bOutgoing;
};

TraceLog::TraceLog() : m_nFillUsed(kArenaBlockSize)
{
    static_assert(sizeof(RowRecord) == 12, "the row record is the bulk of a large trace's memory");
}

TraceLog::~TraceLog() = default;

TraceLog::RowRecord& TraceLog::Record(size_t row)
{
    return m_arrRowBlocks[row >> kRowBlockShift][row & (kRowsPerBlock - 1)];
}

const TraceLog::RowRecord& TraceLog::Record(size_t row) const
{
    return m_arrRowBlocks[row >> kRowBlockShift][row & (kRowsPerBlock - 1)];
}

size_t TraceLog::AppendRow()
{
    if (m_nRows > 0)
        CommitStagedRow();
    if ((m_nRows >> kRowBlockShift) >= m_arrRowBlocks.size())
        m_arrRowBlocks.push_back(std::make_unique_for_overwrite<RowRecord[]>(kRowsPerBlock));
    Record(m_nRows) = RowRecord{};
    m_staged.strId.clear();
    m_staged.strDlc.clear();
    m_staged.strData.clear();
    return m_nRows++;
}

uint8_t* TraceLog::ArenaSpace(size_t bytes, uint32_t& block, uint16_t& offset)
{
    if (bytes > kArenaBlockSize) {
        m_arrArenaBlocks.push_back(std::make_unique_for_overwrite<uint8_t[]>(bytes));
        block = static_cast<uint32_t>(m_arrArenaBlocks.size() - 1);
        offset = 0;
        return m_arrArenaBlocks.back().get();
    }
    if (m_nFillUsed + bytes > kArenaBlockSize) {
        m_arrArenaBlocks.push_back(std::make_unique_for_overwrite<uint8_t[]>(kArenaBlockSize));
        m_nFillBlock = static_cast<uint32_t>(m_arrArenaBlocks.size() - 1);
        m_nFillUsed = 0;
    }
    block = m_nFillBlock;
    offset = static_cast<uint16_t>(m_nFillUsed);
    m_nFillUsed += bytes;
    return m_arrArenaBlocks[m_nFillBlock].get() + offset;
}

void TraceLog::CommitStagedRow()
{
    RowRecord& record = Record(m_nRows - 1);
    const StagedCells& cells = m_staged;
    record.byFlags &= kTypeMask | kHasTime;
    if (cells.strDlc.size() == 1) {
        record.byFlags |= kDlcInline;
        record.byDlc = static_cast<uint8_t>(cells.strDlc[0]);
    }
    const bool dlcInArena = cells.strDlc.size() > 1;
    if (cells.strId.empty() && cells.strData.empty() && !dlcInArena)
        return;

    const bool idPacked = IsUpperHex(cells.strId);
    const bool dataPacked = IsUpperHex(cells.strData);
    size_t bytes = VarintSize(cells.strId.size()) + VarintSize(cells.strData.size()) +
                   StoredSize(cells.strId, idPacked) + StoredSize(cells.strData, dataPacked);
    if (dlcInArena)
        bytes += VarintSize(cells.strDlc.size()) + cells.strDlc.size();

    uint32_t block = 0;
    uint8_t* p = ArenaSpace(bytes, block, record.nOffset);
    record.nBlock = block;
    p = PutVarint(p, cells.strId.size());
    p = PutVarint(p, cells.strData.size());
    if (dlcInArena)
        p = PutVarint(p, cells.strDlc.size());
    p = PutCell(p, cells.strId, idPacked);
    if (dlcInArena)
        p = PutCell(p, cells.strDlc, false);
    PutCell(p, cells.strData, dataPacked);

    record.byFlags |=
        kHasPayload | (idPacked ? kIdPacked : 0) | (dataPacked ? kDataPacked : 0) | (dlcInArena ? kDlcInArena : 0);
}

void TraceLog::ReadPackedCell(const RowRecord& record, CellKind kind, std::string& out) const
{
    if (kind == CellKind::kDlc && (record.byFlags & kDlcInline)) {
        out.assign(1, static_cast<char>(record.byDlc));
        return;
    }
    if (!(record.byFlags & kHasPayload) || (kind == CellKind::kDlc && !(record.byFlags & kDlcInArena)))
        return;
    const uint8_t* p = m_arrArenaBlocks[record.nBlock].get() + record.nOffset;
    const size_t idLength = GetVarint(p);
    const size_t dataLength = GetVarint(p);
    const size_t dlcLength = (record.byFlags & kDlcInArena) ? GetVarint(p) : 0;
    const bool idPacked = record.byFlags & kIdPacked;
    if (kind == CellKind::kId) {
        GetCell(p, idLength, idPacked, out);
        return;
    }
    p += idPacked ? (idLength + 1) / 2 : idLength;
    if (kind == CellKind::kDlc) {
        GetCell(p, dlcLength, false, out);
        return;
    }
    GetCell(p + dlcLength, dataLength, record.byFlags & kDataPacked, out);
}

size_t TraceLog::IdLength(size_t row) const
{
    if (row + 1 == m_nRows)
        return m_staged.strId.size();
    const RowRecord& record = Record(row);
    if (!(record.byFlags & kHasPayload))
        return 0;
    const uint8_t* p = m_arrArenaBlocks[record.nBlock].get() + record.nOffset;
    return GetVarint(p);
}

void TraceLog::CellInto(size_t row, int column, std::string& out) const
{
    out.clear();
    if (row >= m_nRows)
        return;
    const RowRecord& record = Record(row);
    const bool staged = row + 1 == m_nRows;
    switch (column) {
    case kColTime:
        if (record.byFlags & kHasTime)
            TimeTextInto(record.nTime, out);
        break;
    case kColType:
        if ((record.byFlags & kTypeMask) == kTypeOut)
            out.assign("OUT");
        else if ((record.byFlags & kTypeMask) == kTypeIn)
            out.assign("IN");
        break;
    case kColId:
        if (staged)
            out.assign(m_staged.strId);
        else
            ReadPackedCell(record, CellKind::kId, out);
        break;
    case kColDlc:
        if (staged)
            out.assign(m_staged.strDlc);
        else
            ReadPackedCell(record, CellKind::kDlc, out);
        break;
    case kColData:
        if (staged)
            out.assign(m_staged.strData);
        else
            ReadPackedCell(record, CellKind::kData, out);
        break;
    default:
        break;
    }
}

std::string TraceLog::Cell(size_t row, int column) const
{
    std::string text;
    CellInto(row, column, text);
    return text;
}

// Rows are only ever appended and Clear removes them all, so a row's position when it was added is
// its position now: the colour follows from the index.
uint32_t TraceLog::RowBackground(size_t row) const
{
    return row % 2 == 0 ? kRowGreen : kRowWhite;
}

uint32_t TraceLog::RowTextColor(size_t) const
{
    return kRowText;
}

void TraceLog::MarkChanged(size_t row)
{
    if (row < m_nRowsAtLastTake && row < m_nLowestChanged)
        m_nLowestChanged = row;
}

size_t TraceLog::TakeLowestChangedRow()
{
    const size_t lowest = m_nLowestChanged;
    m_nLowestChanged = SIZE_MAX;
    m_nRowsAtLastTake = m_nRows;
    return lowest;
}

void TraceLog::SetTypeOfLastRow(bool outgoing)
{
    RowRecord& record = Record(m_nRows - 1);
    record.byFlags = static_cast<uint8_t>((record.byFlags & ~kTypeMask) | (outgoing ? kTypeOut : kTypeIn));
}

void TraceLog::WriteLastRowCell(CellKind kind, std::wstring_view text)
{
    if (m_nRows == 0)
        return;
    std::string& cell = kind == CellKind::kId    ? m_staged.strId
                        : kind == CellKind::kDlc ? m_staged.strDlc
                                                 : m_staged.strData;
    AssignBytes(cell, text);
    MarkChanged(m_nRows - 1);
}

int TraceLog::BeginTraceRow(bool outgoing)
{
    size_t row = 0;
    if (!outgoing && m_bRowPending && m_nRows > 0) {
        row = m_nRows - 1;
        MarkChanged(row);
    } else {
        // A pending row that Clear took away leaves nothing to fill: the frame gets a row of its own.
        row = AppendRow();
    }
    SetTypeOfLastRow(outgoing);
    // The row only holds a frame once a parse into it has succeeded.
    Record(row).bFrame = 0;
    m_bRowPending = false;
    return static_cast<int>(row);
}

bool TraceLog::ParseIntoTrace(std::wstring& text, TraceDirection direction, ParsedFrame* frame)
{
    const bool outgoing = direction == TraceDirection::kOutgoing;
    RowWriter writer(*this, outgoing);
    ParsedFrame local;
    ParsedFrame& parsed = frame ? *frame : local;
    if (!ParseFrameText(text, outgoing, m_bExtTicked, parsed, &writer))
        return false;
    // A successful parse always wrote into the last row (BeginTraceRow ran first).
    if (parsed.command && parsed.command->frameKind >= 0) {
        RowRecord& record = Record(m_nRows - 1);
        record.bFrame = 1;
        record.nFrameKind = static_cast<uint32_t>(parsed.command->frameKind) & 3u;
    }
    return true;
}

bool TraceLog::RowFrame(size_t row, RowFrameInfo& info) const
{
    if (row >= m_nRows)
        return false;
    const RowRecord& record = Record(row);
    if (!record.bFrame)
        return false;
    info.frameKind = static_cast<int>(record.nFrameKind);
    info.outgoing = (record.byFlags & kTypeMask) == kTypeOut;
    info.hasTime = (record.byFlags & kHasTime) != 0;
    info.time = info.hasTime ? record.nTime : 0;
    return true;
}

// Parses the frame at text[pos]; on success pos moves past it.
bool TraceLog::ParseNextFrame(std::wstring_view text, size_t& pos)
{
    // Parsed in place, without copying the rest of the text: received texts can be long. Always
    // incoming.
    RowWriter writer(*this, false);
    FrameView frame;
    if (!ParseFrameView(text.substr(pos), false, m_bExtTicked, frame, &writer))
        return false;
    if (frame.command && frame.command->frameKind >= 0) {
        RowRecord& record = Record(m_nRows - 1);
        record.bFrame = 1;
        record.nFrameKind = static_cast<uint32_t>(frame.command->frameKind) & 3u;
    }
    pos += frame.consumed;
    return true;
}

void TraceLog::AppendTraceText(std::wstring_view text)
{
    g_bOutgoing = 0;
    size_t pos = 0;
    bool parsed = ParseNextFrame(text, pos);
    while (parsed && pos < text.size()) {
        while (pos < text.size() && text[pos] == L'\r')
            ++pos;
        parsed = ParseNextFrame(text, pos);
    }
    // A failed parse consumed nothing: the failed frame's text and everything after it.
    if (!parsed && pos < text.size())
        WriteLastRowCell(CellKind::kData, std::wstring_view(text).substr(pos));
}

void TraceLog::StampTraceRow(int32_t ms, int32_t newRow)
{
    std::lock_guard lock(g_mtxTrace);
    if (newRow != 0) {
        m_bRowPending = true;
        RowRecord& record = Record(AppendRow());
        record.nTime = ms;
        record.byFlags |= kHasTime;
        return;
    }
    if (m_nLastSentRow < 0 || static_cast<size_t>(m_nLastSentRow) >= m_nRows)
        return;
    RowRecord& record = Record(static_cast<size_t>(m_nLastSentRow));
    record.nTime = ms;
    record.byFlags |= kHasTime;
    MarkChanged(static_cast<size_t>(m_nLastSentRow));
}

void TraceLog::AddLinkStateRow()
{
    AppendRow();
    if (g_bConnected)
        m_staged.strData.assign("Connected to KestrelBus,FW").append(g_strFirmware);
    else
        m_staged.strData.assign("Disconnected");
}

void TraceLog::ClearTrace()
{
    std::lock_guard lock(g_mtxTrace);
    m_arrRowBlocks.clear();
    m_arrRowBlocks.shrink_to_fit();
    m_arrArenaBlocks.clear();
    m_arrArenaBlocks.shrink_to_fit();
    m_nFillBlock = 0;
    m_nFillUsed = kArenaBlockSize;
    m_staged = StagedCells{};
    m_nRows = 0;
    ++m_nGeneration;
    m_nRowsAtLastTake = 0;
    m_nLowestChanged = SIZE_MAX;
}

namespace {

bool WriteAll(std::FILE* file, const std::string& bytes)
{
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

std::string ErrorText(int error)
{
    return error != 0 ? std::strerror(error) : "input/output error";
}

} // namespace

bool TraceLog::SaveTrace(const std::string& path, std::string* error) const
{
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        if (error)
            *error = ErrorText(errno);
        return false;
    }

    size_t timeWidth = 0;
    size_t idWidth = 0;
    for (size_t row = 0; row < m_nRows; ++row) {
        const RowRecord& record = Record(row);
        if (record.byFlags & kHasTime)
            timeWidth = std::max(timeWidth, TimeTextLength(record.nTime));
        idWidth = std::max(idWidth, IdLength(row));
    }

    std::string buffer;
    buffer.reserve(kSaveFlushSize);
    std::string cell;
    bool written = true;
    for (size_t row = 0; row < m_nRows && written; ++row) {
        CellInto(row, kColTime, cell);
        buffer += cell;
        buffer.append(timeWidth - cell.size(), ' ');
        buffer += '\t';
        CellInto(row, kColType, cell);
        buffer += cell;
        buffer += '\t';
        CellInto(row, kColId, cell);
        buffer += cell;
        buffer.append(idWidth - cell.size(), ' ');
        buffer += '\t';
        CellInto(row, kColDlc, cell);
        buffer += cell;
        buffer += '\t';
        CellInto(row, kColData, cell);
        buffer += cell;
        buffer += '\r';
        if (buffer.size() >= kSaveFlushSize) {
            written = WriteAll(file, buffer);
            buffer.clear();
        }
    }
    if (written)
        written = WriteAll(file, buffer);
    const int writeError = errno;
    // fclose flushes what stdio still buffers; a failure there is a short write as well.
    errno = 0;
    const bool closed = std::fclose(file) == 0;
    if (written && closed)
        return true;
    if (error)
        *error = ErrorText(written ? errno : writeError);
    return false;
}
