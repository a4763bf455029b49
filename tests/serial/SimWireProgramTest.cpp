// kestrelbus-sim as a program, seen from the host's side of a real pseudo-terminal and from what it
// reports on stderr.

#include "SimProcess.h"
#include "Watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// The host's end of the simulator's terminal (raw already: the simulator set it up).
class Host
{
public:
    explicit Host(const std::string& path) : m_fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~Host()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool IsOpen() const { return m_fd >= 0; }

    bool Write(const std::string& bytes)
    {
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(m_fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno != EINTR)
                return false;
            done += n > 0 ? static_cast<size_t>(n) : 0;
        }
        return true;
    }

    // Everything that arrives for the whole duration.
    std::string ReadFor(Clock::duration duration) { return Read(Clock::now() + duration, {}, 0); }
    // Until count bytes arrived, or the timeout.
    std::string ReadBytes(size_t count, Clock::duration timeout) { return Read(Clock::now() + timeout, {}, count); }
    // Until nothing more arrives for `quiet` (or the line ends), at most for `timeout`.
    std::string ReadUntilQuiet(Clock::duration quiet, Clock::duration timeout)
    {
        return Read(Clock::now() + timeout, quiet, 0);
    }

private:
    std::string Read(Clock::time_point deadline, Clock::duration quiet, size_t count)
    {
        std::string got;
        char buf[64 * 1024];
        for (;;) {
            const auto now = Clock::now();
            if (now >= deadline || (count > 0 && got.size() >= count))
                return got;
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            if (quiet.count() > 0)
                wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(quiet));
            pollfd fd{m_fd, POLLIN, 0};
            const int ready = poll(&fd, 1, static_cast<int>(wait.count()) + 1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return got;
            if (ready == 0) {
                if (quiet.count() > 0)
                    return got;
                continue;
            }
            const ssize_t n = read(m_fd, buf, count > 0 ? std::min(sizeof buf, count - got.size()) : sizeof buf);
            if (n <= 0)
                return got; // the simulator hung up
            got.append(buf, static_cast<size_t>(n));
        }
    }

    int m_fd;
};

// The counts the simulator prints on stderr as it ends.
struct SimCounts
{
    bool found = false;
    unsigned long long sent = 0;
    unsigned long long dropped = 0;
    unsigned long long discarded = 0;
};

SimCounts CountsOf(const std::string& stderrText)
{
    SimCounts counts;
    const std::string prefix = "kestrelbus-sim: ";
    for (size_t pos = stderrText.find(prefix); pos != std::string::npos; pos = stderrText.find(prefix, pos + 1)) {
        if (std::sscanf(stderrText.c_str() + pos,
                        "kestrelbus-sim: %llu frames sent, %llu dropped, %llu answers discarded", &counts.sent,
                        &counts.dropped, &counts.discarded) == 3) {
            counts.found = true;
            break;
        }
    }
    return counts;
}

size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size()))
        ++n;
    return n;
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// ---- burst traffic keeps to its rate ----

// How far the host may get behind the clock: the simulator's own queue for frames (16 KiB) and what
// the pseudo-terminal itself holds (about 22 KiB on current kernels, counted generously). Burst
// records come round-robin from the four nodes, 16.25 bytes each on average.
constexpr double kSlackBytes = (16 + 96) * 1024;
constexpr double kSlackFrames = kSlackBytes / 16;

