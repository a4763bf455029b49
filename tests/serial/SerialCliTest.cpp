// kestrelbus-cli over the serial transport: against kestrelbus-sim's terminal it must show what it
// shows against the built-in simulated bridge.

#include "SimProcess.h"
#include "Watchdog.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct CliRun
{
    int status = -1;
    std::string out;
};

// The shell splits the arguments and merges stderr into stdout, so error messages land in the same
// text as the rows. The status stays -1 if the pipe cannot be opened or the shell ends by a
// signal.
CliRun RunCli(const std::string& args)
{
    const std::string command = std::string(KESTREL_CLI_PATH) + " " + args + " 2>&1";
    CliRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0)
        run.out.append(buf.data(), n);
    const int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

// The rows without their time cell, which depends on the clock.
std::vector<std::string> RowsWithoutTime(const std::string& text)
{
    std::vector<std::string> rows;
    std::stringstream ss(text);
    // A line without a tab is kept whole, because npos + 1 wraps to 0; "0\tIN\t123" becomes
    // "IN\t123".
    for (std::string line; std::getline(ss, line);)
        rows.push_back(line.substr(line.find('\t') + 1));
    return rows;
}

TEST(SerialCli, LoopBackOverTheTerminalShowsTheSameRowsAsTheBuiltInBridge)
{
    // RunCli reads until the pipe closes and has no time limit of its own.
    Watchdog watchdog(60s);
    SimProcess sim({});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    const std::string args = "--mode LoopBack --line t1232AABB --print";
    const CliRun serial = RunCli("--port " + sim.Path() + " " + args);
    const CliRun builtIn = RunCli(args);
    EXPECT_EQ(serial.status, 0) << serial.out;
    EXPECT_EQ(builtIn.status, 0) << builtIn.out;
    EXPECT_EQ(RowsWithoutTime(serial.out), RowsWithoutTime(builtIn.out));
    // Comparing the two runs would also pass if both were wrong in the same way, so the rows are
    // spelled out too: t1232AABB is identifier 123 with two bytes, seen once going out and once
    // coming back.
    EXPECT_EQ(RowsWithoutTime(serial.out),
              (std::vector<std::string>{"\t\t\tConnected to KestrelBus,FW0102", "OUT\t123\t2\tAABB", "IN\t123\t2\tAABB",
                                        "\t\t\tDisconnected"}));
}

TEST(SerialCli, NormalModeReceivesTheSimulatedNodesOverTheTerminal)
{
    Watchdog watchdog(60s);
    SimProcess sim({});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    const CliRun run = RunCli("--port " + sim.Path() + " --line F --receive 400 --print");
    EXPECT_EQ(run.status, 0) << run.out;
    // One received row with identifier 123 and eight bytes is enough; its data is left open.
    EXPECT_NE(run.out.find("\tIN\t123\t8\t"), std::string::npos) << run.out;
}

TEST(SerialCli, RefusingBridgeFailsTheConnect)
{
    Watchdog watchdog(60s);
    SimProcess sim({"--bel"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    const CliRun run = RunCli("--port " + sim.Path() + " --line F");
    // The exit status and the message are both checked, and the message must name the port.
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find("Cannot connect to " + sim.Path() + ": the bridge refused C."), std::string::npos)
        << run.out;
}

} // namespace
