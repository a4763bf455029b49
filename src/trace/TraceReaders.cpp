/*
 * Reads CAN frames from capture files and passes them one at a time to a visitor, which ends the
 * read by returning false. Text formats run through TextReader, which takes lines from LineSource
 * and gives them to a line parser; pcapng and pcap run through BinaryReader, which walks blocks or
 * records itself. Both add counts, a stop flag or an error text to the caller's CaptureReadResult,
 * so the format functions reset it before reading. Bad input gives false with the error set, while
 * a stop by the visitor gives true with bStopped set.
 */
#include "TraceReaders.h"

#include "command/CanLimits.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <vector>

namespace {

// The amount asked of the stream per read, not a limit on a line: a line that spans chunks makes
// the buffer grow by one more chunk until its end is found.
constexpr size_t kChunkSize = 64 * 1024;
// A longer line is no line of any of these formats; stopping there keeps the memory bounded.
constexpr size_t kMaxLineLength = 1024 * 1024;
// The largest pcap/pcapng block or record taken: far above any CAN frame's.
constexpr uint32_t kMaxBlockLength = 16 * 1024 * 1024;

// The lines of a text file, read a chunk at a time. LF, CR and CR LF each end a line (the trace file
// ends its lines with a bare CR, the others with LF or CR LF).
class LineSource
{
public:
    // Keeps references only, so the stream and the result must outlive this object. nBytesRead is
    // added to, never reset here.
    explicit LineSource(std::istream& in, CaptureReadResult& result) : m_in(in), m_result(result) {}

    // False at the end of the input, or with *tooLong set for a line over the limit.
    bool Next(std::string_view& line, bool& tooLong)
    {
        tooLong = false;
        for (;;) {
            const size_t end = m_buffer.find_first_of("\r\n", m_pos);
            // A CR that is the last byte in the buffer may be the first half of a CR LF, so it
            // ends the line only at the end of the input; otherwise more is read first. Taken at
            // once, the LF of the next chunk would count as an extra empty line and shift the line
            // numbers in error texts.
            if (end != std::string::npos && (m_buffer[end] == '\n' || end + 1 < m_buffer.size() || m_eof)) {
                // The view points into m_buffer. It holds only until the next call, which may
                // erase or reallocate the buffer, so a parser must copy what it wants to keep.
                line = std::string_view(m_buffer).substr(m_pos, end - m_pos);
                m_pos = end + 1;
                if (m_buffer[end] == '\r' && m_pos < m_buffer.size() && m_buffer[m_pos] == '\n')
                    ++m_pos;
                ++m_nLine;
                // Counts the line together with its terminator, so the sum follows the bytes
                // consumed rather than the chunks read ahead.
                m_result.nBytesRead += m_pos - m_lineStart;
                m_lineStart = m_pos;
                return true;
            }
            // Reached only when the buffered rest holds no usable line end. The line number is
            // raised first so that the error names the line that is too long.
            if (m_buffer.size() - m_pos > kMaxLineLength) {
                ++m_nLine;
                tooLong = true;
                return false;
            }
            if (m_eof) {
                // Input that ends with a line terminator leaves nothing here, so no empty last
                // line is reported. A last line without a terminator is delivered below.
                if (m_pos >= m_buffer.size())
                    return false;
                line = std::string_view(m_buffer).substr(m_pos);
                m_result.nBytesRead += m_buffer.size() - m_pos;
                m_pos = m_lineStart = m_buffer.size();
                ++m_nLine;
                return true;
            }
            Refill();
        }
    }
    size_t LineNumber() const { return m_nLine; }

private:
    void Refill()
    {
        // Drops the lines already handed out, so the buffer holds just the unfinished line and the
        // new chunk. m_lineStart moves by the same amount to stay on the same byte.
        m_buffer.erase(0, m_pos);
        m_lineStart -= m_pos;
        m_pos = 0;
        const size_t old = m_buffer.size();
        m_buffer.resize(old + kChunkSize);
        m_in.read(m_buffer.data() + old, static_cast<std::streamsize>(kChunkSize));
        const auto got = static_cast<size_t>(m_in.gcount());
        m_buffer.resize(old + got);
        // A read that comes up short sets the stream's fail state even though bytes arrived, so
        // the end is known here and the last bytes are still used. Input that ends exactly on a
        // chunk boundary needs one more read, which gets 0 bytes.
        if (got == 0 || !m_in)
            m_eof = true;
    }

    std::istream& m_in;
    CaptureReadResult& m_result;
    std::string m_buffer;
    size_t m_pos = 0;
    size_t m_lineStart = 0;
    size_t m_nLine = 0;
    bool m_eof = false;
};

// Runs a line parser over the lines. parse returns a frame, nullopt for a line that holds none
// (skipped and counted unless *blank), or sets reason for a bad line.
class TextReader
{
public:
    TextReader(std::istream& in, const std::string& name, const CaptureVisitor& visit, CaptureReadResult& result)
        : m_lines(in, result), m_name(name), m_visit(visit), m_result(result)
    {
    }

