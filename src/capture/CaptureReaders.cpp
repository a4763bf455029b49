#include "CaptureReaders.h"

#include "BlfFormat.h"
#include "ByteSource.h"
#include "command/CanLimits.h"
#include "command/CommandTable.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <istream>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The trace file's cells, in the order of a line.
enum TraceCell
{
    kTraceTime,
    kTraceType,
    kTraceId,
    kTraceDlc,
    kTraceData,
    kTraceColumns
};

constexpr size_t kChunkSize = 64 * 1024;
// A longer line is no line of any of these formats; stopping there keeps the memory bounded.
constexpr size_t kMaxLineLength = 1024 * 1024;
// The largest pcap/pcapng block or record taken: far above any CAN frame's.
constexpr uint32_t kMaxBlockLength = 16 * 1024 * 1024;
// How long a wait on a FIFO or device goes without asking the stop predicate: short enough for a
// window's Cancel, long enough to cost nothing while a writer is quiet.
constexpr int kPollIntervalMs = 100;

// ---- where the bytes come from ------------------------------------------------------------------------

class StreamSource final : public ByteSource
{
public:
    StreamSource(std::istream& in, const CaptureStopPredicate* stop) : ByteSource(stop), m_in(in) {}

    size_t Read(char* out, size_t n) override
    {
        if (m_state != State::kOpen)
            return 0;
        if (StopRequested()) {
            m_state = State::kStopped;
            return 0;
        }
        m_in.read(out, static_cast<std::streamsize>(n));
        const auto got = static_cast<size_t>(m_in.gcount());
        if (got == 0) {
            if (m_in.bad())
                Fail(EIO);
            else
                m_state = State::kEnd;
        }
        return got;
    }

private:
    std::istream& m_in;
};

// A file read with read(2) through a buffer of its own. A FIFO, pipe or device (waits) is opened
// non-blocking and polled before every read: open never waits for a writer, a quiet writer costs a
// wake-up every kPollIntervalMs, and a signal (EINTR) only sends the loop back to the stop predicate.
// Polling first also keeps a FIFO without a writer yet from reading as its end.
class FdSource final : public ByteSource
{
public:
    FdSource(int fd, bool waits, const CaptureStopPredicate* stop) : ByteSource(stop), m_fd(fd), m_waits(waits) {}
    ~FdSource() override { ::close(m_fd); }

    bool MayWait() const override { return m_waits; }

    size_t Read(char* out, size_t n) override
    {
        if (m_pos == m_buffer.size() && !Fill())
            return 0;
        const size_t got = std::min(n, m_buffer.size() - m_pos);
        std::memcpy(out, m_buffer.data() + m_pos, got);
        m_pos += got;
        return got;
    }

    // Whether a TAB comes before the first line's end, read ahead without taking the bytes.
    bool FirstLineHasTab()
    {
        size_t scanned = m_pos;
        for (;;) {
            for (; scanned < m_buffer.size(); ++scanned) {
                const char c = m_buffer[scanned];
                if (c == '\t')
                    return true;
                if (c == '\r' || c == '\n')
                    return false;
            }
            if (scanned - m_pos > kMaxLineLength || !Fill())
                return false;
        }
    }

private:
    // Appends what the next read gives; false at the end, on a stop or on a failure (the state says
    // which).
    bool Fill()
    {
        if (m_state != State::kOpen)
            return false;
        if (m_pos == m_buffer.size()) {
            m_buffer.clear();
            m_pos = 0;
        }
        for (;;) {
            if (StopRequested()) {
                m_state = State::kStopped;
                return false;
            }
            if (m_waits) {
                pollfd ready{m_fd, POLLIN, 0};
                const int n = ::poll(&ready, 1, kPollIntervalMs);
                if (n < 0 && errno != EINTR) {
                    Fail(errno);
                    return false;
                }
                if (n <= 0)
                    continue;
            }
            const size_t old = m_buffer.size();
            m_buffer.resize(old + kChunkSize);
            const ssize_t got = ::read(m_fd, m_buffer.data() + old, kChunkSize);
            const int error = errno;
            m_buffer.resize(old + (got > 0 ? static_cast<size_t>(got) : 0));
            if (got > 0)
                return true;
            if (got == 0) {
                m_state = State::kEnd;
                return false;
            }
            if (error != EINTR && error != EAGAIN) {
                Fail(error);
                return false;
            }
        }
    }

    int m_fd;
    bool m_waits;
    std::vector<char> m_buffer;
    size_t m_pos = 0;
};

// ---- text formats: lines, and what each line is -------------------------------------------------------

// The lines of a text file, read a chunk at a time. LF, CR and CR LF each end a line (the trace file
// ends its lines with a bare CR, the others with LF or CR LF).
class LineSource
{
public:
    enum class Status
    {
        kLine,
        kEnd,
        kTooLong,
        kStopped,
        kFailed
    };

    LineSource(ByteSource& source, CaptureReadResult& result) : m_source(source), m_result(result) {}

    Status Next(std::string_view& line)
    {
        for (;;) {
            const size_t end = FindLineEnd(std::max(m_pos, m_scanned));
            if (end != std::string::npos && (m_buffer[end] == '\n' || end + 1 < m_buffer.size() || m_end)) {
                line = std::string_view(m_buffer).substr(m_pos, end - m_pos);
                m_pos = end + 1;
                if (m_buffer[end] == '\r' && m_pos < m_buffer.size() && m_buffer[m_pos] == '\n')
                    ++m_pos;
                ++m_line;
                m_result.bytesRead += m_pos - m_lineStart;
                m_lineStart = m_pos;
                return Status::kLine;
            }
            // Only a CR at the very end may be looked at again (is an LF next?).
            m_scanned = end != std::string::npos ? end : m_buffer.size();
            if (m_buffer.size() - m_pos > kMaxLineLength) {
                ++m_line;
                return Status::kTooLong;
            }
            if (m_end) {
                if (m_source.GetState() == ByteSource::State::kStopped)
                    return Status::kStopped;
                if (m_source.GetState() == ByteSource::State::kFailed)
                    return Status::kFailed;
                if (m_pos >= m_buffer.size())
                    return Status::kEnd;
                line = std::string_view(m_buffer).substr(m_pos);
                m_result.bytesRead += m_buffer.size() - m_pos;
                m_pos = m_lineStart = m_buffer.size();
                ++m_line;
                return Status::kLine;
            }
            Refill();
        }
    }
    size_t LineNumber() const { return m_line; }

private:
    // The first CR or LF from `from`, or npos. memchr looks at many bytes at once, where find_first_of
    // searches the two characters once per byte; it looks a window at a time, so that a file whose lines
    // end in only one of them is not searched to the end of the buffer for the other at every line.
    size_t FindLineEnd(size_t from) const
    {
        constexpr size_t kWindow = 256;
        for (size_t at = from; at < m_buffer.size(); at += kWindow) {
            const char* begin = m_buffer.data() + at;
            const size_t size = std::min(kWindow, m_buffer.size() - at);
            const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', size));
            const size_t before = lf ? static_cast<size_t>(lf - begin) : size;
            if (const auto* cr = static_cast<const char*>(std::memchr(begin, '\r', before)))
                return at + static_cast<size_t>(cr - begin);
            if (lf)
                return at + before;
        }
        return std::string::npos;
    }

    void Refill()
    {
        m_buffer.erase(0, m_pos);
        m_lineStart -= m_pos;
        m_scanned -= std::min(m_scanned, m_pos);
        m_pos = 0;
        const size_t old = m_buffer.size();
        m_buffer.resize(old + kChunkSize);
        const size_t got = m_source.Read(m_buffer.data() + old, kChunkSize);
        m_buffer.resize(old + got);
        if (got == 0)
            m_end = true;
    }

