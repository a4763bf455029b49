#pragma once
// Where a capture reader's bytes come from (a stream or a file descriptor, CaptureReaders.cpp), and
// the caller's stop, asked whenever the input must be waited for. Shared by the readers of this
// folder; not part of its interface to the layers above.
//
// One reader's thread.

#include "CaptureReaders.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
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

    // Whether a read may wait on a writer (a pipe or device), where a reader should not read further
    // ahead than it needs.
    virtual bool MayWait() const { return false; }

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

// What the binary readers (pcapng and pcap, BLF) share: whole reads from the source, the reason a
// short one ends the read, and handing frames to the caller's visitor. A reader says where a fault
// lies in its own Fail.
class BinaryRecordReader
{
public:
    BinaryRecordReader(ByteSource& source, const std::string& name, const CaptureVisitor& visit,
                       CaptureReadResult& result)
        : m_source(source), m_name(name), m_visit(visit), m_result(result)
    {
    }
    virtual ~BinaryRecordReader() = default;
    BinaryRecordReader(const BinaryRecordReader&) = delete;
    BinaryRecordReader& operator=(const BinaryRecordReader&) = delete;

protected:
    // Sets the read's error to the reason, placed in the input; false.
    virtual bool Fail(const std::string& reason) = 0;

    bool Deliver(const CaptureRecord& capture)
    {
        ++m_result.frames;
        if (!m_visit(capture)) {
            m_result.stopped = true;
            return false;
        }
        return true;
    }

    // Reads n bytes, or says in m_shortRead whether some came before the input ended.
    bool ReadExact(uint8_t* out, size_t n)
    {
        size_t got = 0;
        while (got < n) {
            const size_t more = m_source.Read(reinterpret_cast<char*>(out) + got, n - got);
            if (more == 0)
                break;
            got += more;
        }
        m_result.bytesRead += got;
        m_shortRead = got > 0 && got < n;
        return got == n;
    }
    // After a ReadExact that came short: a stop, a failed read, the input's clean end where a record
    // may begin (mayEnd), or the reason the part read is cut short.
    bool AfterShortRead(const std::string& cutShort, bool mayEnd)
    {
        if (m_source.GetState() == ByteSource::State::kStopped)
            return Stopped();
        if (m_source.GetState() == ByteSource::State::kFailed) {
            m_result.error = m_name + ": " + m_source.FailReason();
            return false;
        }
        if (mayEnd && !m_shortRead)
            return true;
        return Fail(cutShort);
    }
    bool Stopped()
    {
        m_result.stopped = true;
        return true;
    }

    ByteSource& m_source;
    const std::string& m_name;
    const CaptureVisitor& m_visit;
    CaptureReadResult& m_result;
    bool m_shortRead = false;
};
