// The worker thread against the recording fake: the open sequence, the filter commands, send loops,
// batch runs, ID++ and Data++, table runs, a replay's current command, stopping and closing.

#include "device/BatchLines.h"
#include "device/BridgeLibrary.h"
#include "device/CaptureReplay.h"
#include "device/LinkWorker.h"
#include "device/ReceiveBatch.h"
#include "support/FakeBridgeFixture.h"
#include "support/RecordingHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

class WorkerTest : public FakeBridgeFixture
{
protected:
    void SetUp() override
    {
        FakeBridgeFixture::SetUp();
        worker = std::make_unique<LinkWorker>(host);
    }
    void TearDown() override
    {
        worker->Quit();
        FakeBridgeFixture::TearDown();
    }

    // Starts a send loop the way the Start button does and waits for it to end.
    void RunSend(const std::wstring& line, bool waitForEnd = true, std::vector<std::wstring> batchLines = {})
    {
        const int before = host.BusyStates();
        worker->PostSend(MakeSendJob(host.settings, line, std::move(batchLines)));
        if (waitForEnd) {
            ASSERT_TRUE(host.WaitForStates(true, before + 2));
        }
    }

    std::vector<std::string> CallsNamed(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& c : fake->Calls())
            if (c.rfind(prefix, 0) == 0)
                out.push_back(c);
        return out;
    }

    RecordingHost host;
    std::unique_ptr<LinkWorker> worker;
    const OpenRequest open{{L"COM3", L"125K", L"Normal", {}}, {}};
};

TEST_F(WorkerTest, OpenRunsTheWholeSequenceAndReportsTheLink)
{
    worker->PostOpen(open);
    ASSERT_TRUE(host.WaitForStates(false, 1));
    EXPECT_EQ(fake->Calls(),
              (std::vector<std::string>{"OpenCom(COM3)", "CloseCanDevice()", "GetFirmwareVersion()", "SetCanBitRate(5)",
                                        "SetAcceptanceMask(1,0x0)", "SetAcceptanceCode(1,0x0)", "OpenCanDevice(0)"}));
    EXPECT_TRUE(worker->Connected());
    EXPECT_TRUE(host.State().connected);
    EXPECT_EQ(host.State().firmware, "0102");
    EXPECT_EQ(host.log.Cell(0, TraceLog::kColData), "Connected to KestrelBus,FW0102");
}

// A link delivers from the moment its channel opens, before the worker has told the front end it
// connected: those frames still come after the "Connected" row, none lost.
TEST_F(WorkerTest, FramesReceivedAsTheChannelOpensFollowTheConnectedState)
{
    struct Sink : IReceiveBatchSink
    {
        explicit Sink(RecordingHost& h) : host(h) {}
        void OnReceived(ReceiveBatch& batch) override
        {
            for (const ReceiveBatch::Item& item : batch.Items())
                linkStatesAtFrame.push_back(item.kind == ReceiveBatch::Kind::kFrame ? host.LinkStates() : -1);
        }
        RecordingHost& host;
        std::vector<int> linkStatesAtFrame;
    } sink(host);
    SetReceiveBatchSink(&sink);
    fake->onChannelOpen = [] {
        for (uint32_t id = 1; id <= 3; ++id) {
            ReceiveBatch batch;
            batch.AddFrame(id, CanFrame{.id = id});
            BridgeDeliver(batch);
        }
    };
    worker->PostOpen(open);
    ASSERT_TRUE(host.WaitForStates(false, 1));
    worker->Quit(); // the worker's open has ended, its release included
    ReceiveBatch later;
    later.AddFrame(4, CanFrame{.id = 4});
    BridgeDeliver(later);
    SetReceiveBatchSink(nullptr);
    EXPECT_EQ(sink.linkStatesAtFrame, (std::vector<int>{1, 1, 1, 1}));
}

struct OpenFailure
{
    const char* name;
    const char* function;
    int result;
    int errCode;
    size_t callsMade;
    const wchar_t* why;
};

class OpenFailureTest : public WorkerTest, public ::testing::WithParamInterface<OpenFailure>
{
};