    // The parser is taken by value and this one copy serves the whole input, so a parser with
    // state, such as AscParser, carries it from line to line.
    template <typename Parse> bool Run(Parse parse)
    {
        std::string_view line;
        bool tooLong = false;
        while (m_lines.Next(line, tooLong)) {
            std::string reason;
            bool blank = false;
            std::optional<CaptureFrame> frame = parse(line, reason, blank);
            // The reason is tested before the frame: a parser that sets it ends the read whatever
            // it returns. To skip a line, a parser must therefore return nullopt and leave the
            // reason empty.
            if (!reason.empty())
                return Fail(reason);
            if (!frame) {
                if (!blank)
                    ++m_result.nSkipped;
                continue;
            }
            // A stop by the visitor is no error, so the result is true; the caller tells it from
            // the end of the input by bStopped.
            if (!Deliver(*frame))
                return true;
        }
        // Next returns false both at the end of the input and for an overlong line; only this flag
        // tells them apart.
        if (tooLong)
            return Fail("line longer than 1 MiB");
        return true;
    }

private:
    bool Deliver(CaptureFrame& frame)
    {
        // A frame without a time takes that of the last frame that had one, or 0 when none has
        // come yet, so the visitor gets a usable timeUs either way. hasTime stays false to show
        // that the time is borrowed.
        if (frame.hasTime)
            m_lastTimeUs = frame.timeUs;
        else
            frame.timeUs = m_lastTimeUs;
        // Counted before the visit, so the frame at which the visitor stops is included.
        ++m_result.nFrames;
        if (!m_visit(frame)) {
            m_result.bStopped = true;
            return false;
        }
        return true;
    }
    bool Fail(const std::string& reason)
    {
        // Gives "name:line: reason", for example "bus.log:12: bad time '(x)'". The number is that
        // of the line handed out last, counted from 1 and including blank and skipped lines.
        m_result.strError = m_name + ":" + std::to_string(m_lines.LineNumber()) + ": " + reason;
        return false;
    }

    LineSource m_lines;
    const std::string& m_name;
    const CaptureVisitor& m_visit;
    CaptureReadResult& m_result;
    int64_t m_lastTimeUs = 0;
};

// ---- small text helpers -------------------------------------------------------------------------------

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Strips blanks and TABs only. The result is a view into the same storage as the argument.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The blank-separated words of a line.
std::vector<std::string_view> Words(std::string_view line)
{
    std::vector<std::string_view> words;
    size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && IsBlank(line[pos]))
            ++pos;
        const size_t start = pos;
        while (pos < line.size() && !IsBlank(line[pos]))
            ++pos;
        if (pos > start)
            words.push_back(line.substr(start, pos - start));
    }
    return words;
}

