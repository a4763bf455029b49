// Received text through TraceLog::AppendTraceText, the way the receive path delivers it (a time stamp
// that opens a row, then the text), possibly several texts, possibly a Clear between a stamp and its
// text. Invariant: nothing that arrived is silently dropped.
//
// The exact rule, as AppendTraceText works: a text T splits into
//     F1 S1 F2 S2 ... Fk Sk R
// where each Fi is a frame the incoming parse accepts at that point of T (its letter, then its
// identifier, length and data characters), each Si the run of CRs that follows it (possibly empty),
// and R the rest of T from the first place where a frame does not parse (empty when everything
// parsed). Frame Fi gets a row: its identifier, length and data in the Id, Dlc and Data cells; its
// letter is in no cell, the row stands for it (for t, T, r and R the row records which). R, when not
// empty, goes whole into the Data cell of one more row (its Id and Dlc cells keep what the failed parse
// took, copies of characters that R also holds). The Si are frame separators, and the only characters
// dropped. So
//     |T| = sum over frame rows (1 + |Id| + |Dlc| + |Data|) + sum |Si| + |R|
// and T is rebuilt exactly by walking the rows in order. A CR before the first frame, or after a
// failed one, is no separator: it stays in R. The first row is the one the stamp opened, when one did.
//
// Checked against the parser run on the rest of T, then by rebuilding T from the cells. Rows already
// written must read back unchanged after later rows have been packed. The text is handed over in a
// block of exactly its length, so a read past its end is caught.
//
// Input: one flags byte (bit 0 Ext ticked, bit 1 a time stamp before each text, bit 2 several texts
// separated by NUL bytes, bit 3 Clear between a stamp and its text, bit 4 each text repeated 17 times
// so that one row's cells outgrow an arena block), then the text bytes.

#include "FuzzText.h"
#include "command/CommandLine.h"
#include "trace/TraceLog.h"

#include <string>
#include <vector>

namespace {

struct Cells
{
    std::string id, dlc, data;
    bool operator==(const Cells&) const = default;
};

struct ExpectedRow
{
    bool frame = false; // a parsed frame; otherwise the row of the failed rest
    int frameKind = -1; // a parsed t/T/r/R frame's kind, which the row records
    Cells cells;
    size_t separators = 0; // CRs dropped after the frame
};

std::string Bytes(std::wstring_view text)
{
    std::string bytes(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i)
        bytes[i] = static_cast<char>(text[i]);
    return bytes;
}

Cells CellsOf(const TraceLog& log, size_t row)
{
    return {log.Cell(row, TraceLog::kColId), log.Cell(row, TraceLog::kColDlc), log.Cell(row, TraceLog::kColData)};
}

// The rows the text must give, from the parser run on the whole rest of the text each time.
std::vector<ExpectedRow> ExpectedRows(const std::wstring& text, bool ext)
{
    std::vector<ExpectedRow> rows;
    const ExactText exact(text);
    const std::wstring_view all = exact.View();
    size_t pos = 0;
    while (pos < all.size()) {
        LineView view;
        const bool ok = ParseLineView(all.substr(pos), false, ext, view);
        ExpectedRow row;
        row.frame = ok;
        if (view.hasIdentifier)
            row.cells.id = Bytes(view.identifier);
        if (view.hasLength)
            row.cells.dlc = Bytes(std::wstring_view(&view.length, 1));
        if (!ok) {
            row.cells.data = Bytes(all.substr(pos));
            rows.push_back(row);
            break;
        }
        if (view.hasData)
            row.cells.data = Bytes(view.data);
        row.frameKind = view.command->frameKind;
        pos += view.consumed;
        while (pos < all.size() && all[pos] == L'\r') {
            ++pos;
            ++row.separators;
        }
        rows.push_back(row);
    }
    return rows;
}

// Rebuilds the text from the rows' cells, taking each frame row's letter and separators from the text
// itself, and checks that every character is accounted for.
void CheckAccounting(const std::wstring& text, const TraceLog& log, size_t firstRow,
                     const std::vector<ExpectedRow>& expected)
{
    const std::string bytes = Bytes(text);
    size_t cursor = 0;
    size_t accounted = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const Cells cells = CellsOf(log, firstRow + i);
        if (!expected[i].frame) {
            FuzzCheck(cells.data == bytes.substr(cursor), "the failed rest lands whole in Data", text);
            accounted += cells.data.size();
            cursor = bytes.size();
            break;
        }
        FuzzCheck(MatchCommandLetter(std::wstring_view(text).substr(cursor)) != nullptr,
                  "a frame row stands for a command letter", text);
        cursor += 1;
        const std::string fields = cells.id + cells.dlc + cells.data;
        FuzzCheck(bytes.compare(cursor, fields.size(), fields) == 0, "a frame row's cells follow its letter", text);
        cursor += fields.size();
        size_t crs = 0;
        while (cursor < bytes.size() && bytes[cursor] == '\r') {
            ++cursor;
            ++crs;
        }
        FuzzCheck(crs == expected[i].separators, "only the CRs after a frame are dropped", text);
        accounted += 1 + fields.size() + crs;
    }
    FuzzCheck(cursor == bytes.size() && accounted == bytes.size(), "every character is accounted for", text);
}