TEST_P(OpenFailureTest, StopsAtTheFailingStep)
{
    fake->ScriptResult(GetParam().function, GetParam().result, GetParam().errCode);
    worker->PostOpen(open);
    ASSERT_TRUE(host.WaitForStates(false, 1));
    EXPECT_EQ(fake->Calls().size(), GetParam().callsMade);
    EXPECT_FALSE(worker->Connected());
    EXPECT_FALSE(host.State().connected);
    EXPECT_EQ(host.log.Cell(host.log.RowCount() - 1, TraceLog::kColData), "Disconnected");
    EXPECT_EQ(host.Messages(), std::vector<std::wstring>{GetParam().why}) << "shown before the link state";
}

INSTANTIATE_TEST_SUITE_P(
    Steps, OpenFailureTest,
    ::testing::Values(
        OpenFailure{"open_com", "OpenCom", 0, 5, 1,
                    L"Cannot connect to COM3: no such device. Is the bridge plugged in?"},
        OpenFailure{"close_device", "CloseCanDevice", 0, 3, 2,
                    L"Cannot connect to COM3: the bridge did not answer in time."},
        OpenFailure{"firmware", "GetFirmwareVersion", 0, 4, 3, L"Cannot connect to COM3: the device went away."},
        OpenFailure{"bit_rate", "SetCanBitRate", 0, 2, 4, L"Cannot connect to COM3: the bridge refused a command."},
        OpenFailure{"mask_error_code", "SetAcceptanceMask", 1, 8, 5,
                    L"Cannot connect to COM3: the port is in use by another program."},
        OpenFailure{"code_error_code", "SetAcceptanceCode", 1, 7, 6,
                    L"Cannot connect to COM3: permission denied. Join the dialout group (sudo "
                    L"usermod -aG dialout \"$USER\"), then log out and in again."},
        OpenFailure{"open_device", "OpenCanDevice", 0, 6, 7, L"Cannot connect to COM3: not a serial port."},
        OpenFailure{"unknown_code", "OpenCanDevice", 0, 1, 7, L"Cannot connect to COM3 (error code 1)."}),
    [](const auto& info) { return std::string(info.param.name); });

struct FilterCase
{
    const char* name;
    const wchar_t* mask;
    const wchar_t* code;
    int maskFilter;
    std::vector<std::string> expected;
};

class FilterTest : public WorkerTest, public ::testing::WithParamInterface<FilterCase>
{
};

