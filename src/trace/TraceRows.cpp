#include "TraceRows.h"

#include "device/wire/WireProtocol.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>

// One row as it is kept once the next row has begun. The cells other than Time and Type live in the
// arena at (nBlock, nOffset): varint id length, varint data length, [varint DLC length], then the id,
// DLC and data bytes. A one-character DLC, the usual case, stays in the record.
// bFrame and nFrameKind say that the row holds a whole t/T/r/R frame and which; the exports need the
// letter back, and three bits taken from the block index keep the record at 16 bytes (29 bits still
// address far more arena blocks than memory can hold). The time takes 8 of them: a 32-bit one wrapped
// after 24.8 days.
struct TraceRows::RowRecord
{
    int64_t nTime;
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

constexpr size_t kRowBlockShift = 12; // 4096 records, 64 KiB a block
constexpr size_t kRowsPerBlock = size_t{1} << kRowBlockShift;
constexpr size_t kRowBlockBytes = kRowsPerBlock * 16; // the record's size, checked below
// Offsets into a block are 16 bits wide; larger payloads get a block of their own.
constexpr size_t kArenaBlockSize = 65536;
// A spill writes at least this much at once (a quarter of the budget when that is smaller).
constexpr size_t kSpillBatchBytes = size_t{8} << 20;
constexpr uint64_t kNowhere = UINT64_MAX; // a block offset in the store: not there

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

// The bridge speaks 8-bit text; a wide character beyond a byte cannot come from it. Returns
// IsUpperHex(out).
bool AssignBytes(std::string& out, std::wstring_view text)
{
    out.resize(text.size());
    char* bytes = out.data();
    bool upperHex = !text.empty();
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<uint32_t>(text[i]); // a negative wchar_t is beyond a byte too
        const auto b = static_cast<unsigned char>(c <= 0xFF ? c : '?');
        bytes[i] = static_cast<char>(b);
        upperHex &= kNibbleOf[b] >= 0;
    }
    return upperHex;
}

void TimeTextInto(int64_t ms, std::string& out)
{
    char buffer[24]; // the longest: "-9223372036854775808"
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, ms);
    out.assign(buffer, result.ptr);
}

} // namespace

TraceRows::TraceRows(size_t residentBudget)
    : m_recordPool(kRowBlockBytes), m_arenaPool(kArenaBlockSize), m_nFillUsed(kArenaBlockSize),
      m_nBudget(residentBudget)
{
    static_assert(sizeof(RowRecord) == 16, "the row record is the bulk of a large trace's memory");
}

TraceRows::~TraceRows() = default;

TraceRows::RowRecord TraceRows::RecordAt(size_t row) const
{
    if (m_nRows != 0 && row == m_nRows - 1)
        return *m_pLastRecord;
    const size_t block = row >> kRowBlockShift;
    const size_t index = row & (kRowsPerBlock - 1);
    if (const RowRecord* records = m_arrRowBlocks[block].get())
        return records[index];
    RowRecord record{};
    if (m_arrRowBlockAt[block] == kNowhere)
        return record;
    if (const uint8_t* bytes = m_store.Fetch(m_arrRowBlockAt[block], kRowBlockBytes))
        std::memcpy(&record, bytes + index * sizeof(RowRecord), sizeof(RowRecord));
    return record;
}

template <typename Change> void TraceRows::ChangeRecord(size_t row, Change change)
{
    if (m_nRows != 0 && row == m_nRows - 1) {
        change(*m_pLastRecord); // the usual case: the row being written
        return;
    }
    if (row >= m_nRows)
        return;
    const size_t block = row >> kRowBlockShift;
    if (Spilling(block))
        FinishSpill(true); // its bytes are being copied out: change it once they are in the store
    if (RowRecord* records = m_arrRowBlocks[block].get()) {
        change(records[row & (kRowsPerBlock - 1)]);
        return;
    }
    if (m_arrRowBlockAt[block] == kNowhere)
        return; // released
    const uint8_t* bytes = m_store.Fetch(m_arrRowBlockAt[block], kRowBlockBytes);
    if (!bytes)
        return; // unreadable, and StoreError says so: writing a blank record back would lose the row
    RowRecord record;
    std::memcpy(&record, bytes + (row & (kRowsPerBlock - 1)) * sizeof(RowRecord), sizeof(RowRecord));
    change(record);
    WriteThrough(row, record);
}

