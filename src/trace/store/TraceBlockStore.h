#pragma once
// The file that holds the trace's blocks once they leave memory: blocks are appended at its end in
// large sequential writes and read back, by the offset the append gave them, through a small cache of
// whole blocks. A block that is changed afterwards is written through.
//
// The file is made with mkstemp in the store folder (by default the user's cache folder,
// $XDG_CACHE_HOME or ~/.cache, in kestrelbustool/, made 0700; $TMPDIR or /tmp when that cannot be
// written) and unlinked at once, so it leaves nothing behind even after a crash; Reset closes it and
// its space is freed.
//
// Nothing is ever dropped here: an append that fails reports false and the caller keeps its blocks;
// the first failure's reason stays in Error() until Reset. One thread at a time, like the rows that
// own it; only BeginAppend's write runs on a thread of the store's own.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <sys/uio.h>
#include <thread>
#include <vector>

class TraceBlockStore
{
public:
    // The write every byte goes through (pwritev's contract); tests put a failing one in its place.
    using Writer = std::function<ssize_t(int fd, const iovec* iov, int count, off_t offset)>;

    TraceBlockStore();
    ~TraceBlockStore();
    TraceBlockStore(const TraceBlockStore&) = delete;
    TraceBlockStore& operator=(const TraceBlockStore&) = delete;

    // Empty: the user's cache folder. Takes effect when the next file is made (after Reset).
    void SetFolder(std::string folder) { m_folder = std::move(folder); }
    void SetWriter(Writer writer);

    // Writes the blocks (at least one) one after the other at the end of the file (made on first
    // use), on a thread of its own so that the rows' owner goes on while the bytes are copied out.
    // BeginAppend starts the write and returns at once (false when no file can be made; Error says
    // why). The blocks' memory must stay as it is until FinishAppend, which waits for the write and
    // gives the offset of the first block; the others follow it without gaps. False after any
    // failure: the blocks are not in the store. One at a time; Fetch and Overwrite may be used
    // meanwhile (the bytes under way are not yet part of the file for them).
    bool BeginAppend(std::vector<iovec> blocks);
    bool AppendPending() const { return !m_pending.empty(); }
    bool AppendWritten() const { return m_written.load(std::memory_order_acquire); }
    bool FinishAppend(uint64_t& firstOffset);
    // The size bytes of the block at offset, valid until the next Fetch, Overwrite or Reset; nullptr
    // when they cannot be read.
    const uint8_t* Fetch(uint64_t offset, size_t size) const;
    // Writes bytes at offset into a stored block, and into its cached copy.
    bool Overwrite(uint64_t offset, const void* data, size_t size);
    // Closes the file (its space goes with it) and forgets the blocks and the error.
    void Reset();

    bool IsOpen() const { return m_fd >= 0; }
    // Why the store last failed, empty while it never has.
    const std::string& Error() const { return m_error; }
    // Where the open file was made (it has no name left there), for the messages.
    const std::string& FilePath() const { return m_path; }

private:
    struct CachedBlock
    {
        uint64_t offset = UINT64_MAX;
        uint64_t lastUse = 0;
        std::vector<uint8_t> bytes;
    };

    bool Open();
    // 0, or why not all of it was written.
    int WriteAll(std::vector<iovec> blocks, uint64_t offset) const;
    void Fail(const std::string& what, int error) const;
    void JoinWriter();

    std::string m_folder;
    Writer m_writer;
    int m_fd = -1;
    std::string m_path;
    uint64_t m_end = 0;
    mutable std::vector<CachedBlock> m_cache;
    mutable uint64_t m_useClock = 0;
    mutable std::string m_error;

    // The append under way (empty when there is none), and what the writing thread found.
    std::vector<iovec> m_pending;
    int m_pendingError = 0;
    std::atomic<bool> m_written{false};
    std::thread m_writing;
};
