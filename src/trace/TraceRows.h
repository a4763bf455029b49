#pragma once
// The trace's row storage: five cells a row (time, direction, identifier, length, data), appended at
// the end and removed all at once. It knows nothing of frames, stamps or files; TraceLog keeps the
// trace's rules on top of it.
//
// Built for millions of rows: a 12-byte record per row in fixed-size blocks (a 64-bit time kept as 32
// bits after its block's first, direction, and for a frame row its kind), and the identifier, length
// and data cells of each row packed into a byte arena (two upper-case hex digits per byte where a cell
// is all upper-case hex, its plain bytes otherwise). Only the last row is still written cell by cell, so it stays in a
// small mutable form until the next row begins; older rows only ever get their time, direction or frame mark changed,
// which live in the record.
//
// Bounded memory: once the record and arena blocks in memory exceed the resident budget, the oldest
// whole blocks (a run of records together with the arena blocks their cells went to) move to a
// TraceBlockStore file in one large write, and are read back from it through its small cache when a
// view asks for one of their rows; a change to a moved row is written through. A store that cannot
// be written keeps its blocks in memory, over the budget, and says why in StoreError(): no row is
// ever lost to it. ReleaseBefore drops the blocks of rows nobody will read again (the command line's
// rows already in its files); their indices stay taken and read as empty rows.
//
// One thread at a time, like the log that owns it.

