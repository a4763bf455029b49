// kestrelbus-cli and kestrelbus-sim on a virtual CAN bus, as a user runs them: the simulator feeds its
// nodes' traffic onto a bus of the test's own (it hosts the bus's server), the CLI watches it or
// sends onto it, and the bus going away mid-loop ends the run with a message instead of a hang.

#include "CliProcess.h"
#include "SimProcess.h"
#include "VirtualPeer.h"
#include "Watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

size_t CountRows(const std::string& out, const std::string& needle)
{
    const std::vector<std::string> lines = Lines(out);
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
}

class CliCanTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_interface = "tcp://127.0.0.1:" + std::to_string(FreeTcpPort()) + "/can0";
        m_port = "virtualcan:" + m_interface;
    }

    Watchdog m_watchdog{std::chrono::seconds(90)};
    std::string m_interface;
    std::string m_port;
};

TEST_F(CliCanTest, WatchesTheSimulatedNodesOnTheVirtualBus)
{
    SimProcess sim({"--virtualcan", m_interface, "--rate", "1000"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    EXPECT_EQ(sim.Path(), m_port);
    const Finished run = RunToEnd({"--port", m_port, "--line", "F", "--receive", "700", "--print"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "\t\t\t\tConnected to " + m_port);
    EXPECT_EQ(lines.back(), "\t\t\t\tDisconnected");
    EXPECT_EQ(CountRows(run.out, "\tIN\t\t\t00"), 1u) << "F reads a quiet bus's state: no error flags";
    EXPECT_GE(CountRows(run.out, "\tIN\t123\t8\t"), 10u) << run.out.substr(0, 400);
    EXPECT_GE(CountRows(run.out, "\tIN\t18DAF110\t8\t"), 10u);
    EXPECT_EQ(run.err, "");
}

TEST_F(CliCanTest, TheBusGoingAwayMidLoopEndsTheRunWithAMessage)
{
    auto sim = std::make_unique<SimProcess>(std::vector<std::string>{"--virtualcan", m_interface});
    ASSERT_TRUE(sim->Started()) << sim->Error();
    CliProcess cli({"--port", m_port, "--line", "t1230", "--times", "-1", "--interval", "5", "--print"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    sim.reset(); // the process that hosts the bus's server ends
    const std::optional<int> status = cli.Wait(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << "the loop hung after the bus went away";
    EXPECT_EQ(*status, 1);
    EXPECT_NE(cli.Out().find(m_port + ": the interface went away"), std::string::npos) << cli.Out();
    EXPECT_NE(cli.Err().find("Execute failed"), std::string::npos) << cli.Err();
    EXPECT_GE(CountRows(cli.Out(), "\tOUT\t123\t0"), 2u);
}

TEST_F(CliCanTest, ListsTheInterfacesAfterThePorts)
{
    const Finished run = RunToEnd({"--list-ports"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> names = Lines(run.out);
    const auto sim = std::find(names.begin(), names.end(), "Simulated bridge");
    const auto virtualBus = std::find(names.begin(), names.end(), "virtualcan:can0");
    ASSERT_NE(sim, names.end()) << run.out;
    ASSERT_NE(virtualBus, names.end()) << run.out;
    EXPECT_LT(sim, virtualBus);
    EXPECT_EQ(run.err, "");
}

TEST_F(CliCanTest, AnUnknownInterfaceFailsToConnectWithExitTwo)
{
    const Finished run = RunToEnd({"--port", "nosuchplugin:can0", "--line", "t1230"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("nosuchplugin:can0"), std::string::npos) << run.err;
}

} // namespace