    ByteSource& m_source;
    CaptureReadResult& m_result;
    std::string m_buffer;
    size_t m_pos = 0;
    size_t m_lineStart = 0;
    size_t m_scanned = 0;
    size_t m_line = 0;
    bool m_end = false;
};

// What a line parser found in one line.
struct LineVerdict
{
    enum class Kind
    {
        kNoFrame, // a line the format holds besides frames, or a blank one
        kFrame,
        kSkip,
        kError
    };
    Kind kind = Kind::kNoFrame;
    CaptureRecord record;
    std::string reason;
    size_t line = 0; // an error about an earlier line (a trace row that never got its cells): its number

    static LineVerdict NoFrame() { return {}; }
    static LineVerdict Frame(const CaptureRecord& record) { return {Kind::kFrame, record, {}, 0}; }
    static LineVerdict Skip(std::string reason) { return {Kind::kSkip, {}, std::move(reason), 0}; }
    static LineVerdict Error(std::string reason, size_t line = 0)
    {
        return {Kind::kError, {}, std::move(reason), line};
    }
};

// Runs a line parser over the lines: parse(line, number) gives each line's verdict; a parser with an
// End() is asked at the input's end for an error about what it still holds.
class TextReader
{
public:
    TextReader(ByteSource& source, const std::string& name, const CaptureVisitor& visit, CaptureReadResult& result)
        : m_source(source), m_lines(source, result), m_name(name), m_visit(visit), m_result(result)
    {
    }

    template <typename Parse> bool Run(Parse&& parse)
    {
        for (;;) {
            if (m_source.StopRequested())
                return Stopped();
            std::string_view line;
            switch (m_lines.Next(line)) {
            case LineSource::Status::kLine:
                break;
            case LineSource::Status::kEnd:
                if constexpr (requires { parse.End(); }) {
                    const LineVerdict verdict = parse.End();
                    if (verdict.kind == LineVerdict::Kind::kError)
                        return Fail(verdict.reason, verdict.line);
                }
                return true;
            case LineSource::Status::kTooLong:
                return Fail("line longer than 1 MiB");
            case LineSource::Status::kStopped:
                return Stopped();
            case LineSource::Status::kFailed:
                m_result.error = m_name + ": " + m_source.FailReason();
                return false;
            }
            // No format here holds one; a run of them is what a crash leaves at a file's end.
            if (line.find('\0') != std::string_view::npos)
                return Fail("NUL byte in the line");
            LineVerdict verdict = parse(line, m_lines.LineNumber());
            switch (verdict.kind) {
            case LineVerdict::Kind::kNoFrame:
                break;
            case LineVerdict::Kind::kFrame:
                if (!Deliver(verdict.record))
                    return true;
                break;
            case LineVerdict::Kind::kSkip:
                if (m_result.skipped++ == 0)
                    m_result.firstSkip = Place(0) + verdict.reason;
                break;
            case LineVerdict::Kind::kError:
                return Fail(verdict.reason, verdict.line);
            }
        }
    }

private:
    bool Deliver(CaptureRecord& record)
    {
        if (record.hasTime)
            m_lastTimeUs = record.timeUs;
        else
            record.timeUs = m_lastTimeUs;
        ++m_result.frames;
        if (!m_visit(record)) {
            m_result.stopped = true;
            return false;
        }
        return true;
    }
    std::string Place(size_t line) const
    {
        return m_name + ":" + std::to_string(line != 0 ? line : m_lines.LineNumber()) + ": ";
    }
    bool Fail(const std::string& reason, size_t line = 0)
    {
        m_result.error = Place(line) + reason;
        return false;
    }
    bool Stopped()
    {
        m_result.stopped = true;
        return true;
    }

    ByteSource& m_source;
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

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The blank-separated words of a line, into words (reused from line to line, which saves allocating).
void SplitWords(std::string_view line, std::vector<std::string_view>& words)
{
    words.clear();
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
}

bool Contains(const std::vector<std::string_view>& words, std::string_view word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool IsDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<uint32_t> ParseDec(std::string_view digits)
{
    if (!IsDigits(digits) || digits.size() > 10)
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : digits)
        value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

// "seconds[.fraction]" in microseconds; fraction digits past the sixth are cut. Twelve digits of
// seconds at most, so the microseconds stay far inside 64 bits.
std::optional<int64_t> ParseSeconds(std::string_view text)
{
    const size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    if (!IsDigits(whole) || whole.size() > 12 || (dot != std::string_view::npos && !IsDigits(fraction)))
        return std::nullopt;
    int64_t us = 0;
    for (const char c : whole)
        us = us * 10 + (c - '0');
    us *= 1000000;
    int64_t scale = 100000;
    for (size_t i = 0; i < fraction.size() && scale > 0; ++i, scale /= 10)
        us += (fraction[i] - '0') * scale;
    return us;
}

std::optional<uint8_t> ParseHexByte(std::string_view text)
{
    if (text.size() != 2)
        return std::nullopt;
    const int high = HexDigitValue(text[0]);
    const int low = HexDigitValue(text[1]);
    if (high < 0 || low < 0)
        return std::nullopt;
    return static_cast<uint8_t>(high << 4 | low);
}

bool IsHexText(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), IsHexDigit);
}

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

std::string IdRangeReason(bool extended)
{
    return std::string(extended ? "extended" : "standard") + " identifier out of range";
}

// ---- candump log --------------------------------------------------------------------------------------

constexpr uint32_t kCanErrFlag = 0x20000000;
constexpr uint32_t kCanFlagBits = 0xE0000000; // the EFF, RTR and ERR flags above a 29-bit identifier

// The bytes of hex text that dots may separate (can-utils writes them so with -a and in some versions
// for FD frames), up to maxBytes; none when the text is no such bytes.
std::optional<size_t> ParseDottedHex(std::string_view text, size_t maxBytes, uint8_t* out)
{
    size_t digits = 0;
    int high = -1;
    for (const char c : text) {
        if (c == '.')
            continue;
        const int value = HexDigitValue(c);
        if (value < 0 || digits >= 2 * maxBytes)
            return std::nullopt;
        if (high < 0) {
            high = value;
        } else {
            out[digits / 2] = static_cast<uint8_t>(high << 4 | value);
            high = -1;
        }
        ++digits;
    }
    if (high >= 0)
        return std::nullopt;
    return digits / 2;
}

std::string FdLengthsReason()
{
    return "0 to 8, 12, 16, 20, 24, 32, 48 or 64 bytes";
}

// An FD frame's text after id##: a flags digit (bit 0 BRS, bit 1 ESI; can-utils may add FDF, bit 2),
// then the data.
LineVerdict CandumpFdFrame(CaptureRecord& capture, bool extended, std::string_view frameText, std::string_view text)
{
    const std::string badFrame = "bad CAN FD frame " + Quoted(frameText) + " (id##<flags><up to 64 bytes>)";
    if (text.empty() || !IsHexDigit(text.front()))
        return LineVerdict::Error(badFrame);
    const int flags = HexDigitValue(text.front());
    std::array<uint8_t, kMaxFdDataLength> data{};
    const std::optional<size_t> length = ParseDottedHex(text.substr(1), kMaxFdDataLength, data.data());
    if (!length)
        return LineVerdict::Error(badFrame);
    if (!IsFdLength(static_cast<unsigned>(*length)))
        return LineVerdict::Error("CAN FD frame of " + std::to_string(*length) + " bytes (" + FdLengthsReason() + ")");
    capture.frame = CanFrame::MakeFd(capture.frame.id, extended, (flags & 1) != 0, static_cast<uint8_t>(*length),
                                     data.data(), (flags & 2) != 0);
    return LineVerdict::Frame(capture);
}

