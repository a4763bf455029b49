#include "TraceRows.h"

#include "device/wire/WireProtocol.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>

// One row as it is kept once the next row has begun. The cells other than Time and Type live in the
// arena at (block, offset): their lengths, then the id, DLC and data bytes. The lengths are one byte
// when shortLengths says so (the id's 1 to 8 characters less one, times 32, plus the data's 0 to 31: every
// classic frame's), otherwise a varint id length, a varint data length and, for a DLC of more than one
// character, a varint DLC length. A one-character DLC, the usual case, stays in the record.
// frame and frameKind say that the row holds a whole frame and which kind (CanFrame::Kind: extended,
// remote, FD, bit rate switch, error state); the exports need the letter back. The time is 64 bits
// wide (a 32-bit one wrapped after 24.8 days) but kept as the milliseconds after its block's first
// time (m_rowBlockBase), which fit 32 bits unless 24.8 days lie inside one block; a time that does
// not fit is kFarTime here and kept whole in m_farTimes. So the record is 12 bytes, the bulk of a large
// trace's memory; 25 bits still address 32 million arena blocks, far more than memory or the store can
// hold.
struct TraceRows::RowRecord
{
    int32_t time;
    uint32_t block : 25;
    uint32_t shortLengths : 1;
    uint32_t frameKind : 5; // the kKind bits of CanFrame.h
    uint32_t frame : 1;
    uint16_t offset;
    uint8_t flags;
    uint8_t dlc;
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
constexpr size_t kRowBlockBytes = kRowsPerBlock * 12; // the record's size, checked below
constexpr int32_t kFarTime = INT32_MIN;               // the row's time is in m_farTimes
constexpr int64_t kNoBase = INT64_MIN;                // no row of the block has a time yet
// The one-byte lengths: the id's length less one in the top three bits, the data's in the low five.
constexpr size_t kMaxShortIdLength = 8;
constexpr size_t kMaxShortDataLength = 31;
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
    : m_recordPool(kRowBlockBytes), m_arenaPool(kArenaBlockSize), m_fillUsed(kArenaBlockSize), m_budget(residentBudget)
{
    static_assert(sizeof(RowRecord) * kRowsPerBlock == kRowBlockBytes,
                  "the row record is the bulk of a large trace's memory");
}

TraceRows::~TraceRows() = default;

TraceRows::RowRecord TraceRows::RecordAt(size_t row) const
{
    if (m_rows != 0 && row == m_rows - 1)
        return *m_lastRecord;
    const size_t block = row >> kRowBlockShift;
    const size_t index = row & (kRowsPerBlock - 1);
    if (const RowRecord* records = m_rowBlocks[block].get())
        return records[index];
    RowRecord record{};
    if (m_rowBlockAt[block] == kNowhere)
        return record;
    if (const uint8_t* bytes = m_store.Fetch(m_rowBlockAt[block], kRowBlockBytes))
        std::memcpy(&record, bytes + index * sizeof(RowRecord), sizeof(RowRecord));
    return record;
}

template <typename Change> void TraceRows::ChangeRecord(size_t row, Change change)
{
    if (m_rows != 0 && row == m_rows - 1) {
        change(*m_lastRecord); // the usual case: the row being written
        return;
    }
    if (row >= m_rows)
        return;
    const size_t block = row >> kRowBlockShift;
    if (Spilling(block))
        FinishSpill(true); // its bytes are being copied out: change it once they are in the store
    if (RowRecord* records = m_rowBlocks[block].get()) {
        change(records[row & (kRowsPerBlock - 1)]);
        return;
    }
    if (m_rowBlockAt[block] == kNowhere)
        return; // released
    const uint8_t* bytes = m_store.Fetch(m_rowBlockAt[block], kRowBlockBytes);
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
    const uint64_t at = m_rowBlockAt[block];
    if (m_store.Overwrite(at + index * sizeof(RowRecord), &record, sizeof(RowRecord)))
        return;
    // The store cannot take the change: the block comes back into memory with it.
    const uint8_t* bytes = m_store.Fetch(at, kRowBlockBytes);
    if (!bytes)
        return;
    auto records = m_recordPool.TakeOwned<RowRecord>();
    std::memcpy(records.get(), bytes, kRowBlockBytes);
    records[index] = record;
    m_rowBlocks[block] = std::move(records);
    m_rowBlockAt[block] = kNowhere;
    m_residentBytes += kRowBlockBytes;
    m_firstResidentRowBlock = std::min(m_firstResidentRowBlock, block);
}

const uint8_t* TraceRows::ArenaBlock(uint32_t block) const
{
    if (const uint8_t* bytes = m_arenaBlocks[block].get())
        return bytes;
    if (m_arenaAt[block] == kNowhere)
        return nullptr;
    return m_store.Fetch(m_arenaAt[block], m_arenaSize[block]);
}

size_t TraceRows::Append()
{
    if (m_rows > 0)
        CommitStagedRow();
    if ((m_rows >> kRowBlockShift) >= m_rowBlocks.size()) {
        m_rowBlocks.push_back(m_recordPool.TakeOwned<RowRecord>());
        m_rowBlockAt.push_back(kNowhere);
        m_rowBlockBase.push_back(kNoBase);
        m_rowBlockFirstArena.push_back(m_fillBlock);
        m_residentBytes += kRowBlockBytes;
    }
    m_lastRecord = &m_rowBlocks[m_rows >> kRowBlockShift][m_rows & (kRowsPerBlock - 1)];
    *m_lastRecord = RowRecord{};
    m_staged.idText.clear();
    m_staged.dlcText.clear();
    m_staged.dataText.clear();
    m_staged.idHex = false;
    m_staged.dataHex = false;
    const size_t row = m_rows++;
    if (m_residentBytes > m_budget && m_store.Error().empty())
        Spill();
    return row;
}

void TraceRows::Spill()
{
    if (m_store.AppendPending()) {
        FinishSpill(false);
        // A write under way brings memory down by a batch; only a batch beyond that wait for it.
        if (m_store.AppendPending() && m_residentBytes <= m_budget + SpillBatchBytes())
            return;
        FinishSpill(true);
        if (m_residentBytes <= m_budget || !m_store.Error().empty())
            return;
    }
    // Down to a little below the budget, so that the writes are few and large.
    const size_t target = m_budget - SpillBatchBytes();
    const size_t lastRowBlock = (m_rows - 1) >> kRowBlockShift;
    std::vector<iovec> blocks;
    std::vector<std::pair<bool, size_t>> taken; // (row block, index)
    size_t freed = 0;
    auto takeArena = [&](size_t arena) {
        if (arena != m_fillBlock && m_arenaBlocks[arena]) {
            blocks.push_back({m_arenaBlocks[arena].get(), m_arenaSize[arena]});
            taken.emplace_back(false, arena);
            freed += m_arenaSize[arena];
        }
    };
    size_t arena = m_firstResidentArena;
    // The oldest rows first, each block of records with the arena blocks only rows up to it use.
    for (size_t row = m_firstResidentRowBlock; row < lastRowBlock && m_residentBytes - freed > target; ++row) {
        if (m_rowBlocks[row]) {
            blocks.push_back({m_rowBlocks[row].get(), kRowBlockBytes});
            taken.emplace_back(true, row);
            freed += kRowBlockBytes;
        }
        for (; arena < m_rowBlockFirstArena[row + 1]; ++arena)
            takeArena(arena);
    }
    // Still over: the rows are few and their cells long; every arena block but the one being filled.
    for (; arena < m_arenaBlocks.size() && m_residentBytes - freed > target; ++arena)
        takeArena(arena);
    if (blocks.empty())
        return;
    if (!m_store.BeginAppend(std::move(blocks)))
        return; // they stay in memory; StoreError says why
    m_spilling = std::move(taken);
    m_spillingRowBlocks = {SIZE_MAX, 0};
    for (const auto& [isRowBlock, index] : m_spilling)
        if (isRowBlock)
            m_spillingRowBlocks = {std::min(m_spillingRowBlocks.first, index),
                                   std::max(m_spillingRowBlocks.second, index + 1)};
}

size_t TraceRows::SpillBatchBytes() const
{
    return std::min(m_budget / 4, kSpillBatchBytes);
}

void TraceRows::FinishSpill(bool wait)
{
    if (!m_store.AppendPending() || (!wait && !m_store.AppendWritten()))
        return;
    const std::vector<std::pair<bool, size_t>> taken = std::move(m_spilling);
    m_spilling.clear();
    m_spillingRowBlocks = {0, 0};
    uint64_t at = 0;
    if (!m_store.FinishAppend(at))
        return; // they stay in memory; StoreError says why
    for (const auto& [isRowBlock, index] : taken) {
        if (isRowBlock) {
            m_rowBlocks[index].reset();
            m_rowBlockAt[index] = at;
            at += kRowBlockBytes;
            m_residentBytes -= kRowBlockBytes;
        } else {
            m_arenaBlocks[index].reset();
            m_arenaAt[index] = at;
            at += m_arenaSize[index];
            m_residentBytes -= m_arenaSize[index];
        }
    }
    while (m_firstResidentRowBlock < m_rowBlocks.size() && !m_rowBlocks[m_firstResidentRowBlock])
        ++m_firstResidentRowBlock;
    while (m_firstResidentArena < m_arenaBlocks.size() && !m_arenaBlocks[m_firstResidentArena])
        ++m_firstResidentArena;
}

void TraceRows::ReleaseBefore(size_t row)
{
    if (m_rows == 0)
        return;
    FinishSpill(true);
    auto releaseArena = [this](size_t arena) {
        if (m_arenaBlocks[arena]) {
            m_arenaBlocks[arena].reset();
            m_residentBytes -= m_arenaSize[arena];
        }
        m_arenaAt[arena] = kNowhere;
    };
    // Whole blocks only, and never the last row's.
    const size_t rowBlocks = std::min(std::min(row, m_rows) >> kRowBlockShift, (m_rows - 1) >> kRowBlockShift);
    for (size_t block = m_releasedRowBlocks; block < rowBlocks; ++block) {
        if (m_rowBlocks[block]) {
            m_rowBlocks[block].reset();
            m_residentBytes -= kRowBlockBytes;
        }
        m_rowBlockAt[block] = kNowhere;
    }
    const size_t arenaBlocks = m_rowBlockFirstArena[rowBlocks];
    for (size_t arena = m_releasedArenas; arena < arenaBlocks; ++arena)
        releaseArena(arena);
    for (;
         m_largeReleased < m_largeArenas.size() && m_largeArenas[m_largeReleased].first < (rowBlocks << kRowBlockShift);
         ++m_largeReleased)
        releaseArena(m_largeArenas[m_largeReleased].second);
    if (!m_farTimes.empty())
        std::erase_if(m_farTimes, [&](const auto& far) { return far.first < (rowBlocks << kRowBlockShift); });
    m_releasedRowBlocks = std::max(m_releasedRowBlocks, rowBlocks);
    m_releasedArenas = std::max(m_releasedArenas, arenaBlocks);
    m_firstResidentRowBlock = std::max(m_firstResidentRowBlock, rowBlocks);
    m_firstResidentArena = std::max(m_firstResidentArena, arenaBlocks);
}

void TraceRows::Clear()
{
    FinishSpill(true); // no write may still read the blocks about to go
    m_rowBlocks.clear();
    m_rowBlocks.shrink_to_fit();
    m_rowBlockAt.clear();
    m_rowBlockAt.shrink_to_fit();
    m_rowBlockBase.clear();
    m_rowBlockBase.shrink_to_fit();
    m_farTimes.clear();
    m_rowBlockFirstArena.clear();
    m_rowBlockFirstArena.shrink_to_fit();
    m_arenaBlocks.clear();
    m_arenaBlocks.shrink_to_fit();
    m_arenaAt.clear();
    m_arenaAt.shrink_to_fit();
    m_arenaSize.clear();
    m_arenaSize.shrink_to_fit();
    m_largeArenas.clear();
    m_largeArenas.shrink_to_fit();
    m_recordPool.ReleaseAll();
    m_arenaPool.ReleaseAll();
    m_largeReleased = 0;
    m_releasedRowBlocks = 0;
    m_releasedArenas = 0;
    m_fillBlock = 0;
    m_fillUsed = kArenaBlockSize;
    m_residentBytes = 0;
    m_firstResidentRowBlock = 0;
    m_firstResidentArena = 0;
    m_store.Reset();
    m_staged = StagedCells{};
    m_lastRecord = nullptr;
    m_rows = 0;
    ++m_generation;
    m_rowsAtLastTake = 0;
    m_lowestChanged = SIZE_MAX;
}

uint8_t* TraceRows::ArenaSpace(size_t bytes, uint32_t& block, uint16_t& offset)
{
    if (bytes > kArenaBlockSize) {
        block = NewArenaBlock(bytes);
        m_largeArenas.emplace_back(m_rows - 1, block);
        offset = 0;
        return m_arenaBlocks.back().get();
    }
    if (m_fillUsed + bytes > kArenaBlockSize) {
        m_fillBlock = NewArenaBlock(kArenaBlockSize);
        m_fillUsed = 0;
    }
    block = m_fillBlock;
    offset = static_cast<uint16_t>(m_fillUsed);
    m_fillUsed += bytes;
    return m_arenaBlocks[m_fillBlock].get() + offset;
}

uint32_t TraceRows::NewArenaBlock(size_t bytes)
{
    if (bytes == kArenaBlockSize)
        m_arenaBlocks.push_back(m_arenaPool.TakeOwned<uint8_t>());
    else
        m_arenaBlocks.emplace_back(new uint8_t[bytes], BlockPool::Deleter{});
    m_arenaAt.push_back(kNowhere);
    m_arenaSize.push_back(static_cast<uint32_t>(bytes));
    m_residentBytes += bytes;
    return static_cast<uint32_t>(m_arenaBlocks.size() - 1);
}

void TraceRows::CommitStagedRow()
{
    RowRecord& record = *m_lastRecord;
    const StagedCells& cells = m_staged;
    record.flags &= kTypeMask | kHasTime;
    if (cells.dlcText.size() == 1) {
        record.flags |= kDlcInline;
        record.dlc = static_cast<uint8_t>(cells.dlcText[0]);
    }
    const bool dlcInArena = cells.dlcText.size() > 1;
    if (cells.idText.empty() && cells.dataText.empty() && !dlcInArena)
        return;

    const bool idPacked = cells.idHex;
    const bool dataPacked = cells.dataHex;
    const bool shortLengths = !dlcInArena && !cells.idText.empty() && cells.idText.size() <= kMaxShortIdLength &&
                              cells.dataText.size() <= kMaxShortDataLength;
    size_t bytes = StoredSize(cells.idText, idPacked) + StoredSize(cells.dataText, dataPacked);
    if (shortLengths)
        bytes += 1;
    else
        bytes += VarintSize(cells.idText.size()) + VarintSize(cells.dataText.size());
    if (dlcInArena)
        bytes += VarintSize(cells.dlcText.size()) + cells.dlcText.size();

    uint32_t block = 0;
    uint8_t* p = ArenaSpace(bytes, block, record.offset);
    record.block = block;
    record.shortLengths = shortLengths ? 1 : 0;
    if (shortLengths) {
        *p++ = static_cast<uint8_t>((cells.idText.size() - 1) << 5 | cells.dataText.size());
    } else {
        p = PutVarint(p, cells.idText.size());
        p = PutVarint(p, cells.dataText.size());
    }
    if (dlcInArena)
        p = PutVarint(p, cells.dlcText.size());
    p = PutCell(p, cells.idText, idPacked);
    if (dlcInArena)
        p = PutCell(p, cells.dlcText, false);
    PutCell(p, cells.dataText, dataPacked);

    record.flags |=
        kHasPayload | (idPacked ? kIdPacked : 0) | (dataPacked ? kDataPacked : 0) | (dlcInArena ? kDlcInArena : 0);
}

void TraceRows::ReadPackedCell(const RowRecord& record, TextCell cell, std::string& out) const
{
    if (cell == TextCell::kDlc && (record.flags & kDlcInline)) {
        out.assign(1, static_cast<char>(record.dlc));
        return;
    }
    if (!(record.flags & kHasPayload) || (cell == TextCell::kDlc && !(record.flags & kDlcInArena)))
        return;
    const uint8_t* p = ArenaBlock(record.block);
    if (!p)
        return;
    p += record.offset;
    size_t idLength = 0;
    size_t dataLength = 0;
    GetLengths(record, p, idLength, dataLength);
    const size_t dlcLength = (record.flags & kDlcInArena) ? GetVarint(p) : 0;
    const bool idPacked = record.flags & kIdPacked;
    if (cell == TextCell::kId) {
        GetCell(p, idLength, idPacked, out);
        return;
    }
    p += idPacked ? (idLength + 1) / 2 : idLength;
    if (cell == TextCell::kDlc) {
        GetCell(p, dlcLength, false, out);
        return;
    }
    GetCell(p + dlcLength, dataLength, record.flags & kDataPacked, out);
}

bool TraceRows::ReadPackedFields(size_t row, PackedFields& out) const
{
    if (row + 1 >= m_rows)
        return false;
    const RowRecord record = RecordAt(row);
    constexpr uint8_t kNeeded = kDlcInline | kHasPayload | kIdPacked;
    if ((record.flags & (kNeeded | kDlcInArena)) != kNeeded)
        return false;
    const uint8_t* p = ArenaBlock(record.block);
    if (!p)
        return false;
    p += record.offset;
    size_t idLength = 0;
    size_t dataLength = 0;
    GetLengths(record, p, idLength, dataLength);
    if (idLength == 0 || idLength > 8 || dataLength > 2 * out.data.size() ||
        (dataLength != 0 && !(record.flags & kDataPacked)))
        return false;
    out.id = 0;
    for (size_t i = 0; i < idLength; ++i)
        out.id = out.id << 4 | ((i % 2 ? p[i / 2] & 0x0F : p[i / 2] >> 4) & 0x0Fu);
    p += (idLength + 1) / 2;
    out.idDigits = static_cast<uint8_t>(idLength);
    out.dlc = static_cast<char>(record.dlc);
    out.dataDigits = static_cast<uint8_t>(dataLength);
    std::memcpy(out.data.data(), p, (dataLength + 1) / 2);
    return true;
}

size_t TraceRows::IdLength(size_t row) const
{
    if (row >= m_rows)
        return 0;
    if (row + 1 == m_rows)
        return m_staged.idText.size();
    const RowRecord record = RecordAt(row);
    if (!(record.flags & kHasPayload))
        return 0;
    const uint8_t* p = ArenaBlock(record.block);
    if (!p)
        return 0;
    p += record.offset;
    size_t idLength = 0;
    size_t dataLength = 0;
    GetLengths(record, p, idLength, dataLength);
    return idLength;
}

void TraceRows::GetLengths(const RowRecord& record, const uint8_t*& p, size_t& idLength, size_t& dataLength)
{
    if (record.shortLengths) {
        idLength = (*p >> 5) + size_t{1};
        dataLength = *p & kMaxShortDataLength;
        ++p;
        return;
    }
    idLength = GetVarint(p);
    dataLength = GetVarint(p);
}

void TraceRows::CellInto(size_t row, int column, std::string& out) const
{
    out.clear();
    if (row >= m_rows)
        return;
    const RowRecord record = RecordAt(row);
    const bool staged = row + 1 == m_rows;
    switch (column) {
    case kColTime:
        if (record.flags & kHasTime)
            TimeTextInto(TimeOf(row, record), out);
        break;
    case kColType:
        if ((record.flags & kTypeMask) == kTypeOut)
            out.assign("OUT");
        else if ((record.flags & kTypeMask) == kTypeIn)
            out.assign("IN");
        // A CAN FD frame says so after its direction, and whether its data phase switched bit rate
        // and its sender was error passive: "IN FD BRS", "OUT FD", "IN FD BRS ESI".
        if (record.frame && (record.frameKind & kKindFd) != 0) {
            out.append(out.empty() ? "FD" : " FD");
            if (record.frameKind & kKindBitRateSwitch)
                out.append(" BRS");
            if (record.frameKind & kKindErrorState)
                out.append(" ESI");
        }
        break;
    case kColId:
        if (staged)
            out.assign(m_staged.idText);
        else
            ReadPackedCell(record, TextCell::kId, out);
        break;
    case kColDlc:
        if (staged)
            out.assign(m_staged.dlcText);
        else
            ReadPackedCell(record, TextCell::kDlc, out);
        break;
    case kColData:
        if (staged)
            out.assign(m_staged.dataText);
        else
            ReadPackedCell(record, TextCell::kData, out);
        break;
    default:
        break;
    }
}

void TraceRows::SetTime(size_t row, int64_t ms)
{
    if (row >= m_rows)
        return;
    int64_t& base = m_rowBlockBase[row >> kRowBlockShift];
    if (base == kNoBase)
        base = ms;
    int64_t delta = 0;
    const bool near = !__builtin_sub_overflow(ms, base, &delta) && delta > kFarTime && delta <= INT32_MAX;
    ChangeRecord(row, [&](RowRecord& record) {
        record.time = near ? static_cast<int32_t>(delta) : kFarTime;
        record.flags |= kHasTime;
    });
    if (near) {
        if (!m_farTimes.empty())
            m_farTimes.erase(row);
    } else if ((row >> kRowBlockShift) >= m_releasedRowBlocks) { // a released row keeps nothing
        m_farTimes[row] = ms;
    }
    MarkChanged(row);
}

int64_t TraceRows::TimeOf(size_t row, const RowRecord& record) const
{
    if (record.time != kFarTime)
        return m_rowBlockBase[row >> kRowBlockShift] + record.time;
    const auto far = m_farTimes.find(row);
    return far != m_farTimes.end() ? far->second : 0;
}

bool TraceRows::HasTime(size_t row) const
{
    return row < m_rows && (RecordAt(row).flags & kHasTime) != 0;
}

int64_t TraceRows::Time(size_t row) const
{
    if (row >= m_rows)
        return 0;
    const RowRecord record = RecordAt(row);
    return (record.flags & kHasTime) ? TimeOf(row, record) : 0;
}

void TraceRows::SetDirection(size_t row, Direction direction)
{
    const uint8_t type = direction == Direction::kOut ? kTypeOut : direction == Direction::kIn ? kTypeIn : 0;
    ChangeRecord(
        row, [type](RowRecord& record) { record.flags = static_cast<uint8_t>((record.flags & ~kTypeMask) | type); });
    MarkChanged(row);
}

TraceRows::Direction TraceRows::RowDirection(size_t row) const
{
    if (row >= m_rows)
        return Direction::kNone;
    const uint8_t type = RecordAt(row).flags & kTypeMask;
    return type == kTypeOut ? Direction::kOut : type == kTypeIn ? Direction::kIn : Direction::kNone;
}

void TraceRows::SetFrameKind(size_t row, int frameKind)
{
    ChangeRecord(row, [frameKind](RowRecord& record) {
        record.frame = frameKind >= 0 ? 1 : 0;
        record.frameKind = frameKind >= 0 ? static_cast<uint32_t>(frameKind & kKindBits) : 0;
    });
}

int TraceRows::FrameKind(size_t row) const
{
    if (row >= m_rows)
        return -1;
    const RowRecord record = RecordAt(row);
    return record.frame ? static_cast<int>(record.frameKind) : -1;
}

std::string* TraceRows::LastRowCell(TextCell cell)
{
    if (m_rows == 0)
        return nullptr;
    MarkChanged(m_rows - 1);
    return cell == TextCell::kId ? &m_staged.idText : cell == TextCell::kDlc ? &m_staged.dlcText : &m_staged.dataText;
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
        m_staged.idHex = upperHex;
    else if (cell == TextCell::kData)
        m_staged.dataHex = upperHex;
}

void TraceRows::MarkChanged(size_t row)
{
    if (row < m_rowsAtLastTake && row < m_lowestChanged)
        m_lowestChanged = row;
}

size_t TraceRows::TakeLowestChangedRow()
{
    const size_t lowest = m_lowestChanged;
    m_lowestChanged = SIZE_MAX;
    m_rowsAtLastTake = m_rows;
    return lowest;
}
