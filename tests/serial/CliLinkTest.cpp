// kestrelbus-cli on a real pseudo-terminal, as a user runs it: a connect that fails says why, a held
// port stays held whatever name reaches it, a signal stops at once and closes the channel, the line is
// cleaned at open, a frame line's letter decides its format, and --print keeps one row to a line.
// kestrelbus-sim is the bridge; its command log shows the exact lines the CLI wrote.

#include "CliProcess.h"
#include "SimProcess.h"
#include "Watchdog.h"
#include "device/BridgeLibrary.h"
#include "device/serial/SerialBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class CliLinkTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_log = testing::TempDir() + "kestrel_clilink_log_" + std::to_string(getpid()) + ".txt";
        std::remove(m_log.c_str());
    }
    void TearDown() override { std::remove(m_log.c_str()); }

    std::unique_ptr<SimProcess> StartSim(std::vector<std::string> args = {})
    {
        args.push_back("--log");
        args.push_back(m_log);
        auto sim = std::make_unique<SimProcess>(args);
        EXPECT_TRUE(sim->Started()) << sim->Error();
        return sim;
    }
    // The lines the CLI wrote to the bridge, the empty ones that clean the line at open included.
    std::vector<std::string> SimLog() const { return Lines(ReadFile(m_log)); }
    size_t CountInLog(const std::string& line) const
    {
        const std::vector<std::string> log = SimLog();
        return static_cast<size_t>(std::count(log.begin(), log.end(), line));
    }
    // Waits (generously) until the bridge has seen `line`.
    bool WaitForLine(const std::string& line) const
    {
        const auto until = Clock::now() + 20s;
        while (CountInLog(line) == 0 && Clock::now() < until)
            std::this_thread::sleep_for(5ms);
        return CountInLog(line) > 0;
    }

    Watchdog m_watchdog{120s, "CLI link test"};
    std::string m_log;
};

size_t CountRows(const std::string& out, const std::string& needle)
{
    size_t n = 0;
    for (const std::string& row : Lines(out))
        n += row.find(needle) != std::string::npos ? 1 : 0;
    return n;
}

// ---- a failed connect says why ----

struct WhyCase
{
    const char* name;
    std::string port;
    const char* why;
};

class ConnectFailureTest : public testing::TestWithParam<WhyCase>
{
};

