/*
 * Keeps trace blocks in one unlinked file: appends go to its end, reads come through a small
 * least-recently-used cache. An append has two halves. BeginAppend makes the file if need be and
 * starts a thread that writes at the current end; FinishAppend joins it and moves m_end only when
 * everything was written, so bytes of an unfinished or failed append stay out of reach of Fetch
 * and Overwrite. The owner and the writing thread share m_pending, m_pendingError and m_fd without
 * a lock, so they may be changed only after a join.
 */
#include "TraceBlockStore.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// A few blocks: the rows on screen and the block a late time stamp goes to.
constexpr size_t kCachedBlocks = 8;

std::string CacheFolder()
{
    // Only an absolute path counts; a relative one is passed over, as the XDG base directory rules
    // ask.
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    std::string base;
    if (xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        // The empty result becomes ENOENT in MakeFile, and Open then tries the temporary folder.
        if (!home || !*home)
            return {};
        base = std::string(home) + "/.cache";
        ::mkdir(base.c_str(), 0700);
    }
    return base + "/kestrelbustool";
}

std::string TempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// An unnamed file of our own in folder, or -1 with errno set.
int MakeFile(const std::string& folder, std::string& path)
{
    if (folder.empty()) {
        errno = ENOENT;
        return -1;
    }
    ::mkdir(folder.c_str(), 0700); // the folder may well exist already
    std::string name = folder + "/trace-store-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return -1;
    ::unlink(name.c_str());
    path = name;
    return fd;
}

ssize_t DefaultWrite(int fd, const iovec* iov, int count, off_t offset)
{
    return ::pwritev(fd, iov, count, offset);
}

} // namespace

TraceBlockStore::TraceBlockStore() : m_writer(DefaultWrite), m_cache(kCachedBlocks) {}

TraceBlockStore::~TraceBlockStore()
{
    // Joined before the close: the thread still writes to m_fd, and destroying a joinable
    // std::thread ends the program.
    JoinWriter();
    if (m_fd >= 0)
        ::close(m_fd);
}

void TraceBlockStore::SetWriter(Writer writer)
{
    JoinWriter(); // the write under way keeps its result for FinishAppend
    m_writer = writer ? std::move(writer) : Writer(DefaultWrite);
}

void TraceBlockStore::Fail(const std::string& what, int error) const
{
    if (m_error.empty())
        m_error = what + ": " + std::strerror(error);
}

bool TraceBlockStore::Open()
{
    const std::string first = m_folder.empty() ? CacheFolder() : m_folder;
    m_fd = MakeFile(first, m_path);
    // Saved before the second attempt can overwrite errno, so that the message gives the first
    // folder with its own reason.
    const int firstError = errno;
    if (m_fd < 0 && TempFolder() != first)
        m_fd = MakeFile(TempFolder(), m_path);
    if (m_fd < 0) {
        Fail("Cannot make the trace store in " + first, firstError);
        return false;
    }
    m_end = 0;
    return true;
}

void TraceBlockStore::JoinWriter()
{
    if (m_writing.joinable())
        m_writing.join();
}

