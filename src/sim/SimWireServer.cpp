#include "SimWireServer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

namespace {

constexpr const char* kOk = "\r";
constexpr const char* kRefused = "\a";
constexpr size_t kFrameBatch = 256;

bool IsHexText(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    });
}

// Only called on text IsHexText accepted, at most 8 digits.
uint32_t HexOf(std::string_view text)
{
    uint32_t value = 0;
    for (const char c : text) {
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return value;
}

std::string Answered(char letter, uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%c%0*X\r", letter, digits, static_cast<unsigned>(value));
    return text;
}

} // namespace

SimWireServer::SimWireServer(uint32_t seed, uint32_t burstRate, SimWireBehaviour behaviour)
    : m_device(seed, burstRate), m_behaviour(behaviour)
{
    // Behind a serial line the port is open for as long as the line exists.
    m_device.OpenPort();
}

void SimWireServer::Receive(std::string_view bytes)
{
    for (const char c : bytes) {
        const bool afterCr = m_bAfterCr;
        m_bAfterCr = c == '\r';
        if (c == '\n' && afterCr)
            continue;
        if (c == '\r' || c == '\n') {
            m_commands.push_back(std::move(m_line));
            m_line = Line{};
            continue;
        }
        if (m_line.text.size() < kMaxCommandLength)
            m_line.text.push_back(c);
        else
            m_line.overlong = true;
    }
}

std::string_view SimWireServer::NextCommand() const
{
    return m_commands.empty() ? std::string_view() : std::string_view(m_commands.front().text);
}

bool SimWireServer::HandleCommand(int64_t nowMs, std::string& out)
{
    if (m_commands.empty())
        return false;
    const Line line = std::move(m_commands.front());
    m_commands.pop_front();
    if (m_behaviour == SimWireBehaviour::Normal && line.overlong)
        out += kRefused;
    else
        out += Answer(line.text, nowMs);
    return true;
}

std::string SimWireServer::Answer(std::string_view command, int64_t nowMs)
{
    if (m_behaviour == SimWireBehaviour::DropAnswers)
        return {};
    if (m_behaviour == SimWireBehaviour::Bel || command.empty())
        return kRefused;
    const std::string_view args = command.substr(1);
    auto done = [](BridgeError error) { return std::string(error == kErrNone ? kOk : kRefused); };
    switch (command[0]) {
    case 'S':
        if (args.size() != 1 || args[0] < '0' || args[0] > '8')
            return kRefused;
        return done(m_device.SetBitRate(static_cast<uint8_t>(args[0] - '0' + 1)));
    case 's':
        // The simulated controller knows one set of bus timing registers: BF FF, 5K.
        if (args.size() != 4 || !IsHexText(args) || HexOf(args) != 0xBFFF)
            return kRefused;
        return done(m_device.SetBitRate(0));
    case 'O':
    case 'l':
    case 'L': {
        if (!args.empty())
            return kRefused;
        const int mode = command[0] == 'O' ? 0 : command[0] == 'l' ? 1 : 2;
        const uint64_t dropped = m_device.DroppedFrames();
        const BridgeError error = m_device.OpenChannel(mode);
        if (error == kErrNone) {
            m_nOpenMs = nowMs;
            m_nDroppedBefore += dropped;
        }
        return done(error);
    }
    case 'C':
        return args.empty() ? done(m_device.CloseChannel()) : kRefused;
    case 't':
    case 'T':
    case 'r':
    case 'R':
        return Transmit(command);
    case 'm':
    case 'M': {
        if (args.size() != 8 || !IsHexText(args))
            return kRefused;
        // The identifier width does not travel on the wire; a value beyond 11 bits can only be meant
        // for extended identifiers.
        const uint32_t value = HexOf(args);
        const bool extended = value > kMaxStandardId;
        return done(command[0] == 'm' ? m_device.SetAcceptanceMask(extended, value)
                                      : m_device.SetAcceptanceCode(extended, value));
    }
    case 'F': {
        uint8_t status = 0;
        if (!args.empty() || m_device.GetStatusFlags(&status) != kErrNone)
            return kRefused;
        return Answered('F', status, 2);
    }
    case 'G': {
        uint8_t value = 0;
        if (args.size() != 2 || !IsHexText(args) || m_device.ReadRegister(HexOf(args), &value) != kErrNone)
            return kRefused;
        return Answered('G', value, 2);
    }
    case 'W':
        if (args.size() != 4 || !IsHexText(args))
            return kRefused;
        return done(m_device.WriteRegister(HexOf(args.substr(0, 2)), HexOf(args.substr(2))));
    case 'v': {
        uint32_t version = 0;
        if (!args.empty() || m_device.GetFirmwareVersion(&version) != kErrNone)
            return kRefused;
        return Answered('v', version, 4);
    }
    default:
        return kRefused;
    }
}

std::string SimWireServer::Transmit(std::string_view command)
{
    // tiiil dd..  Tiiiiiiiil dd..  riiil  Riiiiiiiil
    const char letter = command[0];
    SimFrame frame;
    frame.extended = letter == 'T' || letter == 'R';
    frame.remote = letter == 'r' || letter == 'R';
    const size_t idDigits = frame.extended ? 8 : 3;
    if (command.size() < 1 + idDigits + 1)
        return kRefused;
    const std::string_view id = command.substr(1, idDigits);
    const char length = command[1 + idDigits];
    if (!IsHexText(id) || length < '0' || length > '8')
        return kRefused;
    frame.id = HexOf(id);
    frame.length = static_cast<uint8_t>(length - '0');
    const std::string_view data = command.substr(2 + idDigits);
    if (data.size() != (frame.remote ? 0u : 2u * frame.length) || !IsHexText(data))
        return kRefused;
    for (size_t i = 0; i < data.size() / 2; ++i)
        frame.data[i] = static_cast<uint8_t>(HexOf(data.substr(2 * i, 2)));

    std::array<char, kSimFrameTextSize> echo{};
    if (m_device.Transmit(frame, echo.data(), echo.size()) != kErrNone)
        return kRefused;
    std::string answer = frame.extended ? "Z\r" : "z\r";
    if (m_device.Mode() == SimMode::LoopBack)
        answer += echo.data();
    return answer;
}

int32_t SimWireServer::BusTime(int64_t nowMs) const
{
    return static_cast<int32_t>(std::clamp<int64_t>(nowMs - m_nOpenMs, -1, std::numeric_limits<int32_t>::max()));
}

size_t SimWireServer::TakeFrames(int64_t nowMs, std::string& out, size_t maxFrames)
{
    const int32_t upTo = BusTime(nowMs);
    std::array<SimDueFrame, kFrameBatch> batch;
    size_t total = 0;
    while (total < maxFrames) {
        const size_t n = m_device.TakeDueFrames(upTo, batch.data(), std::min(batch.size(), maxFrames - total));
        for (size_t i = 0; i < n; ++i)
            out.append(batch[i].text, batch[i].textLength);
        total += n;
        if (n == 0)
            break;
    }
    return total;
}

uint64_t SimWireServer::DropFrames(int64_t nowMs)
{
    return m_device.DropDueFrames(BusTime(nowMs));
}

std::optional<int64_t> SimWireServer::NextFrameMs() const
{
    const std::optional<int32_t> next = m_device.NextDueMs();
    if (!next)
        return std::nullopt;
    return m_nOpenMs + *next;
}