bool IsDigits(std::string_view text)
{
    // The empty text is not a number, and a sign is not accepted; ParseDec and ParseSeconds rely
    // on both.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<uint32_t> ParseDec(std::string_view digits)
{
    // Ten digits are enough for 4294967295, and the largest ten-digit value, 9999999999, still
    // fits the 64-bit sum, so the range check below sees the true value. Leading zeros count
    // towards the ten.
    if (!IsDigits(digits) || digits.size() > 10)
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : digits)
        value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

// "seconds[.fraction]" in microseconds; fraction digits past the sixth are cut.
std::optional<int64_t> ParseSeconds(std::string_view text)
{
    const size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    // Twelve digits of seconds stay below 10^18 microseconds, which fits int64_t. A dot must be
    // followed by at least one digit, so "5." is refused, as is ".5" for its missing whole part.
    if (!IsDigits(whole) || whole.size() > 12 || (dot != std::string_view::npos && !IsDigits(fraction)))
        return std::nullopt;
    int64_t us = 0;
    for (const char c : whole)
        us = us * 10 + (c - '0');
    us *= 1000000;
    // The weight of the first fraction digit, divided by ten for each further one. "1.25" gives
    // 1000000 + 2 * 100000 + 5 * 10000 = 1250000; after the sixth digit the weight reaches 0 and
    // the loop ends.
    int64_t scale = 100000;
    for (size_t i = 0; i < fraction.size() && scale > 0; ++i, scale /= 10)
        us += (fraction[i] - '0') * scale;
    return us;
}

std::optional<uint8_t> ParseHexByte(std::string_view text)
{
    // Exactly two digits are needed, so "A" is refused rather than read as 0A.
    if (text.size() != 2)
        return std::nullopt;
    const int high = HexDigitValue(text[0]);
    const int low = HexDigitValue(text[1]);
    if (high < 0 || low < 0)
        return std::nullopt;
    return static_cast<uint8_t>(high << 4 | low);
}

// Prepares input text for an error message: control characters become '?', so a stray TAB or
// escape cannot upset the output, and text past 40 characters is cut and marked with dots.
std::string Quoted(std::string_view text)
{
    constexpr size_t kShown = 40;
    std::string out = "'";
    for (const char c : text.substr(0, kShown))
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    if (text.size() > kShown)
        out += "...";
    return out + "'";
}

// Checks the identifier against its width; reason set when it is out of range.
bool CheckId(uint32_t id, bool extended, std::string& reason)
{
    if (id <= MaxCanId(extended))
        return true;
    reason = std::string(extended ? "extended" : "standard") + " identifier out of range";
    return false;
}

// ---- candump log --------------------------------------------------------------------------------------

constexpr uint32_t kCanErrFlag = 0x20000000;

// Parses "(seconds.fraction) interface id#data", optionally followed by R or T for the direction.
// A malformed line sets reason and ends the read, while CAN FD and error frames return nullopt
// with no reason and are counted as skipped. The interface name is required but not looked at.
std::optional<CaptureFrame> ParseCandumpLine(std::string_view line, std::string& reason, bool& blank)
{
    line = Trim(line);
    if (line.empty()) {
        blank = true;
        return std::nullopt;
    }
    const std::vector<std::string_view> words = Words(line);
    // The line is trimmed and not empty, so words[0] exists. Three characters are the least that
    // leave something between the parentheses.
    if (words[0].size() < 3 || words[0].front() != '(' || words[0].back() != ')') {
        reason = "expected (seconds.fraction) at the start, found " + Quoted(words[0]);
        return std::nullopt;
    }
    CaptureFrame capture;
    const std::optional<int64_t> time = ParseSeconds(words[0].substr(1, words[0].size() - 2));
    if (!time) {
        reason = "bad time " + Quoted(words[0]);
        return std::nullopt;
    }
    capture.timeUs = *time;
    if (words.size() < 3) {
        reason = "expected an interface and a frame after the time";
        return std::nullopt;
    }
    if (words.size() > 4) {
        reason = "unexpected text after the frame: " + Quoted(words[4]);
        return std::nullopt;
    }
    if (words.size() == 4) {
        if (words[3] == "R")
            capture.direction = TraceRows::Direction::kIn;
        else if (words[3] == "T")
            capture.direction = TraceRows::Direction::kOut;
        else {
            reason = "unknown direction " + Quoted(words[3]) + " (R or T)";
            return std::nullopt;
        }
    }
    const std::string_view text = words[2];
    const size_t hash = text.find('#');
    if (hash == std::string_view::npos) {
        reason = "expected id#data, found " + Quoted(text);
        return std::nullopt;
    }
    const std::string_view idText = text.substr(0, hash);
    std::string_view rest = text.substr(hash + 1);
    const std::optional<uint32_t> id = ParseHex(idText);
    // The number of digits, not the value, chooses the width: 123 is a standard identifier and
    // 00000123 an extended one with the same value.
    if (!id || (idText.size() != 3 && idText.size() != 8)) {
        reason = "bad identifier " + Quoted(idText) + " (3 or 8 hex digits)";
        return std::nullopt;
    }
    WireFrame& frame = capture.frame;
    frame.extended = idText.size() == 8;
    // CAN FD frames (id##flags data) and error frames are not frames this bridge sends.
    if (!rest.empty() && rest.front() == '#')
        return std::nullopt;
    // This test must come before CheckId: the flag lies above the 29 identifier bits, so an error
    // frame such as 20000004#... would otherwise end the read as out of range instead of being
    // skipped.
    if (frame.extended && (*id & kCanErrFlag) != 0)
        return std::nullopt;
    if (!CheckId(*id, frame.extended, reason))
        return std::nullopt;
    frame.id = *id;
    if (!rest.empty() && (rest.front() == 'R' || rest.front() == 'r')) {
        frame.remote = true;
        rest.remove_prefix(1);
        // What follows the R is nothing, meaning length 0, or one digit from 0 to 8: "123#R" has
        // length 0 and "123#R4" length 4.
        if (rest.size() > 1 || (rest.size() == 1 && (rest[0] < '0' || rest[0] > '8'))) {
            reason = "bad remote frame length " + Quoted(rest) + " (0 to 8)";
            return std::nullopt;
        }
        frame.length = rest.empty() ? 0 : static_cast<uint8_t>(rest[0] - '0');
        return capture;
    }
    // can-utils may separate the bytes with dots.
    std::string digits;
    for (const char c : rest)
        if (c != '.')
            digits += c;
    // The dots are gone by now, so 11.22.33 has become 112233, which is 3 bytes. The upper bound
    // also keeps the loop below within the frame's data bytes.
    if (digits.size() % 2 != 0 || digits.size() > 2 * kMaxDataLength) {
        reason = "bad data " + Quoted(rest) + " (up to 8 bytes, two hex digits each)";
        return std::nullopt;
    }
    frame.length = static_cast<uint8_t>(digits.size() / 2);
    for (size_t i = 0; i < frame.length; ++i) {
        const std::optional<uint8_t> byte = ParseHexByte(std::string_view(digits).substr(2 * i, 2));
        if (!byte) {
            reason = "bad data " + Quoted(rest) + " (hex digits only)";
            return std::nullopt;
        }
        frame.data[i] = *byte;
    }
    return capture;
}

// ---- Vector ASC ---------------------------------------------------------------------------------------

class AscParser
{
public:
    std::optional<CaptureFrame> operator()(std::string_view line, std::string& reason, bool& blank)
    {
        const std::vector<std::string_view> words = Words(line);
        if (words.empty()) {
            blank = true;
            return std::nullopt;
        }
        // A base line may come anywhere and applies from the next line on. It is marked blank so
        // that it does not count as skipped.
        if (words[0] == "base") {
            ReadBase(words);
            blank = true;
            return std::nullopt;
        }
        // Every event line starts with its time; header and block lines do not.
        const std::optional<int64_t> time = ParseSeconds(words[0]);
        if (!time) {
            blank = IsHeaderLine(words);
            return std::nullopt;
        }
        // With relative times each value counts from the event before it: 0.5 followed by 0.25
        // gives 500000 and then 750000 microseconds. The clock must move for every timed line,
        // including the events skipped below, or later frames would come out too early.
        const int64_t timeUs = m_bRelative ? m_lastEventUs + *time : *time;
        m_lastEventUs = timeUs;
        // A CAN frame: <time> <channel> <id>[x] Rx|Tx d|r <dlc> <bytes>. Anything else with a time is
        // an event this tool does not carry (error frames, CAN FD, statistics, start of measurement).
        if (words.size() < 5 || !IsDigits(words[1]) || (words[3] != "Rx" && words[3] != "Tx") ||
            (words[4] != "d" && words[4] != "r" && words[4] != "D" && words[4] != "R"))
            return std::nullopt;
        CaptureFrame capture;
        capture.timeUs = timeUs;
        capture.direction = words[3] == "Tx" ? TraceRows::Direction::kOut : TraceRows::Direction::kIn;
        WireFrame& frame = capture.frame;
        std::string_view idText = words[2];
        frame.extended = !idText.empty() && (idText.back() == 'x' || idText.back() == 'X');
        if (frame.extended)
            idText.remove_suffix(1);
        // The number base covers identifiers, lengths and data bytes alike. In a decimal file 291
        // is the identifier that a hex file writes as 123.
        const std::optional<uint32_t> id = m_bHex ? ParseHex(idText) : ParseDec(idText);
        if (!id) {
            reason = "bad identifier " + Quoted(words[2]);
            return std::nullopt;
        }
        if (!CheckId(*id, frame.extended, reason))
            return std::nullopt;
        frame.id = *id;
        frame.remote = words[4] == "r" || words[4] == "R";
        size_t next = 5;
        // A remote frame's length may be left out.
        if (words.size() > next && !IsKeyword(words[next])) {
            const std::optional<uint32_t> dlc = ParseDlc(words[next]);
            if (!dlc || *dlc > kMaxDataLength) {
                reason = "bad length " + Quoted(words[next]) + " (0 to 8)";
                return std::nullopt;
            }
            frame.length = static_cast<uint8_t>(*dlc);
            ++next;
        } else if (!frame.remote) {
            reason = "data frame without a length";
            return std::nullopt;
        }
        if (!frame.remote) {
            // Exactly as many words as the length says are read as bytes. Whatever follows them on
            // the line is ignored.
            for (size_t i = 0; i < frame.length; ++i, ++next) {
                const std::optional<uint8_t> byte =
                    next < words.size() ? ParseByte(words[next]) : std::optional<uint8_t>{};
                if (!byte) {
                    reason = next < words.size() ? "bad data byte " + Quoted(words[next])
                                                 : "fewer data bytes than the length " + std::to_string(frame.length);
                    return std::nullopt;
                }
                frame.data[i] = *byte;
            }
        }
        return capture;
    }

private:
    void ReadBase(const std::vector<std::string_view>& words)
    {
        // Starts after the word "base". Words that are not known, such as "timestamps", are passed
        // over, and a setting that is not mentioned keeps its value.
        for (size_t i = 1; i < words.size(); ++i) {
            if (words[i] == "hex")
                m_bHex = true;
            else if (words[i] == "dec")
                m_bHex = false;
            else if (words[i] == "relative")
                m_bRelative = true;
            else if (words[i] == "absolute")
                m_bRelative = false;
        }
    }
    // The header and the trigger block's frame: known, so not counted as skipped.
    static bool IsHeaderLine(const std::vector<std::string_view>& words)
    {
        const std::string_view first = words[0];
        return first == "date" || first == "Begin" || first == "End" || first.starts_with("//") ||
               (words.size() >= 3 && (first == "internal" || first == "no") && words.back() == "logged");
    }
    // What may follow a frame's bytes ("Length = 0 BitCount = 64 ID = 291"), and a remote frame's
    // missing length.
    static bool IsKeyword(std::string_view word)
    {
        return word == "Length" || word == "BitCount" || word == "ID" || word == "=";
    }
    std::optional<uint32_t> ParseDlc(std::string_view text) const
    {
        // In a hex file only a single digit is taken. It may be as high as F here; the caller then
        // refuses lengths over 8.
        return m_bHex ? (text.size() == 1 ? ParseHex(text) : std::nullopt) : ParseDec(text);
    }
    std::optional<uint8_t> ParseByte(std::string_view text) const
    {
        if (m_bHex)
            return ParseHexByte(text);
        const std::optional<uint32_t> value = ParseDec(text);
        if (!value || *value > 0xFF)
            return std::nullopt;
        return static_cast<uint8_t>(*value);
    }

    // Until a base line says otherwise, numbers are read as hex and times as absolute.
    bool m_bHex = true;
    bool m_bRelative = false;
    int64_t m_lastEventUs = 0;
};

// ---- the trace file -----------------------------------------------------------------------------------
// The cells say no more than the row shows: the identifier's width tells standard from extended, and
// a remote frame is a row with a length but no data, so a remote frame of length 0 reads as a data
// frame of length 0.

std::optional<CaptureFrame> ParseTraceFileLine(std::string_view line, std::string& reason, bool& blank)
{
    if (line.empty()) {
        blank = true; // the second CR after a Data cell that ends in one
        return std::nullopt;
    }
    std::array<std::string_view, TraceRows::kColumnCount> cells;
    size_t pos = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        // The first four cells end at a TAB; the last takes the rest of the line, including any
        // TABs in it. A line with fewer than four TABs is therefore not a row and is skipped.
        const size_t tab = i + 1 < cells.size() ? line.find('\t', pos) : line.size();
        if (tab == std::string_view::npos) {
            // A Data cell may itself hold a CR (the F and v answers), which split the row: its rest is
            // no row of its own.
            return std::nullopt;
        }
        cells[i] = line.substr(pos, tab - pos);
        pos = tab + 1;
    }
    const std::string_view timeText = Trim(cells[TraceRows::kColTime]);
    const std::string_view type = cells[TraceRows::kColType];
    const std::string_view idText = Trim(cells[TraceRows::kColId]);
    const std::string_view dlcText = cells[TraceRows::kColDlc];
    const std::string_view dataText = cells[TraceRows::kColData];

    CaptureFrame capture;
    capture.hasTime = !timeText.empty();
    if (capture.hasTime) {
        const bool negative = timeText.front() == '-';
        // The sign is taken off first because ParseDec accepts digits only. The bounds are those
        // of a signed 32-bit value, whose negative side reaches one further, to -2147483648.
        const std::optional<uint32_t> ms = ParseDec(timeText.substr(negative ? 1 : 0));
        if (!ms || *ms > (negative ? 2147483648u : 2147483647u)) {
            reason = "bad time " + Quoted(timeText) + " (milliseconds)";
            return std::nullopt;
        }
        // The exports' rule: the cell is the bridge's unsigned 32-bit counter.
        const auto cell = static_cast<int32_t>(negative ? 0u - *ms : *ms);
        capture.timeUs = int64_t{static_cast<uint32_t>(cell)} * 1000;
    }
    // The time has already been checked, so a malformed one ends the read even on a row that holds
    // no frame.
    if (type != "IN" && type != "OUT")
        return std::nullopt; // a status row, or a row that only got a time
    capture.direction = type == "OUT" ? TraceRows::Direction::kOut : TraceRows::Direction::kIn;

    WireFrame& frame = capture.frame;
    const std::optional<uint32_t> id = ParseHex(idText);
    if (!id || (idText.size() != kStandardIdDigits && idText.size() != kExtendedIdDigits) || dlcText.size() != 1 ||
        dlcText[0] < '0' || dlcText[0] > '0' + kMaxDataLength)
        return std::nullopt; // an answer, a register or filter command, or text that did not parse
    frame.extended = idText.size() == kExtendedIdDigits;
    if (*id > MaxCanId(frame.extended))
        return std::nullopt;
    frame.id = *id;
    frame.length = static_cast<uint8_t>(dlcText[0] - '0');
    // Must be settled before the data size check below, which would otherwise skip a remote row
    // for having no data.
    frame.remote = frame.length > 0 && dataText.empty();
    if (frame.remote)
        return capture;
    // From here on, cells that do not fit together skip the row without an error, because rows of
    // failed parses are a normal part of a trace file.
    if (dataText.size() != 2u * frame.length)
        return std::nullopt;
    for (size_t i = 0; i < frame.length; ++i) {
        const std::optional<uint8_t> byte = ParseHexByte(dataText.substr(2 * i, 2));
        if (!byte)
            return std::nullopt;
        frame.data[i] = *byte;
    }
    return capture;
}