void TraceRows::WriteThrough(size_t row, const RowRecord& record)
{
    const size_t block = row >> kRowBlockShift;
    const size_t index = row & (kRowsPerBlock - 1);
    const uint64_t at = m_arrRowBlockAt[block];
    if (m_store.Overwrite(at + index * sizeof(RowRecord), &record, sizeof(RowRecord)))
        return;
    // The store cannot take the change: the block comes back into memory with it.
    const uint8_t* bytes = m_store.Fetch(at, kRowBlockBytes);
    if (!bytes)
        return;
    auto records = m_recordPool.TakeOwned<RowRecord>();
    std::memcpy(records.get(), bytes, kRowBlockBytes);
    records[index] = record;
    m_arrRowBlocks[block] = std::move(records);
    m_arrRowBlockAt[block] = kNowhere;
    m_nResidentBytes += kRowBlockBytes;
    m_nFirstResidentRowBlock = std::min(m_nFirstResidentRowBlock, block);
}

const uint8_t* TraceRows::ArenaBlock(uint32_t block) const
{
    if (const uint8_t* bytes = m_arrArenaBlocks[block].get())
        return bytes;
    if (m_arrArenaAt[block] == kNowhere)
        return nullptr;
    return m_store.Fetch(m_arrArenaAt[block], m_arrArenaSize[block]);
}

size_t TraceRows::Append()
{
    if (m_nRows > 0)
        CommitStagedRow();
    if ((m_nRows >> kRowBlockShift) >= m_arrRowBlocks.size()) {
        m_arrRowBlocks.push_back(m_recordPool.TakeOwned<RowRecord>());
        m_arrRowBlockAt.push_back(kNowhere);
        m_arrRowBlockFirstArena.push_back(m_nFillBlock);
        m_nResidentBytes += kRowBlockBytes;
    }
    m_pLastRecord = &m_arrRowBlocks[m_nRows >> kRowBlockShift][m_nRows & (kRowsPerBlock - 1)];
    *m_pLastRecord = RowRecord{};
    m_staged.strId.clear();
    m_staged.strDlc.clear();
    m_staged.strData.clear();
    m_staged.bIdHex = false;
    m_staged.bDataHex = false;
    const size_t row = m_nRows++;
    if (m_nResidentBytes > m_nBudget && m_store.Error().empty())
        Spill();
    return row;
}

void TraceRows::Spill()
{
    if (m_store.AppendPending()) {
        FinishSpill(false);
        // A write under way brings memory down by a batch; only a batch beyond that wait for it.
        if (m_store.AppendPending() && m_nResidentBytes <= m_nBudget + SpillBatchBytes())
            return;
        FinishSpill(true);
        if (m_nResidentBytes <= m_nBudget || !m_store.Error().empty())
            return;
    }
    // Down to a little below the budget, so that the writes are few and large.
    const size_t target = m_nBudget - SpillBatchBytes();
    const size_t lastRowBlock = (m_nRows - 1) >> kRowBlockShift;
    std::vector<iovec> blocks;
    std::vector<std::pair<bool, size_t>> taken; // (row block, index)
    size_t freed = 0;
    auto takeArena = [&](size_t arena) {
        if (arena != m_nFillBlock && m_arrArenaBlocks[arena]) {
            blocks.push_back({m_arrArenaBlocks[arena].get(), m_arrArenaSize[arena]});
            taken.emplace_back(false, arena);
            freed += m_arrArenaSize[arena];
        }
    };
    size_t arena = m_nFirstResidentArena;
    // The oldest rows first, each block of records with the arena blocks only rows up to it use.
    for (size_t row = m_nFirstResidentRowBlock; row < lastRowBlock && m_nResidentBytes - freed > target; ++row) {
        if (m_arrRowBlocks[row]) {
            blocks.push_back({m_arrRowBlocks[row].get(), kRowBlockBytes});
            taken.emplace_back(true, row);
            freed += kRowBlockBytes;
        }
        for (; arena < m_arrRowBlockFirstArena[row + 1]; ++arena)
            takeArena(arena);
    }
    // Still over: the rows are few and their cells long; every arena block but the one being filled.
    for (; arena < m_arrArenaBlocks.size() && m_nResidentBytes - freed > target; ++arena)
        takeArena(arena);
    if (blocks.empty())
        return;
    if (!m_store.BeginAppend(std::move(blocks)))
        return; // they stay in memory; StoreError says why
    m_arrSpilling = std::move(taken);
    m_nSpillingRowBlocks = {SIZE_MAX, 0};
    for (const auto& [isRowBlock, index] : m_arrSpilling)
        if (isRowBlock)
            m_nSpillingRowBlocks = {std::min(m_nSpillingRowBlocks.first, index),
                                    std::max(m_nSpillingRowBlocks.second, index + 1)};
}

