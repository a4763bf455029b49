// kestrelbus-cli and kestrelbus-sim on a virtual CAN bus, as a user runs them: the simulator feeds its
// nodes' traffic onto a bus of the test's own (it hosts the bus's server), the CLI watches it or
// sends onto it, and the bus going away mid-loop ends the run with a message instead of a hang.

#include "CliProcess.h"
#include "InterfaceNameCases.h"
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

// kestrelbus-sim --fd feeds CAN FD frames; the CLI connected with a data bit rate shows them as FD rows,
// and sends an FD line (the backend's tests check the frame from the bus's other end).
TEST_F(CliCanTest, FdTrafficCrossesTheVirtualBusBothWays)
{
    SimProcess sim({"--virtualcan", m_interface, "--fd", "--rate", "1000"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    const std::string line = "B18DAF111F" + std::string(128, 'A');
    const Finished run =
        RunToEnd({"--port", m_port, "--data-bitrate", "2M", "--line", line, "--receive", "700", "--print"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(CountRows(run.out, "\tOUT FD BRS\t18DAF111\t"), 1u) << run.out.substr(0, 600);
    EXPECT_GE(CountRows(run.out, "\tIN FD BRS\t123\t"), 10u) << run.out.substr(0, 600);
    EXPECT_GE(CountRows(run.out, "\tIN FD BRS\t18DAF110\t"), 10u);
    EXPECT_EQ(CountRows(run.out, "\tIN\t"), 0u) << "every frame of the feed is an FD one";
}

TEST_F(CliCanTest, AClassicLinkOnTheVirtualBusRefusesAnFdLineAndSaysHowToSendIt)
{
    SimProcess sim({"--virtualcan", m_interface});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    const Finished run = RunToEnd({"--port", m_port, "--line", "d1230"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kestrelbus-cli: " + m_port +
                           " is a classic CAN link: it cannot send CAN FD frames (d, D, b, B); connect with a data bit "
                           "rate to send them.\n");
}

TEST_F(CliCanTest, TheSimulatorsFdGoesWithTheVirtualBusOnly)
{
    SimProcess sim({"--fd"}, SimStderr::Capture);
    ASSERT_FALSE(sim.Started());
    int status = -1;
    ASSERT_TRUE(sim.WaitExit(std::chrono::seconds(30), &status));
    EXPECT_EQ(status, 2);
    EXPECT_NE(sim.Stderr().find("--fd goes with --virtualcan"), std::string::npos) << sim.Stderr();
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

// A refused name is a message on stderr and exit 2 from both programs, never an abort or another bus.
class RefusedInterfaceName : public testing::TestWithParam<InterfaceNameCase>
{
protected:
    Watchdog m_watchdog{std::chrono::seconds(90)};
};

TEST_P(RefusedInterfaceName, TheCliSaysWhyAndExitsTwoWithItsCaptureComplete)
{
    const InterfaceNameCase& c = GetParam();
    if (!HasCanPlugin(c.plugin))
        GTEST_SKIP() << "no " << c.plugin << " plugin here";
    const std::string save = testing::TempDir() + "kestrel_refused_" + c.label + ".txt";
    const Finished run = RunToEnd({"--port", c.port, "--line", "t1230", "--save", save});
    EXPECT_EQ(run.status, 2) << run.err;
    ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
    EXPECT_TRUE(HoldsProblem(Lines(run.err).front(), "kestrelbus-cli: Cannot connect to " + c.port + ": ", c))
        << run.err;
    EXPECT_EQ(ReadFile(save), "\t\t\t\tDisconnected\r") << "the capture is complete: the link never opened";
    std::remove(save.c_str());
}

INSTANTIATE_TEST_SUITE_P(CanInterfaceName, RefusedInterfaceName, testing::ValuesIn(InterfaceNameCases()),
                         [](const testing::TestParamInfo<InterfaceNameCase>& info) { return info.param.label; });

class RefusedVirtualCanName : public RefusedInterfaceName
{
};

TEST_P(RefusedVirtualCanName, TheSimulatorSaysWhyAndExitsTwo)
{
    const InterfaceNameCase& c = GetParam();
    SimProcess sim({"--virtualcan", c.port.substr(c.port.find(':') + 1)}, SimStderr::Capture);
    ASSERT_FALSE(sim.Started()) << "it joined a bus as " << sim.Path();
    int status = -1;
    ASSERT_TRUE(sim.WaitExit(std::chrono::seconds(30), &status));
    EXPECT_EQ(status, 2);
    const std::string& err = sim.Stderr();
    ASSERT_EQ(Lines(err).size(), 1u) << err;
    EXPECT_TRUE(HoldsProblem(Lines(err).front(), "kestrelbus-sim: cannot use " + c.port + ": ", c)) << err;
}

INSTANTIATE_TEST_SUITE_P(CanInterfaceName, RefusedVirtualCanName, testing::ValuesIn(VirtualCanNameCases()),
                         [](const testing::TestParamInfo<InterfaceNameCase>& info) { return info.param.label; });

} // namespace
