#pragma once
// A CSV file of decoded signals written as a trace's rows come (kestrelbus-cli --signals), decoded and
// formatted on a thread of its own: in a long capture the CSV takes as long as reading the capture and
// making its rows, and the two now go on side by side. Each row's lines end on a boundary of the file,
// so a disk that fills keeps whole rows; rows after a failure are not written.
//
// Called from the thread that owns the trace log. The writer thread starts at the first Flush and ends
// with Finish (or the destructor, which also waits for every row handed over).

#include "TraceSignals.h"
#include "trace/BufferedFile.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SignalCsvStream
{
public:
    SignalCsvStream(const TraceSignals& signalSet, const std::string& path);
    ~SignalCsvStream();
    SignalCsvStream(const SignalCsvStream&) = delete;
    SignalCsvStream& operator=(const SignalCsvStream&) = delete;

    bool IsOpen() const { return m_writer->file.IsOpen(); }
    // Whether a write failed, as the owner last learnt it: from Flush or Finish.
    bool Failed() const { return m_failed; }
    // "<path>: <reason>".
    std::string Error() const;
    // Before the first Flush: gives up the file, an existing one left as it was.
    void Discard();
    // Before the first Flush: the header line.
    void AppendHeader();
    // The frames of the rows up to end, taken from the log now (it may let them go after).
    void Append(const TraceLog& log, size_t end);
    // Hands what was appended to the writer, which then hands it to the system; waits while the writer
    // is two such hand-overs behind. False once a write has failed.
    bool Flush();
    // Every row handed over written, then the file completed. False when a write failed.
    bool Finish();

private:
    struct TimedFrame
    {
        CanFrame frame;
        int64_t ms;
    };
    struct Batch
    {
        std::vector<TimedFrame> frames;
        bool flush = false;
    };

    void HandOver(bool flush);
    void WriterLoop();
    void Write(const Batch& batch);
    void StopWriter();

    // What only the writer thread touches once it started, until it ends, on cache lines of its own:
    // the owner's writes to memory beside it (the trace log's, every frame) would otherwise slow down
    // each of the writer's reads of it.
    struct alignas(64) WriterSide
    {
        WriterSide(const TraceSignals& signalSet, const std::string& path)
            : signals(signalSet), file(path, BufferedFile::Mode::kStream), csv(signals)
        {
        }
        TraceSignals signals; // a copy: the databases themselves are shared, read only
        BufferedFile file;
        SignalCsvWriter csv;
    };

    std::string m_path;
    std::unique_ptr<WriterSide> m_writer;

    size_t m_nextRow = 0;
    std::vector<TimedFrame> m_pending;
    bool m_failed = false;

    std::mutex m_mutex;
    std::condition_variable m_queued;  // a batch, or the end
    std::condition_variable m_written; // a batch written
    std::deque<Batch> m_queue;
    bool m_ending = false;
    std::atomic<int> m_error{0}; // the writer's first failure (errno)
    std::thread m_thread;
};
