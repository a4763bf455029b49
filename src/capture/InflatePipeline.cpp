#include "InflatePipeline.h"

#include <algorithm>
#include <cstring>

#include <pthread.h>
#include <zlib.h>

namespace {

// More helpers than this wait on the reader, which parses what they inflate.
constexpr size_t kMaxHelpers = 3;

// What a job holds: its input, and once inflated its output.
size_t JobBytes(const InflateJob& job)
{
    return job.input.size() + (job.work ? job.expected : 0);
}

size_t HelperCount()
{
    const size_t cores = std::thread::hardware_concurrency();
    return std::min(cores > 1 ? cores - 1 : 0, kMaxHelpers);
}

} // namespace

// One zlib stream, reset for every job: a thread's own.
class InflatePipeline::Inflater
{
public:
    Inflater() = default;
    ~Inflater()
    {
        if (m_started)
            inflateEnd(&m_zlib);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    z_stream* Stream()
    {
        if (m_started) {
            inflateReset(&m_zlib);
            return &m_zlib;
        }
        m_zlib = z_stream{};
        if (inflateInit(&m_zlib) != Z_OK)
            return nullptr;
        m_started = true;
        return &m_zlib;
    }

private:
    z_stream m_zlib{};
    bool m_started = false;
};

InflatePipeline::InflatePipeline(size_t headroom)
    : m_headroom(headroom), m_helperCount(HelperCount()), m_depth(2 * (m_helperCount + 1) + 2),
      m_own(std::make_unique<Inflater>())
{
}

InflatePipeline::~InflatePipeline()
{
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_queued.notify_all();
    for (std::thread& helper : m_helpers)
        helper.join();
}

std::unique_ptr<InflateJob> InflatePipeline::NewJob()
{
    if (m_free.empty())
        return std::make_unique<InflateJob>();
    std::unique_ptr<InflateJob> job = std::move(m_free.back());
    m_free.pop_back();
    return job;
}

void InflatePipeline::Recycle(std::unique_ptr<InflateJob> job)
{
    if (!job || m_free.size() >= m_depth + 2)
        return;
    job->input.clear();
    job->offset = 0;
    job->expected = 0;
    job->compressed = true;
    job->work = true;
    job->tag = 0;
    job->note.clear();
    job->outcome = InflateJob::Outcome::kInflated;
    job->message.clear();
    job->produced = 0;
    job->m_state = InflateJob::State::kQueued;
    m_free.push_back(std::move(job));
}

void InflatePipeline::Submit(std::unique_ptr<InflateJob> job)
{
    job->m_state = job->work ? InflateJob::State::kQueued : InflateJob::State::kDone;
    job->m_headroom = m_headroom;
    ++m_pending;
    m_pendingBytes += JobBytes(*job);
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        // Helpers start once there is more than one job to share: a small file reads on its own.
        if (m_helpers.empty() && m_helperCount > 0 &&
            std::count_if(m_jobs.begin(), m_jobs.end(),
                          [](const auto& queued) { return queued->m_state == InflateJob::State::kQueued; }) > 1)
            StartHelpers();
        wake = m_jobs.back()->m_state == InflateJob::State::kQueued;
    }
    if (wake)
        m_queued.notify_one();
}

std::unique_ptr<InflateJob> InflatePipeline::Next()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_jobs.front()->m_state == InflateJob::State::kDone) {
            std::unique_ptr<InflateJob> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            --m_pending;
            m_pendingBytes -= JobBytes(*job);
            return job;
        }
        if (InflateJob* job = TakeQueued()) {
            lock.unlock();
            Run(*job, *m_own);
            lock.lock();
            job->m_state = InflateJob::State::kDone;
            continue;
        }
        m_done.wait(lock);
    }
}

void InflatePipeline::StartHelpers()
{
    for (size_t i = 0; i < m_helperCount; ++i)
        m_helpers.emplace_back([this] { Help(); });
}

void InflatePipeline::Help()
{
    pthread_setname_np(pthread_self(), "kestrel-inflate"); // as top -H and perf name it
    Inflater inflater;
    std::unique_lock lock(m_mutex);
    for (;;) {
        InflateJob* job = nullptr;
        m_queued.wait(lock, [&] { return m_ending || (job = TakeQueued()) != nullptr; });
        if (!job)
            return;
        lock.unlock();
        Run(*job, inflater);
        lock.lock();
        job->m_state = InflateJob::State::kDone;
        m_done.notify_one();
    }
}

InflateJob* InflatePipeline::TakeQueued()
{
    for (const auto& job : m_jobs)
        if (job->m_state == InflateJob::State::kQueued) {
            job->m_state = InflateJob::State::kRunning;
            return job.get();
        }
    return nullptr;
}

void InflatePipeline::Run(InflateJob& job, Inflater& inflater) const
{
    // One byte more than stated shows data that inflates past its size.
    const size_t room = job.m_headroom + job.expected + 1;
    if (job.m_capacity < room) {
        job.m_buffer = std::make_unique_for_overwrite<uint8_t[]>(room);
        job.m_capacity = room;
    }
    const uint8_t* data = job.input.data() + job.offset;
    const size_t size = job.input.size() - job.offset;
    uint8_t* out = job.Output();
    if (!job.compressed) {
        job.produced = std::min(size, job.expected);
        std::memcpy(out, data, job.produced);
        job.outcome = size > job.expected   ? InflateJob::Outcome::kLonger
                      : size < job.expected ? InflateJob::Outcome::kShorter
                                            : InflateJob::Outcome::kInflated;
        return;
    }
    z_stream* zlib = inflater.Stream();
    if (!zlib) {
        job.outcome = InflateJob::Outcome::kNoZlib;
        return;
    }
    zlib->next_in = const_cast<Bytef*>(data);
    zlib->avail_in = static_cast<uInt>(size);
    zlib->next_out = out;
    zlib->avail_out = static_cast<uInt>(job.expected + 1);
    const int status = inflate(zlib, Z_FINISH);
    const size_t inflated = zlib->total_out;
    job.produced = std::min(inflated, job.expected);
    if (inflated > job.expected)
        job.outcome = InflateJob::Outcome::kLonger;
    else if (status == Z_STREAM_END)
        job.outcome = inflated == job.expected ? InflateJob::Outcome::kInflated : InflateJob::Outcome::kShorter;
    else if (status == Z_BUF_ERROR)
        job.outcome = InflateJob::Outcome::kCutShort;
    else {
        job.outcome = InflateJob::Outcome::kCorrupt;
        job.message = zlib->msg ? zlib->msg : "error " + std::to_string(status);
    }
}
