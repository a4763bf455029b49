/*
 * Decodes the trace's CAN frames with the loaded signal databases and passes the values on in two
 * ways: TraceSignalFeed keeps each message's latest values and the plotted series, SignalCsvWriter
 * makes CSV lines. Both turn a log row into a frame and a time with RowFrame, then Decode finds
 * the message and fills a scratch vector indexed by signal. They also hold pointers into the
 * databases, so Load and UnloadAll raise a generation number, and each compares it with its own
 * before relying on what it kept.
 */
#include "TraceSignals.h"

#include "signals/DbcParser.h"
#include "signals/SignalText.h"
#include "trace/ExportRow.h"
#include "trace/TraceLog.h"

#include <algorithm>
#include <charconv>

Status TraceSignals::Load(const std::string& path, std::vector<std::string>& warnings)
{
    Result<SignalDatabase> loaded = LoadDbcFile(path);
    // A failed load returns before anything changes, so the databases and the generation stay as
    // they were.
    if (!loaded)
        return Failure{loaded.Reason()};
    auto database = std::make_shared<const SignalDatabase>(std::move(loaded).Value());
    warnings.insert(warnings.end(), database->Warnings().begin(), database->Warnings().end());
    // Adding to the set can bring warnings of its own; the count before it picks out just the new
    // ones.
    const size_t before = m_set.Warnings().size();
    m_set.Add(std::move(database));
    warnings.insert(warnings.end(), m_set.Warnings().begin() + static_cast<std::ptrdiff_t>(before),
                    m_set.Warnings().end());
    ++m_generation;
    return {};
}

void TraceSignals::UnloadAll()
{
    m_set = SignalDatabaseSet{};
    ++m_generation;
}

std::vector<std::string> TraceSignals::Files() const
{
    std::vector<std::string> files;
    for (const auto& database : m_set.Databases())
        files.push_back(database->FileName());
    return files;
}

const MessageDefinition* TraceSignals::Decode(const CanFrame& frame, std::vector<DecodedSignal>& out) const
{
    const MessageDefinition* message = m_set.Find(frame);
    // out is left as it was, perhaps with another frame's values, so callers must check the result
    // before reading it.
    if (!message)
        return nullptr;
    out.resize(message->SignalCount());
    message->Decode(frame, out);
    return message;
}

bool TraceSignals::RowFrame(const TraceLog& log, size_t row, CanFrame& frame, int64_t& ms)
{
    ExportRow read;
    uint64_t lastTime = 0;
    if (!ReadExportRow(log, row, read, lastTime))
        return false;
    TraceLog::RowFrameInfo info;
    log.RowFrame(row, info);
    frame = read.frame;
    // The log's own time for the row comes first; the export row's time is used only when there is
    // none.
    ms = info.hasTime ? info.time : static_cast<int64_t>(read.timeMs);
    return true;
}

std::vector<SignalRef> TraceSignals::AllSignals() const
{
    std::vector<SignalRef> all;
    for (const auto& database : m_set.Databases())
        for (const MessageDefinition& message : database->Messages())
            for (size_t i = 0; i < message.SignalCount(); ++i)
                all.push_back({&message, i});
    return all;
}

// ---- The feed --------------------------------------------------------------------------------------

void TraceSignalFeed::Reset()
{
    m_nextRow = 0;
    m_latest.clear();
    m_latestIndex.clear();
    for (auto& [ref, series] : m_plotted)
        series.Clear();
    m_unread.clear();
}

void TraceSignalFeed::FollowDatabases()
{
    if (m_generation == m_signals.Generation())
        return;
    m_generation = m_signals.Generation();
    // The keys point to messages of the former databases, so the plotted signals go too and must
    // be set again. Reset puts m_nextRow at 0, and the next Advance decodes the whole trace anew.
    m_plotted.clear();
    Reset();
}

void TraceSignalFeed::SetPlotted(const std::vector<SignalRef>& signalList)
{
    FollowDatabases();
    // Signals plotted before keep their points by moving their series over; new ones start empty
    // and wait in m_unread for the next Advance. A signal listed twice still gets one series.
    std::map<SignalRef, PlotSeries> kept;
    for (const SignalRef& ref : signalList) {
        const auto found = m_plotted.find(ref);
        if (found != m_plotted.end()) {
            kept.emplace(ref, std::move(found->second));
        } else {
            kept.emplace(ref, PlotSeries{});
            m_unread.push_back(ref);
        }
    }
    m_plotted = std::move(kept);
    // A signal taken off again before it was read back must not stay on the waiting list.
    std::erase_if(m_unread, [this](const SignalRef& ref) { return !m_plotted.contains(ref); });
}