#include "command/CanFrame.h"
#include "store/BlockPool.h"
#include "store/TraceBlockStore.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class TraceRows
{
public:
    enum Column
    {
        kColTime = 0,
        kColType,
        kColId,
        kColDlc,
        kColData,
        kColumnCount
    };
    using Direction = FrameDirection;
    // The cells that are written as text; only the last row takes them.
    enum class TextCell
    {
        kId,
        kDlc,
        kData
    };

    static constexpr size_t kDefaultResidentBudget = size_t{256} << 20;

    explicit TraceRows(size_t residentBudget = kDefaultResidentBudget);
    ~TraceRows();
    TraceRows(const TraceRows&) = delete;
    TraceRows& operator=(const TraceRows&) = delete;

    size_t Count() const { return m_rows; }
    // Starts an empty row after the others and returns its index.
    size_t Append();
    // Removes every row; the store file goes with them, and with it any store error.
    void Clear();

    // Bytes of row storage held in memory; blocks beyond the budget move to the store on the next
    // Append.
    size_t ResidentBytes() const { return m_residentBytes; }
    void SetResidentBudget(size_t bytes) { m_budget = bytes; }
    // Where the next store file is made; empty for the user's cache folder.
    void SetStoreFolder(std::string folder) { m_store.SetFolder(std::move(folder)); }
    void SetStoreWriter(TraceBlockStore::Writer writer) { m_store.SetWriter(std::move(writer)); }
    // Why rows stay in memory beyond the budget (or a moved row could not be read): empty while the
    // store works. Once it has failed nothing more moves out until Clear.
    const std::string& StoreError() const { return m_store.Error(); }
    // Blocks move out on a thread of the store's while rows go on being appended, and count as
    // resident until the next Append after their write; this waits for a move under way, so that
    // ResidentBytes and StoreError tell its outcome.
    void SettleStore() { FinishSpill(true); }
    // The caller will never read rows [0, row) again: the whole blocks below it leave memory and the
    // store. Count() goes on counting; those rows read as empty.
    void ReleaseBefore(size_t row);

    // 8-bit cell text; reuses out's capacity. An unknown row or column gives the empty text.
    void CellInto(size_t row, int column, std::string& out) const;

    // Milliseconds, kept whole: 64 bits never wrap, whatever the session's length.
    void SetTime(size_t row, int64_t ms);
    bool HasTime(size_t row) const;
    int64_t Time(size_t row) const; // 0 without a time
    void SetDirection(size_t row, Direction direction);
    Direction RowDirection(size_t row) const;
    // frameKind: CommandRow::frameKind of a whole t/T/r/R frame (bit 0 extended, bit 1 remote), or -1
    // for a row that holds no frame.
    void SetFrameKind(size_t row, int frameKind);
    int FrameKind(size_t row) const;
    // Characters in the identifier cell, without reading the cell.
    size_t IdLength(size_t row) const;

    // The identifier, length and data cells of a row whose identifier and data are upper-case hex (as
    // every frame a link decoded is written), read as values from their packed form without making
    // their text. False for any other row, and for the last row while it is still being written:
    // their cells are read as text.
    struct PackedFields
    {
        uint32_t id = 0;
        uint8_t idDigits = 0;
        char dlc = 0;           // the length cell's one character
        uint8_t dataDigits = 0; // hex digits in the data cell (bytes: half of them)
        std::array<uint8_t, 64> data{};
    };
    bool ReadPackedFields(size_t row, PackedFields& out) const;

    // Writes a text cell of the last row; a wide character beyond a byte becomes '?' (the bridge
    // speaks 8-bit text). Nothing happens while there is no row.
    void WriteLastRowCell(TextCell cell, std::wstring_view text);
    void WriteLastRowCell(TextCell cell, std::string_view text);

    // For a view that coalesces repaints. Generation() changes on every Clear. TakeLowestChangedRow()
    // returns the lowest index, among the rows that already existed at its previous call, whose cells
    // changed since then (SIZE_MAX when none); rows appended since are the view's to insert.
    uint64_t Generation() const { return m_generation; }
    size_t TakeLowestChangedRow();

private:
    struct RowRecord;
    // The cells of the last row while it is still being written.
    struct StagedCells
    {
        std::string idText;
        std::string dlcText;
        std::string dataText;
        // Found while the cells are written, so that the commit need not read them twice: a nonempty
        // cell of upper-case hex digits only, which packs two digits to a byte.
        bool idHex = false;
        bool dataHex = false;
    };

    // A copy: a moved row's record lives in the store's cache, which the next read may reuse.
    RowRecord RecordAt(size_t row) const;
    template <typename Change> void ChangeRecord(size_t row, Change change);
    void WriteThrough(size_t row, const RowRecord& record);
    const uint8_t* ArenaBlock(uint32_t block) const;
    void CommitStagedRow();
    uint8_t* ArenaSpace(size_t bytes, uint32_t& block, uint16_t& offset);
    uint32_t NewArenaBlock(size_t bytes);
    void ReadPackedCell(const RowRecord& record, TextCell cell, std::string& out) const;
    // The id and data lengths at the start of a row's payload; p moves past them.
    static void GetLengths(const RowRecord& record, const uint8_t*& p, size_t& idLength, size_t& dataLength);
    int64_t TimeOf(size_t row, const RowRecord& record) const;
    void Spill();
    // Takes in the move under way once written (at once, or waiting for it).
    void FinishSpill(bool wait);
    size_t SpillBatchBytes() const;
    bool Spilling(size_t rowBlock) const
    {
        return rowBlock >= m_spillingRowBlocks.first && rowBlock < m_spillingRowBlocks.second;
    }
    std::string* LastRowCell(TextCell cell);
    void NoteStagedHex(TextCell cell, bool upperHex);
    void MarkChanged(size_t row);

    size_t m_rows = 0;
    // Where the blocks' memory comes from; before the blocks, which go back to them.
    BlockPool m_recordPool;
    BlockPool m_arenaPool;
    // A block is in memory (its pointer), in the store (its offset there) or released (neither).
    std::vector<BlockPool::Owned<RowRecord>> m_rowBlocks;
    std::vector<uint64_t> m_rowBlockAt;
    // Each row block's first time: its records keep their times after it. A time 24.8 days or more
    // away from it is kept here whole, by row (in memory, whatever the store holds).
    std::vector<int64_t> m_rowBlockBase;
    std::unordered_map<size_t, int64_t> m_farTimes;
    // The fill arena block when each row block began: no row of that block or later has its cells in
    // an arena block before it, so the arena blocks before it leave with the row blocks before it.
    std::vector<uint32_t> m_rowBlockFirstArena;
    StagedCells m_staged; // cells of row m_rows - 1
    // The record of row m_rows - 1, always in memory (a spill never takes the last block): most
    // changes go to it.
    RowRecord* m_lastRecord = nullptr;

    std::vector<BlockPool::Owned<uint8_t>> m_arenaBlocks;
    std::vector<uint64_t> m_arenaAt;
    std::vector<uint32_t> m_arenaSize;
    // The blocks of single payloads too large for a shared block, with the row each belongs to: the
    // one kind of arena block that may come after a later row's, so ReleaseBefore looks them up here.
    std::vector<std::pair<size_t, uint32_t>> m_largeArenas;
    size_t m_largeReleased = 0;
    size_t m_releasedRowBlocks = 0; // the blocks before these are released
    size_t m_releasedArenas = 0;
    uint32_t m_fillBlock = 0; // arena block that small payloads are appended to
    size_t m_fillUsed = 0;    // bytes used in it; starts full so the first payload opens a block

    size_t m_budget;
    size_t m_residentBytes = 0;
    // Every block before these is out of memory; where the next spill starts looking.
    size_t m_firstResidentRowBlock = 0;
    size_t m_firstResidentArena = 0;
    // The blocks being written to the store: (row block or arena block, its index), in file order.
    // They stay in memory, unchanged, until FinishSpill; the row blocks among them lie in this range.
    std::vector<std::pair<bool, size_t>> m_spilling;
    std::pair<size_t, size_t> m_spillingRowBlocks{0, 0};
    // After the blocks: its destructor waits for a write of theirs under way.
    TraceBlockStore m_store;

    uint64_t m_generation = 0;
    size_t m_rowsAtLastTake = 0;
    size_t m_lowestChanged = SIZE_MAX;
};