// ---- the batch file -----------------------------------------------------------------------------------

std::optional<CaptureFrame> ParseBatchLine(std::string_view line, std::string& reason, bool& blank)
{
    line = Trim(line);
    if (line.empty()) {
        blank = true;
        return std::nullopt;
    }
    // Only lines that start with a frame letter are held to the frame syntax: one of those that
    // does not decode ends the read, while other commands are skipped.
    if (!IsFrameLetter(line.front()))
        return std::nullopt; // another command: nothing the bus carries
    const std::optional<WireFrame> frame = DecodeFrameRecord(line);
    if (!frame) {
        reason = "bad frame line " + Quoted(line);
        return std::nullopt;
    }
    CaptureFrame capture;
    capture.frame = *frame;
    capture.direction = TraceRows::Direction::kOut;
    // A batch line carries no time. Since no line of this format sets one, TextReader delivers all
    // its frames with time 0.
    capture.hasTime = false;
    return capture;
}

// ---- pcapng and pcap ----------------------------------------------------------------------------------

constexpr uint32_t kBlockSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kBlockInterface = 0x00000001;
constexpr uint32_t kBlockSimplePacket = 0x00000003;
constexpr uint32_t kBlockEnhancedPacket = 0x00000006;
// Stored in the byte order of its section: read little-endian it matches in a little-endian
// section, read big-endian in a big-endian one, and if neither matches the section is refused.
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint32_t kPcapMicro = 0xA1B2C3D4;
constexpr uint32_t kPcapNano = 0xA1B23C4D;
constexpr uint32_t kLinkTypeCanSocketCan = 227;
// With kCanErrFlag, these are the top three bits of a SocketCAN id word. An identifier needs at
// most the 29 bits below them, so flags and identifier do not overlap.
constexpr uint32_t kCanEffFlag = 0x80000000;
constexpr uint32_t kCanRtrFlag = 0x40000000;
// Option codes are numbered per block type: this one has its meaning only in an interface
// description, the next only in an enhanced packet block.
constexpr uint16_t kOptIfTsResol = 9;
constexpr uint16_t kOptEpbFlags = 2;