void AppendOne(TraceLog& log, const std::wstring& text, uint8_t flags, int32_t ms, std::vector<Cells>& written)
{
    const bool ext = flags & 1;
    if (flags & 2)
        log.StampTraceRow(ms, 1);
    if ((flags & 2) && (flags & 8)) {
        log.ClearTrace();
        written.clear();
    }
    // A row a stamp opened and no text has filled yet is the first row the text fills.
    const bool pending = log.m_rowPending && log.RowCount() > 0 && !text.empty();
    const size_t firstRow = pending ? log.RowCount() - 1 : log.RowCount();
    if (pending)
        FuzzCheck(CellsOf(log, firstRow) == Cells{}, "the pending row is still empty", text);

    const ExactText exact(text);
    log.AppendTraceText(exact.View());

    const std::vector<ExpectedRow> expected = ExpectedRows(text, ext);
    FuzzCheck(log.RowCount() - firstRow == expected.size(), "one row per frame, one for a failed rest", text);
    // Rows no text filled (a stamp's, before an empty text) stay empty.
    written.resize(log.RowCount());
    for (size_t i = 0; i < expected.size(); ++i) {
        const size_t row = firstRow + i;
        FuzzCheck(CellsOf(log, row) == expected[i].cells, "the trace parses as the parser does", text);
        FuzzCheck(log.Cell(row, TraceLog::kColType) == "IN", "received rows are IN rows", text);
        TraceLog::RowFrameInfo info;
        const bool isFrame = log.RowFrame(row, info);
        FuzzCheck(isFrame == (expected[i].frameKind >= 0), "exactly the parsed t/T/r/R rows are frames", text);
        if (isFrame)
            FuzzCheck(info.frameKind == expected[i].frameKind && !info.outgoing, "a frame row records its letter",
                      text);
        written[row] = expected[i].cells;
    }
    if (pending)
        FuzzCheck(log.Cell(firstRow, TraceLog::kColTime) == std::to_string(ms), "the stamp's row keeps its time", text);
    CheckAccounting(text, log, firstRow, expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    const std::wstring all = WidenFuzzBytes(data + 1, size - 1);
    std::vector<std::wstring> texts;
    if (flags & 4) {
        size_t start = 0;
        for (size_t nul = all.find(L'\0'); nul != std::wstring::npos; nul = all.find(L'\0', start)) {
            texts.push_back(all.substr(start, nul - start));
            start = nul + 1;
        }
        texts.push_back(all.substr(start));
    } else {
        texts.push_back(all);
    }
    if (flags & 16)
        for (std::wstring& text : texts) {
            const std::wstring once = text;
            for (int i = 1; i < 17; ++i)
                text += once;
        }

    TraceLog log;
    log.SetExtTicked(flags & 1);
    std::vector<Cells> written; // every row's cells as first written
    int32_t ms = 0;
    for (const std::wstring& text : texts)
        AppendOne(log, text, flags, ms += 7, written);
    for (size_t row = 0; row < written.size(); ++row)
        FuzzCheck(CellsOf(log, row) == written[row], "a written row reads back unchanged");
    return 0;
}