// A line of a candump log: "(seconds) interface frame [R|T]".
class CandumpParser
{
public:
    LineVerdict operator()(std::string_view line, size_t number);

private:
    std::vector<std::string_view> m_words;
};

LineVerdict CandumpParser::operator()(std::string_view line, size_t)
{
    line = Trim(line);
    if (line.empty())
        return LineVerdict::NoFrame();
    SplitWords(line, m_words);
    const std::vector<std::string_view>& words = m_words;
    if (words[0].size() < 3 || words[0].front() != '(' || words[0].back() != ')')
        return LineVerdict::Error("expected (seconds.fraction) at the start, found " + Quoted(words[0]));
    CaptureRecord capture;
    const std::optional<int64_t> time = ParseSeconds(words[0].substr(1, words[0].size() - 2));
    if (!time)
        return LineVerdict::Error("bad time " + Quoted(words[0]));
    capture.timeUs = *time;
    if (words.size() < 3)
        return LineVerdict::Error("expected an interface and a frame after the time");
    if (words.size() > 4)
        return LineVerdict::Error("unexpected text after the frame: " + Quoted(words[4]));
    if (words.size() == 4) {
        if (words[3] == "R")
            capture.direction = FrameDirection::kIn;
        else if (words[3] == "T")
            capture.direction = FrameDirection::kOut;
        else
            return LineVerdict::Error("unknown direction " + Quoted(words[3]) + " (R or T)");
    }
    const std::string_view text = words[2];
    const size_t hash = text.find('#');
    if (hash == std::string_view::npos)
        return LineVerdict::Error("expected id#data, found " + Quoted(text));
    const std::string_view idText = text.substr(0, hash);
    std::string_view rest = text.substr(hash + 1);
    // CAN XL: a priority with its virtual CAN id, then #flags:sdt:af#data.
    if (rest.find(':') != std::string_view::npos && rest.find('#') != std::string_view::npos && IsHexText(idText) &&
        !idText.empty())
        return LineVerdict::Skip("CAN XL frame");
    const std::optional<uint32_t> id = ParseHex(idText);
    if (!id || (idText.size() != 3 && idText.size() != 8))
        return LineVerdict::Error("bad identifier " + Quoted(idText) + " (3 or 8 hex digits)");
    CanFrame& frame = capture.frame;
    const bool extended = idText.size() == 8;
    if (extended && (*id & kCanFlagBits) == kCanErrFlag)
        return LineVerdict::Skip("error frame");
    if (*id > MaxCanId(extended))
        return LineVerdict::Error(IdRangeReason(extended));
    frame.id = *id;
    if (!rest.empty() && rest.front() == '#')
        return CandumpFdFrame(capture, extended, text, rest.substr(1));
    frame.flags = CanFrame::ClassicFlags(extended, false);
    if (!rest.empty() && (rest.front() == 'R' || rest.front() == 'r')) {
        frame.flags |= CanFrame::kRemote;
        rest.remove_prefix(1);
        if (rest.size() > 1 || (rest.size() == 1 && (rest[0] < '0' || rest[0] > '8')))
            return LineVerdict::Error("bad remote frame length " + Quoted(rest) + " (0 to 8)");
        frame.dlc = rest.empty() ? 0 : static_cast<uint8_t>(rest[0] - '0');
        return LineVerdict::Frame(capture);
    }
    if (rest.size() <= 2 * kMaxDataLength && rest.size() % 2 == 0 && IsHexText(rest)) {
        frame.dlc = frame.size = static_cast<uint8_t>(rest.size() / 2);
        for (size_t i = 0; i < frame.size; ++i)
            frame.data[i] = static_cast<uint8_t>(HexDigitValue(rest[2 * i]) << 4 | HexDigitValue(rest[2 * i + 1]));
        return LineVerdict::Frame(capture);
    }
    // can-utils may separate the bytes with dots.
    std::string digits;
    for (const char c : rest)
        if (c != '.')
            digits += c;
    if (digits.size() % 2 != 0 || digits.size() > 2 * kMaxDataLength)
        return LineVerdict::Error("bad data " + Quoted(rest) + " (up to 8 bytes, two hex digits each)");
    frame.dlc = frame.size = static_cast<uint8_t>(digits.size() / 2);
    for (size_t i = 0; i < frame.size; ++i) {
        const std::optional<uint8_t> byte = ParseHexByte(std::string_view(digits).substr(2 * i, 2));
        if (!byte)
            return LineVerdict::Error("bad data " + Quoted(rest) + " (hex digits only)");
        frame.data[i] = *byte;
    }
    return LineVerdict::Frame(capture);
}

// ---- Vector ASC ---------------------------------------------------------------------------------------

class AscParser
{
public:
    LineVerdict operator()(std::string_view line, size_t)
    {
        SplitWords(line, m_words);
        const std::vector<std::string_view>& words = m_words;
        if (words.empty())
            return LineVerdict::NoFrame();
        if (words[0] == "base") {
            ReadBase(words);
            return LineVerdict::NoFrame();
        }
        if (IsHeaderLine(words))
            return LineVerdict::NoFrame();
        // Every other line is an event, and starts with its time.
        const std::optional<int64_t> time = ParseSeconds(words[0]);
        if (!time) {
            if (words[0].front() == '-')
                return LineVerdict::Error("negative time " + Quoted(words[0]));
            return LineVerdict::Error("expected a time at the start, found " + Quoted(words[0]));
        }
        if (m_relative && *time > INT64_MAX - m_lastEventUs)
            return LineVerdict::Error("time out of range (the relative times add up past 2^63 microseconds)");
        const int64_t timeUs = m_relative ? m_lastEventUs + *time : *time;
        m_lastEventUs = timeUs;
        if (Contains(words, "ErrorFrame"))
            return LineVerdict::Skip("error frame");
        if (words.size() > 1 && words[1] == "CANFD")
            return FdLine(words, timeUs);
        // A CAN frame: <time> <channel> <id>[x] Rx|Tx d|r <dlc> <bytes>. Other events with a time
        // (start of measurement, statistics, TxRq) are no frames.
        if (words.size() < 4 || !IsDigits(words[1]) || (words[3] != "Rx" && words[3] != "Tx"))
            return LineVerdict::NoFrame();
        if (words.size() < 5 || (words[4] != "d" && words[4] != "r" && words[4] != "D" && words[4] != "R"))
            return LineVerdict::Error("expected d or r after " + std::string(words[3]) + ", found " +
                                      (words.size() < 5 ? std::string("nothing") : Quoted(words[4])));
        CaptureRecord capture;
        capture.timeUs = timeUs;
        capture.direction = words[3] == "Tx" ? FrameDirection::kOut : FrameDirection::kIn;
        CanFrame& frame = capture.frame;
        std::string_view idText = words[2];
        const bool extended = !idText.empty() && (idText.back() == 'x' || idText.back() == 'X');
        if (extended)
            idText.remove_suffix(1);
        const std::optional<uint32_t> id = m_hex ? ParseHex(idText) : ParseDec(idText);
        if (!id)
            return LineVerdict::Error("bad identifier " + Quoted(words[2]));
        if (*id > MaxCanId(extended))
            return LineVerdict::Error(IdRangeReason(extended));
        frame.id = *id;
        const bool remote = words[4] == "r" || words[4] == "R";
        frame.flags = CanFrame::ClassicFlags(extended, remote);
        size_t next = 5;
        // A remote frame's length may be left out.
        if (words.size() > next && !IsKeyword(words[next])) {
            const std::optional<uint32_t> dlc = ParseDlc(words[next]);
            if (!dlc || *dlc > kMaxDataLength)
                return LineVerdict::Error("bad length " + Quoted(words[next]) + " (0 to 8)");
            frame.dlc = static_cast<uint8_t>(*dlc);
            ++next;
        } else if (!remote) {
            return LineVerdict::Error("data frame without a length");
        }
        if (!remote) {
            frame.size = frame.dlc;
            for (size_t i = 0; i < frame.size; ++i, ++next) {
                if (next >= words.size())
                    return LineVerdict::Error("fewer data bytes than the length " + std::to_string(frame.size));
                const std::optional<uint8_t> byte = ParseByte(words[next]);
                if (!byte)
                    return LineVerdict::Error("bad data byte " + Quoted(words[next]));
                frame.data[i] = *byte;
            }
        }
        return LineVerdict::Frame(capture);
    }

private:
    static constexpr uint32_t kFlagRemote = 0x0010;
    // The flags' BRS (0x2000) and ESI (0x4000) bits say again what the line's own columns say; the
    // columns are read.
    static constexpr uint32_t kFlagEdl = 0x1000;

