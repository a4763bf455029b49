#pragma once
// The trace: its rows (time, direction, identifier, length, data) and every operation that adds to,
// stamps or clears them. The desktop list view and the headless front end both sit on it.
//
// Lives on one thread: the GUI thread, or the CLI's main thread. Every change and every read happens
// there, so nothing here takes a lock.
//
// The rows themselves are kept by TraceRows; this class holds the trace's rules: how a parse fills a
// row, where a time stamp goes, the status rows, the colours.

#include "TraceRows.h"
#include "monitor/BusMonitor.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

struct CanFrame;
struct LinkState;
struct CommandRow;
struct ParsedLine;
class ReceiveBatch;

// Which way the text being parsed into the trace went: sent by the tool, or received from the bridge.
enum class TraceDirection
{
    kIncoming,
    kOutgoing,
};

class TraceLog
{
public:
    enum Column
    {
        kColTime = TraceRows::kColTime,
        kColType = TraceRows::kColType,
        kColId = TraceRows::kColId,
        kColDlc = TraceRows::kColDlc,
        kColData = TraceRows::kColData,
        kColumnCount = TraceRows::kColumnCount
    };
    static constexpr uint32_t kRowGreen = 0x00D5F0D1; // RGB(209,240,213), red in the low byte
    static constexpr uint32_t kRowWhite = 0x00FFFFFF;
    static constexpr uint32_t kRowText = 0x00000000;

    TraceLog();
    ~TraceLog();
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    const TraceRows& Rows() const { return m_rows; }
    size_t RowCount() const { return m_rows.Count(); }
    // 8-bit cell text; reuses out's capacity. An unknown row or column gives the empty text.
    void CellInto(size_t row, int column, std::string& out) const { m_rows.CellInto(row, column, out); }
    std::string Cell(size_t row, int column) const
    {
        std::string text;
        m_rows.CellInto(row, column, text);
        return text;
    }
    // Rows alternate green and white by position, starting green after every Clear.
    uint32_t RowBackground(size_t row) const;
    uint32_t RowTextColor(size_t row) const;

    // The trace page's Ext box: it picks the identifier width of m and M lines.
    void SetExtTicked(bool ticked) { m_extTicked = ticked; }

    // Starts the row for one frame and returns its index. An incoming frame fills the row a time stamp
    // opened (m_rowPending); everything else gets a new row.
    int BeginTraceRow(bool outgoing);
    // Parses one frame into the trace; each accepted field lands in the row at once, so a failure
    // leaves the row with the fields before it. On success text becomes the remainder. frame, when
    // given, receives the parsed fields (the sender makes its current command of them).
    // The direction travels with the text: the worker's answers and a sent line can be parsed in
    // either order, so no shared flag could say it.
    bool ParseIntoTrace(std::wstring& text, TraceDirection direction, ParsedLine* frame = nullptr);
    // Parses a text of incoming frames separated by CRs; what does not parse goes, whole, into the
    // Data cell of the last row.
    void AppendTraceText(std::wstring_view text);
    // What a link received, in order: each frame a row of its own with its stamp (the row a parse of
    // its record's text would give), texts parsed as AppendTraceText does, sent stamps and status rows
    // as StampTraceRow and AddStatusRow place them, losses as a "N frames lost" row.
    void AppendReceived(const ReceiveBatch& batch);
    // One received frame: StampTraceRow(ms, 1) and the parse of its record, without the text.
    void AppendReceivedFrame(int64_t ms, const CanFrame& frame);
    // newRow nonzero: a frame is arriving, open its row with the time. Zero: the time of the frame just
    // sent, into row m_lastSentRow if that row exists. Times are the link's 64-bit
    // milliseconds; one in the bridge library's 32-bit callback form stays as it came (negative past
    // 2^31 ms).
    void StampTraceRow(int64_t ms, int32_t newRow);
    // The link's status row: LinkStateText of the state the worker reported.
    void AddLinkStateRow(const LinkState& link);
    // A row of its own with the text in its Data cell: what the link reports besides frames (a bus
    // error, a setting the interface would not take).
    void AddStatusRow(std::string_view text);
    // Removes every row and releases their memory. Keeps m_rowPending and
    // m_lastSentRow (a stamp that arrives after Clear goes to whichever row then has that index).
    void ClearTrace();
    // What the exports need of a row besides its cells. frameKind is the CommandRow::frameKind of the
    // row's letter (t 0, T 1, r 2, R 3: bit 0 extended, bit 1 remote).
    struct RowFrameInfo
    {
        int frameKind = 0;
        bool outgoing = false;
        bool hasTime = false;
        int64_t time = 0; // ms since the link opened; 0 without a stamp
    };
    // True when the row holds a whole t/T/r/R frame: a parse into it succeeded. Status rows, answers,
    // rows that only got a time and rows of a failed parse are not frames. The cells themselves are
    // not checked here (the parser takes any character at a field's position).
    bool RowFrame(size_t row, RowFrameInfo& info) const;

    bool m_rowPending = false; // a time stamp opened a row the next incoming frame fills
    int m_lastSentRow = -1;    // the row of the last outgoing line; set by the sender

    // Bounded memory, see TraceRows: the budget of rows held in memory, the folder of the file the
    // others move to, why that file failed, and the rows nobody will read again.
    void SetResidentBudget(size_t bytes) { m_rows.SetResidentBudget(bytes); }
    void SetStoreFolder(std::string folder) { m_rows.SetStoreFolder(std::move(folder)); }
    const std::string& StoreError() const { return m_rows.StoreError(); }
    void ReleaseBefore(size_t row) { m_rows.ReleaseBefore(row); }

    // The per-identifier counters of every frame the trace takes in: a received frame counts with its
    // row's stamp, a sent one once its stamp arrives (a frame the bridge refused is never stamped and
    // never counted), a status row as an error. ClearTrace leaves them alone; they have their own Clear.
    BusMonitor& Monitor() { return m_monitor; }
    const BusMonitor& Monitor() const { return m_monitor; }
    // Whether the counters take in what comes (they do unless told): the command line leaves them
    // out when nobody asked for them (--stats), which saves a good part of a frame's time.
    void SetCounting(bool counting) { m_counting = counting; }

    // For a view that coalesces repaints; see TraceRows.
    uint64_t Generation() const { return m_rows.Generation(); }
    size_t TakeLowestChangedRow() { return m_rows.TakeLowestChangedRow(); }

private:
    class RowWriter;

    void MarkFrame(const CommandRow* command);
    void CountFrame(const CommandRow* command, bool outgoing, std::wstring_view identifier, wchar_t lengthChar,
                    std::wstring_view data);
    bool ParseNextFrame(std::wstring_view text, size_t& pos);

    bool m_extTicked = false;
    TraceRows m_rows;
    BusMonitor m_monitor;
    bool m_counting = true;
    int64_t m_latestStampMs = 0; // a frame that came without a stamp of its own counts at this time
    CanFrame m_sentFrame;        // the last sent frame, waiting for its stamp
    bool m_sentFramePending = false;
};