uint32_t Swap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// Reads pcapng and both time resolutions of pcap, telling them apart by the first four bytes. The
// methods consume the stream strictly forward through ReadExact and never seek, so whatever one
// method has read must be accounted for by the next.
class BinaryReader
{
public:
    BinaryReader(std::istream& in, const std::string& name, const CaptureVisitor& visit, CaptureReadResult& result)
        : m_in(in), m_name(name), m_visit(visit), m_result(result)
    {
    }

    bool Run()
    {
        uint8_t magic[4];
        if (!ReadExact(magic, 4)) {
            if (m_result.nBytesRead == 0)
                return true; // an empty file holds no frames
            return Fail("file too short for a capture header");
        }
        // The byte order is not known yet, so the bytes are read little-endian and pcap's magic is
        // compared in both orders. The section header type needs one comparison only: its bytes 0A
        // 0D 0D 0A read the same either way.
        const uint32_t le = Le32(magic);
        if (le == kBlockSectionHeader)
            return RunPcapng();
        if (le == kPcapMicro || le == kPcapNano || Swap32(le) == kPcapMicro || Swap32(le) == kPcapNano)
            return RunPcap(le);
        return Fail("not a pcapng or pcap file");
    }

private:
    // ---- pcap: a 24-byte file header, then records of a 16-byte header and the packet ----
    bool RunPcap(uint32_t magicLe)
    {
        // A magic that did not match as read matched after swapping, so the file is big-endian.
        // This must be set before the first U32 below.
        m_bBig = magicLe != kPcapMicro && magicLe != kPcapNano;
        const bool nano = (m_bBig ? Swap32(magicLe) : magicLe) == kPcapNano;
        // The file header is 24 bytes long, but Run has already consumed the 4 of the magic. The
        // link type is the last field, at offset 16 of what remains.
        uint8_t header[20];
        if (!ReadExact(header, sizeof header))
            return Fail("file too short for the pcap header");
        const uint32_t linkType = U32(header + 16) & 0x0FFFFFFF;
        if (linkType != kLinkTypeCanSocketCan)
            return Fail("link type " + std::to_string(linkType) + " is not SocketCAN (227)");
        for (;;) {
            ++m_nRecord;
            uint8_t record[16];
            // The end of the input is normal only between records. A header that arrives in part
            // means the file was cut off.
            if (!ReadExact(record, sizeof record)) {
                if (m_bShortRead)
                    return Fail("record header cut short");
                return true;
            }
            const uint32_t seconds = U32(record);
            const uint32_t fraction = U32(record + 4);
            const uint32_t captured = U32(record + 8);
            // Checked before the buffer is sized, so a corrupt length cannot ask for up to 4 GiB.
            if (captured > kMaxBlockLength)
                return Fail("record of " + std::to_string(captured) + " bytes");
            m_body.resize(captured);
            if (!ReadExact(m_body.data(), captured))
                return Fail("record cut short");
            if (fraction >= (nano ? 1000000000u : 1000000u))
                return Fail("time fraction out of range");
            CaptureFrame capture;
            // Nanoseconds are cut, not rounded, to microseconds: 1 s and 2999 ns give 1000002. The
            // 64-bit widening comes before the multiplication, which would overflow 32 bits from
            // 4295 seconds on.
            capture.timeUs = int64_t{seconds} * 1000000 + (nano ? fraction / 1000 : fraction);
            // Packet returns false for a bad frame and for a visitor's stop alike; the error text
            // tells them apart, and only the former makes the read fail.
            if (!Packet(m_body.data(), captured, capture))
                return !m_result.strError.empty() ? false : true;
        }
    }