    // <time> CANFD <ch> Rx|Tx <id>[x] [<name>] <BRS> <ESI> <dlc hex> <data length> <bytes> [<duration>
    // <bit count> <flags hex> ...]. A channel of a CAN FD bus logs its classic frames in these lines
    // too: their flags lack EDL.
    LineVerdict FdLine(const std::vector<std::string_view>& words, int64_t timeUs) const
    {
        if (words.size() < 5)
            return LineVerdict::Error("CAN FD line without a channel, direction and identifier");
        if (!IsDigits(words[2]))
            return LineVerdict::Error("bad channel " + Quoted(words[2]));
        if (words[3] != "Rx" && words[3] != "Tx")
            return LineVerdict::Error("expected Rx or Tx after the channel, found " + Quoted(words[3]));
        CaptureRecord capture;
        capture.timeUs = timeUs;
        capture.direction = words[3] == "Tx" ? FrameDirection::kOut : FrameDirection::kIn;
        std::string_view idText = words[4];
        const bool extended = idText.back() == 'x' || idText.back() == 'X';
        if (extended)
            idText.remove_suffix(1);
        const std::optional<uint32_t> id = m_hex ? ParseHex(idText) : ParseDec(idText);
        if (!id)
            return LineVerdict::Error("bad identifier " + Quoted(words[4]));
        if (*id > MaxCanId(extended))
            return LineVerdict::Error(IdRangeReason(extended));
        size_t next = 5;
        if (next < words.size() && words[next] != "0" && words[next] != "1")
            ++next; // the symbolic name
        if (words.size() < next + 4)
            return LineVerdict::Error("CAN FD line cut short after the identifier");
        const std::string_view brs = words[next];
        const std::string_view esi = words[next + 1];
        if ((brs != "0" && brs != "1") || (esi != "0" && esi != "1"))
            return LineVerdict::Error("bad BRS or ESI " + Quoted(std::string(brs) + " " + std::string(esi)) +
                                      " (0 or 1 each)");
        const std::optional<uint32_t> dlc =
            m_hex ? (words[next + 2].size() == 1 ? ParseHex(words[next + 2]) : std::nullopt)
                  : ParseDec(words[next + 2]);
        if (!dlc || *dlc > kMaxFdDlc)
            return LineVerdict::Error("bad length code " + Quoted(words[next + 2]) + " (0 to 15)");
        const std::optional<uint32_t> dataLength = ParseDec(words[next + 3]);
        if (!dataLength || *dataLength > kMaxFdDataLength)
            return LineVerdict::Error("bad data length " + Quoted(words[next + 3]) + " (0 to 64)");
        next += 4;
        std::array<uint8_t, kMaxFdDataLength> data{};
        for (size_t i = 0; i < *dataLength; ++i, ++next) {
            if (next >= words.size())
                return LineVerdict::Error("fewer data bytes than the data length " + std::to_string(*dataLength));
            const std::optional<uint8_t> byte = ParseByte(words[next]);
            if (!byte)
                return LineVerdict::Error("bad data byte " + Quoted(words[next]));
            data[i] = *byte;
        }
        // The flags follow the message's duration and bit count.
        const std::optional<uint32_t> flags =
            next + 2 < words.size() && words[next + 2].size() <= 8 ? ParseHex(words[next + 2]) : std::nullopt;
        CanFrame& frame = capture.frame;
        if (flags && !(*flags & kFlagEdl)) {
            const bool remote = (*flags & kFlagRemote) != 0;
            if (*dlc > kMaxDataLength || (!remote && *dataLength != *dlc) || (remote && *dataLength != 0))
                return LineVerdict::Error("classic frame of length " + std::to_string(*dlc) + " with " +
                                          std::to_string(*dataLength) + " data bytes");
            frame = CanFrame::Classic(*id, extended, remote, static_cast<uint8_t>(*dlc), data.data());
            return LineVerdict::Frame(capture);
        }
        if (*dataLength != FdDlcToLength(*dlc))
            return LineVerdict::Error("data length " + std::to_string(*dataLength) +
                                      " does not match the length code " + std::to_string(*dlc) + " (" +
                                      std::to_string(FdDlcToLength(*dlc)) + " bytes)");
        frame = CanFrame::MakeFd(*id, extended, brs == "1", static_cast<uint8_t>(*dataLength), data.data(), esi == "1");
        return LineVerdict::Frame(capture);
    }

    void ReadBase(const std::vector<std::string_view>& words)
    {
        for (size_t i = 1; i < words.size(); ++i) {
            if (words[i] == "hex")
                m_hex = true;
            else if (words[i] == "dec")
                m_hex = false;
            else if (words[i] == "relative")
                m_relative = true;
            else if (words[i] == "absolute")
                m_relative = false;
        }
    }
    // The header, comments, and the trigger block's frame.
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
        return m_hex ? (text.size() == 1 ? ParseHex(text) : std::nullopt) : ParseDec(text);
    }
    std::optional<uint8_t> ParseByte(std::string_view text) const
    {
        if (m_hex)
            return ParseHexByte(text);
        const std::optional<uint32_t> value = ParseDec(text);
        if (!value || *value > 0xFF)
            return std::nullopt;
        return static_cast<uint8_t>(*value);
    }

    bool m_hex = true;
    bool m_relative = false;
    int64_t m_lastEventUs = 0;
    std::vector<std::string_view> m_words;
};

// ---- the trace file -----------------------------------------------------------------------------------
// The cells say no more than the row shows: the identifier's width tells standard from extended, and
// a remote frame is a row with a length but no data, so a remote frame of length 0 reads as a data
// frame of length 0.
//
// The trace keeps what the bridge said as it said it, so the tool's own file holds rows that are no
// frames: status rows (no direction), commands and answers (no length cell; a register write's
// two-digit address), and text the bridge sent. A CR the bridge put into a cell ends the file's line
// there: the row goes on over the next lines, which then hold the rest of its cells (a CR in the
// identifier or length) or the rest of its data. Only incoming rows carry the bridge's text.
// A row with a frame's cells whose contents are no frame the bus carries (length 9, data that does
// not match its length, an identifier out of range) is such text too: skipped, as the exports skip it.