const PlotSeries* TraceSignalFeed::Series(const SignalRef& ref) const
{
    const auto found = m_plotted.find(ref);
    return found == m_plotted.end() ? nullptr : &found->second;
}

bool TraceSignalFeed::Late(const MessageLatest& latest, int64_t nowMs)
{
    // A cycle time of 0 means the message is never late. With a cycle of 100 ms it is late from
    // 201 ms after its last frame.
    const uint32_t cycle = latest.message ? latest.message->cycleTimeMs : 0;
    return cycle > 0 && nowMs - latest.lastMs > 2 * static_cast<int64_t>(cycle);
}

void TraceSignalFeed::Advance(const TraceLog& log, bool complete)
{
    FollowDatabases();
    if (m_traceGeneration != log.Generation()) {
        m_traceGeneration = log.Generation();
        Reset();
        for (const auto& [ref, series] : m_plotted)
            m_unread.push_back(ref);
    }
    // Done before new rows are taken in, so that a series gets its points in row order. With
    // m_nextRow at 500, rows 0 to 499 are read for the new signals alone, then row 500 onwards for
    // all of them.
    if (!m_unread.empty()) {
        // Newly plotted signals are read back over the rows already taken in; nothing else is.
        const std::vector<SignalRef> unread = std::move(m_unread);
        m_unread.clear();
        Read(log, 0, m_nextRow, &unread);
    }
    const size_t rows = log.RowCount();
    // The last row is held back until the trace is complete: of 10 rows, 9 are taken in. The test
    // for 0 keeps rows - 1 from wrapping.
    const size_t end = complete || rows == 0 ? rows : rows - 1;
    if (end > m_nextRow) {
        Read(log, m_nextRow, end, nullptr);
        m_nextRow = end;
    }
}

void TraceSignalFeed::Read(const TraceLog& log, size_t from, size_t to, const std::vector<SignalRef>* only)
{
    // Advance still counts these rows as taken in. A later Load changes the generation, which
    // starts the reading again from row 0.
    if (m_signals.Empty())
        return;
    CanFrame frame;
    int64_t ms = 0;
    for (size_t row = from; row < to; ++row) {
        if (!TraceSignals::RowFrame(log, row, frame, ms))
            continue;
        const MessageDefinition* message = m_signals.Decode(frame, m_scratch);
        if (!message)
            continue;
        // A read-back leaves the latest values alone: its rows were counted before, and their
        // older values would replace newer ones.
        if (!only) {
            // The index holds positions rather than pointers, as m_latest may move its elements
            // when it grows. For a known message emplace changes nothing and gives its position.
            auto [at, added] = m_latestIndex.emplace(message, m_latest.size());
            if (added)
                m_latest.push_back({message, {}, 0, 0});
            MessageLatest& latest = m_latest[at->second];
            latest.values.assign(m_scratch.begin(), m_scratch.end());
            latest.lastMs = ms;
            ++latest.count;
        }
        const double seconds = static_cast<double>(ms) / 1000.0;
        for (auto& [ref, series] : m_plotted) {
            if (ref.message != message || !m_scratch[ref.signal].present)
                continue;
            // The other series already have their points from these rows and would get them twice.
            if (only && std::find(only->begin(), only->end(), ref) == only->end())
                continue;
            series.Append(seconds, m_scratch[ref.signal].physical);
        }
    }
}

// ---- CSV ---------------------------------------------------------------------------------------------

namespace {

// The row's time as seconds with three decimals ("-1.005"), and the identifier as the trace shows it:
// by hand, as snprintf took most of a row's time. out holds at least 32 characters.
int SecondsText(int64_t ms, char* out)
{
    char* at = out;
    if (ms < 0)
        *at++ = '-';
    // Negated as unsigned, so that even the lowest int64_t has a magnitude. For -5 the whole part
    // is 0, which has no sign of its own, so the minus is written apart and the text is "-0.005".
    const uint64_t magnitude = ms < 0 ? 0 - static_cast<uint64_t>(ms) : static_cast<uint64_t>(ms);
    // The whole part has at most 16 digits, so sign, point and decimals bring the text to 21
    // characters at most.
    at = std::to_chars(at, out + 28, magnitude / 1000).ptr;
    const auto fraction = static_cast<unsigned>(magnitude % 1000);
    *at++ = '.';
    *at++ = static_cast<char>('0' + fraction / 100);
    *at++ = static_cast<char>('0' + fraction / 10 % 10);
    *at++ = static_cast<char>('0' + fraction % 10);
    return static_cast<int>(at - out);
}

// "%03X" for a standard identifier, "%08X" for an extended one. out holds at least 8 characters.
int IdText(const CanFrame& frame, char* out)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const int digits = frame.Extended() ? 8 : 3;
    // A standard identifier never needs more than three digits; a wider value is written whole.
    int length = digits;
    // For a standard identifier 0x12 gives "012" and 0x1234 gives "1234"; the search ends at 8
    // digits.
    while (length < 8 && (frame.id >> (4 * length)) != 0)
        ++length;
    for (int i = 0; i < length; ++i)
        out[i] = kHex[(frame.id >> (4 * (length - 1 - i))) & 0xF];
    return length;
}

} // namespace

