#pragma once
// The simulated bridge's end of the serial line: splits the host's bytes into command lines, runs
// each against the device model (SimDevice) and answers in the bridge's wire protocol, and writes the
// virtual bus's received frames as records. Pure logic with the clock passed in (milliseconds of any
// monotonic clock); it lives on kestrelbus-sim's one thread.
//
// Commands end with CR; an LF ends one too, except right after a CR (CR LF is one line end). Each
// line is decoded and each answer encoded by the wire protocol module (WireProtocol.h).
//   S0..S8 -> \r (10K..1M)      sBFFF -> \r (5K)      O l L -> \r      C -> \r
//   t1232AABB -> z\r, T18DAF1101FF -> Z\r, r1234 -> z\r, R123456780 -> Z\r; in LoopBack the frame's
//   record follows the acknowledgement
//   m000007FF M00000123 -> \r     F -> F00\r     G20 -> G5A\r     W205A -> \r     v -> v0102\r
//   anything not understood, or refused by the device -> BEL
// Received frames (channel open in Normal or Listen mode, passed by the acceptance filter) go out
// unasked as t/T/r/R records ended by CR.

#include "device/sim/SimDevice.h"
#include "device/wire/WireProtocol.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

enum class SimWireBehaviour
{
    kNormal,
    kDropAnswers, // never answers (and does nothing)
    kBel,         // answers every command with BEL (and does nothing)
};

class SimWireServer
{
public:
    // A longer command line is refused whole; its excess bytes are not kept.
    static constexpr size_t kMaxCommandLength = 64;

    explicit SimWireServer(uint32_t seed = 1, uint32_t burstRate = 0,
                           SimWireBehaviour behaviour = SimWireBehaviour::kNormal);

    // Takes the host's bytes; complete command lines wait for HandleCommand.
    void Receive(std::string_view bytes);
    bool HasCommand() const { return !m_commands.empty(); }
    // The oldest complete command line (without its line end); empty when there is none.
    std::string_view NextCommand() const;
    // Runs the oldest complete command and appends its answer to out; false when there was none.
    bool HandleCommand(int64_t nowMs, std::string& out);
    // The answer to one command line (no line end), run against the device.
    std::string Answer(std::string_view line, int64_t nowMs);

    // Appends up to maxFrames received frames due by nowMs as records; returns how many.
    size_t TakeFrames(int64_t nowMs, std::string& out, size_t maxFrames);
    // Loses every received frame due by nowMs instead (an overrun on the device); returns how many.
    uint64_t DropFrames(int64_t nowMs);
    // When the next received frame is due (same clock as nowMs); none while the bus is quiet.
    std::optional<int64_t> NextFrameMs() const;
    // Frames the bus lost since the line came up, over every opening of the channel (the device
    // counts from its latest opening only).
    uint64_t DroppedFrames() const { return m_droppedBefore + m_device.DroppedFrames(); }

    const SimDevice& Device() const { return m_device; }

private:
    struct Line
    {
        std::string text;
        bool overlong = false;
    };

    std::string Transmit(const CanFrame& frame);
    // nowMs as the bus's time (ms since the channel opened).
    int64_t BusTime(int64_t nowMs) const;

    SimDevice m_device;
    SimWireBehaviour m_behaviour;
    int64_t m_openMs = 0;         // when the channel last opened
    uint64_t m_droppedBefore = 0; // frames lost before the channel last opened
    std::deque<Line> m_commands;
    Line m_line;
    bool m_afterCr = false;
};
