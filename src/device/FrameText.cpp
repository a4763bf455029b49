#include "FrameText.h"

#include "device/wire/WireProtocol.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendHex(std::string& text, uint32_t value, int digits)
{
    for (int d = digits; d-- > 0;)
        text += kHexDigits[(value >> (4 * d)) & 0xF];
}

} // namespace

std::string FrameLineText(const CanFrame& frame)
{
    if (!frame.Fd()) {
        std::string line = EncodeFrameRecord(frame);
        if (!line.empty() && line.back() == kWireCr)
            line.pop_back();
        return line;
    }
    const bool extended = frame.Extended();
    std::string line(1, frame.BitRateSwitch() ? (extended ? 'B' : 'b') : (extended ? 'D' : 'd'));
    AppendHex(line, frame.id & MaxCanId(extended), extended ? 8 : 3);
    const uint8_t dlc = frame.dlc > kMaxFdDlc ? kMaxFdDlc : frame.dlc;
    AppendHex(line, dlc, 1);
    // Every byte the code stands for: a frame holding fewer is written padded with zeros, as it went.
    const uint8_t length = FdDlcToLength(dlc);
    for (uint8_t i = 0; i < length; ++i)
        AppendHex(line, i < frame.size ? frame.data[i] : 0, 2);
    return line;
}

std::string FrameRecordText(const CanFrame& frame)
{
    return FrameLineText(frame) + kWireCr;
}