void SignalCsvWriter::AppendHeader(std::string& out)
{
    out += "time,id,message,signal,value,unit,label\r\n";
}

const SignalCsvWriter::MessageText& SignalCsvWriter::TextOf(const MessageDefinition& message)
{
    // The texts are found by a message's address, which may belong to another message once the
    // databases change. m_recent points into m_texts, so both are emptied together.
    if (m_textsGeneration != m_signals.Generation()) {
        m_texts.clear();
        m_recent = {};
        m_textsGeneration = m_signals.Generation();
    }
    // A small table in front of the map, one slot per remainder. Dividing by the size of a message
    // gives neighbours in an array different slots; two messages that share a slot just replace
    // each other and are found in the map.
    auto& recent = m_recent[reinterpret_cast<uintptr_t>(&message) / sizeof(MessageDefinition) % m_recent.size()];
    if (recent.first == &message)
        return *recent.second;
    auto [at, added] = m_texts.try_emplace(&message);
    MessageText& text = at->second;
    if (added) {
        // Each signal gets two strings, at 2 * i and 2 * i + 1: message and signal name with
        // commas around them, and the unit likewise. Escaping is thus done once per message and
        // not for every frame.
        for (const SignalDefinition& signal : message.signalList) {
            std::string names = ",";
            AppendCsvField(names, message.name);
            names += ',';
            AppendCsvField(names, signal.name);
            names += ',';
            std::string unit = ",";
            AppendCsvField(unit, signal.unit);
            unit += ',';
            text.fields.push_back(std::move(names));
            text.fields.push_back(std::move(unit));
            // A scaled raw value plus an offset needs as many decimals as the finer of the two.
            text.decimals.push_back(std::max(DecimalsOf(signal.factor), DecimalsOf(signal.offset)));
        }
    }
    recent = {&message, &text};
    return text;
}

size_t SignalCsvWriter::AppendRows(const TraceLog& log, size_t from, size_t to, std::string& out)
{
    // Counts the rows whose message is known, not the lines: one row can give several lines or
    // none.
    size_t known = 0;
    CanFrame frame;
    int64_t ms = 0;
    for (size_t row = from; row < to; ++row)
        if (TraceSignals::RowFrame(log, row, frame, ms) && AppendFrame(frame, ms, out))
            ++known;
    return known;
}

bool SignalCsvWriter::AppendFrame(const CanFrame& frame, int64_t ms, std::string& out)
{
    const MessageDefinition* message = m_signals.Decode(frame, m_scratch);
    if (!message)
        return false;
    // "time,id" once for all the frame's lines.
    char prefix[48];
    // At most 21 characters of time, a comma and 8 of identifier: 30 of the 48.
    int prefixLength = SecondsText(ms, prefix);
    prefix[prefixLength++] = ',';
    prefixLength += IdText(frame, prefix + prefixLength);
    const MessageText& text = TextOf(*message);
    const std::vector<std::string>& fields = text.fields;
    for (size_t i = 0; i < message->SignalCount(); ++i) {
        const DecodedSignal& value = m_scratch[i];
        if (!value.present)
            continue;
        // The parts bring their own commas: "1.005,123" then ",Engine,Speed," then "42.5" then
        // ",km/h," and last the label.
        const std::string& names = fields[2 * i];
        const std::string& unit = fields[2 * i + 1];
        // The line up to its label is put together here and appended once: an append a field
        // took a good part of its time. Names too long for the room take the appends.
        char line[320];
        // The value's length is not known yet, so its greatest length is reserved. The label needs
        // no room here, as it goes straight to out.
        if (static_cast<size_t>(prefixLength) + names.size() + kMaxPhysicalValueText + unit.size() <= sizeof line) {
            char* at = std::copy_n(prefix, prefixLength, line);
            at = std::copy_n(names.data(), names.size(), at);
            at = WritePhysicalValue(at, value.physical, text.decimals[i]);
            at = std::copy_n(unit.data(), unit.size(), at);
            out.append(line, at);
        } else {
            out.append(prefix, static_cast<size_t>(prefixLength));
            out += names;
            AppendPhysicalValue(out, value.physical);
            out += unit;
        }
        // Without a label the line ends after the unit's comma, so the seventh column is there but
        // empty.
        if (value.label)
            AppendCsvField(out, *value.label);
        out += "\r\n";
    }
    return true;
}