TEST(SimWireRate, AStalledHostCostsDroppedFramesNotALaterBurst)
{
    Watchdog watchdog(60s);
    constexpr double kRate = 10000;
    constexpr auto kStall = 1500ms;
    constexpr auto kReading = 500ms;
    SimProcess sim({"--rate", "10000"}, SimStderr::Capture);
    ASSERT_TRUE(sim.Started()) << sim.Error();
    Host host(sim.Path());
    ASSERT_TRUE(host.IsOpen());

    const auto asked = Clock::now();
    ASSERT_TRUE(host.Write("O\r"));
    ASSERT_EQ(host.ReadBytes(1, 10s), "\r") << "the channel's answer comes before any frame";
    const auto opened = Clock::now();
    std::this_thread::sleep_for(kStall); // the host takes nothing
    const auto resumed = Clock::now();
    const std::string got = host.ReadFor(kReading);
    const auto stopping = Clock::now();
    EXPECT_EQ(sim.Stop(), 0);
    const auto stopped = Clock::now();

    const SimCounts counts = CountsOf(sim.Stderr());
    ASSERT_TRUE(counts.found) << sim.Stderr();
    const double offered = static_cast<double>(counts.sent + counts.dropped);
    const double received = static_cast<double>(Occurrences(got, "\r"));
    // The bus ran from (a little before) the answer to (a little before) the end; the simulator last
    // looks at the clock at most a poll interval before it stops, so the lower bound is generous.
    EXPECT_LE(offered, kRate * Seconds(stopped - asked) + 1);
    EXPECT_GE(offered, 0.75 * kRate * Seconds(stopping - opened));
    EXPECT_GE(static_cast<double>(counts.dropped), kRate * Seconds(resumed - opened) - kSlackFrames)
        << "what the stall left beyond the slack is dropped, not kept";
    EXPECT_LE(received, kRate * Seconds(stopping - resumed) + kSlackFrames)
        << "a host that resumes gets the slack and then the rate, no catch-up";
    EXPECT_LE(received, static_cast<double>(counts.sent));
}

// ---- answers for a host that does not read ----

TEST(SimWireBacklog, AnswersBeyondTheBacklogAreDiscardedAndCounted)
{
    Watchdog watchdog(60s);
    const std::string log = testing::TempDir() + "kestrel_sim_backlog_" + std::to_string(getpid()) + ".txt";
    std::remove(log.c_str());
    SimProcess sim({"--log", log}, SimStderr::Capture);
    ASSERT_TRUE(sim.Started()) << sim.Error();
    Host host(sim.Path());
    ASSERT_TRUE(host.IsOpen());

    // 360 KiB of answers, far beyond the 64 KiB kept plus what the terminal holds.
    constexpr size_t kCommands = 60000;
    std::string commands;
    for (size_t i = 0; i < kCommands; ++i)
        commands += "v\r";
    ASSERT_TRUE(host.Write(commands));
    // The log gets each command before it runs; once all are there, only their answers are left to go.
    const auto deadline = Clock::now() + 20s;
    while (std::ifstream(log, std::ios::binary | std::ios::ate).tellg() < static_cast<std::streamoff>(2 * kCommands) &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);

    const std::string got = host.ReadUntilQuiet(300ms, 20s);
    const size_t answers = got.size() / 6;
    EXPECT_EQ(Occurrences(got, "v0102\r"), answers) << "whole answers only";
    EXPECT_EQ(got.size() % 6, 0u);
    EXPECT_LE(static_cast<double>(got.size()), 64 * 1024 + kSlackBytes) << "what waited for the host is bounded";

    ASSERT_TRUE(host.Write("v\r"));
    EXPECT_EQ(host.ReadBytes(6, 10s), "v0102\r") << "once the host reads again, it is answered again";
    EXPECT_EQ(sim.Stop(), 0);
    const SimCounts counts = CountsOf(sim.Stderr());
    ASSERT_TRUE(counts.found) << sim.Stderr();
    EXPECT_EQ(answers + counts.discarded, kCommands) << "every answer either reached the host or was counted";
    std::remove(log.c_str());
}

// ---- options that cannot both hold ----

struct OptionsCase
{
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> refusal; // what the refusal names; empty when the options are accepted
};

class SimWireOptions : public testing::TestWithParam<OptionsCase>
{
};