    // ---- pcapng: blocks; a section header sets the byte order of its section ----
    bool RunPcapng()
    {
        bool first = true;
        for (;;) {
            ++m_nRecord;
            uint8_t head[8];
            if (first) {
                // Run has consumed the first block's type, so it is put back here and only the
                // length is read. Later blocks are read with all 8 header bytes.
                Put32Le(head, kBlockSectionHeader);
                if (!ReadExact(head + 4, 4))
                    return Fail("block header cut short");
            } else if (!ReadExact(head, 8)) {
                if (m_bShortRead)
                    return Fail("block header cut short");
                return true;
            }
            // A new section may change the byte order, so its type is recognised before the old
            // order is applied. The block length at head + 4 can be decoded only once the magic
            // after it has settled the order.
            uint32_t type = Le32(head);
            if (type == kBlockSectionHeader) {
                uint8_t magic[4];
                if (!ReadExact(magic, 4))
                    return Fail("section header cut short");
                if (Le32(magic) == kByteOrderMagic)
                    m_bBig = false;
                else if (Be32(magic) == kByteOrderMagic)
                    m_bBig = true;
                else
                    return Fail("bad byte-order magic");
                // Interface numbers start again at 0 in each section, so descriptions from the
                // previous one must not be used.
                m_interfaces.clear();
            } else if (first) {
                return Fail("no section header");
            } else {
                type = U32(head);
            }
            const uint32_t total = U32(head + 4);
            // The block length covers the whole block: type, length, body and trailing length. For
            // a section header the 4 magic bytes have been read too, so 12 bytes are gone instead
            // of 8 and its least length is 16 instead of 12. Either way at least the 4 bytes of
            // the trailing length remain in m_body, which the next steps rely on.
            const uint32_t already = type == kBlockSectionHeader ? 12 : 8;
            if (total < 12 + (already - 8) || total % 4 != 0 || total > kMaxBlockLength)
                return Fail("bad block length " + std::to_string(total));
            m_body.resize(total - already);
            if (!ReadExact(m_body.data(), m_body.size()))
                return Fail("block cut short");
            if (U32(m_body.data() + m_body.size() - 4) != total)
                return Fail("block's trailing length differs from its leading one");
            const uint8_t* body = m_body.data();
            // Leaves out the trailing length, so the block parsers see only the body.
            const size_t size = m_body.size() - 4;
            first = false;
            if (type == kBlockInterface) {
                if (!Interface(body, size))
                    return false;
            } else if (type == kBlockEnhancedPacket) {
                if (!EnhancedPacket(body, size))
                    return !m_result.strError.empty() ? false : true;
            } else if (type == kBlockSimplePacket) {
                if (size < 4)
                    return Fail("simple packet block too short");
                CaptureFrame capture;
                capture.hasTime = false;
                // A simple packet block stores only the packet's original length, which can be
                // more than was captured, so it is limited to the bytes present. The limit also
                // keeps Packet within the body.
                const uint32_t length = std::min<uint32_t>(U32(body), static_cast<uint32_t>(size - 4));
                if (m_interfaces.empty())
                    return Fail("packet before any interface description");
                // A simple packet block names no interface; it belongs to the first one of its
                // section.
                if (m_interfaces[0].linkType != kLinkTypeCanSocketCan) {
                    ++m_result.nSkipped;
                } else if (!Packet(body + 4, length, capture)) {
                    return !m_result.strError.empty() ? false : true;
                }
            }
            // Other blocks (name resolution, statistics, custom) carry no frames.
        }
    }

    struct InterfaceInfo
    {
        uint32_t linkType = 0;
        uint64_t unitsPerSecond = 1000000;
    };

