#pragma once
// A FIFO a test writes into while a reader reads it.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// A FIFO with a writing end held by the test: opened read-write it never waits for a reader, and the
// FIFO never reads as ended while it is open.
class TestFifo
{
public:
    explicit TestFifo(const std::string& path) : m_path(path)
    {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        m_fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(m_fd, 0);
    }
    ~TestFifo() { CloseWriter(); }
    TestFifo(const TestFifo&) = delete;
    TestFifo& operator=(const TestFifo&) = delete;

    // Writes all of it, waiting while the FIFO is full; false if giveUp turns true first.
    bool Write(const std::string& bytes, const std::atomic<bool>& giveUp)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            if (giveUp.load())
                return false;
            const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            pollfd room{m_fd, POLLOUT, 0};
            ::poll(&room, 1, 10);
        }
        return true;
    }
    void CloseWriter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    std::string m_path;
    int m_fd = -1;
};
