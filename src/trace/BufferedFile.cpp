#include "BufferedFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The process's umask without changing it (umask() can only be read by setting it, which would race
// with other threads creating files).
mode_t CurrentUmask()
{
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[128];
        while (std::fgets(line, sizeof line, status)) {
            unsigned mask = 0;
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                std::fclose(status);
                return static_cast<mode_t>(mask);
            }
        }
        std::fclose(status);
    }
    return 022;
}

// The file a save really replaces: a symbolic link's target, so the link itself survives.
std::string ResolvedTarget(const std::string& path)
{
    struct stat link
    {
    };
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            std::string resolved(real);
            std::free(real);
            return resolved;
        }
    }
    return path;
}

} // namespace

BufferedFile::BufferedFile(const std::string& path, Mode mode) : m_path(path), m_mode(mode)
{
    m_buffer.reserve(kFlushSize + 256);
    if (mode == Mode::kReplace) {
        m_path = ResolvedTarget(path);
        struct stat existing
        {
        };
        if (::stat(m_path.c_str(), &existing) == 0) {
            if (S_ISDIR(existing.st_mode)) {
                Fail(EISDIR);
                return;
            }
            // A device or a pipe (/dev/stdout, a FIFO) is written in place: there is nothing to keep
            // and no file to rename over it.
            if (!S_ISREG(existing.st_mode))
                m_mode = Mode::kStream;
            else if (::access(m_path.c_str(), W_OK) != 0) {
                Fail(errno);
                return;
            }
        }
    }
    if (m_mode == Mode::kStream) {
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        m_created = m_fd >= 0;
        if (m_fd < 0 && errno == EEXIST)
            m_fd = ::open(m_path.c_str(), O_WRONLY | O_CLOEXEC);
        if (m_fd < 0)
            Fail(errno);
        return;
    }

    const size_t slash = m_path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : m_path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
    std::string temp = folder + "." + name + ".XXXXXX";
    m_fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (m_fd < 0) {
        Fail(errno);
        return;
    }
    m_tempPath = temp;
    // mkstemp makes the file private; the saved file gets the mode a plain create (or the file it
    // replaces) would have had.
    struct stat existing
    {
    };
    const mode_t permissions =
        ::stat(m_path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (::fchmod(m_fd, permissions) != 0)
        Fail(errno);
}

BufferedFile::~BufferedFile()
{
    if (m_fd >= 0) {
        Flush();
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_mode == Mode::kReplace)
        Abandon();
}

void BufferedFile::Fail(int error)
{
    if (m_error == 0)
        m_error = error != 0 ? error : EIO;
}

void BufferedFile::Abandon()
{
    if (!m_tempPath.empty()) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
}

void BufferedFile::Discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
        if (m_mode == Mode::kStream && m_created && !m_emptied)
            ::unlink(m_path.c_str());
    }
    m_buffer.clear();
    m_boundaries.clear();
    if (m_mode == Mode::kReplace)
        Abandon();
}

bool BufferedFile::Flush()
{
    if (m_mode == Mode::kStream && !m_emptied && m_fd >= 0 && m_error == 0) {
        m_emptied = true;
        struct stat info
        {
        };
        // A pipe or a device has nothing to empty.
        if (!m_created && ::fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode) && ::ftruncate(m_fd, 0) != 0)
            Fail(errno);
    }
    if (m_fd >= 0 && m_error == 0 && !m_buffer.empty()) {
        const char* p = m_buffer.data();
        size_t left = m_buffer.size();
        while (left > 0) {
            const ssize_t n = ::write(m_fd, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                Fail(n < 0 ? errno : ENOSPC);
                // The piece may be cut anywhere: keep the file whole up to the last marked boundary
                // that reached the disk. (Not possible on a pipe or a device, where nothing is kept.)
                if (m_mode == Mode::kStream) {
                    const size_t written = m_buffer.size() - left;
                    size_t keep = 0;
                    for (const size_t boundary : m_boundaries)
                        if (boundary <= written)
                            keep = boundary;
                    m_goodSize += static_cast<long long>(keep);
                    (void)::ftruncate(m_fd, m_goodSize);
                }
                break;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        if (left == 0)
            m_goodSize += static_cast<long long>(m_buffer.size());
    }
    m_buffer.clear();
    m_boundaries.clear();
    return m_error == 0;
}

bool BufferedFile::WriteAt(long long offset, std::string_view bytes)
{
    struct stat info
    {
    };
    if (!Flush() || m_fd < 0 || ::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(m_fd, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + static_cast<long long>(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            Fail(n < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

int BufferedFile::Finish()
{
    if (m_fd >= 0) {
        Flush();
        // A save is renamed over the old file: its bytes must be on the disk first, or a crash could
        // leave an empty file where the old one was.
        if (m_mode == Mode::kReplace && m_error == 0 && ::fsync(m_fd) != 0)
            Fail(errno);
        if (::close(m_fd) != 0)
            Fail(errno);
        m_fd = -1;
        if (m_mode == Mode::kReplace && m_error == 0 && !m_tempPath.empty()) {
            if (::rename(m_tempPath.c_str(), m_path.c_str()) == 0)
                m_tempPath.clear();
            else
                Fail(errno);
        }
    }
    if (m_mode == Mode::kReplace)
        Abandon();
    return m_error;
}
