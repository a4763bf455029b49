#pragma once
// The trace read through the loaded signal databases, for both front ends: the databases the user
// loaded (several at once, the first that knows a frame decodes it), each frame row's decoded signals,
// each known message's latest values and whether it is late for its cycle time (the Monitor page),
// the points of the signals being plotted, and the decoded signals as CSV (the window's export and
// kestrelbus-cli --signals).
//
// TraceSignalFeed walks the trace's rows once, as they come: a frame costs a lookup and one decode
// into a buffer the message keeps, so a live bus and an opened capture of millions of frames cost the
// same per frame. On the thread that owns the trace log.

#include "command/Result.h"
#include "plot/PlotSeries.h"
#include "signals/SignalDatabaseSet.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class TraceLog;

// A signal of a loaded database, as the plot and the Monitor page name it.
struct SignalRef
{
    const MessageDefinition* message = nullptr;
    size_t signal = 0; // index in message->signalList
    bool operator<(const SignalRef& other) const
    {
        return message != other.message ? message < other.message : signal < other.signal;
    }
    bool operator==(const SignalRef& other) const = default;
};

class TraceSignals
{
public:
    // Loads a DBC file after the ones loaded: nothing of a file that cannot be read (the reason names
    // its file and line). The file's warnings, and any message an earlier file hides, go to warnings.
    Status Load(const std::string& path, std::vector<std::string>& warnings);
    void UnloadAll();
    // The files loaded, in their order.
    std::vector<std::string> Files() const;
    bool Empty() const { return m_set.Empty(); }
    const SignalDatabaseSet& Set() const { return m_set; }
    // Changes with every load and unload: what holds SignalRefs or decoded values starts again.
    uint64_t Generation() const { return m_generation; }

    const MessageDefinition* Find(const CanFrame& frame) const { return m_set.Find(frame); }
    // The frame's message and its decoded signals (one per signal, in the file's order), or nullptr.
    const MessageDefinition* Decode(const CanFrame& frame, std::vector<DecodedSignal>& out) const;
    // The frame of a trace row and its time in milliseconds: false for a row that holds no frame.
    static bool RowFrame(const TraceLog& log, size_t row, CanFrame& frame, int64_t& ms);

    // Every signal of every database, in their order.
    std::vector<SignalRef> AllSignals() const;

private:
    SignalDatabaseSet m_set;
    uint64_t m_generation = 0;
};

// A known message's latest frame, decoded; for the Monitor page.
struct MessageLatest
{
    const MessageDefinition* message = nullptr;
    std::vector<DecodedSignal> values;
    int64_t lastMs = 0;
    uint64_t count = 0;
};

class TraceSignalFeed
{
public:
    explicit TraceSignalFeed(const TraceSignals& signalSet) : m_signals(signalSet), m_generation(signalSet.Generation())
    {
    }

    // Decodes the rows that came since the last call (all of them after a Clear of the trace or a change
    // of the databases). The last row is left for the next call while `complete` is false: a live trace
    // may still be writing it.
    void Advance(const TraceLog& log, bool complete = false);
    // Forgets everything read; the next Advance starts at the first row.
    void Reset();

    // The plot's signals: their points from the first row on (a signal chosen later is read back from
    // the whole trace at the next Advance).
    void SetPlotted(const std::vector<SignalRef>& signalList);
    const PlotSeries* Series(const SignalRef& ref) const;

    // The known messages seen, in the order first seen.
    const std::vector<MessageLatest>& Latest() const { return m_latest; }
    // A message is late when more than twice its cycle time has passed since its last frame.
    static bool Late(const MessageLatest& latest, int64_t nowMs);

private:
    void Read(const TraceLog& log, size_t from, size_t to, const std::vector<SignalRef>* only);
    // Other databases: the messages and signals held went with the old ones.
    void FollowDatabases();

    const TraceSignals& m_signals;
    uint64_t m_generation;
    uint64_t m_traceGeneration = 0;
    size_t m_nextRow = 0;
    std::vector<MessageLatest> m_latest;
    std::map<const MessageDefinition*, size_t> m_latestIndex;
    std::map<SignalRef, PlotSeries> m_plotted;
    std::vector<SignalRef> m_unread; // plotted, not yet read from the rows before m_nextRow
    std::vector<DecodedSignal> m_scratch;
};

// The decoded signals of trace rows as CSV: a header line "time,id,message,signal,value,unit,label",
// then one line per decoded signal in row order, the signals in their database's order; time in
// seconds as the row's time, id in hex as the trace shows it, value the physical value as the shortest
// decimal that reads back to the same double, label the value label or empty; RFC 4180 quoting; lines
// end in CR LF as RFC 4180 has them. Streams: rows are appended as they come.
class SignalCsvWriter
{
public:
    explicit SignalCsvWriter(const TraceSignals& signalSet) : m_signals(signalSet) {}
    static void AppendHeader(std::string& out);
    // Appends the lines of rows [from, to); returns the frames that a database knew.
    size_t AppendRows(const TraceLog& log, size_t from, size_t to, std::string& out);
    // Appends the lines of one frame at its time in milliseconds; false when no database knows it.
    bool AppendFrame(const CanFrame& frame, int64_t ms, std::string& out);

private:
    // What a message's lines repeat, made once rather than per line (quoting took a good part of a
    // line's time): per signal, ",message,signal," and ",unit," as CSV fields, and the decimals its
    // values mostly take.
    struct MessageText
    {
        std::vector<std::string> fields;
        std::vector<int> decimals;
    };
    const MessageText& TextOf(const MessageDefinition& message);

    const TraceSignals& m_signals;
    std::vector<DecodedSignal> m_scratch;
    std::unordered_map<const MessageDefinition*, MessageText> m_texts;
    // The last message seen at each slot (by its place in memory: a database's messages are one array),
    // which saves the hash lookup.
    std::array<std::pair<const MessageDefinition*, const MessageText*>, 256> m_recent{};
    uint64_t m_textsGeneration = 0;
};