class TraceFileParser
{
public:
    LineVerdict operator()(std::string_view line, size_t number)
    {
        const auto tabs = static_cast<size_t>(std::count(line.begin(), line.end(), '\t'));
        if (m_splitRow) {
            m_splitRow->tabs += tabs;
            if (m_splitRow->tabs > kTabs)
                return CellCountError(m_splitRow->cells, m_splitRow->line);
            if (m_splitRow->tabs == kTabs) {
                m_splitRow.reset();
                m_dataGoesOn = true;
            }
            return LineVerdict::NoFrame();
        }
        if (line.empty())
            return LineVerdict::NoFrame(); // the second CR after a data cell that ends in one
        if (tabs == 0) {
            if (m_dataGoesOn)
                return LineVerdict::NoFrame();
            return CellCountError(1, number);
        }
        if (tabs > kTabs)
            return CellCountError(tabs + 1, number);
        std::array<std::string_view, kTraceColumns> cells;
        size_t pos = 0;
        for (size_t i = 0; i <= tabs; ++i) {
            const size_t tab = i < tabs ? line.find('\t', pos) : line.size();
            cells[i] = line.substr(pos, tab - pos);
            pos = tab + 1;
        }
        m_dataGoesOn = false;

        const std::string_view timeText = Trim(cells[kTraceTime]);
        const std::string_view type = cells[kTraceType];
        CaptureRecord capture;
        capture.hasTime = !timeText.empty();
        if (capture.hasTime) {
            const bool negative = timeText.front() == '-';
            const std::string_view digits = timeText.substr(negative ? 1 : 0);
            // Rows keep 64-bit times; 15 digits keep the microseconds far inside 64 bits.
            if (!IsDigits(digits) || digits.size() > 15)
                return LineVerdict::Error("bad time " + Quoted(timeText) + " (milliseconds)");
            int64_t ms = 0;
            for (const char c : digits)
                ms = ms * 10 + (c - '0');
            // The exports' rule: a negative cell is a stamp in the bridge library's 32-bit form, its
            // counter past 2^31 ms.
            if (negative && ms > 2147483648)
                return LineVerdict::Error("bad time " + Quoted(timeText) + " (milliseconds)");
            capture.timeUs = (negative ? int64_t{static_cast<uint32_t>(-ms)} : ms) * 1000;
        }
        const std::optional<RowType> rowType = ParseRowType(type);
        if (!rowType)
            return LineVerdict::Error("unknown direction " + Quoted(type) + " (IN, OUT or none)");
        const bool incoming = rowType->direction == FrameDirection::kIn;
        if (tabs < kTabs) {
            // A CR in the identifier or length cell: only the bridge's text holds one.
            if (!incoming || tabs < static_cast<size_t>(kTraceId))
                return CellCountError(tabs + 1, number);
            m_splitRow = SplitRow{number, tabs + 1, tabs};
            return LineVerdict::NoFrame();
        }
        if (rowType->direction == FrameDirection::kNone) {
            // A status row: the tool writes its text alone. Only a frame's parse fills the identifier
            // and length cells, and it gives the row its direction first.
            if (!Trim(cells[kTraceId]).empty() || !cells[kTraceDlc].empty())
                return LineVerdict::Error("identifier or length in a row without direction (IN or OUT)");
            return LineVerdict::NoFrame();
        }
        capture.direction = rowType->direction;

        const std::string_view idText = Trim(cells[kTraceId]);
        const std::string_view dlcText = cells[kTraceDlc];
        const std::string_view dataText = cells[kTraceData];
        m_dataGoesOn = incoming;
        if (dlcText.empty() || idText.size() == kRegisterDigits)
            return LineVerdict::NoFrame(); // a command or an answer
        if (idText.size() != kStandardIdDigits && idText.size() != kExtendedIdDigits)
            return LineVerdict::Error("bad identifier " + Quoted(idText) + " (3 or 8 hex digits)");

        CanFrame& frame = capture.frame;
        const bool extended = idText.size() == kExtendedIdDigits;
        const std::optional<uint32_t> id = ParseHex(idText);
        if (!id)
            return LineVerdict::Skip("identifier " + Quoted(idText) + " is no hex number");
        if (*id > MaxCanId(extended))
            return LineVerdict::Skip(IdRangeReason(extended));
        if (rowType->fd)
            return FdRow(capture, *id, extended, *rowType, dlcText, dataText);
        if (dlcText.size() != 1 || dlcText[0] < '0' || dlcText[0] > '0' + kMaxDataLength)
            return LineVerdict::Skip("length " + Quoted(dlcText) + " is no CAN length (0 to 8)");
        frame.id = *id;
        frame.dlc = static_cast<uint8_t>(dlcText[0] - '0');
        const bool remote = frame.dlc > 0 && dataText.empty();
        frame.flags = CanFrame::ClassicFlags(extended, remote);
        if (!remote) {
            if (dataText.size() != 2u * frame.dlc)
                return LineVerdict::Skip("data " + Quoted(dataText) + " does not match the length " +
                                         std::to_string(frame.dlc));
            frame.size = frame.dlc;
            for (size_t i = 0; i < frame.size; ++i) {
                const std::optional<uint8_t> byte = ParseHexByte(dataText.substr(2 * i, 2));
                if (!byte)
                    return LineVerdict::Skip("data " + Quoted(dataText) + " is no hex bytes");
                frame.data[i] = *byte;
            }
        }
        m_dataGoesOn = false;
        return LineVerdict::Frame(capture);
    }

    LineVerdict End() const
    {
        if (m_splitRow)
            return CellCountError(m_splitRow->cells, m_splitRow->line);
        return LineVerdict::NoFrame();
    }

private:
    static constexpr size_t kTabs = kTraceColumns - 1;

    // The Type cell: IN, OUT or none; a CAN FD frame's direction is followed by FD, then BRS and ESI
    // when they are set.
    struct RowType
    {
        FrameDirection direction = FrameDirection::kNone;
        bool fd = false;
        bool bitRateSwitch = false;
        bool errorState = false;
    };
    static std::optional<RowType> ParseRowType(std::string_view type)
    {
        if (type.empty())
            return RowType{};
        struct FdType
        {
            std::string_view text;
            bool bitRateSwitch;
            bool errorState;
        };
        static constexpr FdType kFdTypes[] = {
            {" FD", false, false}, {" FD BRS", true, false}, {" FD ESI", false, true}, {" FD BRS ESI", true, true}};
        for (const auto& [name, direction] : {std::pair{std::string_view("IN"), FrameDirection::kIn},
                                              std::pair{std::string_view("OUT"), FrameDirection::kOut}}) {
            if (!type.starts_with(name))
                continue;
            const std::string_view rest = type.substr(name.size());
            if (rest.empty())
                return RowType{direction, false, false, false};
            for (const FdType& fd : kFdTypes)
                if (rest == fd.text)
                    return RowType{direction, true, fd.bitRateSwitch, fd.errorState};
        }
        return std::nullopt;
    }

    static LineVerdict FdRow(CaptureRecord& capture, uint32_t id, bool extended, const RowType& rowType,
                             std::string_view dlcText, std::string_view dataText)
    {
        if (dlcText.size() != 1 || !IsHexDigit(dlcText[0]))
            return LineVerdict::Skip("length " + Quoted(dlcText) + " is no CAN FD length code (0 to F)");
        const auto dlc = static_cast<uint8_t>(HexDigitValue(dlcText[0]));
        const uint8_t length = FdDlcToLength(dlc);
        std::array<uint8_t, kMaxFdDataLength> data{};
        if (dataText.size() != 2u * length)
            return LineVerdict::Skip("data " + Quoted(dataText) + " does not match the length code " +
                                     std::string(dlcText) + " (" + std::to_string(length) + " bytes)");
        for (size_t i = 0; i < length; ++i) {
            const std::optional<uint8_t> byte = ParseHexByte(dataText.substr(2 * i, 2));
            if (!byte)
                return LineVerdict::Skip("data " + Quoted(dataText) + " is no hex bytes");
            data[i] = *byte;
        }
        capture.frame = CanFrame::MakeFd(id, extended, rowType.bitRateSwitch, length, data.data(), rowType.errorState);
        return LineVerdict::Frame(capture);
    }
    static constexpr size_t kRegisterDigits = 2; // G and W name a register

