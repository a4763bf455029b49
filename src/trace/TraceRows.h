#pragma once
// The trace's row storage: five cells a row (time, direction, identifier, length, data), appended at
// the end and removed all at once. It knows nothing of frames, stamps or files; TraceLog keeps the
// trace's rules on top of it.
//
// Built for millions of rows: a 12-byte record per row in fixed-size blocks (time, direction, and for
// a frame row its kind), and the identifier, length and data cells of each row packed into a byte
// arena (two upper-case hex digits per byte where a cell is all upper-case hex, its plain bytes
// otherwise). Only the last row is still written cell by cell, so it stays in a small mutable form
// until the next row begins; older rows only ever get their time, direction or frame mark changed,
// which live in the record.
//
// One thread at a time, like the log that owns it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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
    enum class Direction : uint8_t
    {
        kNone,
        kOut,
        kIn
    };
    // The cells that are written as text; only the last row takes them.
    enum class TextCell
    {
        kId,
        kDlc,
        kData
    };

    TraceRows();
    ~TraceRows();
    TraceRows(const TraceRows&) = delete;
    TraceRows& operator=(const TraceRows&) = delete;

    size_t Count() const { return m_nRows; }
    // Starts an empty row after the others and returns its index.
    size_t Append();
    void Clear();

    // 8-bit cell text; reuses out's capacity. An unknown row or column gives the empty text.
    void CellInto(size_t row, int column, std::string& out) const;

    void SetTime(size_t row, int32_t ms);
    bool HasTime(size_t row) const;
    int32_t Time(size_t row) const; // 0 without a time
    void SetDirection(size_t row, Direction direction);
    Direction RowDirection(size_t row) const;
    // frameKind: CommandRow::frameKind of a whole t/T/r/R frame (bit 0 extended, bit 1 remote), or -1
    // for a row that holds no frame.
    void SetFrameKind(size_t row, int frameKind);
    int FrameKind(size_t row) const;
    // Characters in the identifier cell, without reading the cell.
    size_t IdLength(size_t row) const;

    // Writes a text cell of the last row; a wide character beyond a byte becomes '?' (the bridge
    // speaks 8-bit text). Nothing happens while there is no row.
    void WriteLastRowCell(TextCell cell, std::wstring_view text);
    void WriteLastRowCell(TextCell cell, std::string_view text);

    // For a view that coalesces repaints. Generation() changes on every Clear. TakeLowestChangedRow()
    // returns the lowest index, among the rows that already existed at its previous call, whose cells
    // changed since then (SIZE_MAX when none); rows appended since are the view's to insert.
    uint64_t Generation() const { return m_nGeneration; }
    size_t TakeLowestChangedRow();

private:
    struct RowRecord;
    // The cells of the last row while it is still being written.
    struct StagedCells
    {
        std::string strId;
        std::string strDlc;
        std::string strData;
    };

    RowRecord& Record(size_t row);
    const RowRecord& Record(size_t row) const;
    void CommitStagedRow();
    uint8_t* ArenaSpace(size_t bytes, uint32_t& block, uint16_t& offset);
    void ReadPackedCell(const RowRecord& record, TextCell cell, std::string& out) const;
    std::string* LastRowCell(TextCell cell);
    void MarkChanged(size_t row);

    size_t m_nRows = 0;
    std::vector<std::unique_ptr<RowRecord[]>> m_arrRowBlocks;
    StagedCells m_staged; // cells of row m_nRows - 1

    std::vector<std::unique_ptr<uint8_t[]>> m_arrArenaBlocks;
    uint32_t m_nFillBlock = 0; // arena block that small payloads are appended to
    size_t m_nFillUsed = 0;    // bytes used in it; starts full so the first payload opens a block

    uint64_t m_nGeneration = 0;
    size_t m_nRowsAtLastTake = 0;
    size_t m_nLowestChanged = SIZE_MAX;
};
