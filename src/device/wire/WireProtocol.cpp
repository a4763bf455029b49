#include "WireProtocol.h"

#include <algorithm>
#include <cstring>

namespace {

// The wire command of each bit-rate code, in the bit-rate table's order. 5K has no S code: its bus
// timing registers are given instead.
constexpr std::array<std::string_view, 10> kBitRateCommands{
    "sBFFF", "S0", "S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8",
};
static_assert(kBitRateCommands.size() == kBitRateCodeCount, "every bit-rate code needs its wire command");

constexpr std::array<char, 3> kModeLetters{'O', 'l', 'L'};

// The record without its CR, if it has one.
std::string_view WithoutCr(std::string_view record)
{
    if (!record.empty() && record.back() == kWireCr)
        record.remove_suffix(1);
    return record;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string Ended(std::string text)
{
    text += kWireCr;
    return text;
}

std::string LetterAndHex(char letter, uint32_t value, size_t digits)
{
    std::string text(1, letter);
    AppendHex(text, value, digits);
    text += kWireCr;
    return text;
}

// Letter then exactly `digits` hex digits; the record's CR is optional.
std::optional<uint32_t> LetterAndHexValue(std::string_view record, char letter, size_t digits)
{
    record = WithoutCr(record);
    if (record.size() != 1 + digits || record[0] != letter)
        return std::nullopt;
    return ParseHex(record.substr(1));
}

// A bit-rate command without its CR.
std::optional<uint8_t> BitRateFromLine(std::string_view line)
{
    for (size_t code = 0; code < kBitRateCommands.size(); ++code) {
        // The letter is case-sensitive (S and s differ); the hex digits after it are not.
        const std::string_view known = kBitRateCommands[code];
        if (!line.empty() && line[0] == known[0] && EqualIgnoringCase(line.substr(1), known.substr(1)))
            return static_cast<uint8_t>(code);
    }
    return std::nullopt;
}

// A frame record without its CR.
std::optional<CanFrame> DecodeFrameLine(std::string_view record)
{
    if (record.empty() || !IsFrameLetter(record[0]))
        return std::nullopt;
    const bool extended = IsExtendedFrameLetter(record[0]);
    const bool remote = IsRemoteFrameLetter(record[0]);
    const size_t idDigits = FrameIdDigits(extended);
    if (record.size() < 1 + idDigits + 1)
        return std::nullopt;
    const std::optional<uint32_t> id = ParseHex(record.substr(1, idDigits));
    const char length = record[1 + idDigits];
    if (!id || *id > MaxCanId(extended) || length < '0' || length > '0' + kMaxDataLength)
        return std::nullopt;
    CanFrame frame;
    frame.id = *id;
    frame.flags = CanFrame::ClassicFlags(extended, remote);
    frame.dlc = static_cast<uint8_t>(length - '0');
    frame.size = remote ? 0 : frame.dlc;
    const std::string_view data = record.substr(2 + idDigits);
    if (data.size() != 2u * frame.size)
        return std::nullopt;
    for (size_t i = 0; i < frame.size; ++i) {
        const std::optional<uint32_t> byte = ParseHex(data.substr(2 * i, 2));
        if (!byte)
            return std::nullopt;
        frame.data[i] = static_cast<uint8_t>(*byte);
    }
    return frame;
}

} // namespace

std::optional<uint32_t> ParseHex(std::string_view digits)
{
    if (digits.empty() || digits.size() > 8)
        return std::nullopt;
    uint32_t value = 0;
    for (const char c : digits) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return value;
}

void AppendHex(std::string& out, uint32_t value, size_t digits)
{
    for (size_t d = digits; d-- > 0;)
        out += kUpperHexDigits[(value >> (4 * d)) & 0xF];
}

// ---- frame records ----

size_t EncodeFrameRecord(const CanFrame& frame, std::array<char, kMaxFrameRecordLength>& out)
{
    const bool extended = frame.Extended();
    const bool remote = frame.Remote();
    size_t n = 0;
    out[n++] = remote ? (extended ? 'R' : 'r') : (extended ? 'T' : 't');
    for (size_t d = FrameIdDigits(extended); d-- > 0;)
        out[n++] = kUpperHexDigits[(frame.id >> (4 * d)) & 0xF];
    out[n++] = kUpperHexDigits[frame.dlc & 0xF];
    if (!remote) {
        const size_t bytes = std::min<size_t>(frame.size, kMaxDataLength);
        for (size_t i = 0; i < bytes; ++i) {
            out[n++] = kUpperHexDigits[frame.data[i] >> 4];
            out[n++] = kUpperHexDigits[frame.data[i] & 0xF];
        }
    }
    out[n++] = kWireCr;
    return n;
}

std::string EncodeFrameRecord(const CanFrame& frame)
{
    std::array<char, kMaxFrameRecordLength> text;
    return std::string(text.data(), EncodeFrameRecord(frame, text));
}

std::optional<CanFrame> DecodeFrameRecord(std::string_view record)
{
    return DecodeFrameLine(WithoutCr(record));
}

// ---- commands ----

std::optional<std::string> BitRateCommand(uint8_t code)
{
    if (!IsValidBitRateCode(code))
        return std::nullopt;
    return Ended(std::string(kBitRateCommands[code]));
}

std::optional<uint8_t> BitRateFromCommand(std::string_view command)
{
    return BitRateFromLine(WithoutCr(command));
}

std::optional<char> ModeLetter(int mode)
{
    if (mode < 0 || static_cast<size_t>(mode) >= kModeLetters.size())
        return std::nullopt;
    return kModeLetters[static_cast<size_t>(mode)];
}

std::optional<int> ModeFromLetter(char letter)
{
    const auto it = std::find(kModeLetters.begin(), kModeLetters.end(), letter);
    if (it == kModeLetters.end())
        return std::nullopt;
    return static_cast<int>(it - kModeLetters.begin());
}

std::optional<std::string> OpenCommand(int mode)
{
    const std::optional<char> letter = ModeLetter(mode);
    if (!letter)
        return std::nullopt;
    return std::string{*letter, kWireCr};
}

std::string CloseCommand()
{
    return Ended("C");
}

std::string MaskCommand(uint32_t mask)
{
    return LetterAndHex('m', mask, 8);
}

std::string CodeCommand(uint32_t code)
{
    return LetterAndHex('M', code, 8);
}

std::string StatusCommand()
{
    return Ended("F");
}

std::string ReadRegisterCommand(uint8_t address)
{
    return LetterAndHex('G', address, 2);
}

std::string WriteRegisterCommand(uint8_t address, uint8_t value)
{
    std::string text(1, 'W');
    AppendHex(text, address, 2);
    AppendHex(text, value, 2);
    return Ended(std::move(text));
}

std::string VersionCommand()
{
    return Ended("v");
}

std::optional<WireCommand> DecodeCommand(std::string_view command)
{
    command = WithoutCr(command);
    if (command.empty())
        return std::nullopt;
    const char letter = command[0];
    const std::string_view args = command.substr(1);
    WireCommand out;
    auto valued = [&](WireCommandKind kind, std::optional<uint32_t> value) -> std::optional<WireCommand> {
        if (!value)
            return std::nullopt;
        out.kind = kind;
        out.value = *value;
        return out;
    };
    auto bare = [&](WireCommandKind kind) -> std::optional<WireCommand> {
        if (!args.empty())
            return std::nullopt;
        out.kind = kind;
        return out;
    };
    switch (letter) {
    case 'S':
    case 's': {
        const std::optional<uint8_t> code = BitRateFromLine(command);
        return valued(WireCommandKind::kBitRate, code ? std::optional<uint32_t>(*code) : std::nullopt);
    }
    case 'O':
    case 'l':
    case 'L':
        out.value = static_cast<uint32_t>(*ModeFromLetter(letter));
        return bare(WireCommandKind::kOpen);
    case 'C':
        return bare(WireCommandKind::kClose);
    case 't':
    case 'T':
    case 'r':
    case 'R': {
        const std::optional<CanFrame> frame = DecodeFrameLine(command);
        if (!frame)
            return std::nullopt;
        out.kind = WireCommandKind::kTransmit;
        out.frame = *frame;
        return out;
    }
    case 'm':
    case 'M':
        return valued(letter == 'm' ? WireCommandKind::kMask : WireCommandKind::kCode,
                      args.size() == 8 ? ParseHex(args) : std::nullopt);
    case 'F':
        return bare(WireCommandKind::kStatus);
    case 'G':
        return valued(WireCommandKind::kReadRegister, args.size() == 2 ? ParseHex(args) : std::nullopt);
    case 'W': {
        const std::optional<uint32_t> address = args.size() == 4 ? ParseHex(args.substr(0, 2)) : std::nullopt;
        const std::optional<uint32_t> value = address ? ParseHex(args.substr(2)) : std::nullopt;
        if (!value)
            return std::nullopt;
        out.registerValue = static_cast<uint8_t>(*value);
        return valued(WireCommandKind::kWriteRegister, address);
    }
    case 'v':
        return bare(WireCommandKind::kVersion);
    default:
        return std::nullopt;
    }
}

// ---- answers ----

std::string TransmitAnswer(bool extended)
{
    return Ended(extended ? "Z" : "z");
}

std::string StatusAnswer(uint8_t status)
{
    return LetterAndHex('F', status, 2);
}

std::string RegisterAnswer(uint8_t value)
{
    return LetterAndHex('G', value, 2);
}

std::string VersionAnswer(uint32_t version)
{
    size_t digits = kMinVersionDigits;
    while (digits < kMaxVersionDigits && (version >> (4 * digits)) != 0)
        ++digits;
    return LetterAndHex('v', version, digits);
}

std::optional<uint8_t> DecodeStatusAnswer(std::string_view record)
{
    const std::optional<uint32_t> value = LetterAndHexValue(record, 'F', 2);
    return value ? std::optional<uint8_t>(static_cast<uint8_t>(*value)) : std::nullopt;
}

std::optional<uint8_t> DecodeRegisterAnswer(std::string_view record)
{
    const std::optional<uint32_t> value = LetterAndHexValue(record, 'G', 2);
    return value ? std::optional<uint8_t>(static_cast<uint8_t>(*value)) : std::nullopt;
}

std::optional<uint32_t> DecodeVersionAnswer(std::string_view record)
{
    const std::string_view digits = WithoutCr(record);
    if (digits.size() < 1 + kMinVersionDigits || digits.size() > 1 + kMaxVersionDigits || digits[0] != 'v')
        return std::nullopt;
    return ParseHex(digits.substr(1));
}