    // An incoming row cut by a CR in its identifier or length cell.
    struct SplitRow
    {
        size_t line;
        size_t cells; // on its first line
        size_t tabs;  // so far
    };

    static LineVerdict CellCountError(size_t cells, size_t line)
    {
        return LineVerdict::Error("expected 5 TAB-separated cells, found " + std::to_string(cells), line);
    }

    std::optional<SplitRow> m_splitRow;
    // The row before holds the bridge's text in its data cell: a line without a TAB is more of it.
    bool m_dataGoesOn = false;
};

// ---- the batch file -----------------------------------------------------------------------------------

// A d, D, b or B line: the letter, the identifier's 3 or 8 digits, the length code (one hex digit), up
// to as many data bytes as it gives (the rest are zeros, as the frame is sent).
std::optional<CanFrame> DecodeFdLine(std::string_view line, int kind)
{
    const bool extended = (kind & kKindExtended) != 0;
    const size_t digits = FrameIdDigits(extended);
    if (line.size() < 2 + digits || !IsHexDigit(line[1 + digits]))
        return std::nullopt;
    const std::optional<uint32_t> id = ParseHex(line.substr(1, digits));
    if (!id || *id > MaxCanId(extended))
        return std::nullopt;
    const uint8_t length = FdDlcToLength(static_cast<unsigned>(HexDigitValue(line[1 + digits])));
    const std::string_view dataText = line.substr(2 + digits);
    std::array<uint8_t, kMaxFdDataLength> data{};
    if (dataText.size() % 2 != 0 || dataText.size() > 2u * length)
        return std::nullopt;
    for (size_t i = 0; i < dataText.size() / 2; ++i) {
        const std::optional<uint8_t> byte = ParseHexByte(dataText.substr(2 * i, 2));
        if (!byte)
            return std::nullopt;
        data[i] = *byte;
    }
    return CanFrame::MakeFd(*id, extended, (kind & kKindBitRateSwitch) != 0, length, data.data());
}

LineVerdict ParseBatchLine(std::string_view line, size_t)
{
    line = Trim(line);
    if (line.empty())
        return LineVerdict::NoFrame();
    const CommandRow* command =
        FindCommand(std::wstring(1, static_cast<wchar_t>(static_cast<unsigned char>(line.front()))));
    const bool fd = command && command->frameKind >= 0 && (command->frameKind & kKindFd) != 0;
    if (!IsFrameLetter(line.front()) && !fd) {
        // Another of the tool's commands: nothing the bus carries.
        if (command)
            return LineVerdict::NoFrame();
        return LineVerdict::Error("unknown command " + Quoted(line));
    }
    const std::optional<CanFrame> frame = fd ? DecodeFdLine(line, command->frameKind) : DecodeFrameRecord(line);
    if (!frame)
        return LineVerdict::Error("bad frame line " + Quoted(line));
    CaptureRecord capture;
    capture.frame = *frame;
    capture.direction = FrameDirection::kOut;
    capture.hasTime = false;
    return LineVerdict::Frame(capture);
}

// ---- pcapng and pcap ----------------------------------------------------------------------------------

constexpr uint32_t kBlockSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kBlockInterface = 0x00000001;
constexpr uint32_t kBlockSimplePacket = 0x00000003;
constexpr uint32_t kBlockEnhancedPacket = 0x00000006;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint32_t kPcapMicro = 0xA1B2C3D4;
constexpr uint32_t kPcapNano = 0xA1B23C4D;
constexpr uint32_t kLinkTypeCanSocketCan = 227;
constexpr uint32_t kCanEffFlag = 0x80000000;
constexpr uint32_t kCanRtrFlag = 0x40000000;
constexpr uint8_t kCanFdBrs = 0x01; // in an FD frame's flags byte
constexpr uint8_t kCanFdEsi = 0x02;
constexpr uint8_t kCanFdFdf = 0x04;
constexpr uint8_t kCanXlXlf = 0x80; // in a CAN XL frame's flags byte, where a classic frame has its length
constexpr size_t kClassicFrameSize = 16;
constexpr uint16_t kOptIfTsResol = 9;
constexpr uint16_t kOptEpbFlags = 2;
constexpr uint64_t kMaxTimeUs = INT64_MAX;

uint32_t Swap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

class BinaryReader : public BinaryRecordReader
{
public:
    using BinaryRecordReader::BinaryRecordReader;

    bool Run()
    {
        uint8_t magic[4];
        if (!ReadExact(magic, 4))
            return AfterShortRead("file too short for a capture header", true);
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
        m_big = magicLe != kPcapMicro && magicLe != kPcapNano;
        const bool nano = (m_big ? Swap32(magicLe) : magicLe) == kPcapNano;
        uint8_t header[20];
        if (!ReadExact(header, sizeof header))
            return AfterShortRead("file too short for the pcap header", false);
        const uint32_t linkType = U32(header + 16) & 0x0FFFFFFF;
        if (linkType != kLinkTypeCanSocketCan)
            return Fail("link type " + std::to_string(linkType) + " is not SocketCAN (227)");
        for (;;) {
            if (m_source.StopRequested())
                return Stopped();
            ++m_recordLength;
            uint8_t record[16];
            if (!ReadExact(record, sizeof record))
                return AfterShortRead("record header cut short", true);
            const uint32_t seconds = U32(record);
            const uint32_t fraction = U32(record + 4);
            const uint32_t captured = U32(record + 8);
            if (captured > kMaxBlockLength)
                return Fail("record of " + std::to_string(captured) + " bytes");
            m_body.resize(captured);
            if (!ReadExact(m_body.data(), captured))
                return AfterShortRead("record cut short", false);
            if (fraction >= (nano ? 1000000000u : 1000000u))
                return Fail("time fraction out of range");
            CaptureRecord capture;
            capture.timeUs = int64_t{seconds} * 1000000 + (nano ? fraction / 1000 : fraction);
            if (!Packet(m_body.data(), captured, capture))
                return m_result.error.empty();
        }
    }

    // ---- pcapng: blocks; a section header sets the byte order of its section ----
    bool RunPcapng()
    {
        bool first = true;
        for (;;) {
            if (m_source.StopRequested())
                return Stopped();
            ++m_recordLength;
            uint8_t head[8];
            if (first) {
                Put32Le(head, kBlockSectionHeader);
                if (!ReadExact(head + 4, 4))
                    return AfterShortRead("block header cut short", false);
            } else if (!ReadExact(head, 8)) {
                if (m_shortRead || m_source.GetState() != ByteSource::State::kEnd)
                    return AfterShortRead("block header cut short", true);
                return CheckSocketCanInterface();
            }
            uint32_t type = Le32(head);
            if (type == kBlockSectionHeader) {
                uint8_t magic[4];
                if (!ReadExact(magic, 4))
                    return AfterShortRead("section header cut short", false);
                if (Le32(magic) == kByteOrderMagic)
                    m_big = false;
                else if (Be32(magic) == kByteOrderMagic)
                    m_big = true;
                else
                    return Fail("bad byte-order magic");
                m_interfaces.clear();
            } else if (first) {
                return Fail("no section header");
            } else {
                type = U32(head);
            }
            const uint32_t total = U32(head + 4);
            const uint32_t already = type == kBlockSectionHeader ? 12 : 8;
            if (total < 12 + (already - 8) || total % 4 != 0 || total > kMaxBlockLength)
                return Fail("bad block length " + std::to_string(total));
            m_body.resize(total - already);
            if (!ReadExact(m_body.data(), m_body.size()))
                return AfterShortRead("block cut short", false);
            if (U32(m_body.data() + m_body.size() - 4) != total)
                return Fail("block's trailing length differs from its leading one");
            const uint8_t* body = m_body.data();
            const size_t size = m_body.size() - 4;
            first = false;
            if (type == kBlockInterface) {
                if (!Interface(body, size))
                    return false;
            } else if (type == kBlockEnhancedPacket) {
                if (!EnhancedPacket(body, size))
                    return m_result.error.empty();
            } else if (type == kBlockSimplePacket) {
                if (!SimplePacket(body, size))
                    return m_result.error.empty();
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
                if ((resol & 0x80) ? exponent > 63 : exponent > 19)
                    return Fail("time resolution out of range");
                info.unitsPerSecond = 1;
                for (unsigned i = 0; i < exponent; ++i)
                    info.unitsPerSecond *= (resol & 0x80) ? 2 : 10;
            }
        }
        if (info.linkType == kLinkTypeCanSocketCan) {
            m_socketCan = true;
        } else if (m_otherInterfaceRecord == 0) {
            m_otherInterfaceRecord = m_recordLength;
            m_otherLinkType = info.linkType;
        }
        m_interfaces.push_back(info);
        return true;
    }

