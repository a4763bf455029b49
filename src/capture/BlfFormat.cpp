#include "BlfFormat.h"

#include "ByteSource.h"
#include "InflatePipeline.h"
#include "command/CanLimits.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Le32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}

uint64_t Le64(const uint8_t* p)
{
    return Le32(p) | uint64_t{Le32(p + 4)} << 32;
}

bool IsSignature(const uint8_t* p, const char (&signature)[4])
{
    uint32_t have = 0;
    uint32_t want = 0;
    std::memcpy(&have, p, 4);
    std::memcpy(&want, signature, 4);
    return have == want;
}

// The file header's fixed part (python-can reads no more): a smaller one is no header.
constexpr uint32_t kMinFileHeaderSize = 72;
constexpr uint32_t kMaxFileHeaderSize = 64 * 1024;
// Padding between objects inside a container is (object size % 4) bytes; a writer that aligns the
// next object instead leaves up to this many zeros, which are passed over too.
constexpr size_t kMaxPadding = 7;

// Bytes that grow at the end and are dropped from the front, without clearing what is about to be
// written over: an object longer than the room before a container's data, cut between containers.
class StreamBuffer
{
public:
    size_t Size() const { return m_size; }
    const uint8_t* Data() const { return m_bytes.get(); }
    // Keeps the last n bytes, moved to the front.
    void KeepLast(size_t n)
    {
        if (n > 0)
            std::memmove(m_bytes.get(), m_bytes.get() + m_size - n, n);
        m_size = n;
    }
    // Room for n more bytes at the end, which now count: the caller writes them.
    uint8_t* Grow(size_t n)
    {
        if (m_size + n > m_capacity) {
            const size_t capacity = std::max(m_size + n, 2 * m_capacity);
            auto bytes = std::make_unique_for_overwrite<uint8_t[]>(capacity);
            if (m_size > 0)
                std::memcpy(bytes.get(), m_bytes.get(), m_size);
            m_bytes = std::move(bytes);
            m_capacity = capacity;
        }
        m_size += n;
        return m_bytes.get() + m_size - n;
    }

private:
    std::unique_ptr<uint8_t[]> m_bytes;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// Room before every container's inflated objects for the object the container before it cut short:
// CAN objects are at most 136 bytes, and a longer one goes through a StreamBuffer.
constexpr size_t kSpliceRoom = 4096;
// Containers read ahead of the one parsed are held to about this many bytes, read and inflated.
constexpr size_t kMaxBytesAhead = 8 * 1024 * 1024;

enum JobKind
{
    kContainerJob,
    kObjectJob,
    kRefusedContainerJob // the job's note says why
};

// The objects of a BLF file. The file's objects (log containers, mostly) are read a few ahead and
// their containers inflated by the pipeline, on other cores; they are parsed in file order here. The
// objects inflated are parsed where they lie, the end of one container joined to the next.
class BlfReader : public BinaryRecordReader
{
public:
    using BinaryRecordReader::BinaryRecordReader;

    bool Run()
    {
        uint8_t head[8];
        if (!ReadExact(head, sizeof head))
            return AfterShortRead("file too short for a BLF header", true);
        if (!IsSignature(head, kBlfFileSignature))
            return Fail("not a BLF file");
        const uint32_t headerSize = Le32(head + 4);
        if (headerSize < kMinFileHeaderSize || headerSize > kMaxFileHeaderSize)
            return Fail("file header of " + std::to_string(headerSize) + " bytes");
        std::vector<uint8_t> header(headerSize - sizeof head);
        if (!ReadExact(header.data(), header.size()))
            return AfterShortRead("file header cut short", false);

        // A pipe or device is read one object at a time: the next may be a long wait away.
        const size_t ahead = m_source.MayWait() ? 1 : m_pipeline.Depth();
        for (;;) {
            if (m_source.StopRequested())
                return Stopped();
            while (!m_readEnded && m_pipeline.Pending() < ahead &&
                   (m_pipeline.Pending() == 0 || m_pipeline.PendingBytes() < kMaxBytesAhead))
                ReadAhead();
            ++m_record;
            if (m_pipeline.Pending() == 0)
                return AfterLastObject();
            std::unique_ptr<InflateJob> job = m_pipeline.Next();
            bool more = true;
            if (job->tag == kObjectJob) {
                more = Object(job->input.data(), static_cast<uint32_t>(job->input.size()));
                m_pipeline.Recycle(std::move(job));
            } else {
                more = Container(std::move(job));
            }
            if (!more)
                return m_result.error.empty();
        }
    }

private:
    // How the objects read ahead ended: where the file's end, or a fault, is met in file order.
    enum class ReadEnd
    {
        kEnd,
        kShortRead, // m_readEndReason, after the short read
        kFault      // m_readEndReason
    };

