#pragma once
// A file written from a memory buffer in large pieces, for the trace file and every export. The first
// failure sticks: later writes are dropped, and Finish reports it. A short write and a failing close
// count as failures, so a full disk is never reported as a saved file.
//
// One thread at a time.

#include <cstdio>
#include <string>

class BufferedFile
{
public:
    static constexpr size_t kFlushSize = 64 * 1024;

    // Creates or truncates the file; IsOpen() says whether that worked.
    explicit BufferedFile(const std::string& path);
    ~BufferedFile();
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;

    bool IsOpen() const { return m_pFile != nullptr; }
    // Append to it, then call FlushIfFull now and then.
    std::string& Buffer() { return m_buffer; }
    void FlushIfFull()
    {
        if (m_buffer.size() >= kFlushSize)
            Flush();
    }
    // Writes the rest and closes the file: 0, or the errno of the first failure (EIO when the system
    // gave none).
    int Finish();

private:
    void Flush();
    void Fail(int error);

    std::FILE* m_pFile = nullptr;
    int m_nError = 0;
    std::string m_buffer;
};