size_t TraceRows::SpillBatchBytes() const
{
    return std::min(m_nBudget / 4, kSpillBatchBytes);
}

void TraceRows::FinishSpill(bool wait)
{
    if (!m_store.AppendPending() || (!wait && !m_store.AppendWritten()))
        return;
    const std::vector<std::pair<bool, size_t>> taken = std::move(m_arrSpilling);
    m_arrSpilling.clear();
    m_nSpillingRowBlocks = {0, 0};
    uint64_t at = 0;
    if (!m_store.FinishAppend(at))
        return; // they stay in memory; StoreError says why
    for (const auto& [isRowBlock, index] : taken) {
        if (isRowBlock) {
            m_arrRowBlocks[index].reset();
            m_arrRowBlockAt[index] = at;
            at += kRowBlockBytes;
            m_nResidentBytes -= kRowBlockBytes;
        } else {
            m_arrArenaBlocks[index].reset();
            m_arrArenaAt[index] = at;
            at += m_arrArenaSize[index];
            m_nResidentBytes -= m_arrArenaSize[index];
        }
    }
    while (m_nFirstResidentRowBlock < m_arrRowBlocks.size() && !m_arrRowBlocks[m_nFirstResidentRowBlock])
        ++m_nFirstResidentRowBlock;
    while (m_nFirstResidentArena < m_arrArenaBlocks.size() && !m_arrArenaBlocks[m_nFirstResidentArena])
        ++m_nFirstResidentArena;
}

void TraceRows::ReleaseBefore(size_t row)
{
    if (m_nRows == 0)
        return;
    FinishSpill(true);
    auto releaseArena = [this](size_t arena) {
        if (m_arrArenaBlocks[arena]) {
            m_arrArenaBlocks[arena].reset();
            m_nResidentBytes -= m_arrArenaSize[arena];
        }
        m_arrArenaAt[arena] = kNowhere;
    };
    // Whole blocks only, and never the last row's.
    const size_t rowBlocks = std::min(std::min(row, m_nRows) >> kRowBlockShift, (m_nRows - 1) >> kRowBlockShift);
    for (size_t block = m_nReleasedRowBlocks; block < rowBlocks; ++block) {
        if (m_arrRowBlocks[block]) {
            m_arrRowBlocks[block].reset();
            m_nResidentBytes -= kRowBlockBytes;
        }
        m_arrRowBlockAt[block] = kNowhere;
    }
    const size_t arenaBlocks = m_arrRowBlockFirstArena[rowBlocks];
    for (size_t arena = m_nReleasedArenas; arena < arenaBlocks; ++arena)
        releaseArena(arena);
    for (; m_nLargeReleased < m_arrLargeArenas.size() &&
           m_arrLargeArenas[m_nLargeReleased].first < (rowBlocks << kRowBlockShift);
         ++m_nLargeReleased)
        releaseArena(m_arrLargeArenas[m_nLargeReleased].second);
    m_nReleasedRowBlocks = std::max(m_nReleasedRowBlocks, rowBlocks);
    m_nReleasedArenas = std::max(m_nReleasedArenas, arenaBlocks);
    m_nFirstResidentRowBlock = std::max(m_nFirstResidentRowBlock, rowBlocks);
    m_nFirstResidentArena = std::max(m_nFirstResidentArena, arenaBlocks);
}