    // ---- the file's objects, read ahead ----

    void ReadAhead()
    {
        uint8_t object[kBlfObjectHeaderBaseSize];
        if (!ReadExact(object, sizeof object)) {
            if (m_shortRead || m_source.GetState() != ByteSource::State::kEnd)
                return EndReading(ReadEnd::kShortRead, "object header cut short");
            return EndReading(ReadEnd::kEnd, {});
        }
        if (!IsSignature(object, kBlfObjectSignature))
            return EndReading(ReadEnd::kFault, "no object signature (LOBJ)");
        const uint32_t size = Le32(object + 8);
        const uint32_t type = Le32(object + 12);
        if (size < kBlfObjectHeaderBaseSize || size > kBlfMaxObjectSize)
            return EndReading(ReadEnd::kFault, "object of " + std::to_string(size) + " bytes");
        std::unique_ptr<InflateJob> job = m_pipeline.NewJob();
        job->input.resize(size);
        std::memcpy(job->input.data(), object, sizeof object);
        if (!ReadExact(job->input.data() + sizeof object, size - sizeof object))
            return EndReading(ReadEnd::kShortRead, "object cut short");
        // The padding after it; a file may end without the last object's.
        uint8_t padding[4];
        if (size % 4 != 0 && !ReadExact(padding, size % 4) && m_source.GetState() != ByteSource::State::kEnd)
            return EndReading(ReadEnd::kShortRead, "padding cut short");
        if (type == kBlfLogContainer) {
            PrepareContainer(*job);
        } else {
            job->tag = kObjectJob;
            job->work = false;
        }
        m_pipeline.Submit(std::move(job));
    }

    void EndReading(ReadEnd end, std::string reason)
    {
        m_readEnded = true;
        m_readEnd = end;
        m_readEndReason = std::move(reason);
    }

    // Nothing more was read ahead: what ended the reading comes now, in file order.
    bool AfterLastObject()
    {
        switch (m_readEnd) {
        case ReadEnd::kEnd:
            --m_record;
            return AtEnd();
        case ReadEnd::kShortRead:
            return AfterShortRead(m_readEndReason, false);
        case ReadEnd::kFault:
            break;
        }
        return Fail(m_readEndReason);
    }

    // ---- log containers ----

    // What the pipeline inflates, or why the container is refused (said when its turn comes).
    static void PrepareContainer(InflateJob& job)
    {
        job.tag = kRefusedContainerJob;
        job.work = false;
        const uint16_t headerSize = Le16(job.input.data() + 4);
        if (headerSize < kBlfObjectHeaderBaseSize || headerSize > job.input.size() ||
            job.input.size() - headerSize < kBlfContainerHeaderSize) {
            job.note = "log container too short";
            return;
        }
        const uint8_t* header = job.input.data() + headerSize;
        const uint16_t method = Le16(header);
        const uint32_t uncompressed = Le32(header + 8);
        const size_t offset = headerSize + kBlfContainerHeaderSize;
        const size_t size = job.input.size() - offset;
        if (uncompressed > kBlfMaxObjectSize) {
            job.note = "log container of " + std::to_string(uncompressed) + " bytes uncompressed (at most 16 MiB)";
            return;
        }
        if (method == kBlfNoCompression && size != uncompressed) {
            job.note = "log container holds " + std::to_string(size) + " bytes, not the " +
                       std::to_string(uncompressed) + " it states";
            return;
        }
        if (method != kBlfNoCompression && method != kBlfZlibDeflate) {
            job.note = "log container compressed by unknown method " + std::to_string(method);
            return;
        }
        job.tag = kContainerJob;
        job.work = true;
        job.offset = offset;
        job.expected = uncompressed;
        job.compressed = method == kBlfZlibDeflate;
    }

