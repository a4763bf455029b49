#include "SimWireServer.h"

#include <algorithm>
#include <array>

namespace {

constexpr size_t kFrameBatch = 256;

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
        const bool afterCr = m_afterCr;
        m_afterCr = c == '\r';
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
    if (m_behaviour == SimWireBehaviour::kNormal && line.overlong)
        out += kRefusedAnswer;
    else
        out += Answer(line.text, nowMs);
    return true;
}

std::string SimWireServer::Answer(std::string_view line, int64_t nowMs)
{
    if (m_behaviour == SimWireBehaviour::kDropAnswers)
        return {};
    const std::optional<WireCommand> command =
        m_behaviour == SimWireBehaviour::kBel ? std::nullopt : DecodeCommand(line);
    if (!command)
        return std::string(kRefusedAnswer);
    auto done = [](BridgeError error) { return std::string(error == kErrNone ? kAckAnswer : kRefusedAnswer); };
    switch (command->kind) {
    case WireCommandKind::kBitRate:
        return done(m_device.SetBitRate(static_cast<uint8_t>(command->value)));
    case WireCommandKind::kOpen: {
        const uint64_t dropped = m_device.DroppedFrames();
        const BridgeError error = m_device.OpenChannel(static_cast<int>(command->value));
        if (error == kErrNone) {
            m_openMs = nowMs;
            m_droppedBefore += dropped;
        }
        return done(error);
    }
    case WireCommandKind::kClose:
        return done(m_device.CloseChannel());
    case WireCommandKind::kTransmit:
        return Transmit(command->frame);
    case WireCommandKind::kMask:
    case WireCommandKind::kCode: {
        // The identifier width does not travel on the wire; a value beyond 11 bits can only be meant
        // for extended identifiers.
        const bool extended = command->value > kMaxStandardId;
        return done(command->kind == WireCommandKind::kMask ? m_device.SetAcceptanceMask(extended, command->value)
                                                            : m_device.SetAcceptanceCode(extended, command->value));
    }
    case WireCommandKind::kStatus: {
        uint8_t status = 0;
        if (m_device.GetStatusFlags(&status) != kErrNone)
            return std::string(kRefusedAnswer);
        return StatusAnswer(status);
    }
    case WireCommandKind::kReadRegister: {
        uint8_t value = 0;
        if (m_device.ReadRegister(command->value, &value) != kErrNone)
            return std::string(kRefusedAnswer);
        return RegisterAnswer(value);
    }
    case WireCommandKind::kWriteRegister:
        return done(m_device.WriteRegister(command->value, command->registerValue));
    case WireCommandKind::kVersion: {
        uint32_t version = 0;
        if (m_device.GetFirmwareVersion(&version) != kErrNone)
            return std::string(kRefusedAnswer);
        return VersionAnswer(version);
    }
    }
    return std::string(kRefusedAnswer);
}

std::string SimWireServer::Transmit(const CanFrame& frame)
{
    std::array<char, kSimFrameTextSize> echo{};
    if (m_device.Transmit(frame, echo.data(), echo.size()) != kErrNone)
        return std::string(kRefusedAnswer);
    std::string answer = TransmitAnswer(frame.Extended());
    if (m_device.Mode() == SimMode::kLoopBack)
        answer += echo.data();
    return answer;
}

int64_t SimWireServer::BusTime(int64_t nowMs) const
{
    return std::max<int64_t>(nowMs - m_openMs, -1);
}

size_t SimWireServer::TakeFrames(int64_t nowMs, std::string& out, size_t maxFrames)
{
    const int64_t upTo = BusTime(nowMs);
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
    const std::optional<int64_t> next = m_device.NextDueMs();
    if (!next)
        return std::nullopt;
    return m_openMs + *next;
}