void TraceRows::Clear()
{
    FinishSpill(true); // no write may still read the blocks about to go
    m_arrRowBlocks.clear();
    m_arrRowBlocks.shrink_to_fit();
    m_arrRowBlockAt.clear();
    m_arrRowBlockAt.shrink_to_fit();
    m_arrRowBlockFirstArena.clear();
    m_arrRowBlockFirstArena.shrink_to_fit();
    m_arrArenaBlocks.clear();
    m_arrArenaBlocks.shrink_to_fit();
    m_arrArenaAt.clear();
    m_arrArenaAt.shrink_to_fit();
    m_arrArenaSize.clear();
    m_arrArenaSize.shrink_to_fit();
    m_arrLargeArenas.clear();
    m_arrLargeArenas.shrink_to_fit();
    m_recordPool.ReleaseAll();
    m_arenaPool.ReleaseAll();
    m_nLargeReleased = 0;
    m_nReleasedRowBlocks = 0;
    m_nReleasedArenas = 0;
    m_nFillBlock = 0;
    m_nFillUsed = kArenaBlockSize;
    m_nResidentBytes = 0;
    m_nFirstResidentRowBlock = 0;
    m_nFirstResidentArena = 0;
    m_store.Reset();
    m_staged = StagedCells{};
    m_pLastRecord = nullptr;
    m_nRows = 0;
    ++m_nGeneration;
    m_nRowsAtLastTake = 0;
    m_nLowestChanged = SIZE_MAX;
}

uint8_t* TraceRows::ArenaSpace(size_t bytes, uint32_t& block, uint16_t& offset)
{
    if (bytes > kArenaBlockSize) {
        block = NewArenaBlock(bytes);
        m_arrLargeArenas.emplace_back(m_nRows - 1, block);
        offset = 0;
        return m_arrArenaBlocks.back().get();
    }
    if (m_nFillUsed + bytes > kArenaBlockSize) {
        m_nFillBlock = NewArenaBlock(kArenaBlockSize);
        m_nFillUsed = 0;
    }
    block = m_nFillBlock;
    offset = static_cast<uint16_t>(m_nFillUsed);
    m_nFillUsed += bytes;
    return m_arrArenaBlocks[m_nFillBlock].get() + offset;
}

uint32_t TraceRows::NewArenaBlock(size_t bytes)
{
    if (bytes == kArenaBlockSize)
        m_arrArenaBlocks.push_back(m_arenaPool.TakeOwned<uint8_t>());
    else
        m_arrArenaBlocks.emplace_back(new uint8_t[bytes], BlockPool::Deleter{});
    m_arrArenaAt.push_back(kNowhere);
    m_arrArenaSize.push_back(static_cast<uint32_t>(bytes));
    m_nResidentBytes += bytes;
    return static_cast<uint32_t>(m_arrArenaBlocks.size() - 1);
}

