#pragma once
// Replay of a capture onto the bus: the frames in file order, each sent when its offset from the
// capture's first frame (divided by the speed factor) has passed since the first was sent. The file
// is streamed, never loaded whole. The worker thread runs it (LinkWorker::PostReplay) so every frame
// takes the path a sent line takes: an OUT row, then the bridge's time stamp.
//
// Deadlines are absolute from the start on a steady clock, so a late frame does not shift the ones
// after it: the replay sleeps until about a millisecond before a deadline and yields the rest.

#include "capture/CaptureFormat.h"
#include "command/Result.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

inline constexpr double kReplayMinSpeed = 0.1;
inline constexpr double kReplayMaxSpeed = 10.0;

// Which identifiers a replay sends: ranges of either width; empty sends every frame.
struct ReplayIdFilter
{
    std::vector<std::pair<uint32_t, uint32_t>> ranges; // inclusive

    bool Passes(uint32_t id) const;
    // "123, 200-2FF, 1ABCDEF0": hex identifiers and ranges separated by commas or spaces. nullopt,
    // with *error, for anything else.
    static Result<ReplayIdFilter> Parse(const std::string& text);
};

struct ReplaySettings
{
    std::string path;
    CaptureFormat format = CaptureFormat::kCandumpLog;
    double speed = 1.0; // 0.1 to 10; 0 sends as fast as possible
    ReplayIdFilter filter;
};

// A speed text as the CLI and the dialog take it: a factor from 0.1 to 10, or 0 or "max" for as fast
// as possible. nullopt for anything else.
std::optional<double> ParseReplaySpeed(const std::string& text);

// One replay: its settings, and its progress while it runs (readable from any thread).
class ReplayJob
{
public:
    explicit ReplayJob(ReplaySettings settings);

    const ReplaySettings& Settings() const { return m_settings; }
    uint64_t FileSize() const { return m_fileSize; }

    std::atomic<size_t> m_sent{0};
    // CAN FD frames the link could not carry (a classic link): not sent, counted (FdFramesNotSentText).
    std::atomic<size_t> m_fdNotSent{0};
    std::atomic<uint64_t> m_bytesRead{0};
    std::atomic<bool> m_finished{false};
    // Set before m_finished: what the read found, and the error that ended the replay (empty if none).
    CaptureReadResult m_result;
    std::string m_error;

    // Called on the replaying thread right before each frame is handed to the bus, with its intended
    // and actual offset from the start; for measuring.
    std::function<void(std::chrono::nanoseconds intended, std::chrono::nanoseconds actual)> m_onSend;

private:
    ReplaySettings m_settings;
    uint64_t m_fileSize = 0;
};

// How the replay meets the bus and its stop. send: hands a frame to the bus, false ends the replay
// (the front end has said why). stopped: true once the user stopped. waitUntil: sleeps until the
// time or until stopped, whichever comes first.
struct ReplayBus
{
    std::function<bool(const CanFrame&)> send;
    std::function<bool()> stopped;
    std::function<void(std::chrono::steady_clock::time_point)> waitUntil;
    // The link carries CAN FD frames; when not, an FD frame is counted in m_fdNotSent instead of sent.
    bool carriesFd = true;
};

// Runs the replay to its end, its stop or its first failure; sets the job's result and m_finished.
void RunReplay(ReplayJob& job, const ReplayBus& bus);

// What the front ends tell the user when a replay ends on a bad file; empty otherwise.
std::string ReplayFailureText(const ReplayJob& job);
