// The BLF writer: the trace's frames as Vector's binary logging format (capture/BlfFormat.h has the
// layout), as python-can's writer lays it out: a 144-byte file header, then log containers of up to
// 128 KiB of objects each, zlib-compressed. Classic frames are CAN_MESSAGE objects, CAN FD frames
// CAN_FD_MESSAGE_64; times are nanoseconds since the measurement start (the link's opening).
//
// The header counts the objects and the file's size and names the stop time, which only the end
// knows: a placeholder goes first and FinalHeader gives the header that is written over it. A
// recording's flush closes the container being filled, so what a kill loses stays within a flush.

#include "ExportRow.h"
#include "TraceEncoder.h"
#include "capture/BlfFormat.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include <zlib.h>

namespace {

// The uncompressed data of one container, as Vector's tools and python-can make them.
constexpr size_t kContainerSize = 128 * 1024;
// The file format's version python-can writes (2.6.8.1).
constexpr uint8_t kFormatVersion[4] = {2, 6, 8, 1};
constexpr uint8_t kChannel = 1;

void Put8(std::string& out, uint8_t value)
{
    out += static_cast<char>(value);
}

void Put16(std::string& out, uint16_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

void Put32(std::string& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

void Put64(std::string& out, uint64_t value)
{
    Put32(out, static_cast<uint32_t>(value));
    Put32(out, static_cast<uint32_t>(value >> 32));
}

// A SYSTEMTIME: year, month, weekday, day, hour, minute, second, millisecond. Zeros for a time before
// 1990, as python-can writes one that is no calendar time.
void PutSystemTime(std::string& out, const std::tm& time, unsigned milliseconds)
{
    if (time.tm_year + 1900 < 1990) {
        out.append(16, '\0');
        return;
    }
    for (const int field : {time.tm_year + 1900, time.tm_mon + 1, time.tm_wday, time.tm_mday, time.tm_hour, time.tm_min,
                            time.tm_sec, static_cast<int>(milliseconds)})
        Put16(out, static_cast<uint16_t>(field));
}

class BlfEncoder final : public TraceEncoder
{
public:
    explicit BlfEncoder(const std::tm& start) : m_start(start) { m_container.reserve(kContainerSize + 256); }
    ~BlfEncoder() override
    {
        if (m_deflating)
            deflateEnd(&m_zlib);
    }
    BlfEncoder(const BlfEncoder&) = delete;
    BlfEncoder& operator=(const BlfEncoder&) = delete;

    void AppendHeader(std::string& out) override
    {
        const std::string header = Header();
        out += header;
        m_fileSize += header.size();
    }
    bool AppendRow(const TraceLog& log, size_t row, std::string& out) override
    {
        if (!ReadExportRow(log, row, m_row, m_lastTime))
            return false;
        AppendObject(m_row);
        ++m_objects;
        m_lastMs = m_row.timeMs;
        if (m_container.size() >= kContainerSize)
            AppendContainer(out);
        return true;
    }
    void AppendHeldRows(std::string& out) override { AppendContainer(out); }
    void AppendTrailer(std::string& out) override { AppendContainer(out); }
    std::string FinalHeader() override { return Header(); }

private:
    std::string Header() const
    {
        std::string out;
        out.append(kBlfFileSignature, sizeof kBlfFileSignature);
        Put32(out, kBlfFileHeaderSize);
        out.append(4, '\0'); // application: none of Vector's, version 0.0.0
        for (const uint8_t part : kFormatVersion)
            Put8(out, part);
        Put64(out, m_fileSize);
        Put64(out, m_uncompressedSize);
        Put32(out, m_objects);
        Put32(out, 0); // objects read: python-can writes 0
        PutSystemTime(out, m_start, 0);
        // The stop: the last frame's time after the start.
        std::tm start = m_start;
        start.tm_isdst = -1;
        const std::time_t stopSeconds = std::mktime(&start) + static_cast<std::time_t>(m_lastMs / 1000);
        std::tm stop{};
        if (m_start.tm_year + 1900 >= 1990 && localtime_r(&stopSeconds, &stop))
            PutSystemTime(out, stop, static_cast<unsigned>(m_lastMs % 1000));
        else
            out.append(16, '\0');
        out.resize(kBlfFileHeaderSize, '\0');
        return out;
    }

    // The object header (version 1): signature, sizes, type, time unit and time.
    void PutObjectHeader(uint32_t type, uint32_t size, uint64_t timeMs)
    {
        std::string& out = m_container;
        out.append(kBlfObjectSignature, sizeof kBlfObjectSignature);
        Put16(out, kBlfObjectHeaderV1Size);
        Put16(out, 1);
        Put32(out, size);
        Put32(out, type);
        // Nanoseconds while they fit in 64 bits (584 years), then tens of microseconds.
        constexpr uint64_t kMaxNanosecondMs = UINT64_MAX / 1000000;
        constexpr uint64_t kMaxTenMicrosecondMs = UINT64_MAX / 100;
        const bool nanoseconds = timeMs <= kMaxNanosecondMs;
        Put32(out, nanoseconds ? kBlfTimeOneNanosecond : kBlfTimeTenMicroseconds);
        Put16(out, 0); // client index
        Put16(out, 0); // object version
        Put64(out, nanoseconds ? timeMs * 1000000 : std::min(timeMs, kMaxTenMicrosecondMs) * 100);
    }

    void AppendObject(const ExportRow& row)
    {
        const CanFrame& frame = row.frame;
        const uint32_t id = frame.id | (frame.Extended() ? kBlfExtendedId : 0);
        std::string& out = m_container;
        if (!frame.Fd()) {
            PutObjectHeader(kBlfCanMessage, kBlfObjectHeaderV1Size + kBlfCanMessageSize, row.timeMs);
            Put16(out, kChannel);
            Put8(out,
                 static_cast<uint8_t>((row.outgoing ? kBlfCanFlagSent : 0) | (frame.Remote() ? kBlfCanFlagRemote : 0)));
            Put8(out, frame.dlc);
            Put32(out, id);
            out.append(reinterpret_cast<const char*>(frame.data.data()), kMaxDataLength);
            return;
        }
        const auto size = static_cast<uint32_t>(kBlfObjectHeaderV1Size + kBlfCanFdMessage64Size + frame.size);
        PutObjectHeader(kBlfCanFdMessage64, size, row.timeMs);
        Put8(out, kChannel);
        Put8(out, frame.dlc);
        Put8(out, frame.size); // valid data bytes
        Put8(out, 0);          // tx count
        Put32(out, id);
        Put32(out, 0); // frame length in ns: not known
        Put32(out, kBlfFd64FlagEdl | (frame.BitRateSwitch() ? kBlfFd64FlagBrs : 0) |
                       (frame.ErrorState() ? kBlfFd64FlagEsi : 0));
        out.append(16, '\0'); // bit timings of both phases, the BRS and CRC delimiter offsets
        Put16(out, 0);        // bit count
        Put8(out, row.outgoing ? 1 : 0);
        Put8(out, 0);  // no extended data
        Put32(out, 0); // CRC
        out.append(reinterpret_cast<const char*>(frame.data.data()), frame.size);
        out.append(size % 4, '\0');
    }

    // The objects held, compressed into a log container.
    void AppendContainer(std::string& out)
    {
        if (m_container.empty())
            return;
        uint16_t method = kBlfZlibDeflate;
        if (!Deflate()) {
            method = kBlfNoCompression;
            m_compressed.assign(m_container.begin(), m_container.end());
        }
        const auto size =
            static_cast<uint32_t>(kBlfObjectHeaderBaseSize + kBlfContainerHeaderSize + m_compressed.size());
        const size_t before = out.size();
        out.append(kBlfObjectSignature, sizeof kBlfObjectSignature);
        Put16(out, kBlfObjectHeaderBaseSize);
        Put16(out, 1);
        Put32(out, size);
        Put32(out, kBlfLogContainer);
        Put16(out, method);
        out.append(6, '\0');
        Put32(out, static_cast<uint32_t>(m_container.size()));
        out.append(4, '\0');
        out.append(reinterpret_cast<const char*>(m_compressed.data()), m_compressed.size());
        out.append(size % 4, '\0');
        m_fileSize += out.size() - before;
        m_uncompressedSize += kBlfObjectHeaderBaseSize + kBlfContainerHeaderSize + m_container.size();
        m_container.clear();
    }

    // m_container into m_compressed; false should zlib fail (the container is then stored as it is).
    bool Deflate()
    {
        if (!m_deflating) {
            m_zlib = z_stream{};
            // zlib's default level, as Vector's tools and python-can write: its containers inflate a
            // third faster than the fastest level's, and compressing costs well under a microsecond a
            // frame.
            if (deflateInit(&m_zlib, Z_DEFAULT_COMPRESSION) != Z_OK)
                return false;
            m_deflating = true;
        } else if (deflateReset(&m_zlib) != Z_OK) {
            return false;
        }
        m_compressed.resize(deflateBound(&m_zlib, static_cast<uLong>(m_container.size())));
        m_zlib.next_in = reinterpret_cast<Bytef*>(m_container.data());
        m_zlib.avail_in = static_cast<uInt>(m_container.size());
        m_zlib.next_out = m_compressed.data();
        m_zlib.avail_out = static_cast<uInt>(m_compressed.size());
        if (deflate(&m_zlib, Z_FINISH) != Z_STREAM_END)
            return false;
        m_compressed.resize(m_zlib.total_out);
        return true;
    }

    std::tm m_start;
    ExportRow m_row;
    uint64_t m_lastTime = 0;
    uint64_t m_lastMs = 0;
    uint32_t m_objects = 0;
    uint64_t m_fileSize = 0;
    uint64_t m_uncompressedSize = kBlfFileHeaderSize;
    std::string m_container;
    std::vector<uint8_t> m_compressed;
    z_stream m_zlib{};
    bool m_deflating = false;
};

} // namespace

std::unique_ptr<TraceEncoder> MakeBlfEncoder(const std::tm& start)
{
    return std::make_unique<BlfEncoder>(start);
}