TEST_P(ConnectFailureTest, SaysWhyOnStderrAndExitsWithTwo)
{
    const WhyCase& c = GetParam();
    const Finished run = RunToEnd({"--port", c.port, "--line", "F", "--print"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kestrelbus-cli: Cannot connect to " + c.port + ": " + c.why + "\n");
    EXPECT_NE(run.out.find("\tDisconnected"), std::string::npos) << "the link state row stays";
}

INSTANTIATE_TEST_SUITE_P(
    Ports, ConnectFailureTest,
    testing::Values(WhyCase{"missing_path", "/dev/kestrel-no-such-tty", "no such device. Is the bridge plugged in?"},
                    WhyCase{"missing_folder", "/nonexistent/ttyACM0", "no such device. Is the bridge plugged in?"},
                    WhyCase{"regular_file", "/etc/hostname", "not a serial port."},
                    WhyCase{"directory", "/tmp", "not a serial port."},
                    WhyCase{"character_device_that_is_no_tty", "/dev/null", "not a serial port."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliLinkTest, APortHeldByAnotherProgramIsInUseUnderEveryName)
{
    auto sim = StartSim();
    SerialBackend holder;
    ASSERT_EQ(holder.OpenCom(sim->Path()), 1);
    // The stable name users are told to use is a symlink; it reaches the same device.
    const std::string link = testing::TempDir() + "kestrel_by_id_" + std::to_string(getpid());
    std::filesystem::remove(link);
    std::filesystem::create_symlink(sim->Path(), link);
    for (const std::string& name : {sim->Path(), link}) {
        SCOPED_TRACE(name);
        const Finished run = RunToEnd({"--port", name, "--line", "F"});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "kestrelbus-cli: Cannot connect to " + name + ": the port is in use by another program.\n");
    }
    uint32_t version = 0;
    EXPECT_EQ(holder.GetFirmwareVersion(&version), 1) << "the holder's link is untouched";
    EXPECT_EQ(version, 0x0102u);
    EXPECT_EQ(CountInLog("v"), 1u) << "nothing but the holder's command reached the bridge";
    std::filesystem::remove(link);
}

TEST_F(CliLinkTest, AUserWhoMayNotOpenTheTtyIsToldAboutDialout)
{
    auto sim = StartSim();
    if (geteuid() != 0) {
        // Not root: the terminal is ours, so only a tty we may not open shows the case.
        struct stat info
        {
        };
        if (stat(sim->Path().c_str(), &info) == 0 && info.st_uid == geteuid())
            GTEST_SKIP() << "needs root to run the CLI as another user";
    }
    ASSERT_EQ(access("/usr/bin/setpriv", X_OK), 0) << "setpriv (util-linux) runs the CLI as nobody";
    CliProcess cli({"--port", sim->Path(), "--line", "F"},
                   {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    EXPECT_EQ(cli.Wait(60s), 2);
    EXPECT_EQ(cli.Err(), "kestrelbus-cli: Cannot connect to " + sim->Path() +
                             ": permission denied. Join the dialout group (sudo usermod -aG dialout \"$USER\"), "
                             "then log out and in again.\n");
    EXPECT_TRUE(SimLog().empty()) << "nothing reached the bridge";
}

// ---- stop means stop ----

TEST_F(CliLinkTest, CtrlCDuringALongIntervalEndsAtOnceWithNoFurtherFrame)
{
    auto sim = StartSim();
    CliProcess cli({"--port", sim->Path(), "--line", "t1230", "--times", "-1", "--interval", "65535", "--print"});
    ASSERT_TRUE(WaitForLine("t1230"));
    const auto signalled = Clock::now();
    cli.Signal(SIGINT);
    const std::optional<int> status = cli.Wait(30s);
    const auto took = Clock::now() - signalled;
    ASSERT_TRUE(status.has_value()) << "still waiting out the interval";
    EXPECT_EQ(*status, 0);
    // Generous: without the fix it waits out the whole 65.5 s interval.
    EXPECT_LT(took, 10s);
    EXPECT_EQ(CountRows(cli.Out(), "\tOUT\t"), 1u) << cli.Out();
    EXPECT_EQ(CountInLog("t1230"), 1u);
    EXPECT_EQ(SimLog().back(), "C") << "the channel is closed on the way out";
}

class SignalTest : public CliLinkTest, public testing::WithParamInterface<int>
{
};

TEST_P(SignalTest, StopsTheLoopClosesTheChannelAndSavesTheTrace)
{
    auto sim = StartSim();
    const std::string save = testing::TempDir() + "kestrel_signal_trace_" + std::to_string(getpid()) + ".txt";
    std::remove(save.c_str());
    CliProcess cli({"--port", sim->Path(), "--mode", "LoopBack", "--line", "t1230", "--times", "-1", "--interval", "20",
                    "--save", save});
    ASSERT_TRUE(WaitForLine("t1230"));
    cli.Signal(GetParam());
    EXPECT_EQ(cli.Wait(30s), 0) << cli.Err();
    EXPECT_EQ(SimLog().back(), "C");
    const std::string trace = ReadFile(save);
    EXPECT_NE(trace.find("\tOUT\t123\t0\t\r"), std::string::npos);
    EXPECT_TRUE(trace.ends_with("\tDisconnected\r")) << "the trace ends with the disconnect";
    std::remove(save.c_str());
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(CliLinkTest, TheFirstSignalAlsoEndsTheReceiveTime)
{
    auto sim = StartSim();
    CliProcess cli({"--port", sim->Path(), "--line", "F", "--receive", "600000"});
    ASSERT_TRUE(WaitForLine("F"));
    cli.Signal(SIGINT);
    const std::optional<int> status = cli.Wait(30s);
    ASSERT_TRUE(status.has_value()) << "still receiving after the signal";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(SimLog().back(), "C");
}

// Sends in two seconds of overload that show the loop did not starve; a sanitized build runs several
// times slower, all threads alike (under AddressSanitizer, beside the suite's other heavy tests, 8 in
// two seconds has been seen).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr size_t kMinSends = 3;
#else
constexpr size_t kMinSends = 10;
#endif

TEST_F(CliLinkTest, UnderReceiveOverloadTheLoopKeepsSendingAndStops)
{
    // Far more traffic than the trace can take: the send loop must not starve behind it, and a
    // signal must still stop it promptly.
    auto sim = StartSim({"--rate", "150000"});
    CliProcess cli({"--port", sim->Path(), "--line", "t1230", "--times", "-1", "--print"});
    ASSERT_TRUE(WaitForLine("t1230"));
    std::this_thread::sleep_for(2s);
    cli.Signal(SIGINT);
    const std::optional<int> status = cli.Wait(30s);
    ASSERT_TRUE(status.has_value()) << "the loop did not stop under overload";
    EXPECT_GE(CountInLog("t1230"), kMinSends) << "the send loop starved";
    EXPECT_EQ(SimLog().back(), "C");
}

// ---- the line at open ----

TEST_F(CliLinkTest, AHalfSentCommandLeftOnTheLineDoesNotSpoilTheConnect)
{
    auto sim = StartSim();
    {
        // An earlier program wrote part of a frame and went away.
        const int fd = open(sim->Path().c_str(), O_WRONLY | O_NOCTTY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "t12", 3), 3);
        close(fd);
    }
    const Finished run = RunToEnd({"--port", sim->Path(), "--line", "F", "--print"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> log = SimLog();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "t12") << "a CR ended the half-sent command";
    EXPECT_EQ(log[2], "C");
    EXPECT_EQ(CountRows(run.out, "Connected to KestrelBus,FW0102"), 1u) << run.out;
}

TEST_F(CliLinkTest, LineNoiseBeforeTheFirstAnswerIsDiscarded)
{
    auto sim = StartSim({"--garbage-bytes", "10", "--seed", "5"});
    const Finished run = RunToEnd({"--port", sim->Path(), "--line", "F", "--print"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(CountRows(run.out, "\tConnected to KestrelBus,FW0102"), 1u) << run.out;
}

TEST_F(CliLinkTest, LineNoiseInFrontOfAnAnswerDoesNotFailTheConnect)
{
    // The noise follows the answer to C, so it stands in front of the answer to v.
    auto sim = StartSim({"--garbage-bytes", "10", "--garbage-after", "3", "--seed", "5"});
    const Finished run = RunToEnd({"--port", sim->Path(), "--line", "F", "--print"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(CountRows(run.out, "\tConnected to KestrelBus,FW0102"), 1u) << run.out;
}

TEST_F(CliLinkTest, FramesOfAnUnclosedConnectionDoNotPrecedeTheConnect)
{
    auto sim = StartSim();
    {
        // A program that connected in Normal mode and died without closing the channel: the nodes'
        // frames keep coming at a line nobody reads.
        SerialBackend crashed;
        ASSERT_EQ(crashed.OpenCom(sim->Path()), 1);
        ASSERT_EQ(crashed.CloseCanDevice(), 1);
        ASSERT_EQ(crashed.OpenCanDevice(0), 1);
        crashed.Shutdown();
    }
    std::this_thread::sleep_for(400ms);
    const Finished run = RunToEnd({"--port", sim->Path(), "--line", "F", "--print"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> rows = Lines(run.out);
    ASSERT_FALSE(rows.empty());
    EXPECT_NE(rows.front().find("\tConnected to KestrelBus,FW0102"), std::string::npos) << run.out;
}

// ---- what goes on the wire and into the rows ----

TEST_F(CliLinkTest, TheLetterOfAFrameLineDecidesItsFormat)
{
    auto sim = StartSim();
    const Finished run = RunToEnd({"--port", sim->Path(), "--mode", "LoopBack", "--line", "T000001231FF", "--print"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(CountInLog("T000001231FF"), 1u) << "an extended frame went out";
    EXPECT_EQ(CountRows(run.out, "\tOUT\t00000123\t1\tFF"), 1u) << run.out;
    EXPECT_EQ(CountRows(run.out, "\tIN\t00000123\t1\tFF"), 1u) << run.out;
}

TEST(CliArguments, ExtWithAStandardFrameLineIsAConflict)
{
    for (const char* line : {"t1231FF", "r1230"}) {
        SCOPED_TRACE(line);
        const Finished run = RunToEnd({"--line", line, "--ext"});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("--ext conflicts with a standard frame line"), std::string::npos) << run.err;
    }
}

TEST_F(CliLinkTest, PrintEscapesControlCharactersWhileTheTraceFileKeepsThem)
{
    auto sim = StartSim();
    const std::string save = testing::TempDir() + "kestrel_escape_trace_" + std::to_string(getpid()) + ".txt";
    // LoopBack keeps the bus quiet, so no node's identifier widens the Id column of the file.
    const Finished run =
        RunToEnd({"--port", sim->Path(), "--mode", "LoopBack", "--line", "F", "--print", "--save", save});
    EXPECT_EQ(run.status, 0) << run.err;
    // The status answer F00 CR leaves its CR in the Data cell.
    EXPECT_EQ(CountRows(run.out, "\tIN\t\t\t00\\x0D"), 1u) << run.out;
    EXPECT_EQ(run.out.find('\r'), std::string::npos) << "one row is one line";
    EXPECT_NE(ReadFile(save).find("\tIN\t\t\t00\r\r"), std::string::npos) << ReadFile(save);
    std::remove(save.c_str());
}

} // namespace
