#include "SignalCsvStream.h"

#include "trace/TraceLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Hand-overs the writer may be behind before Flush waits: bounds the frames held.
constexpr size_t kMaxQueued = 2;

} // namespace

SignalCsvStream::SignalCsvStream(const TraceSignals& signalSet, const std::string& path)
    : m_path(path), m_file(path, BufferedFile::Mode::kStream), m_writer(signalSet)
{
}

SignalCsvStream::~SignalCsvStream()
{
    StopWriter();
}

std::string SignalCsvStream::Error() const
{
    const int error = m_error.load() != 0 ? m_error.load() : m_file.Error();
    return m_path + ": " + std::strerror(error != 0 ? error : EIO);
}

void SignalCsvStream::Discard()
{
    m_file.Discard();
}

void SignalCsvStream::AppendHeader()
{
    SignalCsvWriter::AppendHeader(m_file.Buffer());
    m_file.MarkBoundary();
}

void SignalCsvStream::Append(const TraceLog& log, size_t end)
{
    if (m_failed) {
        m_nextRow = std::max(m_nextRow, end);
        return;
    }
    TimedFrame timed{};
    for (; m_nextRow < end; ++m_nextRow)
        if (TraceSignals::RowFrame(log, m_nextRow, timed.frame, timed.ms))
            m_pending.push_back(timed);
}

bool SignalCsvStream::Flush()
{
    HandOver(true);
    m_failed = m_failed || m_error.load() != 0;
    return !m_failed;
}

bool SignalCsvStream::Finish()
{
    HandOver(false);
    StopWriter();
    const int error = m_file.Finish();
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
        m_ending = true;
    }
    m_queued.notify_one();
    m_thread.join();
}

void SignalCsvStream::WriterLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_queued.wait(lock, [&] { return !m_queue.empty() || m_ending; });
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
    for (const TimedFrame& timed : batch.frames) {
        if (m_file.Error() != 0)
            break;
        m_writer.AppendFrame(timed.frame, timed.ms, m_file.Buffer());
        m_file.MarkBoundary();
        m_file.FlushIfFull();
    }
    if (batch.flush)
        m_file.Flush();
    if (m_file.Error() != 0 && m_error.load() == 0)
        m_error.store(m_file.Error());
}
