#pragma once
// Where a capture reader's bytes come from (a stream or a file descriptor, CaptureReaders.cpp), and
// the caller's stop, asked whenever the input must be waited for. Shared by the readers of this
// folder; not part of its interface to the layers above.
//
// One reader's thread.

#include "CaptureReaders.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

class ByteSource
{
public:
    enum class State
    {
        kOpen,
        kEnd,
        kStopped,
        kFailed
    };

    explicit ByteSource(const CaptureStopPredicate* stop) : m_stop(stop) {}
    virtual ~ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // Up to n bytes (n > 0); 0 once the state is no longer kOpen.
    virtual size_t Read(char* out, size_t n) = 0;

    State GetState() const { return m_state; }
    // Why the state is kFailed: the system's reason.
    const std::string& FailReason() const { return m_failReason; }
    bool StopRequested() const { return m_stop && *m_stop && (*m_stop)(); }

protected:
    void Fail(int error)
    {
        m_state = State::kFailed;
        m_failReason = std::strerror(error != 0 ? error : EIO);
    }

    State m_state = State::kOpen;

private:
    const CaptureStopPredicate* m_stop;
    std::string m_failReason;
};
