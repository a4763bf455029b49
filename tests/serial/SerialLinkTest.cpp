// The serial transport end to end: the ZXCAN_ functions with RegisterSerialTransport() over a real
// pseudo-terminal, against kestrelbus-sim started as a child process for each test. The simulator
// logs every command line it receives, so the tests see the exact bytes the transport wrote.

#include "CallbackRecorder.h"
#include "SimProcess.h"
#include "Watchdog.h"
#include "device/BridgeLibrary.h"
#include "device/serial/SerialTransport.h"
#include "device/sim/SimDevice.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Far beyond anything a working transport needs; only a hang reaches it.
constexpr auto kHangBound = 10s;

CallbackRecorder& Rec()
{
    return CallbackRecorder::Instance();
}

class SerialLinkTest : public testing::Test
{
protected:
    void SetUp() override
    {
        SetBridgeBackend(nullptr);
        ShutdownBridge();
        RegisterSerialTransport();
        Rec().Install();
        m_log = testing::TempDir() + "kestrel_sim_log_" + std::to_string(getpid()) + ".txt";
        std::remove(m_log.c_str());
    }

    void TearDown() override
    {
        ShutdownBridge();
        SetBridgeBackendFactory(nullptr);
        Rec().Uninstall();
        std::remove(m_log.c_str());
    }

    // Starts a simulator with the given options and its command log.
    std::unique_ptr<SimProcess> StartSim(std::vector<std::string> args = {})
    {
        args.push_back("--log");
        args.push_back(m_log);
        auto sim = std::make_unique<SimProcess>(args);
        EXPECT_TRUE(sim->Started()) << sim->Error();
        return sim;
    }