void TraceRows::CommitStagedRow()
{
    RowRecord& record = *m_pLastRecord;
    const StagedCells& cells = m_staged;
    record.byFlags &= kTypeMask | kHasTime;
    if (cells.strDlc.size() == 1) {
        record.byFlags |= kDlcInline;
        record.byDlc = static_cast<uint8_t>(cells.strDlc[0]);
    }
    const bool dlcInArena = cells.strDlc.size() > 1;
    if (cells.strId.empty() && cells.strData.empty() && !dlcInArena)
        return;

    const bool idPacked = cells.bIdHex;
    const bool dataPacked = cells.bDataHex;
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
    const uint8_t* p = ArenaBlock(record.nBlock);
    if (!p)
        return;
    p += record.nOffset;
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

bool TraceRows::ReadPackedFields(size_t row, PackedFields& out) const
{
    if (row + 1 >= m_nRows)
        return false;
    const RowRecord record = RecordAt(row);
    constexpr uint8_t kNeeded = kDlcInline | kHasPayload | kIdPacked;
    if ((record.byFlags & (kNeeded | kDlcInArena)) != kNeeded)
        return false;
    const uint8_t* p = ArenaBlock(record.nBlock);
    if (!p)
        return false;
    p += record.nOffset;
    const size_t idLength = GetVarint(p);
    const size_t dataLength = GetVarint(p);
    if (idLength == 0 || idLength > 8 || dataLength > 2 * out.data.size() ||
        (dataLength != 0 && !(record.byFlags & kDataPacked)))
        return false;
    out.id = 0;
    for (size_t i = 0; i < idLength; ++i)
        out.id = out.id << 4 | ((i % 2 ? p[i / 2] & 0x0F : p[i / 2] >> 4) & 0x0Fu);
    p += (idLength + 1) / 2;
    out.idDigits = static_cast<uint8_t>(idLength);
    out.dlc = static_cast<char>(record.byDlc);
    out.dataDigits = static_cast<uint8_t>(dataLength);
    std::memcpy(out.data.data(), p, (dataLength + 1) / 2);
    return true;
}

size_t TraceRows::IdLength(size_t row) const
{
    if (row >= m_nRows)
        return 0;
    if (row + 1 == m_nRows)
        return m_staged.strId.size();
    const RowRecord record = RecordAt(row);
    if (!(record.byFlags & kHasPayload))
        return 0;
    const uint8_t* p = ArenaBlock(record.nBlock);
    if (!p)
        return 0;
    p += record.nOffset;
    return GetVarint(p);
}

void TraceRows::CellInto(size_t row, int column, std::string& out) const
{
    out.clear();
    if (row >= m_nRows)
        return;
    const RowRecord record = RecordAt(row);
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

void TraceRows::SetTime(size_t row, int64_t ms)
{
    ChangeRecord(row, [ms](RowRecord& record) {
        record.nTime = ms;
        record.byFlags |= kHasTime;
    });
    MarkChanged(row);
}

bool TraceRows::HasTime(size_t row) const
{
    return row < m_nRows && (RecordAt(row).byFlags & kHasTime) != 0;
}

int64_t TraceRows::Time(size_t row) const
{
    if (row >= m_nRows)
        return 0;
    const RowRecord record = RecordAt(row);
    return (record.byFlags & kHasTime) ? record.nTime : 0;
}

void TraceRows::SetDirection(size_t row, Direction direction)
{
    const uint8_t type = direction == Direction::kOut ? kTypeOut : direction == Direction::kIn ? kTypeIn : 0;
    ChangeRecord(row, [type](RowRecord& record) {
        record.byFlags = static_cast<uint8_t>((record.byFlags & ~kTypeMask) | type);
    });
    MarkChanged(row);
}

TraceRows::Direction TraceRows::RowDirection(size_t row) const
{
    if (row >= m_nRows)
        return Direction::kNone;
    const uint8_t type = RecordAt(row).byFlags & kTypeMask;
    return type == kTypeOut ? Direction::kOut : type == kTypeIn ? Direction::kIn : Direction::kNone;
}

void TraceRows::SetFrameKind(size_t row, int frameKind)
{
    ChangeRecord(row, [frameKind](RowRecord& record) {
        record.bFrame = frameKind >= 0 ? 1 : 0;
        record.nFrameKind = frameKind >= 0 ? static_cast<uint32_t>(frameKind) & 3u : 0;
    });
}

int TraceRows::FrameKind(size_t row) const
{
    if (row >= m_nRows)
        return -1;
    const RowRecord record = RecordAt(row);
    return record.bFrame ? static_cast<int>(record.nFrameKind) : -1;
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
        NoteStagedHex(cell, AssignBytes(*out, text));
}

void TraceRows::WriteLastRowCell(TextCell cell, std::string_view text)
{
    if (std::string* out = LastRowCell(cell)) {
        out->assign(text);
        NoteStagedHex(cell, IsUpperHex(*out));
    }
}

void TraceRows::NoteStagedHex(TextCell cell, bool upperHex)
{
    if (cell == TextCell::kId)
        m_staged.bIdHex = upperHex;
    else if (cell == TextCell::kData)
        m_staged.bDataHex = upperHex;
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
