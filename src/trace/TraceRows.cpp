#include "TraceRows.h"

#include "device/wire/WireProtocol.h"

#include <array>
#include <charconv>
#include <cstring>

// One row as it is kept once the next row has begun. The cells other than Time and Type live in the
// arena at (nBlock, nOffset): varint id length, varint data length, [varint DLC length], then the id,
// DLC and data bytes. A one-character DLC, the usual case, stays in the record.
// bFrame and nFrameKind say that the row holds a whole t/T/r/R frame and which; the exports need the
// letter back, and three bits taken from the block index keep the record at 12 bytes (29 bits still
// address far more arena blocks than memory can hold).
struct TraceRows::RowRecord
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

// Nibble of an upper-case hex digit, -1 for anything else (lower case included, so it reads back as
// written).
constexpr std::array<int8_t, 256> kNibbleOf = [] {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 16; ++i)
        table[static_cast<unsigned char>(kUpperHexDigits[i])] = static_cast<int8_t>(i);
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
        out[i] = kUpperHexDigits[i % 2 ? p[i / 2] & 0x0F : p[i / 2] >> 4];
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

} // namespace

TraceRows::TraceRows() : m_nFillUsed(kArenaBlockSize)
{
    static_assert(sizeof(RowRecord) == 12, "the row record is the bulk of a large trace's memory");
}

TraceRows::~TraceRows() = default;

TraceRows::RowRecord& TraceRows::Record(size_t row)
{
    return m_arrRowBlocks[row >> kRowBlockShift][row & (kRowsPerBlock - 1)];
}

const TraceRows::RowRecord& TraceRows::Record(size_t row) const
{
    return m_arrRowBlocks[row >> kRowBlockShift][row & (kRowsPerBlock - 1)];
}

size_t TraceRows::Append()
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

void TraceRows::Clear()
{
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

uint8_t* TraceRows::ArenaSpace(size_t bytes, uint32_t& block, uint16_t& offset)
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

void TraceRows::CommitStagedRow()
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

void TraceRows::ReadPackedCell(const RowRecord& record, TextCell cell, std::string& out) const
{
    if (cell == TextCell::kDlc && (record.byFlags & kDlcInline)) {
        out.assign(1, static_cast<char>(record.byDlc));
        return;
    }
    if (!(record.byFlags & kHasPayload) || (cell == TextCell::kDlc && !(record.byFlags & kDlcInArena)))
        return;
    const uint8_t* p = m_arrArenaBlocks[record.nBlock].get() + record.nOffset;
    const size_t idLength = GetVarint(p);
    const size_t dataLength = GetVarint(p);
    const size_t dlcLength = (record.byFlags & kDlcInArena) ? GetVarint(p) : 0;
    const bool idPacked = record.byFlags & kIdPacked;
    if (cell == TextCell::kId) {
        GetCell(p, idLength, idPacked, out);
        return;
    }
    p += idPacked ? (idLength + 1) / 2 : idLength;
    if (cell == TextCell::kDlc) {
        GetCell(p, dlcLength, false, out);
        return;
    }
    GetCell(p + dlcLength, dataLength, record.byFlags & kDataPacked, out);
}

size_t TraceRows::IdLength(size_t row) const
{
    if (row >= m_nRows)
        return 0;
    if (row + 1 == m_nRows)
        return m_staged.strId.size();
    const RowRecord& record = Record(row);
    if (!(record.byFlags & kHasPayload))
        return 0;
    const uint8_t* p = m_arrArenaBlocks[record.nBlock].get() + record.nOffset;
    return GetVarint(p);
}

void TraceRows::CellInto(size_t row, int column, std::string& out) const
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
            ReadPackedCell(record, TextCell::kId, out);
        break;
    case kColDlc:
        if (staged)
            out.assign(m_staged.strDlc);
        else
            ReadPackedCell(record, TextCell::kDlc, out);
        break;
    case kColData:
        if (staged)
            out.assign(m_staged.strData);
        else
            ReadPackedCell(record, TextCell::kData, out);
        break;
    default:
        break;
    }
}

void TraceRows::SetTime(size_t row, int32_t ms)
{
    RowRecord& record = Record(row);
    record.nTime = ms;
    record.byFlags |= kHasTime;
    MarkChanged(row);
}

bool TraceRows::HasTime(size_t row) const
{
    return row < m_nRows && (Record(row).byFlags & kHasTime) != 0;
}

int32_t TraceRows::Time(size_t row) const
{
    return HasTime(row) ? Record(row).nTime : 0;
}

void TraceRows::SetDirection(size_t row, Direction direction)
{
    RowRecord& record = Record(row);
    const uint8_t type = direction == Direction::kOut ? kTypeOut : direction == Direction::kIn ? kTypeIn : 0;
    record.byFlags = static_cast<uint8_t>((record.byFlags & ~kTypeMask) | type);
    MarkChanged(row);
}

TraceRows::Direction TraceRows::RowDirection(size_t row) const
{
    if (row >= m_nRows)
        return Direction::kNone;
    const uint8_t type = Record(row).byFlags & kTypeMask;
    return type == kTypeOut ? Direction::kOut : type == kTypeIn ? Direction::kIn : Direction::kNone;
}

void TraceRows::SetFrameKind(size_t row, int frameKind)
{
    RowRecord& record = Record(row);
    record.bFrame = frameKind >= 0 ? 1 : 0;
    record.nFrameKind = frameKind >= 0 ? static_cast<uint32_t>(frameKind) & 3u : 0;
}

int TraceRows::FrameKind(size_t row) const
{
    if (row >= m_nRows || !Record(row).bFrame)
        return -1;
    return static_cast<int>(Record(row).nFrameKind);
}

std::string* TraceRows::LastRowCell(TextCell cell)
{
    if (m_nRows == 0)
        return nullptr;
    MarkChanged(m_nRows - 1);
    return cell == TextCell::kId ? &m_staged.strId : cell == TextCell::kDlc ? &m_staged.strDlc : &m_staged.strData;
}

void TraceRows::WriteLastRowCell(TextCell cell, std::wstring_view text)
{
    if (std::string* out = LastRowCell(cell))
        AssignBytes(*out, text);
}

void TraceRows::WriteLastRowCell(TextCell cell, std::string_view text)
{
    if (std::string* out = LastRowCell(cell))
        out->assign(text);
}

void TraceRows::MarkChanged(size_t row)
{
    if (row < m_nRowsAtLastTake && row < m_nLowestChanged)
        m_nLowestChanged = row;
}

size_t TraceRows::TakeLowestChangedRow()
{
    const size_t lowest = m_nLowestChanged;
    m_nLowestChanged = SIZE_MAX;
    m_nRowsAtLastTake = m_nRows;
    return lowest;
}