TEST_P(FilterTest, SendsMaskAndCodeAsStored)
{
    EXPECT_EQ(worker->ApplyAcceptanceFilter({GetParam().code, GetParam().mask, GetParam().maskFilter != 0}), 1);
    EXPECT_EQ(fake->Calls(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilterTest,
    ::testing::Values(
        FilterCase{"untouched", L"00000000", L"00000000", 1, {"SetAcceptanceMask(1,0x0)", "SetAcceptanceCode(1,0x0)"}},
        FilterCase{
            "mask_7ff_code_123", L"7FF", L"123", 1, {"SetAcceptanceMask(0,0x7FF)", "SetAcceptanceCode(0,0x123)"}},
        FilterCase{
            "mask_clears_code_bits", L"700", L"123", 1, {"SetAcceptanceMask(0,0x700)", "SetAcceptanceCode(0,0x100)"}},
        FilterCase{"code_width_follows_mask",
                   L"12345678",
                   L"123",
                   1,
                   {"SetAcceptanceMask(1,0x12345678)", "SetAcceptanceCode(1,0x20)"}},
        FilterCase{"off_code_123", L"7FF", L"123", 0, {"SetAcceptanceCode(0,0x123)"}},
        FilterCase{"off_four_digits_is_extended", L"7FF", L"0ABC", 0, {"SetAcceptanceCode(1,0xABC)"}},
        FilterCase{"off_empty_code", L"7FF", L"", 0, {"SetAcceptanceCode(0,0x0)"}},
        FilterCase{"off_cut_to_12_bits", L"7FF", L"FFF", 0, {"SetAcceptanceCode(0,0xFFF)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkerTest, FailingMaskSendsNoCode)
{
    fake->ScriptResult("SetAcceptanceMask", 1, kErrRefused);
    EXPECT_EQ(worker->ApplyAcceptanceFilter(FilterSettings{}), 0);
    EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"SetAcceptanceMask(1,0x0)"}));
}

TEST_F(WorkerTest, SendTimesZeroSendsNothing)
{
    host.settings.sendTimes = 0;
    RunSend(L"t1230");
    EXPECT_TRUE(host.Parsed().empty());
    EXPECT_TRUE(fake->Calls().empty());
    EXPECT_FALSE(worker->Busy());
    EXPECT_FALSE(host.State().busy);
}

TEST_F(WorkerTest, ZeroFramesStillWaitsEveryInterval)
{
    host.settings.framesPerCycle = 0;
    host.settings.sendTimes = 3;
    host.settings.intervalMs = 40;
    const auto start = std::chrono::steady_clock::now();
    RunSend(L"t1230");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 120ms);
    EXPECT_TRUE(fake->Calls().empty());
}

TEST_F(WorkerTest, IdIncrementCountsAcrossFramesAndWraps)
{
    host.settings.framesPerCycle = 3;
    host.settings.idInc = true;
    RunSend(L"t7FE1AA");
    EXPECT_EQ(host.Parsed(), (std::vector<std::wstring>{L"t7FE1AA", L"t7FF1AA", L"t0001AA"}));
    EXPECT_EQ(CallsNamed("TransCanFrame").back(), "TransCanFrame(0,0x0,[AA],1)");
}

TEST_F(WorkerTest, SendForeverRunsUntilStopped)
{
    host.settings.sendTimes = -1;
    RunSend(L"t1230", false);
    ASSERT_TRUE(host.WaitForParsed(20));
    worker->Stop();
    ASSERT_TRUE(host.WaitForStates(true, 2));
    EXPECT_GE(CallsNamed("TransCanFrame").size(), 20u);
}

TEST_F(WorkerTest, StopDuringAPauseEndsTheLoopAtOnceWithNoFurtherFrame)
{
    host.settings.sendTimes = -1;
    host.settings.intervalMs = 60000;
    RunSend(L"t1230", false);
    ASSERT_TRUE(host.WaitForParsed(1));
    std::this_thread::sleep_for(50ms);
    worker->Stop();
    // Generous: the point is not waiting out the minute.
    ASSERT_TRUE(host.WaitForStates(true, 2, 10s));
    EXPECT_EQ(CallsNamed("TransCanFrame").size(), 1u);
    EXPECT_EQ(host.Parsed().size(), 1u) << "no OUT row after the stop";
}

// Stop from another thread than the one that runs the loop's front end, as a signal does.
TEST_F(WorkerTest, StopFromAnyThreadEndsAShortPauseWithNoFurtherFrame)
{
    host.settings.sendTimes = -1;
    host.settings.intervalMs = 200;
    RunSend(L"t1230", false);
    ASSERT_TRUE(host.WaitForParsed(1));
    std::thread([this] { worker->Stop(); }).join();
    ASSERT_TRUE(host.WaitForStates(true, 2));
    EXPECT_EQ(CallsNamed("TransCanFrame").size(), 1u);
}

TEST_F(WorkerTest, ErrorCodeEndsTheLoop)
{
    host.settings.sendTimes = 5;
    fake->ScriptResult("TransCanFrame", 1, kErrDeviceLost);
    RunSend(L"t1230");
    EXPECT_EQ(CallsNamed("TransCanFrame").size(), 1u);
}

TEST_F(WorkerTest, UnparsableLineEndsTheLoopWithAMessage)
{
    host.settings.sendTimes = 5;
    RunSend(L"x123");
    EXPECT_TRUE(fake->Calls().empty());
    EXPECT_EQ(host.Messages(), (std::vector<std::wstring>{L"Error to parse command line"}));
    EXPECT_EQ(host.log.Cell(0, TraceLog::kColType), "OUT") << "the partial row stays";
}

TEST_F(WorkerTest, BatchWithoutWrapEndsWhenLinesRunOut)
{
    host.settings.batch = true;
    host.settings.framesPerCycle = 2;
    host.settings.sendTimes = 5;
    host.settings.intervalMs = 1;
    RunSend({}, true, {L"t1110", L"t2220", L"t3330"});
    EXPECT_EQ(host.Parsed(), (std::vector<std::wstring>{L"t1110", L"t2220", L"t3330"}));
}

TEST_F(WorkerTest, BatchWithWrapStartsAgain)
{
    host.settings.batch = true;
    host.settings.batchWrap = true;
    host.settings.sendTimes = 3;
    RunSend({}, true, {L"t1110", L"T123456781FF"});
    EXPECT_EQ(host.Parsed(), (std::vector<std::wstring>{L"t1110", L"T123456781FF", L"t1110"}));
    EXPECT_EQ(CallsNamed("TransCanFrame")[1], "TransCanFrame(1,0x12345678,[FF],1)")
        << "a batch line's letter decides its width";
}

TEST_F(WorkerTest, DisconnectWaitsBehindARunningLoop)
{
    host.settings.sendTimes = -1;
    host.settings.intervalMs = 5;
    RunSend(L"t1230", false);
    worker->PostClose();
    ASSERT_TRUE(host.WaitForParsed(5));
    EXPECT_TRUE(CallsNamed("CloseCanDevice").empty());
    worker->Stop();
    ASSERT_TRUE(host.WaitForStates(false, 1));
    EXPECT_EQ(CallsNamed("CloseCanDevice").size(), 1u);
    EXPECT_EQ(CallsNamed("CloseCom").size(), 1u);
}

TEST_F(WorkerTest, CloseSkipsCloseComWhenTheDeviceDoesNotClose)
{
    worker->PostOpen(open);
    ASSERT_TRUE(host.WaitForStates(false, 1));
    ASSERT_TRUE(worker->Connected());
    fake->ScriptResult("CloseCanDevice", 0, kErrDeviceLost);
    worker->PostClose();
    ASSERT_TRUE(host.WaitForStates(false, 2));
    EXPECT_TRUE(CallsNamed("CloseCom").empty());
    EXPECT_FALSE(worker->Connected());
    EXPECT_EQ(host.log.Cell(host.log.RowCount() - 1, TraceLog::kColData), "Disconnected");
}

TEST_F(WorkerTest, TablePassWithARejectedLineRunsTheRestButDoesNotRepeat)
{
    worker->PostRunTable({{L"t1110", L"x", L"t3330"}, true});
    ASSERT_TRUE(host.WaitForStates(true, 2));
    EXPECT_EQ(host.Parsed(), (std::vector<std::wstring>{L"t1110", L"x", L"t3330"}));
    EXPECT_EQ(CallsNamed("TransCanFrame").size(), 2u);
}

TEST_F(WorkerTest, CleanTableRepeatsUntilStopped)
{
    worker->PostRunTable({{L"t1110", L"t2220"}, true});
    ASSERT_TRUE(host.WaitForParsed(7));
    worker->Stop();
    ASSERT_TRUE(host.WaitForStates(true, 2));
    EXPECT_GE(CallsNamed("TransCanFrame").size(), 7u);
}

// A table's lines take their identifier width as the last send loop's lines did: from the letter
// after a batch send, else from the Ext box.
TEST_F(WorkerTest, TableLinesTakeTheirWidthAsTheLastSendDid)
{
    worker->PostRunTable({{L"T123456780"}, false});
    ASSERT_TRUE(host.WaitForStates(true, 2));
    host.settings.batch = true;
    RunSend({}, true, {L"t1110"});
    worker->PostRunTable({{L"T123456780"}, false});
    ASSERT_TRUE(host.WaitForStates(true, 6));
    EXPECT_EQ(CallsNamed("TransCanFrame"),
              (std::vector<std::string>{"TransCanFrame(0,0x12345678,null,0)", "TransCanFrame(0,0x111,null,0)",
                                        "TransCanFrame(1,0x12345678,null,0)"}));
}

// The filter page's Set leaves its code command current, as an open does: a batch line whose letter
// does not decide the width keeps the one the filter had.
TEST_F(WorkerTest, FilterSetLeavesItsWidthForTheNextBatchLine)
{
    EXPECT_EQ(worker->ApplyAcceptanceFilter({L"123", L"12345678", true}), 1);
    host.settings.batch = true;
    RunSend({}, true, {L"M7FF"});
    EXPECT_EQ(CallsNamed("SetAcceptanceCode").back(), "SetAcceptanceCode(1,0x7FF)");
}

// A replayed frame's line becomes the current command as a sent line does: its width stays for a batch
// line whose letter does not decide one.
TEST_F(WorkerTest, ReplayedFrameLeavesItsWidthForTheNextBatchLine)
{
    worker->PostOpen(open); // the untouched 8-digit mask makes the current command extended
    ASSERT_TRUE(host.WaitForStates(false, 1));
    const std::string path = testing::TempDir() + "kestrel_worker_replay_" + std::to_string(getpid()) + ".log";
    std::ofstream(path, std::ios::binary) << "(1.000000) can0 123#AA\n";
    ReplaySettings settings;
    settings.path = path;
    settings.speed = 0;
    worker->PostReplay(std::make_shared<ReplayJob>(settings));
    ASSERT_TRUE(host.WaitForStates(true, 2));
    std::remove(path.c_str());
    host.settings.batch = true;
    RunSend({}, true, {L"M7FF"});
    EXPECT_EQ(CallsNamed("TransCanFrame"), std::vector<std::string>{"TransCanFrame(0,0x123,[AA],1)"});
    EXPECT_EQ(CallsNamed("SetAcceptanceCode").back(), "SetAcceptanceCode(0,0x7FF)");
}

TEST_F(WorkerTest, QuitEndsAnEndlessLoopInALongPause)
{
    host.settings.sendTimes = -1;
    host.settings.intervalMs = 60000;
    RunSend(L"t1230", false);
    ASSERT_TRUE(host.WaitForParsed(1));
    const auto start = std::chrono::steady_clock::now();
    worker->Quit();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

struct IdCase
{
    const char* name;
    const wchar_t* id;
    int ext;
    const wchar_t* expected;
};

class IncrementIdTest : public ::testing::TestWithParam<IdCase>
{
};

TEST_P(IncrementIdTest, KeepsTheNumberOfDigits)
{
    Command command;
    command.id = GetParam().id;
    command.extended = GetParam().ext != 0;
    IncrementId(command);
    EXPECT_EQ(command.id, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, IncrementIdTest,
                         ::testing::Values(IdCase{"standard_wraps", L"7FF", 0, L"000"},
                                           IdCase{"extended_wraps", L"1FFFFFFF", 1, L"00000000"},
                                           IdCase{"plain_step", L"0FE", 0, L"0FF"}, IdCase{"carry", L"0FF", 0, L"100"},
                                           IdCase{"two_digits_keep_low_digits", L"FF", 0, L"00"},
                                           IdCase{"extended_not_at_standard_limit", L"000007FF", 1, L"00000800"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DataIncrement, WalksTheWindow)
{
    Command command;
    command.dlc = 2;
    command.data = L"0000";
    int pos = 0;
    auto step = [&](int times) {
        for (int i = 0; i < times; ++i)
            IncrementData(command, {0, 2}, pos);
        return command.data;
    };
    EXPECT_EQ(step(1), L"0100");
    EXPECT_EQ(step(254), L"FF00");
    EXPECT_EQ(step(1), L"FF00") << "FF moves on to the next byte, which starts at 00";
    EXPECT_EQ(step(1), L"FF01");
    EXPECT_EQ(step(254), L"FFFF");
    EXPECT_EQ(step(1), L"00FF") << "the window wraps to its start byte";
    EXPECT_EQ(step(1), L"01FF");
}

TEST(DataIncrement, SkipsWritesOutsideTheData)
{
    Command command;
    command.dlc = 4;
    command.data = L"0102"; // shorter than the byte count says
    int pos = 2;
    IncrementData(command, {2, 2}, pos);
    EXPECT_EQ(command.data, L"0102");
}

TEST(GetComPortNumber, StripsTheComPrefixCaseSensitively)
{
    EXPECT_EQ(GetComPortNumber(L"COM12"), 12);
    EXPECT_EQ(GetComPortNumber(L"com3"), 0);
    EXPECT_EQ(GetComPortNumber(L"/dev/ttyACM0"), 0);
}

} // namespace