    bool Container(std::unique_ptr<InflateJob> job)
    {
        if (job->tag == kRefusedContainerJob)
            return Fail(job->note);
        if (job->outcome != InflateJob::Outcome::kInflated)
            return Fail(InflateFault(*job));

        // Join what the objects so far left (an object cut short, or padding still to pass) to this
        // container's objects.
        const size_t kept = m_pos < m_size ? m_size - m_pos : 0;
        const size_t skip = m_pos > m_size ? m_pos - m_size : 0;
        if (kept <= kSpliceRoom) {
            uint8_t* out = job->Output();
            if (kept > 0)
                std::memcpy(out - kept, m_data + m_pos, kept);
            m_data = out - kept;
            m_size = kept + job->produced;
            m_pipeline.Recycle(std::move(m_parsed));
            m_parsed = std::move(job);
        } else {
            if (m_data == m_spill.Data()) {
                m_spill.KeepLast(kept);
            } else {
                m_spill.KeepLast(0);
                std::memcpy(m_spill.Grow(kept), m_data + m_pos, kept);
            }
            if (job->produced > 0)
                std::memcpy(m_spill.Grow(job->produced), job->Output(), job->produced);
            m_data = m_spill.Data();
            m_size = m_spill.Size();
            m_pipeline.Recycle(std::move(job));
            m_pipeline.Recycle(std::move(m_parsed));
        }
        m_pos = skip;
        return Objects();
    }

    static std::string InflateFault(const InflateJob& job)
    {
        switch (job.outcome) {
        case InflateJob::Outcome::kInflated:
            break;
        case InflateJob::Outcome::kLonger:
        case InflateJob::Outcome::kShorter:
            return "log container inflates to " +
                   std::string(job.outcome == InflateJob::Outcome::kLonger ? "more than " : "") +
                   std::to_string(job.produced) + " bytes, not the " + std::to_string(job.expected) + " it states";
        case InflateJob::Outcome::kCutShort:
            return "log container's compressed data cut short";
        case InflateJob::Outcome::kCorrupt:
            return "log container's compressed data corrupt (zlib: " + job.message + ")";
        case InflateJob::Outcome::kNoZlib:
            return "zlib cannot start";
        }
        return {};
    }

    // The whole objects from m_pos; the rest waits for the next container.
    bool Objects()
    {
        for (;;) {
            if (!FindObject())
                return m_result.error.empty();
            const size_t available = m_size - m_pos;
            if (available < kBlfObjectHeaderBaseSize)
                return true;
            const uint8_t* at = m_data + m_pos;
            const uint32_t size = Le32(at + 8);
            if (size < kBlfObjectHeaderBaseSize || size > kBlfMaxObjectSize)
                return Fail("object of " + std::to_string(size) + " bytes", m_record + 1);
            if (available < size)
                return true;
            ++m_record;
            if (!Object(at, size))
                return false;
            m_pos += size + size % 4;
        }
    }

    // Moves m_pos past zero padding to the next object's signature. False while the bytes there cannot
    // tell yet, and when the signature is missing (the error set).
    bool FindObject()
    {
        if (m_size - std::min(m_pos, m_size) >= 4 && IsSignature(m_data + m_pos, kBlfObjectSignature))
            return true; // the object comes straight after the one before, as it mostly does
        for (size_t skipped = 0;; ++skipped) {
            const size_t pos = m_pos + skipped;
            if (pos >= m_size)
                return false;
            const size_t left = m_size - pos;
            const uint8_t* at = m_data + pos;
            if (std::memcmp(at, kBlfObjectSignature, std::min<size_t>(left, 4)) == 0) {
                if (left < 4)
                    return false;
                m_pos = pos;
                return true;
            }
            if (*at != 0 || skipped == kMaxPadding)
                return Fail("no object signature (LOBJ)", m_record + 1);
        }
    }

    // The file ended where an object may begin: what the containers still hold must be padding.
    bool AtEnd()
    {
        for (size_t pos = m_pos; pos < m_size; ++pos)
            if (m_data[pos] != 0)
                return Fail("object cut short at the end of the file", m_record + 1);
        return true;
    }