    // A file that describes interfaces, none of them SocketCAN, is no CAN capture (as a pcap of another
    // link type): said at its first packet, so an endless one ends too.
    bool CheckSocketCanInterface()
    {
        if (m_socketCan || m_otherInterfaceRecord == 0)
            return true;
        m_result.error = m_name + ": record " + std::to_string(m_otherInterfaceRecord) + ": link type " +
                         std::to_string(m_otherLinkType) + " is not SocketCAN (227)";
        return false;
    }

    bool EnhancedPacket(const uint8_t* body, size_t size)
    {
        if (size < 20)
            return Fail("enhanced packet block too short");
        if (!CheckSocketCanInterface())
            return false;
        const uint32_t interface = U32(body);
        if (interface >= m_interfaces.size())
            return Fail("packet on interface " + std::to_string(interface) + ", which is not described");
        const InterfaceInfo& info = m_interfaces[interface];
        const uint64_t units = uint64_t{U32(body + 4)} << 32 | U32(body + 8);
        const uint32_t captured = U32(body + 12);
        const size_t padded = (size_t{captured} + 3) / 4 * 4;
        if (captured > size - 20 || padded > size - 20)
            return Fail("packet longer than its block");
        if (info.linkType != kLinkTypeCanSocketCan)
            return Skip(OtherLinkTypeReason(info.linkType));
        CaptureRecord capture;
        const uint64_t per = info.unitsPerSecond;
        const uint64_t seconds = units / per;
        const auto fractionUs =
            static_cast<uint64_t>(static_cast<long double>(units % per) * 1000000.0L / static_cast<long double>(per));
        // Refused, not wrapped: the time must never turn negative or small.
        if (seconds > kMaxTimeUs / 1000000 || fractionUs > kMaxTimeUs - seconds * 1000000)
            return Fail("time stamp beyond 2^63 microseconds");
        capture.timeUs = static_cast<int64_t>(seconds * 1000000 + fractionUs);
        for (const auto& [code, value] : Options(body + 20 + padded, size - 20 - padded)) {
            if (code == kOptEpbFlags && value.size() >= 4) {
                const uint32_t flags = U32(value.data());
                if ((flags & 3) == 1)
                    capture.direction = FrameDirection::kIn;
                else if ((flags & 3) == 2)
                    capture.direction = FrameDirection::kOut;
            }
        }
        return Packet(body + 20, captured, capture);
    }

    bool SimplePacket(const uint8_t* body, size_t size)
    {
        if (size < 4)
            return Fail("simple packet block too short");
        if (m_interfaces.empty())
            return Fail("packet before any interface description");
        if (!CheckSocketCanInterface())
            return false;
        if (m_interfaces[0].linkType != kLinkTypeCanSocketCan)
            return Skip(OtherLinkTypeReason(m_interfaces[0].linkType));
        CaptureRecord capture;
        capture.hasTime = false;
        const uint32_t length = std::min<uint32_t>(U32(body), static_cast<uint32_t>(size - 4));
        return Packet(body + 4, length, capture);
    }

    static std::string OtherLinkTypeReason(uint32_t linkType)
    {
        return "packet on an interface of link type " + std::to_string(linkType) + ", not SocketCAN (227)";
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
            if (code == 0 || pos + length > size)
                break;
            options.emplace_back(code, std::vector<uint8_t>(at + pos, at + pos + length));
            pos += (size_t{length} + 3) / 4 * 4;
        }
        return options;
    }

    // One SocketCAN frame: the id with its flags in network byte order, the length, the FD flags, two
    // bytes, the data. False ends the read (a bad frame, with the error set, or the visitor's stop).
    bool Packet(const uint8_t* packet, size_t size, CaptureRecord& capture)
    {
        if (size < 8)
            return Fail("SocketCAN frame of " + std::to_string(size) + " bytes (at least 8)");
        const uint32_t canId = Be32(packet);
        const uint8_t length = packet[4];
        if ((length & kCanXlXlf) != 0)
            return Skip("CAN XL frame");
        if ((canId & kCanErrFlag) != 0)
            return Skip("error frame");
        CanFrame& frame = capture.frame;
        const bool extended = (canId & kCanEffFlag) != 0;
        const bool remote = (canId & kCanRtrFlag) != 0;
        frame.id = canId & kMaxExtendedId;
        if (frame.id > MaxCanId(extended))
            return Fail(IdRangeReason(extended));
        if (size > kClassicFrameSize || (packet[5] & kCanFdFdf) != 0) {
            if (length > kMaxFdDataLength)
                return Fail("CAN FD frame of length " + std::to_string(length) + " (up to 64)");
            if (!IsFdLength(length))
                return Fail("CAN FD frame of length " + std::to_string(length) + " (" + FdLengthsReason() + ")");
            if (remote)
                return Fail("remote CAN FD frame");
            if (size < size_t{8} + length)
                return Fail("SocketCAN frame shorter than its length " + std::to_string(length));
            frame = CanFrame::MakeFd(frame.id, extended, (packet[5] & kCanFdBrs) != 0, length, packet + 8,
                                     (packet[5] & kCanFdEsi) != 0);
            return Deliver(capture);
        }
        if (length > kMaxDataLength)
            return Fail("frame length " + std::to_string(length) + " (0 to 8)");
        frame.flags = CanFrame::ClassicFlags(extended, remote);
        frame.dlc = length;
        if (!remote) {
            if (size < size_t{8} + length)
                return Fail("SocketCAN frame shorter than its length " + std::to_string(length));
            frame.size = length;
            std::copy(packet + 8, packet + 8 + length, frame.data.begin());
        }
        return Deliver(capture);
    }

    bool Skip(const std::string& reason)
    {
        if (m_result.skipped++ == 0)
            m_result.firstSkip = m_name + ": record " + std::to_string(m_recordLength) + ": " + reason;
        return true;
    }
    bool Fail(const std::string& reason) override
    {
        m_result.error = m_name + ": record " + std::to_string(m_recordLength) + ": " + reason;
        return false;
    }

    static uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }
    static uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
    static void Put32Le(uint8_t* p, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
    uint32_t U32(const uint8_t* p) const { return m_big ? Be32(p) : Le32(p); }
    uint16_t U16(const uint8_t* p) const
    {
        return static_cast<uint16_t>(m_big ? (p[0] << 8 | p[1]) : (p[0] | p[1] << 8));
    }

    bool m_big = false;
    size_t m_recordLength = 0;
    std::vector<uint8_t> m_body;
    std::vector<InterfaceInfo> m_interfaces;
    bool m_socketCan = false;          // a SocketCAN interface was described
    size_t m_otherInterfaceRecord = 0; // the first interface of another link type: its record
    uint32_t m_otherLinkType = 0;
};

