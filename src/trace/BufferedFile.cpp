#include "BufferedFile.h"

#include <cerrno>

BufferedFile::BufferedFile(const std::string& path)
{
    errno = 0;
    m_pFile = std::fopen(path.c_str(), "wb");
    if (!m_pFile)
        Fail(errno);
    m_buffer.reserve(kFlushSize + 256);
}

BufferedFile::~BufferedFile()
{
    if (m_pFile)
        std::fclose(m_pFile);
}

void BufferedFile::Fail(int error)
{
    if (m_nError == 0)
        m_nError = error != 0 ? error : EIO;
}

void BufferedFile::Flush()
{
    if (m_pFile && m_nError == 0 && !m_buffer.empty()) {
        errno = 0;
        if (std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_pFile) != m_buffer.size())
            Fail(errno);
    }
    m_buffer.clear();
}

int BufferedFile::Finish()
{
    if (m_pFile) {
        Flush();
        // fclose writes what stdio still holds; a failure there is a short write as well.
        errno = 0;
        const bool closed = std::fclose(m_pFile) == 0;
        m_pFile = nullptr;
        if (!closed)
            Fail(errno);
    }
    return m_nError;
}