    // ---- objects ----

    // One whole object (header and body, size bytes). False ends the read: an error, or the visitor's stop.
    bool Object(const uint8_t* at, uint32_t size)
    {
        const uint16_t headerSize = Le16(at + 4);
        const uint16_t version = Le16(at + 6);
        const uint32_t type = Le32(at + 12);
        if (type == kBlfLogContainer)
            return Fail("log container inside a log container");
        if (version != 1 && version != 2)
            return Skip("object header version " + std::to_string(version));
        const size_t fixed = version == 1 ? kBlfObjectHeaderV1Size : kBlfObjectHeaderV2Size;
        if (headerSize < fixed || headerSize > size)
            return Fail("object header of " + std::to_string(headerSize) + " bytes");
        const uint32_t flags = Le32(at + 16);
        const uint64_t time = Le64(at + 24);
        const uint8_t* body = at + headerSize;
        const size_t bodySize = size - headerSize;

        CaptureRecord capture;
        // python-can's rule: any unit but 10 us is nanoseconds.
        if (flags == kBlfTimeTenMicroseconds) {
            if (time > static_cast<uint64_t>(INT64_MAX) / 10)
                return Fail("time stamp beyond 2^63 microseconds");
            capture.timeUs = static_cast<int64_t>(time * 10);
        } else {
            capture.timeUs = static_cast<int64_t>(time / 1000);
        }

        switch (type) {
        case kBlfCanMessage:
        case kBlfCanMessage2:
            if (bodySize < kBlfCanMessageSize)
                return Fail("CAN message of " + std::to_string(bodySize) + " bytes");
            return ClassicMessage(body, capture);
        case kBlfCanFdMessage:
            if (bodySize < kBlfCanFdMessageSize)
                return Fail("CAN FD message of " + std::to_string(bodySize) + " bytes");
            return FdMessage(body, capture);
        case kBlfCanFdMessage64:
            if (bodySize < kBlfCanFdMessage64Size)
                return Fail("CAN FD message of " + std::to_string(bodySize) + " bytes");
            return FdMessage64(body, bodySize, capture);
        case kBlfCanError:
        case kBlfCanErrorExt:
            return Skip("error frame");
        default:
            return Skip("object of type " + std::to_string(type));
        }
    }

    bool ClassicMessage(const uint8_t* body, CaptureRecord& capture)
    {
        const uint8_t flags = body[2];
        const uint8_t dlc = body[3];
        capture.direction = (flags & kBlfCanFlagSent) ? FrameDirection::kOut : FrameDirection::kIn;
        if (dlc > kMaxDataLength)
            return Fail("frame length " + std::to_string(dlc) + " (0 to 8)");
        return Classic(Le32(body + 4), (flags & kBlfCanFlagRemote) != 0, dlc, body + 8, dlc, capture);
    }

    bool FdMessage(const uint8_t* body, CaptureRecord& capture)
    {
        const uint8_t flags = body[2];
        const uint8_t dlc = body[3];
        const uint8_t fdFlags = body[13];
        const uint8_t valid = body[14];
        capture.direction = (flags & kBlfCanFlagSent) ? FrameDirection::kOut : FrameDirection::kIn;
        const bool remote = (flags & kBlfCanFlagRemote) != 0;
        if (valid > kMaxFdDataLength)
            return Fail(std::to_string(valid) + " valid data bytes (up to 64)");
        if (!(fdFlags & kBlfFdFlagEdl)) {
            if (dlc > kMaxDataLength)
                return Fail("frame length " + std::to_string(dlc) + " (0 to 8)");
            return Classic(Le32(body + 4), remote, dlc, body + 20, valid, capture);
        }
        return Fd(Le32(body + 4), remote, (fdFlags & kBlfFdFlagBrs) != 0, (fdFlags & kBlfFdFlagEsi) != 0, dlc,
                  body + 20, valid, capture);
    }

