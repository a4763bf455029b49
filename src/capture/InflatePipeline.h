#pragma once
// zlib blocks (a BLF file's log containers) inflated ahead of their reader on helper threads and
// handed back in the order they were given. Inflating is most of the time a compressed capture takes
// to read; each block is a stream of its own, so the cores can share them. The reader's thread
// inflates too whenever it would otherwise wait.
//
// NewJob, Submit, Next and Recycle from one thread (the reader's); the helpers are the pipeline's own
// and end with it.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct InflateJob
{
    enum class Outcome
    {
        kInflated,
        kLonger,   // inflates past the size stated
        kShorter,  // ends before the size stated
        kCutShort, // the compressed data ends inside the stream
        kCorrupt,  // not zlib data (message says why)
        kNoZlib    // zlib could not start
    };

    // ---- set by the reader ----
    std::vector<uint8_t> input; // the bytes as read; what is inflated is input[offset, end)
    size_t offset = 0;
    size_t expected = 0;    // the size the block states, uncompressed
    bool compressed = true; // false: stored, copied as it is
    bool work = true;       // false: nothing to inflate, only kept in order
    int tag = 0;            // the reader's own, handed back with the job
    std::string note;       // the reader's own

    // ---- set by the pipeline, once the job is handed back ----
    Outcome outcome = Outcome::kInflated;
    std::string message; // zlib's, for kCorrupt
    size_t produced = 0; // bytes at Output(), at most expected
    // The inflated bytes. The pipeline's headroom before them is free for the reader to write.
    uint8_t* Output() { return m_buffer.get() + m_headroom; }

private:
    friend class InflatePipeline;
    enum class State
    {
        kQueued,
        kRunning,
        kDone
    };
    State m_state = State::kQueued;
    std::unique_ptr<uint8_t[]> m_buffer;
    size_t m_capacity = 0;
    size_t m_headroom = 0;
};

class InflatePipeline
{
public:
    // headroom: free bytes kept before every job's output.
    explicit InflatePipeline(size_t headroom);
    ~InflatePipeline();
    InflatePipeline(const InflatePipeline&) = delete;
    InflatePipeline& operator=(const InflatePipeline&) = delete;

    // How many jobs a reader keeps submitted ahead to keep every helper busy.
    size_t Depth() const { return m_depth; }
    // Submitted and not yet handed back: their count, and the bytes they hold read and inflated.
    size_t Pending() const { return m_pending; }
    size_t PendingBytes() const { return m_pendingBytes; }

    // An empty job, with the buffers of one recycled if there is one.
    std::unique_ptr<InflateJob> NewJob();
    void Submit(std::unique_ptr<InflateJob> job);
    // The oldest job submitted, done (Pending() > 0). Inflates other jobs while the helpers hold it.
    std::unique_ptr<InflateJob> Next();
    void Recycle(std::unique_ptr<InflateJob> job);

private:
    class Inflater;
    void StartHelpers();
    void Help();
    // The oldest queued job, now running; null when none is queued. m_mutex is held.
    InflateJob* TakeQueued();
    void Run(InflateJob& job, Inflater& inflater) const;

    const size_t m_headroom;
    const size_t m_helperCount;
    const size_t m_depth;
    std::unique_ptr<Inflater> m_own;
    size_t m_pending = 0;
    size_t m_pendingBytes = 0;
    std::vector<std::unique_ptr<InflateJob>> m_free;

    std::mutex m_mutex;
    std::condition_variable m_queued; // a job queued, or the end
    std::condition_variable m_done;   // a helper finished a job
    std::deque<std::unique_ptr<InflateJob>> m_jobs;
    bool m_ending = false;
    std::vector<std::thread> m_helpers;
};