TEST_P(SimWireOptions, RefusedWithAReasonOrServed)
{
    Watchdog watchdog(60s);
    const OptionsCase& c = GetParam();
    SimProcess sim(c.args, SimStderr::Capture);
    if (c.refusal.empty()) {
        ASSERT_TRUE(sim.Started()) << sim.Error() << sim.Stderr();
        EXPECT_EQ(sim.Stop(), 0);
        return;
    }
    EXPECT_FALSE(sim.Started()) << "refused before it serves a terminal";
    int status = -1;
    ASSERT_TRUE(sim.WaitExit(10s, &status));
    EXPECT_EQ(status, 2);
    for (const std::string& word : c.refusal)
        EXPECT_NE(sim.Stderr().find(word), std::string::npos) << word << " in: " << sim.Stderr();
}

INSTANTIATE_TEST_SUITE_P(
    SimWire, SimWireOptions,
    testing::Values(
        OptionsCase{"drop_answers_and_bel", {"--drop-answers", "--bel"}, {"--drop-answers", "--bel"}},
        OptionsCase{"bel_and_drop_answers", {"--bel", "--seed", "3", "--drop-answers"}, {"--drop-answers", "--bel"}},
        OptionsCase{"rate_and_bel", {"--rate", "100", "--bel"}, {"--rate", "--bel"}},
        OptionsCase{"rate_and_drop_answers", {"--drop-answers", "--rate", "100"}, {"--rate", "--drop-answers"}},
        OptionsCase{"garbage_and_no_garbage_bytes", {"--garbage", "--garbage-bytes", "0"}, {"--garbage-bytes 0"}},
        OptionsCase{
            "hangup_at_once_and_garbage", {"--hangup-after", "0", "--garbage"}, {"--hangup-after", "--garbage"}},
        OptionsCase{"hangup_at_once_and_garbage_bytes",
                    {"--garbage-bytes", "10", "--hangup-after", "0"},
                    {"--hangup-after", "--garbage-bytes"}},
        OptionsCase{"hangup_at_once_and_rate", {"--hangup-after", "0", "--rate", "100"}, {"--hangup-after", "--rate"}},
        OptionsCase{
            "log_in_a_missing_folder", {"--log", "/nonexistent-kestrel-folder/log.txt"}, {"cannot open the log"}},
        OptionsCase{"log_is_a_folder", {"--log", "/"}, {"cannot open the log"}},
        OptionsCase{"garbage_after_without_garbage", {"--garbage-after", "3"}, {"--garbage-after goes with"}},
        OptionsCase{"garbage_after_with_garbage_bytes", {"--garbage-bytes", "10", "--garbage-after", "3"}, {}},
        OptionsCase{"garbage_bounded_by_garbage_bytes", {"--garbage", "--garbage-bytes", "100"}, {}},
        OptionsCase{"rate_zero_and_bel", {"--rate", "0", "--bel"}, {}},
        OptionsCase{"bel_and_garbage", {"--bel", "--garbage"}, {}},
        OptionsCase{"drop_answers_and_hangup", {"--drop-answers", "--hangup-after", "2"}, {}},
        OptionsCase{"hangup_after_one_and_rate", {"--hangup-after", "1", "--rate", "100"}, {}}),
    [](const testing::TestParamInfo<OptionsCase>& info) { return std::string(info.param.name); });

// ---- the command log ----

TEST(SimWireLog, WriteErrorIsReportedOnceAndEndsTheRun)
{
    Watchdog watchdog(60s);
    SimProcess sim({"--log", "/dev/full"}, SimStderr::Capture);
    ASSERT_TRUE(sim.Started()) << sim.Error() << sim.Stderr();
    Host host(sim.Path());
    ASSERT_TRUE(host.IsOpen());
    ASSERT_TRUE(host.Write("v\r"));
    EXPECT_EQ(host.ReadUntilQuiet(2s, 10s), "") << "a command it could not log is not carried out";
    int status = -1;
    ASSERT_TRUE(sim.WaitExit(10s, &status)) << "the run ends by itself";
    EXPECT_EQ(status, 1);
    EXPECT_EQ(Occurrences(sim.Stderr(), "cannot write the log /dev/full"), 1u) << sim.Stderr();
}

} // namespace