    bool FdMessage64(const uint8_t* body, size_t bodySize, CaptureRecord& capture)
    {
        const uint8_t dlc = body[1];
        const uint8_t valid = body[2];
        const uint32_t flags = Le32(body + 12);
        capture.direction = body[34] != 0 ? FrameDirection::kOut : FrameDirection::kIn;
        if (valid > kMaxFdDataLength || kBlfCanFdMessage64Size + valid > bodySize)
            return Fail(std::to_string(valid) + " valid data bytes in a CAN FD message of " + std::to_string(bodySize) +
                        " bytes");
        const bool remote = (flags & kBlfFd64FlagRemote) != 0;
        const uint8_t* data = body + kBlfCanFdMessage64Size;
        if (!(flags & kBlfFd64FlagEdl)) {
            if (dlc > kMaxDataLength)
                return Fail("frame length " + std::to_string(dlc) + " (0 to 8)");
            return Classic(Le32(body + 4), remote, dlc, data, valid, capture);
        }
        return Fd(Le32(body + 4), remote, (flags & kBlfFd64FlagBrs) != 0, (flags & kBlfFd64FlagEsi) != 0, dlc, data,
                  valid, capture);
    }

    // A classic frame whose data frame holds dlc of the valid bytes.
    bool Classic(uint32_t id, bool remote, uint8_t dlc, const uint8_t* data, size_t valid, CaptureRecord& capture)
    {
        CanFrame& frame = capture.frame;
        if (!SetId(frame, id))
            return false;
        frame.flags = CanFrame::ClassicFlags(frame.Extended(), remote);
        frame.dlc = dlc;
        if (!remote) {
            if (valid < dlc)
                return Fail(std::to_string(valid) + " data bytes for length " + std::to_string(dlc));
            frame.size = dlc;
            std::copy_n(data, dlc, frame.data.begin());
        }
        return Deliver(capture);
    }

    bool Fd(uint32_t id, bool remote, bool bitRateSwitch, bool errorState, uint8_t dlc, const uint8_t* data,
            size_t valid, CaptureRecord& capture)
    {
        if (remote)
            return Fail("remote CAN FD frame");
        if (dlc > kMaxFdDlc)
            return Fail("CAN FD length code " + std::to_string(dlc) + " (0 to 15)");
        CanFrame& frame = capture.frame;
        if (!SetId(frame, id))
            return false;
        const uint8_t length = FdDlcToLength(dlc);
        if (valid != length)
            return Fail(std::to_string(valid) + " data bytes for length code " + std::to_string(dlc) + " (" +
                        std::to_string(length) + " bytes)");
        frame = CanFrame::MakeFd(frame.id, frame.Extended(), bitRateSwitch, length, data, errorState);
        return Deliver(capture);
    }

    bool SetId(CanFrame& frame, uint32_t id)
    {
        const bool extended = (id & kBlfExtendedId) != 0;
        frame.id = id & ~kBlfExtendedId;
        frame.flags = extended ? CanFrame::kExtended : 0;
        if (frame.id > MaxCanId(extended))
            return Fail(std::string(extended ? "extended" : "standard") + " identifier out of range");
        return true;
    }

    bool Skip(const std::string& reason)
    {
        if (m_result.skipped++ == 0)
            m_result.firstSkip = Place(m_record) + reason;
        return true;
    }
    bool Fail(const std::string& reason) override { return Fail(reason, m_record); }
    bool Fail(const std::string& reason, size_t record)
    {
        if (m_result.error.empty())
            m_result.error = Place(record) + reason;
        return false;
    }
    std::string Place(size_t record) const { return m_name + ": record " + std::to_string(record) + ": "; }

    size_t m_record = 0; // the objects so far, containers among them
    InflatePipeline m_pipeline{kSpliceRoom};
    bool m_readEnded = false;
    ReadEnd m_readEnd = ReadEnd::kEnd;
    std::string m_readEndReason;
    // The objects being parsed: the inflated bytes of m_parsed (or m_spill) from m_data.
    std::unique_ptr<InflateJob> m_parsed;
    StreamBuffer m_spill;
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_pos = 0; // the next object (past m_size: padding still to pass)
};

} // namespace

bool ReadBlfObjects(ByteSource& source, const std::string& name, const CaptureVisitor& visit, CaptureReadResult& result)
{
    result.records = true;
    return BlfReader(source, name, visit, result).Run();
}