// Takes the list by value because it is used up on the way: the entries shrink as bytes go out,
// while FinishAppend still needs the full lengths in m_pending.
int TraceBlockStore::WriteAll(std::vector<iovec> blocks, uint64_t offset) const
{
    size_t next = 0;
    while (next < blocks.size()) {
        // One pwritev call takes at most IOV_MAX pieces, so a longer list goes out in several
        // rounds.
        const int count = static_cast<int>(std::min<size_t>(blocks.size() - next, IOV_MAX));
        const ssize_t written = m_writer(m_fd, blocks.data() + next, count, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno and would repeat for ever, so it counts as a full disk.
        if (written <= 0)
            return written < 0 ? errno : ENOSPC;
        offset += static_cast<uint64_t>(written);
        // A short write: go on from the first byte that did not make it.
        for (size_t left = static_cast<size_t>(written); left > 0;) {
            // With blocks of 100 and 50 bytes and 120 written, the first is used up and the second
            // goes on from its byte 20 with 30 left.
            iovec& block = blocks[next];
            const size_t taken = std::min(left, block.iov_len);
            block.iov_base = static_cast<uint8_t*>(block.iov_base) + taken;
            block.iov_len -= taken;
            left -= taken;
            if (block.iov_len == 0)
                ++next;
        }
        // Empty blocks left at the end would cause one more call, which writes 0 bytes and would
        // pass for a full disk.
        while (next < blocks.size() && blocks[next].iov_len == 0)
            ++next;
    }
    return 0;
}

bool TraceBlockStore::BeginAppend(std::vector<iovec> blocks)
{
    // Open comes last, so a call refused for the other reasons makes no file.
    if (blocks.empty() || AppendPending() || (m_fd < 0 && !Open()))
        return false;
    m_pending = std::move(blocks);
    m_pendingError = 0;
    m_written.store(false, std::memory_order_relaxed);
    // Nothing the thread reads changes until FinishAppend or SetWriter has joined it.
    auto write = [this, offset = m_end] {
        m_pendingError = WriteAll(m_pending, offset);
        m_written.store(true, std::memory_order_release);
    };
    try {
        m_writing = std::thread(write);
    } catch (const std::system_error&) {
        // The result is then ready before the return. m_writing stays unjoinable, so FinishAppend
        // has nothing to wait for and reads m_pendingError as usual.
        write(); // no thread to be had: write it here
    }
    return true;
}

bool TraceBlockStore::FinishAppend(uint64_t& firstOffset)
{
    if (!AppendPending())
        return false;
    JoinWriter();
    // Taken out before the result is looked at, so that a failed append also stops being pending
    // and the next one can begin.
    const std::vector<iovec> written = std::move(m_pending);
    m_pending.clear();
    if (m_pendingError != 0) {
        // Later appends go to the same end again, over whatever part of these did get written.
        Fail("Cannot write the trace store " + m_path, m_pendingError);
        return false;
    }
    // With the end at 1000 and blocks of 400 and 600 bytes, the caller gets 1000, the second block
    // lies at 1400 and the new end is 2000.
    firstOffset = m_end;
    for (const iovec& block : written)
        m_end += block.iov_len;
    return true;
}

const uint8_t* TraceBlockStore::Fetch(uint64_t offset, size_t size) const
{
    if (m_fd < 0 || offset + size > m_end)
        return nullptr;
    // One pass looks for the block and for the slot to give up. Slots not yet used have lastUse 0
    // and so go first.
    CachedBlock* slot = &m_cache[0];
    for (CachedBlock& cached : m_cache) {
        if (cached.offset == offset && cached.bytes.size() == size) {
            cached.lastUse = ++m_useClock;
            return cached.bytes.data();
        }
        if (cached.lastUse < slot->lastUse)
            slot = &cached;
    }
    // The slot stops matching before its bytes change, so a read that fails halfway leaves nothing
    // a later Fetch could take for a block.
    slot->offset = UINT64_MAX;
    slot->bytes.resize(size);
    for (size_t done = 0; done < size;) {
        const ssize_t got = ::pread(m_fd, slot->bytes.data() + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            Fail("Cannot read the trace store " + m_path, got < 0 ? errno : EIO);
            return nullptr;
        }
        done += static_cast<size_t>(got);
    }
    slot->offset = offset;
    slot->lastUse = ++m_useClock;
    return slot->bytes.data();
}

bool TraceBlockStore::Overwrite(uint64_t offset, const void* data, size_t size)
{
    if (m_fd < 0 || offset + size > m_end)
        return false;
    iovec block{const_cast<void*>(data), size};
    if (const int error = WriteAll({block}, offset)) {
        Fail("Cannot write the trace store " + m_path, error);
        return false;
    }
    // The copy is patched in place: 8 bytes written at 4100 land at byte 4 of a block cached from
    // 4096. UINT64_MAX marks a slot without a block.
    for (CachedBlock& cached : m_cache)
        if (cached.offset != UINT64_MAX && offset >= cached.offset &&
            offset + size <= cached.offset + cached.bytes.size())
            std::memcpy(cached.bytes.data() + (offset - cached.offset), data, size);
    return true;
}

void TraceBlockStore::Reset()
{
    // The thread must be done with the descriptor and the callers' memory before either goes; the
    // result of an append still pending is dropped.
    JoinWriter();
    m_pending.clear();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_path.clear();
    m_end = 0;
    for (CachedBlock& cached : m_cache)
        cached = CachedBlock{};
    m_useClock = 0;
    m_error.clear();
}