// ---- every format -------------------------------------------------------------------------------------

bool ReadFrom(CaptureFormat format, ByteSource& source, const std::string& name, const CaptureVisitor& visit,
              CaptureReadResult& result)
{
    result = CaptureReadResult{};
    bool read = false;
    switch (format) {
    case CaptureFormat::kCandumpLog:
        read = TextReader(source, name, visit, result).Run(CandumpParser{});
        break;
    case CaptureFormat::kVectorAsc:
        read = TextReader(source, name, visit, result).Run(AscParser{});
        break;
    case CaptureFormat::kPcapng:
        result.records = true;
        read = BinaryReader(source, name, visit, result).Run();
        break;
    case CaptureFormat::kBlf:
        read = ReadBlfObjects(source, name, visit, result);
        break;
    case CaptureFormat::kTraceFile:
        read = TextReader(source, name, visit, result).Run(TraceFileParser{});
        break;
    case CaptureFormat::kBatchFile:
        read = TextReader(source, name, visit, result).Run(ParseBatchLine);
        break;
    }
    if (!read || result.stopped)
        return read;
    // Opening nothing is never what the user meant: say so rather than show an empty trace.
    if (result.bytesRead == 0)
        result.error = name + ": empty file";
    else if (result.frames == 0)
        result.error = name + ": no CAN frames in it";
    return result.error.empty();
}

bool ReadStream(CaptureFormat format, std::istream& in, const std::string& name, const CaptureVisitor& visit,
                CaptureReadResult& result, const CaptureStopPredicate* stop)
{
    StreamSource source(in, stop);
    return ReadFrom(format, source, name, visit, result);
}

std::string LowerExtension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    std::string extension = name.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

// A .txt file's first line holds a TAB when it is a trace file. Only a regular file is looked at: a
// FIFO would block here and lose the bytes read.
bool LooksLikeTraceFile(const std::string& path)
{
    struct stat status
    {
    };
    if (::stat(path.c_str(), &status) != 0)
        return false;
    if (!S_ISREG(status.st_mode))
        return true;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    FdSource source(fd, false, nullptr);
    return source.FirstLineHasTab();
}

} // namespace

bool ReadCandumpLog(std::istream& in, const std::string& name, const CaptureVisitor& visit, CaptureReadResult& result)
{
    return ReadStream(CaptureFormat::kCandumpLog, in, name, visit, result, nullptr);
}

bool ReadVectorAsc(std::istream& in, const std::string& name, const CaptureVisitor& visit, CaptureReadResult& result)
{
    return ReadStream(CaptureFormat::kVectorAsc, in, name, visit, result, nullptr);
}

bool ReadPcapng(std::istream& in, const std::string& name, const CaptureVisitor& visit, CaptureReadResult& result)
{
    return ReadStream(CaptureFormat::kPcapng, in, name, visit, result, nullptr);
}

bool ReadBlf(std::istream& in, const std::string& name, const CaptureVisitor& visit, CaptureReadResult& result)
{
    return ReadStream(CaptureFormat::kBlf, in, name, visit, result, nullptr);
}

bool ReadTraceFile(std::istream& in, const std::string& name, const CaptureVisitor& visit, CaptureReadResult& result)
{
    return ReadStream(CaptureFormat::kTraceFile, in, name, visit, result, nullptr);
}

bool ReadBatchFrames(std::istream& in, const std::string& name, const CaptureVisitor& visit, CaptureReadResult& result)
{
    return ReadStream(CaptureFormat::kBatchFile, in, name, visit, result, nullptr);
}

bool ReadCaptureStream(CaptureFormat format, std::istream& in, const std::string& name, const CaptureVisitor& visit,
                       CaptureReadResult& result)
{
    return ReadStream(format, in, name, visit, result, nullptr);
}

bool ReadCaptureStream(CaptureFormat format, std::istream& in, const std::string& name, const CaptureVisitor& visit,
                       CaptureReadResult& result, const CaptureStopPredicate& stopRequested)
{
    return ReadStream(format, in, name, visit, result, &stopRequested);
}

bool ReadCaptureFile(CaptureFormat format, const std::string& path, const CaptureVisitor& visit,
                     CaptureReadResult& result)
{
    return ReadCaptureFile(format, path, visit, result, CaptureStopPredicate{});
}

bool ReadCaptureFile(CaptureFormat format, const std::string& path, const CaptureVisitor& visit,
                     CaptureReadResult& result, const CaptureStopPredicate& stopRequested)
{
    result = CaptureReadResult{};
    // Non-blocking, so that opening a FIFO does not wait for its writer; the reads wait in poll.
    int fd = -1;
    for (;;) {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int error = errno;
        if (fd >= 0)
            break;
        if (error != EINTR) {
            result.error = path + ": " + std::strerror(error);
            return false;
        }
        if (stopRequested && stopRequested()) {
            result.stopped = true;
            return true;
        }
    }
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        const int error = S_ISDIR(status.st_mode) ? 0 : errno;
        ::close(fd);
        result.error = path + ": " + (error == 0 ? "is a directory" : std::strerror(error));
        return false;
    }
    const bool waits = !S_ISREG(status.st_mode);
    FdSource source(fd, waits, &stopRequested);
    if (waits && format == CaptureFormat::kTraceFile && !source.FirstLineHasTab())
        format = CaptureFormat::kBatchFile;
    return ReadFrom(format, source, path, visit, result);
}

std::string CaptureSkipSummary(const CaptureReadResult& result)
{
    if (result.skipped == 0)
        return {};
    const char* unit = result.records ? "record" : "line";
    return std::to_string(result.skipped) + " " + unit + (result.skipped == 1 ? "" : "s") +
           " skipped (first: " + result.firstSkip + ")";
}

std::optional<CaptureFormat> CaptureFormatForPath(const std::string& path)
{
    const std::string extension = LowerExtension(path);
    if (extension == "pcap")
        return CaptureFormat::kPcapng;
    if (extension == "txt")
        return LooksLikeTraceFile(path) ? CaptureFormat::kTraceFile : CaptureFormat::kBatchFile;
    if (extension == "log")
        return CaptureFormat::kCandumpLog;
    if (extension == "asc")
        return CaptureFormat::kVectorAsc;
    if (extension == "pcapng")
        return CaptureFormat::kPcapng;
    if (extension == "blf")
        return CaptureFormat::kBlf;
    return std::nullopt;
}

std::string CaptureExtensionList()
{
    return ".log, .asc, .pcapng, .pcap, .blf or .txt";
}

std::string CaptureFrameLine(const CanFrame& frame)
{
    if (frame.Fd()) {
        std::string line;
        const int kind = frame.Kind() & ~kKindErrorState;
        for (const CommandRow& row : kCommandTable)
            if (row.frameKind == kind)
                line += static_cast<char>(row.letter[0]);
        AppendHex(line, frame.id, FrameIdDigits(frame.Extended()));
        line += kUpperHexDigits[frame.dlc & 0x0F];
        for (size_t i = 0; i < frame.size; ++i)
            AppendHex(line, frame.data[i], 2);
        return line;
    }
    std::string line = EncodeFrameRecord(frame);
    if (!line.empty() && line.back() == kWireCr)
        line.pop_back();
    return line;
}
