// CAN FD through the link layer: the d, D, b and B commands executed as FD frames, a classic link
// refusing them by name, the worker opening a link with a data bit rate and reporting it, a replay
// counting the FD frames a classic link cannot carry, and the texts FD frames are written as.

#include "command/CanLimits.h"
#include "command/NumberText.h"
#include "device/CaptureReplay.h"
#include "device/ConnectError.h"
#include "device/CurrentCommand.h"
#include "device/FrameText.h"
#include "device/LinkWorker.h"
#include "support/FakeBridgeFixture.h"
#include "support/RecordingHost.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace {

std::wstring CountingHex(size_t n)
{
    std::wstring text;
    for (size_t i = 0; i < n; ++i)
        text += FormatHex(static_cast<uint32_t>(i), 2);
    return text;
}

std::string CountingBytes(size_t n, size_t padTo)
{
    std::string text = "[";
    for (size_t i = 0; i < padTo; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", i < n ? static_cast<unsigned>(i) : 0u);
        text += (i ? " " : "") + std::string(byte);
    }
    return text + "]";
}

struct FdCallCase
{
    const char* name;
    const wchar_t* letter;
    const wchar_t* id;
    size_t bytes;
    std::string expectedCall;
};

class FdExecuteTest : public FakeBridgeFixture, public testing::WithParamInterface<FdCallCase>
{
protected:
    RecordingHost host;
};

