#pragma once
// A file written from a memory buffer in large pieces, for the trace file, every export and every
// recording. The first failure sticks: later writes are dropped, and Finish reports it. A short write
// and a failing close count as failures, so a full disk is never reported as a saved file.
//
// Two ways to write:
// - kReplace (a save): the bytes go to a temporary file in the target's folder, which is renamed over
//   the target only once it is complete. A save that fails, for any reason, leaves an existing file
//   as it was and no partial file behind.
// - kStream (a recording): the target itself is opened at once and grows as the capture goes on, so
//   a crash loses only what was not yet flushed. An existing file is emptied only at the first flush,
//   so a run that gives up before writing anything (another output could not be created) can leave
//   it as it was. A failed write (a full disk) keeps what fit: the file is cut back to the last
//   boundary the caller marked (after its header, after each row) that reached the disk, so it stays
//   well-formed up to its last complete row and never loses rows that were written whole.
//
// One thread at a time.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class BufferedFile
{
public:
    static constexpr size_t kFlushSize = 64 * 1024;

    enum class Mode
    {
        kReplace,
        kStream,
    };

    // Creates the file (kReplace: its temporary file); IsOpen() says whether that worked, Error() why
    // not.
    explicit BufferedFile(const std::string& path, Mode mode = Mode::kReplace);
    // Unfinished: a kReplace file's temporary file is removed, a kStream file keeps what was flushed.
    ~BufferedFile();
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // Append to it, then call FlushIfFull now and then.
    std::string& Buffer() { return m_buffer; }
    void FlushIfFull()
    {
        if (m_buffer.size() >= kFlushSize)
            Flush();
    }
    // The buffer so far ends a whole piece of the format (its header, a row): a failed write keeps
    // the file up to the last of these that reached the disk.
    void MarkBoundary() { m_boundaries.push_back(m_buffer.size()); }
    // Hands the buffer to the system (a recording's periodic flush). False once anything failed.
    bool Flush();
    // Flushes, then writes bytes over the file's own at offset (a header that counts what followed it).
    // False when the file is no regular one (a pipe or a device keeps what it got) or on a failure.
    bool WriteAt(long long offset, std::string_view bytes);
    // Writes the rest and closes the file (kReplace: then renames it over the target): 0, or the
    // errno of the first failure (EIO when the system gave none).
    int Finish();
    // The errno of the first failure so far, 0 while none.
    int Error() const { return m_error; }
    // Gives the file up before anything was flushed: a kStream file this object created is removed,
    // an existing one is left as it was.
    void Discard();

private:
    void Fail(int error);
    void Abandon();

    std::string m_path;
    std::string m_tempPath; // kReplace only
    Mode m_mode;
    int m_fd = -1;
    int m_error = 0;
    long long m_goodSize = 0; // bytes of complete flushes
    bool m_created = false;   // kStream: the file did not exist before
    bool m_emptied = false;   // kStream: the old contents are gone (first flush)
    std::string m_buffer;
    std::vector<size_t> m_boundaries; // MarkBoundary's offsets into m_buffer, in order
};
