#pragma once
// The bridge's wire protocol as pure encode/decode: every command the host sends, every answer the
// bridge gives and every frame record, in one place for the serial transport and kestrelbus-sim.
// Standard C++, no state, safe on any thread.
//
// Encoders write upper-case hex and end what they write with CR, as it goes on the wire. Decoders take
// one record with or without its CR (the simulator's line splitter has taken the line end off
// already), accept hex digits of either case and reject anything else whole:
//   S4\r  sBFFF\r         bit rate code 5 (125K), code 0 (5K, bus timing registers BTR0 BF, BTR1 FF)
//   O\r  l\r  L\r  C\r    open the channel in mode 0, 1, 2 (normal, loopback, listen); close it
//   t1232AABB\r  T18DAF1108...\r  r1234\r  R0000ABCD0\r   frame records: id digits, length, data
//   m000007FF\r  M00000123\r   acceptance mask, code     G20\r  W205A\r   read, write a register
//   F\r  v\r              status flags, firmware version
// Answers: \r (done), \a (refused), z\r Z\r (frame taken), F05\r, G5A\r, v0102\r.

#include "command/CanFrame.h"
#include "command/CanLimits.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr char kWireCr = '\r';
inline constexpr char kWireBel = '\a';
inline constexpr std::string_view kAckAnswer = "\r";
inline constexpr std::string_view kRefusedAnswer = "\a";
// Digits of an identifier in a frame record.
inline constexpr size_t kStandardIdDigits = 3;
inline constexpr size_t kExtendedIdDigits = 8;
// Longest frame record with its CR: T, 8 id digits, length digit, 16 data digits, CR.
inline constexpr size_t kMaxFrameRecordLength = 1 + kExtendedIdDigits + 1 + 2 * kMaxDataLength + 1;
// A version answer carries at least this many digits and at most 8.
inline constexpr size_t kMinVersionDigits = 4;
inline constexpr size_t kMaxVersionDigits = 8;

// ---- hex ----
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
// Value of each byte as a hex digit of either case, -1 for the rest: one load on the receive path.
inline constexpr std::array<int8_t, 256> kHexDigitValues = [] {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 10; ++i)
        table['0' + i] = static_cast<int8_t>(i);
    for (int i = 0; i < 6; ++i) {
        table['A' + i] = static_cast<int8_t>(10 + i);
        table['a' + i] = static_cast<int8_t>(10 + i);
    }
    return table;
}();
constexpr int HexDigitValue(char c)
{
    return kHexDigitValues[static_cast<unsigned char>(c)];
}
constexpr bool IsHexDigit(char c)
{
    return HexDigitValue(c) >= 0;
}
// 1 to 8 hex digits of either case; none for anything else.
std::optional<uint32_t> ParseHex(std::string_view digits);
// The low `digits` hex digits of value, upper case, zeros in front.
void AppendHex(std::string& out, uint32_t value, size_t digits);

// ---- frame records ----
constexpr bool IsFrameLetter(char c)
{
    return c == 't' || c == 'T' || c == 'r' || c == 'R';
}
constexpr bool IsExtendedFrameLetter(char c)
{
    return c == 'T' || c == 'R';
}
constexpr bool IsRemoteFrameLetter(char c)
{
    return c == 'r' || c == 'R';
}
constexpr size_t FrameIdDigits(bool extended)
{
    return extended ? kExtendedIdDigits : kStandardIdDigits;
}
// Writes the frame's record with its CR into out and returns its length. For a classic frame within
// the limits (CanFrame::IsClassic, the identifier in its width); otherwise the identifier keeps its low
// digits, the length digit is the length code's low nibble and at most 8 data bytes are written (FD
// flags are not written: the records have none). Senders refuse such a frame before it gets here.
size_t EncodeFrameRecord(const CanFrame& frame, std::array<char, kMaxFrameRecordLength>& out);
std::string EncodeFrameRecord(const CanFrame& frame);
// A classic frame within the limits: identifier in its width, length 0..8, data for a data frame only.
std::optional<CanFrame> DecodeFrameRecord(std::string_view record);

// ---- commands (host to bridge) ----
enum class WireCommandKind
{
    kBitRate, // value: bit-rate code
    kOpen,    // value: mode 0 normal, 1 loopback, 2 listen
    kClose,
    kTransmit, // frame
    kMask,     // value: acceptance mask
    kCode,     // value: acceptance code
    kStatus,
    kReadRegister,  // value: address
    kWriteRegister, // value: address, registerValue
    kVersion,
};

struct WireCommand
{
    WireCommandKind kind = WireCommandKind::kClose;
    uint32_t value = 0;
    uint8_t registerValue = 0;
    CanFrame frame; // Transmit: a classic frame

    bool operator==(const WireCommand&) const = default;
};

// None for a code outside the bit-rate table.
std::optional<std::string> BitRateCommand(uint8_t code);
std::optional<uint8_t> BitRateFromCommand(std::string_view command);
// The letter that opens the channel in a mode ('O', 'l', 'L'), and back; none for anything else.
std::optional<char> ModeLetter(int mode);
std::optional<int> ModeFromLetter(char letter);
std::optional<std::string> OpenCommand(int mode);
std::string CloseCommand();
std::string MaskCommand(uint32_t mask);
std::string CodeCommand(uint32_t code);
std::string StatusCommand();
std::string ReadRegisterCommand(uint8_t address);
std::string WriteRegisterCommand(uint8_t address, uint8_t value);
std::string VersionCommand();
std::optional<WireCommand> DecodeCommand(std::string_view command);

// ---- answers (bridge to host) ----
std::string TransmitAnswer(bool extended);
std::string StatusAnswer(uint8_t status);
std::string RegisterAnswer(uint8_t value);
std::string VersionAnswer(uint32_t version);
std::optional<uint8_t> DecodeStatusAnswer(std::string_view record);
std::optional<uint8_t> DecodeRegisterAnswer(std::string_view record);
std::optional<uint32_t> DecodeVersionAnswer(std::string_view record);
