// The capture readers on arbitrary bytes: the first byte picks the format (its value modulo the
// number of formats), the rest is the file. Invariants: a reader ends (no hang, no read past the
// input), every frame it hands out is one the bus carries (identifier in its width; a classic length
// 0-8, or a CAN FD length code with as many bytes as it stands for), a
// failure says where ("capture:<line>: " or "capture: record <n>: ") and the frames before it were
// handed out, and a frame's time never goes below zero.

#include "capture/CaptureReaders.h"
#include "command/CanLimits.h"

#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static constexpr CaptureFormat kFormats[] = {CaptureFormat::kTraceFile, CaptureFormat::kCandumpLog,
                                                 CaptureFormat::kVectorAsc, CaptureFormat::kPcapng,
                                                 CaptureFormat::kBlf,       CaptureFormat::kBatchFile};
    const CaptureFormat format = kFormats[data[0] % std::size(kFormats)];
    std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    size_t handed = 0;
    CaptureReadResult result;
    const bool ok = ReadCaptureStream(
        format, in, "capture",
        [&](const CaptureRecord& capture) {
            const CanFrame& frame = capture.frame;
            const bool fd =
                frame.Fd() && !frame.Remote() && frame.dlc <= kMaxFdDlc && frame.size == FdDlcToLength(frame.dlc);
            if (frame.id > MaxCanId(frame.Extended()) || !(frame.IsClassic() || fd) || capture.timeUs < 0)
                std::abort();
            ++handed;
            return true;
        },
        result);
    if (handed != result.frames || result.bytesRead > size - 1)
        std::abort();
    if (ok != result.error.empty())
        std::abort();
    if (!ok && result.error.rfind("capture:", 0) != 0)
        std::abort();
    return 0;
}