    bool Interface(const uint8_t* body, size_t size)
    {
        if (size < 8)
            return Fail("interface description too short");
        InterfaceInfo info;
        info.linkType = U16(body);
        for (const auto& [code, value] : Options(body + 8, size - 8)) {
            if (code == kOptIfTsResol && !value.empty()) {
                const uint8_t resol = value[0];
                const unsigned exponent = resol & 0x7F;
                // The top bit of the option selects powers of two instead of ten. The limits are
                // the largest powers that fit 64 bits, 2^63 and 10^19. A value of 9 gives
                // 1000000000 units per second, and 0x8A gives 2^10 = 1024.
                if ((resol & 0x80) ? exponent > 63 : exponent > 19)
                    return Fail("time resolution out of range");
                info.unitsPerSecond = 1;
                for (unsigned i = 0; i < exponent; ++i)
                    info.unitsPerSecond *= (resol & 0x80) ? 2 : 10;
            }
        }
        // Interfaces of other link types are kept as well, because packets refer to an interface
        // by its position in this list.
        m_interfaces.push_back(info);
        return true;
    }

    bool EnhancedPacket(const uint8_t* body, size_t size)
    {
        if (size < 20)
            return Fail("enhanced packet block too short");
        const uint32_t interface = U32(body);
        if (interface >= m_interfaces.size())
            return Fail("packet on interface " + std::to_string(interface) + ", which is not described");
        const InterfaceInfo& info = m_interfaces[interface];
        const uint64_t units = uint64_t{U32(body + 4)} << 32 | U32(body + 8);
        const uint32_t captured = U32(body + 12);
        // Packet data is padded to a multiple of 4, so 13 captured bytes occupy 16 and the options
        // start after those. Both values are checked: where size_t has 32 bits, rounding up a
        // captured length near 2^32 could wrap to a small number.
        const size_t padded = (size_t{captured} + 3) / 4 * 4;
        if (captured > size - 20 || padded > size - 20)
            return Fail("packet longer than its block");
        CaptureFrame capture;
        const uint64_t per = info.unitsPerSecond;
        // Whole seconds and the rest are converted apart, since units * 1000000 would overflow for
        // present-day times in nanoseconds. With 10^9 units per second, 2500000000 units give 2 *
        // 1000000 + 500000000 * 1000000 / 10^9 = 2500000. The rest uses floating point because its
        // product can also exceed 64 bits at fine resolutions.
        capture.timeUs = static_cast<int64_t>(
            (units / per) * 1000000 +
            static_cast<uint64_t>(static_cast<long double>(units % per) * 1000000.0L / static_cast<long double>(per)));
        for (const auto& [code, value] : Options(body + 20 + padded, size - 20 - padded)) {
            if (code == kOptEpbFlags && value.size() >= 4) {
                const uint32_t flags = U32(value.data());
                // The low two bits hold the direction, 1 for received and 2 for sent. With other
                // values the frame keeps its default direction.
                if ((flags & 3) == 1)
                    capture.direction = TraceRows::Direction::kIn;
                else if ((flags & 3) == 2)
                    capture.direction = TraceRows::Direction::kOut;
            }
        }
        if (info.linkType != kLinkTypeCanSocketCan) {
            ++m_result.nSkipped;
            return true;
        }
        return Packet(body + 20, captured, capture);
    }

    // The options after a block's fixed part, up to the end of options (or the body's end).
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> Options(const uint8_t* at, size_t size) const
    {
        std::vector<std::pair<uint16_t, std::vector<uint8_t>>> options;
        size_t pos = 0;
        while (pos + 4 <= size) {
            const uint16_t code = U16(at + pos);
            const uint16_t length = U16(at + pos + 2);
            pos += 4;
            // An option that runs past the body ends the list without an error, and the options
            // before it are still returned.
            if (code == 0 || pos + length > size)
                break;
            options.emplace_back(code, std::vector<uint8_t>(at + pos, at + pos + length));
            // Values are padded like packet data, so a 1-byte value moves on by 4. Padding missing
            // at the very end only takes pos past size, which ends the loop.
            pos += (size_t{length} + 3) / 4 * 4;
        }
        return options;
    }

    // One SocketCAN frame: the id with its flags in network byte order, the length, three bytes, the
    // data. False ends the read (a bad frame, with the error set, or the visitor's stop).
    bool Packet(const uint8_t* packet, size_t size, CaptureFrame& capture)
    {
        if (size < 8)
            return Fail("SocketCAN frame of " + std::to_string(size) + " bytes (at least 8)");
        const uint32_t canId = Be32(packet);
        WireFrame& frame = capture.frame;
        const uint8_t length = packet[4];
        // CAN FD frames (72 bytes) and error frames: nothing this bridge sends.
        if (size > 16 || length > kMaxDataLength || (canId & kCanErrFlag) != 0) {
            ++m_result.nSkipped;
            return true;
        }
        frame.extended = (canId & kCanEffFlag) != 0;
        frame.remote = (canId & kCanRtrFlag) != 0;
        // The mask removes the flags and limits the identifier to its width, so no range check is
        // needed here as it is for the text formats.
        frame.id = canId & (frame.extended ? 0x1FFFFFFFu : 0x7FFu);
        frame.length = length;
        // A remote frame keeps its length, which is the length it requests, but need not bring any
        // data bytes.
        if (!frame.remote) {
            if (size < size_t{8} + length)
                return Fail("SocketCAN frame shorter than its length " + std::to_string(length));
            std::copy(packet + 8, packet + 8 + length, frame.data.begin());
        }
        ++m_result.nFrames;
        if (!m_visit(capture)) {
            m_result.bStopped = true;
            return false;
        }
        return true;
    }

    bool ReadExact(uint8_t* out, size_t n)
    {
        m_bShortRead = false;
        if (n == 0)
            return true;
        m_in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
        const auto got = static_cast<size_t>(m_in.gcount());
        m_result.nBytesRead += got;
        // Set only when some bytes came but not enough. Nothing at all leaves it false, which is
        // how the block and record loops tell a regular end from a file that was cut off.
        m_bShortRead = got > 0 && got < n;
        return got == n;
    }
    bool Fail(const std::string& reason)
    {
        // Records are counted from 1 as their headers are begun, so an error in the file's own
        // header is reported as record 0.
        m_result.strError = m_name + ": record " + std::to_string(m_nRecord) + ": " + reason;
        return false;
    }

