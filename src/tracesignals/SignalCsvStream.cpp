/*
 * Collects frames on the owner's thread and turns them into CSV on a second one. Append copies
 * rows into m_pending, HandOver queues them as a batch, and WriterLoop passes each batch to Write.
 * The file and the formatter are the owner's until the first hand-over and the writer's until
 * StopWriter has joined it; in between, a failure reaches the owner through m_error.
 */
#include "SignalCsvStream.h"

#include "trace/TraceLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <pthread.h>

namespace {

// Hand-overs the writer may be behind before Flush waits: bounds the frames held.
constexpr size_t kMaxQueued = 2;

} // namespace

SignalCsvStream::SignalCsvStream(const TraceSignals& signalSet, const std::string& path)
    : m_path(path), m_writer(std::make_unique<WriterSide>(signalSet, path))
{
}

SignalCsvStream::~SignalCsvStream()
{
    StopWriter();
}

std::string SignalCsvStream::Error() const
{
    // A failure met outside Write does not reach m_error, so the file's own is asked next; EIO
    // stands in when neither has one.
    const int error = m_error.load() != 0 ? m_error.load() : m_writer->file.Error();
    return m_path + ": " + std::strerror(error != 0 ? error : EIO);
}

void SignalCsvStream::Discard()
{
    m_writer->file.Discard();
}

void SignalCsvStream::AppendHeader()
{
    SignalCsvWriter::AppendHeader(m_writer->file.Buffer());
    m_writer->file.MarkBoundary();
}

void SignalCsvStream::Append(const TraceLog& log, size_t end)
{
    // The rows count as taken, but no frames pile up for a file that can no longer be written.
    if (m_failed) {
        m_nextRow = std::max(m_nextRow, end);
        return;
    }
    TimedFrame timed{};
    // An end behind m_nextRow would make the unsigned difference wrap to a huge size.
    m_pending.reserve(m_pending.size() + (end > m_nextRow ? end - m_nextRow : 0));
    for (; m_nextRow < end; ++m_nextRow)
        if (TraceSignals::RowFrame(log, m_nextRow, timed.frame, timed.ms))
            m_pending.push_back(timed);
}

bool SignalCsvStream::Flush()
{
    HandOver(true);
    // This may be the failure of an earlier batch, as the one just queued need not be written yet.
    m_failed = m_failed || m_error.load() != 0;
    return !m_failed;
}

bool SignalCsvStream::Finish()
{
    HandOver(false);
    StopWriter();
    const int error = m_writer->file.Finish();
    m_failed = m_failed || error != 0 || m_error.load() != 0;
    return !m_failed;
}

void SignalCsvStream::HandOver(bool flush)
{
    if (!m_thread.joinable())
        m_thread = std::thread([this] { WriterLoop(); });
    Batch batch{std::move(m_pending), flush};
    m_pending = {};
    std::unique_lock lock(m_mutex);
    // The batch being written has already left the queue and is not counted.
    m_written.wait(lock, [&] { return m_queue.size() < kMaxQueued; });
    m_queue.push_back(std::move(batch));
    m_queued.notify_one();
}

void SignalCsvStream::StopWriter()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock, or the writer could miss it between testing its condition and going
        // to sleep.
        m_ending = true;
    }
    m_queued.notify_one();
    m_thread.join();
}

void SignalCsvStream::WriterLoop()
{
    pthread_setname_np(pthread_self(), "kestrel-csv"); // as top -H and perf name it
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_queued.wait(lock, [&] { return !m_queue.empty() || m_ending; });
        // Empty here means the end was asked for, and only after every queued batch was written.
        if (m_queue.empty())
            return;
        const Batch batch = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        m_written.notify_one();
        Write(batch);
        lock.lock();
    }
}

void SignalCsvStream::Write(const Batch& batch)
{
    WriterSide& writer = *m_writer; // read once: the owner writes beside the pointer
    for (const TimedFrame& timed : batch.frames) {
        if (writer.file.Error() != 0)
            break;
        writer.csv.AppendFrame(timed.frame, timed.ms, writer.file.Buffer());
        writer.file.MarkBoundary();
        writer.file.FlushIfFull();
    }
    if (batch.flush)
        writer.file.Flush();
    if (writer.file.Error() != 0 && m_error.load() == 0)
        m_error.store(writer.file.Error());
}
