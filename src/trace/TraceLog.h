#pragma once
// The trace: its rows (time, direction, identifier, length, data) and every operation that adds to,
// stamps, clears or saves them. The desktop list view and the headless front end both sit on it.
//
// Lives on one thread: the GUI thread, or the CLI's main thread. Every change and every read happens
// there; g_mtxTrace is held around stamps and Clear so that the callers that also hold it around an
// outgoing parse see one consistent trace.
//
// Storage is built for millions of rows: a 12-byte record per row in fixed-size blocks (time, type,
// and for a frame row its letter), and the identifier, length and data cells of each row packed into
// a byte arena (two upper-case hex digits per byte where a cell is all upper-case hex, its plain bytes
// otherwise). Only the last row is still written field by field, so it stays in a small mutable form
// until the next row begins; older rows only ever get their Time cell written, which lives in the
// record.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct ParsedFrame;

// Which way the text being parsed into the trace went: sent by the tool, or received from the bridge.
enum class TraceDirection
{
    kIncoming,
    kOutgoing,
};

extern std::recursive_mutex g_mtxTrace; // process-wide; see the class comment

class TraceLog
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
    static constexpr uint32_t kRowGreen = 0x00D5F0D1; // RGB(209,240,213), red in the low byte
    static constexpr uint32_t kRowWhite = 0x00FFFFFF;
    static constexpr uint32_t kRowText = 0x00000000;

    TraceLog();
    ~TraceLog();
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    size_t RowCount() const { return m_nRows; }
    // 8-bit cell text; reuses out's capacity. An unknown row or column gives the empty text.
    void CellInto(size_t row, int column, std::string& out) const;
    std::string Cell(size_t row, int column) const;
    // Rows alternate green and white by position, starting green after every Clear.
    uint32_t RowBackground(size_t row) const;
    uint32_t RowTextColor(size_t row) const;

    // The trace page's Ext box: it picks the identifier width of m and M lines.
    void SetExtTicked(bool ticked) { m_bExtTicked = ticked; }

    // Starts the row for one frame and returns its index. An incoming frame fills the row a time stamp
    // opened (m_bRowPending); everything else gets a new row.
    int BeginTraceRow(bool outgoing);
    // Parses one frame into the trace; each accepted field lands in the row at once, so a failure
    // leaves the row with the fields before it. On success text becomes the remainder. frame, when
    // given, receives the parsed fields (the sender makes its current command of them).
    // The direction travels with the text rather than being read from g_bOutgoing: the worker clears
    // that flag after every command while this thread may be parsing, so a shared flag could turn a
    // sent line into an IN row.
    bool ParseIntoTrace(std::wstring& text, TraceDirection direction, ParsedFrame* frame = nullptr);
    // Parses a text of incoming frames separated by CRs; what does not parse goes, whole, into the
    // Data cell of the last row. Clears g_bOutgoing.
    void AppendTraceText(std::wstring_view text);
    // newRow nonzero: a frame is arriving, open its row with the time. Zero: the time of the frame just
    // sent, into row m_nLastSentRow if that row exists. Holds g_mtxTrace.
    void StampTraceRow(int32_t ms, int32_t newRow);
    // "Connected to KestrelBus,FW<g_strFirmware>" while g_bConnected, else "Disconnected".
    void AddLinkStateRow();
    // Removes every row and releases their memory. Holds g_mtxTrace; keeps m_bRowPending and
    // m_nLastSentRow (a stamp that arrives after Clear goes to whichever row then has that index).
    void ClearTrace();
    // What the exports need of a row besides its cells. frameKind is the CommandRow::frameKind of the
    // row's letter (t 0, T 1, r 2, R 3: bit 0 extended, bit 1 remote).
    struct RowFrameInfo
    {
        int frameKind = 0;
        bool outgoing = false;
        bool hasTime = false;
        int32_t time = 0; // ms since the link opened; 0 without a stamp
    };
    // True when the row holds a whole t/T/r/R frame: a parse into it succeeded. Status rows, answers,
    // rows that only got a time and rows of a failed parse are not frames. The cells themselves are
    // not checked here (the parser takes any character at a field's position).
    bool RowFrame(size_t row, RowFrameInfo& info) const;

    // Writes the trace file: Time and Id padded with spaces to the widest of their column, five fields
    // separated by TABs, each line ended by a bare CR. False, with the reason in *error (may be null),
    // when the file cannot be created or not be written completely.
    bool SaveTrace(const std::string& path, std::string* error) const;

    bool m_bRowPending = false; // a time stamp opened a row the next incoming frame fills
    int m_nLastSentRow = -1;    // the row of the last outgoing line; set by the sender

    // For a view that coalesces repaints. Generation() changes on every Clear. TakeLowestChangedRow()
    // returns the lowest index, among the rows that already existed at its previous call, whose cells
    // changed since then (SIZE_MAX when none); rows appended since are the view's to insert.
    uint64_t Generation() const { return m_nGeneration; }
    size_t TakeLowestChangedRow();

private:
    class RowWriter;
    struct RowRecord;

    // The cells of the last row while it is still being written.
    struct StagedCells
    {
        std::string strId;
        std::string strDlc;
        std::string strData;
    };

    enum class CellKind
    {
        kId,
        kDlc,
        kData
    };

    RowRecord& Record(size_t row);
    const RowRecord& Record(size_t row) const;
    size_t AppendRow();
    void CommitStagedRow();
    uint8_t* ArenaSpace(size_t bytes, uint32_t& block, uint16_t& offset);
    void ReadPackedCell(const RowRecord& record, CellKind kind, std::string& out) const;
    size_t IdLength(size_t row) const;
    void SetTypeOfLastRow(bool outgoing);
    void WriteLastRowCell(CellKind kind, std::wstring_view text);
    void MarkChanged(size_t row);
    bool ParseNextFrame(std::wstring_view text, size_t& pos);

    bool m_bExtTicked = false;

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