    // The top byte is widened before its shift: as a plain uint8_t it would be promoted to int,
    // and a value of 0x80 or more would be shifted into the sign bit.
    static uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }
    static uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
    static void Put32Le(uint8_t* p, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
    uint32_t U32(const uint8_t* p) const { return m_bBig ? Be32(p) : Le32(p); }
    uint16_t U16(const uint8_t* p) const
    {
        return static_cast<uint16_t>(m_bBig ? (p[0] << 8 | p[1]) : (p[0] | p[1] << 8));
    }

    std::istream& m_in;
    const std::string& m_name;
    const CaptureVisitor& m_visit;
    CaptureReadResult& m_result;
    bool m_bBig = false;
    bool m_bShortRead = false;
    size_t m_nRecord = 0;
    std::vector<uint8_t> m_body;
    std::vector<InterfaceInfo> m_interfaces;
};

std::string LowerExtension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    // A name that only starts with a dot has no extension: ".log" gives the empty text, "run.LOG"
    // gives "log". The directory part was cut off first, so a dot there does not matter.
    if (dot == std::string::npos || dot == 0)
        return {};
    std::string extension = name.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

// A .txt file's first line holds a TAB when it is a trace file.
bool LooksLikeTraceFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char c = 0;
    size_t n = 0;
    // Reads no further than the first line end or the line limit. An empty file, or one that
    // cannot be opened, gives false and so counts as a batch file.
    while (n++ < kMaxLineLength && in.get(c)) {
        if (c == '\t')
            return true;
        if (c == '\r' || c == '\n')
            return false;
    }
    return false;
}

} // namespace

bool ReadCandumpLog(std::istream& in, const std::string& name, const CaptureVisitor& visit, CaptureReadResult& result)
{
    result = CaptureReadResult{};
    return TextReader(in, name, visit, result).Run(ParseCandumpLine);
}

bool ReadVectorAsc(std::istream& in, const std::string& name, const CaptureVisitor& visit, CaptureReadResult& result)
{
    result = CaptureReadResult{};
    // A new parser for each call, so the number base and the running time of one file do not reach
    // the next.
    return TextReader(in, name, visit, result).Run(AscParser{});
}

bool ReadPcapng(std::istream& in, const std::string& name, const CaptureVisitor& visit, CaptureReadResult& result)
{
    result = CaptureReadResult{};
    return BinaryReader(in, name, visit, result).Run();
}

bool ReadTraceFile(std::istream& in, const std::string& name, const CaptureVisitor& visit, CaptureReadResult& result)
{
    result = CaptureReadResult{};
    return TextReader(in, name, visit, result).Run(ParseTraceFileLine);
}

bool ReadBatchFrames(std::istream& in, const std::string& name, const CaptureVisitor& visit, CaptureReadResult& result)
{
    result = CaptureReadResult{};
    return TextReader(in, name, visit, result).Run(ParseBatchLine);
}

bool ReadCaptureStream(TraceFormat format, std::istream& in, const std::string& name, const CaptureVisitor& visit,
                       CaptureReadResult& result)
{
    return TraceFormatInfo(format).read(in, name, visit, result);
}

bool ReadCaptureFile(TraceFormat format, const std::string& path, const CaptureVisitor& visit,
                     CaptureReadResult& result)
{
    // Opened in binary mode so that CR and LF reach LineSource unchanged and binary captures are
    // not altered on platforms that translate line ends.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // No reader runs on this path, so the result is reset here; otherwise the counts of an
        // earlier read would stay in it.
        result = CaptureReadResult{};
        result.strError = path + ": " + std::strerror(errno);
        return false;
    }
    return ReadCaptureStream(format, in, path, visit, result);
}

std::optional<TraceFormat> CaptureFormatForPath(const std::string& path)
{
    const std::string extension = LowerExtension(path);
    // Both capture kinds share one format, because BinaryReader decides between them by the file's
    // first bytes and not by its name.
    if (extension == "pcap")
        return TraceFormat::kPcapng;
    if (extension == "txt")
        return LooksLikeTraceFile(path) ? TraceFormat::kTraceFile : TraceFormat::kBatchFile;
    // The batch format is left out because .txt was settled above by looking into the file.
    for (const TraceFormatRow& row : TraceFormats())
        if (row.format != TraceFormat::kBatchFile && extension == row.extension)
            return row.format;
    return std::nullopt;
}

std::string CaptureExtensionList()
{
    // Written out by hand, so it has to be changed together with the extensions
    // CaptureFormatForPath accepts.
    return ".log, .asc, .pcapng, .pcap or .txt";
}

std::string CaptureFrameLine(const WireFrame& frame)
{
    // The encoded record ends with a CR, which belongs to the wire and not to a line of text. An
    // empty record is returned as it is.
    std::string line = EncodeFrameRecord(frame);
    if (!line.empty() && line.back() == kWireCr)
        line.pop_back();
    return line;
}

int32_t CaptureTraceTime(int64_t timeUs, int64_t firstUs)
{
    constexpr int64_t kCounterSpanUs = (int64_t{1} << 32) * 1000;
    // First times of 2^32 ms (about 49.7 days) or more cannot be counter values and are taken as
    // dates, so times then count from the first frame: 1700000001500000 after 1700000000000000
    // gives 1500 ms. Smaller ones are kept as they are.
    const int64_t us = firstUs >= kCounterSpanUs ? timeUs - firstUs : timeUs;
    // Keeps the low 32 bits of the milliseconds as a signed value, the form ParseTraceFileLine
    // turns back: 3000000000 ms becomes -1294967296.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(us / 1000)));
}