    // The command lines the simulator received so far.
    // Every line the host sent, the empty ones that clean the line at open included.
    std::vector<std::string> RawLog() const
    {
        std::ifstream in(m_log, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // The commands the host sent.
    std::vector<std::string> Log() const
    {
        std::vector<std::string> lines = RawLog();
        std::erase(lines, std::string());
        return lines;
    }

    // Opens the link the way the worker does at Connect.
    static void OpenLink(const std::string& path, int mode, uint32_t mask = 0, uint32_t code = 0, uint8_t bitRate = 5)
    {
        ASSERT_EQ(ZXCAN_OpenCom(path.c_str()), 1) << GetErrCode();
        ASSERT_EQ(ZXCAN_CloseCanDevice(), 1) << GetErrCode();
        uint32_t version = 0;
        ASSERT_EQ(ZXCAN_GetFirmwareVersion(&version), 1) << GetErrCode();
        ASSERT_EQ(ZXCAN_SetCanBitRate(bitRate), 1) << GetErrCode();
        ASSERT_EQ(ZXCAN_SetAcceptanceMask(0, mask), 1) << GetErrCode();
        ASSERT_EQ(ZXCAN_SetAcceptanceCode(0, code), 1) << GetErrCode();
        ASSERT_EQ(ZXCAN_OpenCanDevice(mode), 1) << GetErrCode();
        ASSERT_EQ(GetErrCode(), 0);
    }

    std::string m_log;
    Watchdog m_watchdog{60s};
};

template <typename Fn> auto Timed(Fn&& fn, Clock::duration& took)
{
    const auto start = Clock::now();
    auto result = fn();
    took = Clock::now() - start;
    return result;
}

// ---- opening and the command letters ----

TEST_F(SerialLinkTest, OpenSequenceWritesTheCommandsInOrder)
{
    auto sim = StartSim();
    ASSERT_EQ(ZXCAN_OpenCom(sim->Path().c_str()), 1);
    EXPECT_EQ(ZXCAN_CloseCanDevice(), 1);
    uint32_t version = 0;
    EXPECT_EQ(ZXCAN_GetFirmwareVersion(&version), 1);
    EXPECT_EQ(version, kSimFirmwareVersion);
    EXPECT_EQ(ZXCAN_SetCanBitRate(5), 1);
    EXPECT_EQ(ZXCAN_SetAcceptanceMask(0, 0x7FF), 1);
    EXPECT_EQ(ZXCAN_SetAcceptanceCode(0, 0x123), 1);
    EXPECT_EQ(ZXCAN_OpenCanDevice(0), 1);
    EXPECT_EQ(GetErrCode(), 0);
    EXPECT_EQ(ZXCAN_CloseCanDevice(), 1);
    EXPECT_EQ(ZXCAN_CloseCom(), 1);
    EXPECT_EQ(Log(), (std::vector<std::string>{"C", "v", "S4", "m000007FF", "M00000123", "O", "C"}));
}

TEST_F(SerialLinkTest, BitRateCodesOnTheWire)
{
    auto sim = StartSim();
    ASSERT_EQ(ZXCAN_OpenCom(sim->Path().c_str()), 1);
    // Code 0 (5K) has no S command: its bus timing registers go instead. 1..9 are S0..S8.
    const std::vector<std::string> expected = {"sBFFF", "S0", "S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8"};
    for (uint8_t code = 0; code <= 9; ++code) {
        EXPECT_EQ(ZXCAN_SetCanBitRate(code), 1) << int(code);
        EXPECT_EQ(GetErrCode(), 0);
    }
    EXPECT_EQ(ZXCAN_SetCanBitRate(10), 0);
    EXPECT_EQ(GetErrCode(), kErrRefused);
    EXPECT_EQ(ZXCAN_OpenCanDevice(3), 0);
    EXPECT_EQ(GetErrCode(), kErrRefused);
    EXPECT_EQ(Log(), expected) << "refused arguments never reach the wire";
}

TEST_F(SerialLinkTest, EveryCommandLetterRoundTrips)
{
    auto sim = StartSim();
    ASSERT_EQ(ZXCAN_OpenCom(sim->Path().c_str()), 1);
    uint8_t status = 0xFF;
    EXPECT_EQ(ZXCAN_GetStatusFlag(&status), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ZXCAN_WriteCanControlRegister(0x20, 0x5A), 1);
    EXPECT_EQ(ZXCAN_WriteCanControlRegister(0xFF, 0xC3), 1);
    uint8_t value = 0;
    EXPECT_EQ(ZXCAN_ReadCanControlRegister(0x20, &value), 1);
    EXPECT_EQ(value, 0x5A);
    EXPECT_EQ(ZXCAN_ReadCanControlRegister(0xFF, &value), 1);
    EXPECT_EQ(value, 0xC3);
    uint32_t version = 0;
    EXPECT_EQ(ZXCAN_GetFirmwareVersion(&version), 1);
    EXPECT_EQ(version, 0x0102u);
    EXPECT_EQ(ZXCAN_SetAcceptanceMask(1, 0x1FFFFFFF), 1);
    EXPECT_EQ(ZXCAN_SetAcceptanceCode(1, 0x18DAF110), 1);
    EXPECT_EQ(GetErrCode(), 0);
    // Out of the wire's range: refused here.
    EXPECT_EQ(ZXCAN_ReadCanControlRegister(0x100, &value), 0);
    EXPECT_EQ(GetErrCode(), kErrRefused);
    EXPECT_EQ(ZXCAN_WriteCanControlRegister(0x20, 0x100), 0);
    EXPECT_EQ(GetErrCode(), kErrRefused);
    EXPECT_EQ(Log(), (std::vector<std::string>{"F", "W205A", "WFFC3", "G20", "GFF", "v", "m1FFFFFFF", "M18DAF110"}));
    EXPECT_TRUE(Rec().Events().empty()) << "answers are not traffic";
}

// ---- LoopBack ----

struct EchoCase
{
    const char* name;
    bool remote;
    int ext;
    uint32_t id;
    std::vector<uint8_t> data; // data frames
    uint8_t length;            // remote frames
    const char* echo;
};

class SerialLoopBackTest : public SerialLinkTest, public testing::WithParamInterface<EchoCase>
{
};

TEST_P(SerialLoopBackTest, EchoGoesIntoTheAnswerBuffer)
{
    const EchoCase& c = GetParam();
    auto sim = StartSim();
    OpenLink(sim->Path(), 1);
    char answer[kAnswerBufferSize] = {};
    uint8_t flag = 0xFF;
    const int result = c.remote ? ZXCAN_TansRTRCanFrame(c.ext, c.id, c.length, answer, &flag)
                                : ZXCAN_TransCanFrame(c.ext, c.id, c.data.empty() ? nullptr : c.data.data(),
                                                      static_cast<uint8_t>(c.data.size()), answer, &flag);
    // Recorded before anything else can arrive: the stamp must already be there when the call returns.
    const std::vector<CallbackEvent> events = Rec().Events();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(GetErrCode(), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_STREQ(answer, c.echo);
    std::string sent = c.echo;
    sent.pop_back(); // the command line is the frame text without its CR
    EXPECT_EQ(Log().back(), sent);
    ASSERT_EQ(events.size(), 1u) << "one sent stamp, and the echo is no received text";
    EXPECT_EQ(events[0].kind, CallbackEvent::Time);
    EXPECT_EQ(events[0].flag, 0);
    EXPECT_GE(events[0].ms, 0);
    EXPECT_LT(events[0].ms, 10000);
    EXPECT_NE(events[0].thread, std::this_thread::get_id()) << "delivered by the callback thread";
}

INSTANTIATE_TEST_SUITE_P(
    SerialLink, SerialLoopBackTest,
    testing::Values(
        EchoCase{"standard_data", false, 0, 0x123, {0xAA, 0xBB}, 0, "t1232AABB\r"},
        EchoCase{"standard_no_data", false, 0, 0x7FF, {}, 0, "t7FF0\r"},
        EchoCase{"extended_data", false, 1, 0x18DAF110, {1, 2, 3, 4, 5, 6, 7, 0xFE}, 0, "T18DAF110801020304050607FE\r"},
        EchoCase{"standard_remote", true, 0, 0x321, {}, 8, "r3218\r"},
        EchoCase{"extended_remote", true, 1, 0x1ABCDEF0, {}, 0, "R1ABCDEF00\r"}),
    [](const testing::TestParamInfo<EchoCase>& info) { return std::string(info.param.name); });

TEST_F(SerialLinkTest, FramesTheWireCannotCarryAreRefusedHere)
{
    auto sim = StartSim();
    OpenLink(sim->Path(), 1);
    const size_t logged = Log().size();
    const uint8_t data[9] = {};
    char answer[kAnswerBufferSize] = {};
    uint8_t flag = 0xFF;
    EXPECT_EQ(ZXCAN_TransCanFrame(0, 0x123, data, 9, answer, &flag), 0);
    EXPECT_EQ(GetErrCode(), kErrRefused);
    EXPECT_EQ(flag, 0);
    flag = 0xFF;
    EXPECT_EQ(ZXCAN_TransCanFrame(0, 0x800, data, 1, answer, &flag), 0) << "beyond 11 bits";
    EXPECT_EQ(flag, 0);
    flag = 0xFF;
    EXPECT_EQ(ZXCAN_TansRTRCanFrame(1, 0x20000000, 0, answer, &flag), 0) << "beyond 29 bits";
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(answer[0], '\0');
    EXPECT_EQ(Log().size(), logged);
    EXPECT_TRUE(Rec().Events().empty());
}

// ---- Normal and Listen ----

TEST_F(SerialLinkTest, NormalTrafficArrivesStampedBeforeEachFrame)
{
    auto sim = StartSim({"--seed", "5"});
    OpenLink(sim->Path(), 0);
    ASSERT_TRUE(Rec().WaitForTexts(4));
    ShutdownBridge();
    const std::vector<CallbackEvent> events = Rec().Events();
    ASSERT_GE(events.size(), 8u);
    ASSERT_EQ(events.size() % 2, 0u);
    int32_t last = 0;
    std::vector<std::string> texts;
    for (size_t i = 0; i < events.size(); i += 2) {
        SCOPED_TRACE(i);
        ASSERT_EQ(events[i].kind, CallbackEvent::Time) << "a time stamp before each frame text";
        EXPECT_EQ(events[i].flag, 1);
        EXPECT_GE(events[i].ms, last) << "arrival times never go back";
        last = events[i].ms;
        ASSERT_EQ(events[i + 1].kind, CallbackEvent::Text);
        EXPECT_NE(events[i].thread, std::this_thread::get_id());
        texts.push_back(events[i + 1].text);
    }
    // The simulated nodes' first frames, exactly as the device model makes them, one record per text.
    const SimDevice model(5);
    for (size_t node = 0; node < 4; ++node)
        EXPECT_EQ(texts[node], FrameText(model.NodeFrame(node, 0))) << node;
}

TEST_F(SerialLinkTest, TransmitInNormalModeKeepsItsStampInOrder)
{
    auto sim = StartSim();
    OpenLink(sim->Path(), 0);
    ASSERT_TRUE(Rec().WaitForTexts(2));
    char answer[kAnswerBufferSize] = {};
    uint8_t flag = 0xFF;
    const uint8_t data[2] = {0xAA, 0xBB};
    ASSERT_EQ(ZXCAN_TransCanFrame(0, 0x123, data, 2, answer, &flag), 1);
    const std::vector<CallbackEvent> events = Rec().Events();
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(answer[0], '\0') << "outside LoopBack the answer buffer is left alone";
    EXPECT_EQ(Log().back(), "t1232AABB");
    // The nodes' frames go on arriving, so one may already follow the stamp; the stamp itself is
    // there before the call returns, after the frames received before it.
    const auto stamp = std::find_if(events.rbegin(), events.rend(), [](const CallbackEvent& e) {
        return e.kind == CallbackEvent::Time && e.flag == 0;
    });
    ASSERT_NE(stamp, events.rend()) << "the sent stamp is delivered before the call returns";
    int32_t lastReceived = 0;
    for (auto e = events.begin(); e != stamp.base() - 1; ++e) {
        if (e->kind == CallbackEvent::Time && e->flag == 1)
            lastReceived = e->ms;
    }
    EXPECT_GE(stamp->ms, lastReceived);
}

TEST_F(SerialLinkTest, AcceptanceFilterKeepsOtherNodesOff)
{
    auto sim = StartSim();
    // Mask 7FF, code 321: only the 0x321 node passes (first at 20 ms, then once a second).
    OpenLink(sim->Path(), 0, 0x7FF, 0x321);
    ASSERT_TRUE(Rec().WaitForTexts(1));
    std::this_thread::sleep_for(350ms); // node 0x123 would have sent three frames by now
    for (const CallbackEvent& text : Rec().Texts())
        EXPECT_EQ(text.text.substr(0, 4), "t321") << text.text;
}

TEST_F(SerialLinkTest, ListenModeRefusesToTransmit)
{
    auto sim = StartSim();
    OpenLink(sim->Path(), 2);
    char answer[kAnswerBufferSize] = {};
    uint8_t flag = 0xFF;
    EXPECT_EQ(ZXCAN_TansRTRCanFrame(0, 0x123, 0, answer, &flag), 0);
    EXPECT_EQ(GetErrCode(), kErrRefused);
    EXPECT_EQ(flag, 0);
    EXPECT_TRUE(Rec().Stamps(0).empty()) << "a refused frame is not stamped";
    uint8_t status = 0xFF;
    EXPECT_EQ(ZXCAN_GetStatusFlag(&status), 1) << "the link works on after a refusal";
    EXPECT_EQ(GetErrCode(), 0);
}

// A received frame waits for a callback that blocks (the GUI busy, or itself inside a bridge call):
// the calls go on being answered meanwhile.
TEST_F(SerialLinkTest, BlockedCallbackDoesNotStallCalls)
{
    auto sim = StartSim();
    OpenLink(sim->Path(), 0);
    // The hook owns what it uses: it runs on the callback thread, which may outlive a failed check.
    std::promise<void> release;
    auto blocked = std::make_shared<std::atomic<bool>>(false);
    Rec().SetHook([released = release.get_future().share(), blocked](const CallbackEvent& e) {
        if (e.kind == CallbackEvent::Text && !blocked->exchange(true))
            released.wait();
    });
    ASSERT_TRUE(Rec().WaitForTexts(1));
    for (int i = 0; i < 20; ++i) {
        uint8_t value = 0;
        ASSERT_EQ(ZXCAN_WriteCanControlRegister(0x10, static_cast<uint32_t>(i)), 1);
        ASSERT_EQ(ZXCAN_ReadCanControlRegister(0x10, &value), 1);
        EXPECT_EQ(value, i);
        ASSERT_EQ(ZXCAN_SetAcceptanceCode(0, 0), 1);
    }
    EXPECT_EQ(Rec().TextCount(), 1u) << "the callback thread is still held";
    release.set_value();
    EXPECT_TRUE(Rec().WaitForTexts(3)) << "traffic resumes once the callback returns";
    ShutdownBridge();
}

TEST_F(SerialLinkTest, BurstTrafficArrivesCompleteAndInOrder)
{
    auto sim = StartSim({"--rate", "2000", "--seed", "9"});
    OpenLink(sim->Path(), 0);
    constexpr size_t kFrames = 1500;
    ASSERT_TRUE(Rec().WaitForTexts(kFrames, 20s));
    ShutdownBridge();
    const std::vector<CallbackEvent> texts = Rec().Texts();
    const SimDevice model(9, 2000);
    for (size_t k = 0; k < kFrames; ++k)
        ASSERT_EQ(texts[k].text, FrameText(model.NodeFrame(k % 4, k / 4))) << "frame " << k;
}

// ---- failures ----

TEST_F(SerialLinkTest, BelFailsTheCallWithRefused)
{
    auto sim = StartSim({"--bel"});
    ASSERT_EQ(ZXCAN_OpenCom(sim->Path().c_str()), 1);
    EXPECT_EQ(ZXCAN_CloseCanDevice(), 0);
    EXPECT_EQ(GetErrCode(), kErrRefused);
    uint32_t version = 0;
    EXPECT_EQ(ZXCAN_GetFirmwareVersion(&version), 0);
    EXPECT_EQ(GetErrCode(), kErrRefused);
    EXPECT_EQ(version, 0u);
    char answer[kAnswerBufferSize] = {};
    uint8_t flag = 0xFF;
    EXPECT_EQ(ZXCAN_TansRTRCanFrame(0, 0x123, 0, answer, &flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(GetErrCode(), kErrRefused);
    EXPECT_TRUE(Rec().Events().empty()) << "a BEL that answers a call is not passed on";
}

TEST_F(SerialLinkTest, MissingAnswerTimesOut)
{
    auto sim = StartSim({"--drop-answers"});
    ASSERT_EQ(ZXCAN_OpenCom(sim->Path().c_str()), 1);
    Clock::duration took{};
    EXPECT_EQ(Timed([] { return ZXCAN_CloseCanDevice(); }, took), 0);
    EXPECT_EQ(GetErrCode(), kErrTimeout);
    EXPECT_LT(took, kHangBound);
    uint8_t status = 0xFF;
    EXPECT_EQ(Timed([&] { return ZXCAN_GetStatusFlag(&status); }, took), 0);
    EXPECT_EQ(GetErrCode(), kErrTimeout);
    EXPECT_EQ(status, 0xFF) << "nothing is stored without an answer";
    EXPECT_LT(took, kHangBound);
    EXPECT_EQ(ZXCAN_CloseCom(), 1);
    EXPECT_EQ(Log(), (std::vector<std::string>{"C", "F"}));
}

TEST_F(SerialLinkTest, GarbageArrivesAsTextByteForByte)
{
    constexpr uint64_t kBytes = 100000;
    // Traffic counts once a channel is open: the garbage follows the whole open sequence (two CRs
    // that clean the line, C, v, S4, m, M, l), in LoopBack so that no node adds frames.
    auto sim = StartSim({"--garbage-bytes", std::to_string(kBytes), "--garbage-after", "8", "--seed", "3"});
    OpenLink(sim->Path(), 1);
    ASSERT_TRUE(Rec().WaitForTextBytes(kBytes, 20s)) << Rec().TextBytes() << " bytes arrived";
    std::this_thread::sleep_for(300ms); // anything extra would show now
    ShutdownBridge();
    EXPECT_EQ(Rec().TextBytes(), kBytes);
    const std::vector<CallbackEvent> events = Rec().Events();
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        if (events[i].kind == CallbackEvent::Text) {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(events[i - 1].kind, CallbackEvent::Time) << "each text has its own row";
            EXPECT_EQ(events[i - 1].flag, 1);
            EXPECT_FALSE(events[i].text.empty());
        }
    }
}

TEST_F(SerialLinkTest, HangUpFailsCallsWithDeviceLostThenAFreshSimWorks)
{
    auto sim = StartSim({"--hangup-after", "5"}); // the two CRs that clean the line, C, v and S4
    ASSERT_EQ(ZXCAN_OpenCom(sim->Path().c_str()), 1);
    ASSERT_EQ(ZXCAN_CloseCanDevice(), 1);
    uint32_t version = 0;
    ASSERT_EQ(ZXCAN_GetFirmwareVersion(&version), 1);
    ASSERT_EQ(ZXCAN_SetCanBitRate(5), 1);
    // The fourth command makes the simulator close its terminal instead of answering.
    Clock::duration took{};
    EXPECT_EQ(Timed([] { return ZXCAN_SetAcceptanceCode(0, 0x123); }, took), 0);
    EXPECT_EQ(GetErrCode(), kErrDeviceLost) << "a hang-up, not a time-out";
    EXPECT_LT(took, kHangBound);
    int status = -1;
    EXPECT_TRUE(sim->WaitExit(5s, &status));
    EXPECT_EQ(status, 0);
    // Every later call fails the same way, without trying the wire.
    uint8_t flag = 0xFF;
    EXPECT_EQ(ZXCAN_GetStatusFlag(&flag), 0);
    EXPECT_EQ(GetErrCode(), kErrDeviceLost);
    char answer[kAnswerBufferSize] = {};
    EXPECT_EQ(ZXCAN_TansRTRCanFrame(0, 0x123, 0, answer, &flag), 0);
    EXPECT_EQ(GetErrCode(), kErrDeviceLost);
    EXPECT_EQ(ZXCAN_CloseCanDevice(), 0);
    EXPECT_EQ(GetErrCode(), kErrDeviceLost);

    // The device comes back: a new open works.
    auto fresh = StartSim();
    OpenLink(fresh->Path(), 1);
    const uint8_t data[1] = {0x42};
    ASSERT_EQ(ZXCAN_TransCanFrame(0, 0x7FF, data, 1, answer, &flag), 1);
    EXPECT_STREQ(answer, "t7FF142\r");
}

TEST_F(SerialLinkTest, DeviceVanishingWhileIdleFailsTheNextCall)
{
    auto sim = StartSim();
    OpenLink(sim->Path(), 1);
    sim->Stop(9); // pulled out: SIGKILL closes the terminal's master side with the process
    Clock::duration took{};
    uint8_t status = 0;
    EXPECT_EQ(Timed([&] { return ZXCAN_GetStatusFlag(&status); }, took), 0);
    EXPECT_EQ(GetErrCode(), kErrDeviceLost);
    EXPECT_LT(took, kHangBound);
}

TEST_F(SerialLinkTest, MissingPortFailsToOpen)
{
    EXPECT_EQ(ZXCAN_OpenCom("/dev/kestrel-no-such-port"), 0);
    EXPECT_EQ(GetErrCode(), kErrNoSuchPort);
    uint8_t status = 0;
    EXPECT_EQ(ZXCAN_GetStatusFlag(&status), 0);
    EXPECT_EQ(GetErrCode(), kErrNotOpen);
}

// ---- the backend's own lifecycle ----

TEST_F(SerialLinkTest, EveryCallNeedsAnOpenPort)
{
    auto sim = StartSim();
    SerialBackend backend;
    auto everyCall = [&](BridgeError expected, const char* when) {
        SCOPED_TRACE(when);
        uint32_t version = 0;
        uint8_t byte = 0;
        char answer[kAnswerBufferSize] = {};
        const uint8_t data[1] = {1};
        EXPECT_EQ(backend.CloseCanDevice(), 0);
        EXPECT_EQ(backend.GetErrCode(), expected);
        EXPECT_EQ(backend.GetFirmwareVersion(&version), 0);
        EXPECT_EQ(backend.SetCanBitRate(5), 0);
        EXPECT_EQ(backend.OpenCanDevice(0), 0);
        EXPECT_EQ(backend.TransCanFrame(0, 0x123, data, 1, answer, &byte), 0);
        EXPECT_EQ(backend.TransRtrCanFrame(0, 0x123, 0, answer, &byte), 0);
        EXPECT_EQ(backend.SetAcceptanceMask(0, 0), 0);
        EXPECT_EQ(backend.SetAcceptanceCode(0, 0), 0);
        EXPECT_EQ(backend.GetStatusFlag(&byte), 0);
        EXPECT_EQ(backend.ReadCanControlRegister(1, &byte), 0);
        EXPECT_EQ(backend.WriteCanControlRegister(1, 2), 0);
        EXPECT_EQ(backend.GetErrCode(), expected);
        EXPECT_EQ(backend.CloseCom(), 0);
        EXPECT_EQ(backend.GetErrCode(), expected);
    };
    everyCall(kErrNotOpen, "before OpenCom");
    ASSERT_EQ(backend.OpenCom(sim->Path()), 1);
    ASSERT_EQ(backend.CloseCom(), 1);
    everyCall(kErrNotOpen, "after CloseCom");
    EXPECT_TRUE(Log().empty());
}

TEST_F(SerialLinkTest, PortIsHeldExclusivelyUntilClosed)
{
    auto sim = StartSim();
    SerialBackend first;
    SerialBackend second;
    ASSERT_EQ(first.OpenCom(sim->Path()), 1);
    EXPECT_EQ(second.OpenCom(sim->Path()), 0);
    EXPECT_EQ(second.GetErrCode(), kErrInUse);
    ASSERT_EQ(first.CloseCom(), 1);
    ASSERT_EQ(second.OpenCom(sim->Path()), 1);
    uint32_t version = 0;
    EXPECT_EQ(second.GetFirmwareVersion(&version), 1);
    EXPECT_EQ(version, 0x0102u);
    // And the same backend opens again after a close.
    ASSERT_EQ(second.CloseCom(), 1);
    ASSERT_EQ(second.OpenCom(sim->Path()), 1);
    EXPECT_EQ(second.GetFirmwareVersion(&version), 1);
}

TEST_F(SerialLinkTest, ShutdownEndsAWaitingCallPromptlyAndTwice)
{
    auto sim = StartSim({"--drop-answers"});
    // A time-out far beyond the hang bound: only Shutdown can end the call in time.
    auto backend = std::make_shared<SerialBackend>(SerialConfig{115200, std::chrono::milliseconds(60000)});
    ASSERT_EQ(backend->OpenCom(sim->Path()), 1);
    const auto start = Clock::now();
    auto call = std::async(std::launch::async, [&] {
        uint32_t version = 0;
        const int result = backend->GetFirmwareVersion(&version);
        // The error code belongs to the thread that made the call.
        return std::pair{result, backend->GetErrCode()};
    });
    while (Log().empty() && Clock::now() - start < kHangBound)
        std::this_thread::sleep_for(5ms); // until the command is on the wire
    backend->Shutdown();
    ASSERT_EQ(call.wait_for(kHangBound), std::future_status::ready);
    EXPECT_EQ(call.get(), (std::pair{0, int(kErrNotOpen)}));
    EXPECT_LT(Clock::now() - start, kHangBound);
    backend->Shutdown();
    uint8_t status = 0;
    EXPECT_EQ(backend->GetStatusFlag(&status), 0);
    EXPECT_EQ(backend->GetErrCode(), kErrNotOpen);
}

} // namespace
