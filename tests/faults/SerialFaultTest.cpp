// A device that misbehaves, behind a real pseudo-terminal (kestrelbus-sim), driven by the real worker
// through the serial transport: it hangs up in the middle of an endless loop, stops answering, refuses
// everything, or floods the line with random bytes. No hang, one clear message where the user must
// know, and the trace keeps every byte that arrived.

#include "FaultHost.h"
#include "device/BridgeLibrary.h"
#include "device/LinkWorker.h"
#include "device/Messages.h"
#include "device/serial/SerialTransport.h"
#include "serial/SimProcess.h"
#include "serial/Watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Short, so the failures come quickly; long enough for an answer on a loaded machine.
constexpr auto kAnswerTimeout = 300ms;

class SerialFaultTest : public testing::Test
{
protected:
    void SetUp() override
    {
        SetBridgeBackend(nullptr);
        ShutdownBridge();
        RegisterSerialTransport(SerialConfig{115200, kAnswerTimeout});
        host = std::make_unique<FaultHost>();
        worker = std::make_unique<LinkWorker>(*host);
    }

    void TearDown() override
    {
        worker.reset();
        host.reset();
        SetBridgeBackendFactory(nullptr);
    }

    static std::unique_ptr<SimProcess> StartSim(const std::vector<std::string>& args)
    {
        auto sim = std::make_unique<SimProcess>(args);
        EXPECT_TRUE(sim->Started()) << sim->Error();
        return sim;
    }

    // Connect, as the button does; waits for the worker's verdict.
    void Connect(const std::string& path)
    {
        port.assign(path.begin(), path.end());
        const int before = host->LinkStates();
        worker->PostOpen({{port, L"125K", L"Normal", {}}, {}});
        ASSERT_TRUE(host->WaitForStates(false, before + 1));
    }

    // Start, as the sender panel does, and wait until the loop ends.
    void RunLoop(const std::wstring& line)
    {
        const int before = host->BusyStates();
        worker->PostSend(MakeSendJob(host->settings, line));
        ASSERT_TRUE(host->WaitForStates(true, before + 2, 15s)) << "the loop did not end";
    }

    Watchdog watchdog{120s, "fault test"}; // first in, last out: a hang in the teardown counts too
    std::unique_ptr<FaultHost> host;
    std::unique_ptr<LinkWorker> worker;
    std::wstring port; // what Connect opened
};

TEST_F(SerialFaultTest, HangUpInAnEndlessLoopEndsItWithOneMessage)
{
    // Connecting cleans the line with two CRs, then sends C, v, S4, m, M and O; then four frames are
    // answered and the fifth meets the hang-up. The periodic nodes send traffic all along.
    constexpr int kOpenCommands = 8;
    constexpr size_t kAnsweredFrames = 4;
    auto sim = StartSim({"--hangup-after", std::to_string(kOpenCommands + kAnsweredFrames)});
    Connect(sim->Path());
    ASSERT_TRUE(worker->Connected());

    host->settings.sendTimes = -1;
    host->settings.intervalMs = 50;
    RunLoop(L"t1232AABB");
    EXPECT_EQ(host->Messages(), std::vector<std::wstring>{kMsgExecuteFailed});
    EXPECT_EQ(host->WorkerError(), kErrDeviceLost);
    EXPECT_EQ(host->Parsed().size(), kAnsweredFrames + 1) << "the loop ends at the first failed frame";
    EXPECT_FALSE(worker->Busy());
    int status = -1;
    EXPECT_TRUE(sim->WaitExit(5s, &status));
    EXPECT_EQ(status, 0);

    // Disconnect after the loss: the link goes, without waiting on the dead line.
    const int links = host->LinkStates();
    worker->PostClose();
    ASSERT_TRUE(host->WaitForStates(false, links + 1));
    EXPECT_FALSE(worker->Connected());
    EXPECT_EQ(host->Messages().size(), 1u);
    EXPECT_GT(host->ReceivedChars(), 0u) << "the nodes' traffic arrived";
    EXPECT_EQ(host->TraceLosses(), std::vector<std::string>{}) << "the trace keeps every received byte";
}

struct UnansweredCase
{
    const char* name;
    const char* simOption;
    BridgeError error;
    const wchar_t* why; // how the connect's message says it
};

// Names the row in test listings (GoogleTest would print the object's bytes).
void PrintTo(const UnansweredCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnansweredTest : public SerialFaultTest, public testing::WithParamInterface<UnansweredCase>
{
};

// The device never answers, or refuses everything: connecting fails, and an endless loop ends at its
// first frame with one message.
TEST_P(UnansweredTest, ConnectFailsAndTheLoopEndsAtOnce)
{
    auto sim = StartSim({GetParam().simOption});
    Connect(sim->Path());
    EXPECT_FALSE(worker->Connected());
    EXPECT_EQ(host->WorkerError(), GetParam().error);
    const std::wstring why = L"Cannot connect to " + port + L": " + GetParam().why;
    EXPECT_EQ(host->Messages(), std::vector<std::wstring>{why}) << "the connect says why, before its link state";

    host->settings.sendTimes = -1;
    RunLoop(L"t1232AABB");
    EXPECT_EQ(host->Messages(), (std::vector<std::wstring>{why, kMsgExecuteFailed}));
    EXPECT_EQ(host->WorkerError(), GetParam().error);
    EXPECT_EQ(host->Parsed().size(), 1u);
    EXPECT_EQ(host->ReceivedChars(), 0u) << "an unanswered or refused command passes nothing on";
}

INSTANTIATE_TEST_SUITE_P(Devices, UnansweredTest,
                         testing::Values(UnansweredCase{"silent", "--drop-answers", kErrTimeout,
                                                        L"the bridge did not answer C within 300 ms."},
                                         UnansweredCase{"refusing", "--bel", kErrRefused, L"the bridge refused C."}),
                         [](const testing::TestParamInfo<UnansweredCase>& info) { return info.param.name; });

TEST_F(SerialFaultTest, RandomBytesAtFullRateAllReachTheTrace)
{
    constexpr uint64_t kBytes = 40'000'000;
    // Opened by hand, in LoopBack so that no node adds frames: the two CRs that clean the line, C and
    // l, then the garbage starts.
    auto sim = StartSim({"--garbage-bytes", std::to_string(kBytes), "--garbage-after", "4", "--seed", "7"});
    ASSERT_EQ(ZXCAN_OpenCom(sim->Path().c_str()), 1);
    ASSERT_EQ(ZXCAN_CloseCanDevice(), 1);
    ASSERT_EQ(ZXCAN_OpenCanDevice(1), 1);
    ASSERT_TRUE(host->WaitForReceivedChars(kBytes, 90s)) << host->ReceivedChars() << " of " << kBytes << " arrived";
    std::this_thread::sleep_for(300ms); // anything beyond the garbage would show now
    ShutdownBridge();
    EXPECT_EQ(host->ReceivedChars(), kBytes);

    EXPECT_EQ(host->TraceLosses(), std::vector<std::string>{});
    const TraceTally tally = host->Tally();
    EXPECT_EQ(tally.inCells + tally.letters + tally.separators, kBytes);
    EXPECT_GT(tally.inCells, kBytes * 9 / 10) << "random bytes rarely parse as frames";
    EXPECT_TRUE(host->Messages().empty());
}

} // namespace