TEST_P(FdExecuteTest, SendsTheDataFieldsBytesAsOneFdFrame)
{
    const FdCallCase& c = GetParam();
    fake->fdDataBitRate = 2000000;
    const Command command{c.letter, c.id, CountingHex(c.bytes), 0, false};
    EXPECT_EQ(ExecuteCommand(host, command, false), 1);
    EXPECT_EQ(fake->Calls(), std::vector<std::string>{c.expectedCall});
    EXPECT_TRUE(host.Messages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Letters, FdExecuteTest,
    testing::Values(
        FdCallCase{"d_standard", L"d", L"123", 8, "TransCanFdFrame(0,0x123,0," + CountingBytes(8, 8) + ",8)"},
        FdCallCase{"D_extended", L"D", L"1ABCDEF0", 12,
                   "TransCanFdFrame(1,0x1ABCDEF0,0," + CountingBytes(12, 12) + ",12)"},
        FdCallCase{"b_brs_64", L"b", L"7FF", 64, "TransCanFdFrame(0,0x7FF,1," + CountingBytes(64, 64) + ",64)"},
        FdCallCase{"B_brs_empty", L"B", L"00000001", 0, "TransCanFdFrame(1,0x1,1,null,0)"},
        // Between two FD lengths the frame is padded with zeros up to the next one.
        FdCallCase{"padded_to_12", L"d", L"123", 10, "TransCanFdFrame(0,0x123,0," + CountingBytes(10, 12) + ",12)"},
        FdCallCase{"padded_to_64", L"b", L"123", 49, "TransCanFdFrame(0,0x123,1," + CountingBytes(49, 64) + ",64)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeBridgeFixture, AClassicLinkRefusesAnFdCommandByNameAndSendsNothing)
{
    RecordingHost host;
    const Command command{L"b", L"123", L"AABB", 0, false};
    EXPECT_EQ(ExecuteCommand(host, command, false), 0);
    EXPECT_TRUE(fake->Calls().empty()) << "never sent as a classic frame";
    EXPECT_EQ(host.Messages(),
              std::vector<std::wstring>{L"fake is a classic CAN link: it cannot send CAN FD frames (d, D, b, B)."});
}

TEST(FdCommandLine, KeepsTheBytesItsLengthCodeStandsForAndComposesBack)
{
    struct Case
    {
        std::wstring line;
        int bytes;
        bool extended;
    };
    for (const Case& c : {Case{L"b123F" + CountingHex(64), 64, false}, Case{L"D1ABCDEF09" + CountingHex(12), 12, true},
                          Case{L"d7FF0", 0, false}, Case{L"B000000058" + CountingHex(8), 8, true}}) {
        std::wstring text = c.line;
        ParsedLine parsed;
        ASSERT_TRUE(ParseFrameText(text, true, false, parsed)) << c.line;
        // The Ext box and the batch flag do not decide an FD letter's width: the letter does.
        const Command command = CommandFromLine(parsed, Command{}, false, !c.extended);
        EXPECT_EQ(command.dlc, c.bytes) << c.line;
        EXPECT_EQ(command.extended, c.extended) << c.line;
        EXPECT_EQ(ComposeCommandText(command), c.line);
    }
}

TEST(FrameText, WritesClassicRecordsAndFdFramesWithTheirLetters)
{
    const std::array<uint8_t, 10> ten{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(FrameRecordText(CanFrame::Classic(0x123, false, false, 2, ten.data())), "t12320001\r");
    EXPECT_EQ(FrameLineText(CanFrame::MakeFd(0x123, false, false, 2, ten.data())), "d12320001");
    EXPECT_EQ(FrameLineText(CanFrame::MakeFd(0x1ABCDEF0, true, true, 0)), "B1ABCDEF00");
    EXPECT_EQ(FrameLineText(CanFrame::MakeFd(0x7FF, false, true, 10, ten.data())), "b7FF9000102030405060708090000");
    EXPECT_EQ(FrameLineText(CanFrame::MakeFd(0x18DAF110, true, false, 64)), "D18DAF110F" + std::string(128, '0'));
}

TEST(DataBitRate, TakesTheTableAndBitsPerSecondWithinTheRange)
{
    for (const wchar_t* rate : kDataBitRateTable)
        EXPECT_NE(DataBitRateBitsPerSecond(rate), 0u) << rate;
    EXPECT_EQ(DataBitRateBitsPerSecond(L"2M"), 2000000u);
    EXPECT_EQ(DataBitRateBitsPerSecond(L"500k"), 500000u);
    EXPECT_EQ(DataBitRateBitsPerSecond(L"5000000"), 5000000u);
    for (const wchar_t* bad :
         {L"", L"M", L"2MM", L"2 M", L"-2M", L"2.5M", L"17M", L"9999", L"0", L"99999999999999999999"})
        EXPECT_EQ(DataBitRateBitsPerSecond(bad), 0u) << bad;
}

class FdWorkerTest : public FakeBridgeFixture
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

    bool Open(const wchar_t* dataBitRate)
    {
        worker->PostOpen({{L"COM3", L"125K", L"Normal", dataBitRate}, {}});
        return host.WaitForStates(false, 1);
    }

    std::vector<std::string> CallsNamed(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& c : fake->Calls())
            if (c.rfind(prefix, 0) == 0)
                out.push_back(c);
        return out;
    }

    // Replays a candump log of two FD frames around a classic one, as fast as it goes.
    std::shared_ptr<ReplayJob> Replay()
    {
        const std::string path = testing::TempDir() + "kestrel_fd_replay_" + std::to_string(getpid()) + ".log";
        std::ofstream(path, std::ios::binary) << "(1.000000) can0 123##1AABB\n"
                                                 "(1.001000) can0 321#01\n"
                                                 "(1.002000) can0 18DAF110##0000102030405060708090A0B\n";
        ReplaySettings settings;
        settings.path = path;
        settings.speed = 0;
        auto job = std::make_shared<ReplayJob>(settings);
        const int before = host.BusyStates();
        worker->PostReplay(job);
        EXPECT_TRUE(host.WaitForStates(true, before + 2));
        std::remove(path.c_str());
        return job;
    }

    RecordingHost host;
    std::unique_ptr<LinkWorker> worker;
};

TEST_F(FdWorkerTest, ADataBitRateOpensWithFdAndTheStateSaysSo)
{
    fake->fdDataBitRate = 2000000;
    ASSERT_TRUE(Open(L"2M"));
    const std::vector<std::string> calls = fake->Calls();
    const auto rate = std::find(calls.begin(), calls.end(), "SetCanFdDataBitRate(2000000)");
    ASSERT_NE(rate, calls.end());
    EXPECT_EQ(calls.back(), "OpenCanDevice(0)") << "the rate is set before the channel opens";
    EXPECT_TRUE(host.State().connected);
    EXPECT_TRUE(host.State().fd);
    EXPECT_EQ(host.State().dataBitsPerSecond, 2000000u);
}

TEST_F(FdWorkerTest, AClassicOpenAsksForNoDataRateAndReportsNoFd)
{
    ASSERT_TRUE(Open(L""));
    EXPECT_TRUE(CallsNamed("SetCanFdDataBitRate").empty());
    EXPECT_TRUE(host.State().connected);
    EXPECT_FALSE(host.State().fd);
    EXPECT_EQ(host.State().dataBitsPerSecond, 0u);
}

TEST_F(FdWorkerTest, ADataBitRateThatIsNoRateFailsTheConnectWithoutTouchingThePort)
{
    ASSERT_TRUE(Open(L"2X"));
    EXPECT_TRUE(fake->Calls().empty());
    EXPECT_FALSE(host.State().connected);
    ASSERT_EQ(host.Messages().size(), 1u);
    EXPECT_EQ(host.Messages()[0],
              L"Cannot connect to COM3: 2X is no data bit rate (1M, 2M, 4M, 5M, 8M, or bits per second).");
}

TEST_F(FdWorkerTest, AReplayOntoAClassicLinkCountsItsFdFramesAndSendsNoneOfThem)
{
    ASSERT_TRUE(Open(L""));
    fake->ClearCalls();
    const std::shared_ptr<ReplayJob> job = Replay();
    EXPECT_TRUE(CallsNamed("TransCanFdFrame").empty());
    EXPECT_EQ(CallsNamed("TransCanFrame"), std::vector<std::string>{"TransCanFrame(0,0x321,[01],1)"});
    EXPECT_EQ(job->m_sent.load(), 1u);
    EXPECT_EQ(job->m_fdNotSent.load(), 2u);
    EXPECT_EQ(host.Messages(), std::vector<std::wstring>{L"2 CAN FD frames not sent: COM3 is a classic CAN link."});
}

TEST_F(FdWorkerTest, AReplayOntoAnFdLinkSendsItsFdFramesAsFd)
{
    fake->fdDataBitRate = 2000000;
    ASSERT_TRUE(Open(L"2M"));
    fake->ClearCalls();
    const std::shared_ptr<ReplayJob> job = Replay();
    EXPECT_EQ(CallsNamed("TransCanFdFrame"),
              (std::vector<std::string>{"TransCanFdFrame(0,0x123,1,[AA BB],2)",
                                        "TransCanFdFrame(1,0x18DAF110,0," + CountingBytes(12, 12) + ",12)"}));
    EXPECT_EQ(job->m_sent.load(), 3u);
    EXPECT_EQ(job->m_fdNotSent.load(), 0u);
    EXPECT_TRUE(host.Messages().empty());
    // Their OUT rows are FD rows.
    EXPECT_EQ(host.Parsed().front(), L"b1232AABB");
}

TEST(FdFramesNotSent, CountsInTheSingularAndSaysNothingForNone)
{
    EXPECT_EQ(FdFramesNotSentText(1, L"Simulated bridge"),
              L"1 CAN FD frame not sent: Simulated bridge is a classic CAN link.");
    EXPECT_EQ(FdFramesNotSentText(0, L"Simulated bridge"), L"");
}

} // namespace
