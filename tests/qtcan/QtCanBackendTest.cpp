// The CAN interface backend through the bridge library's functions, against Qt's own virtualcan
// plugin: a second client (VirtualPeer) on the same virtual bus sends and receives the frames. Each
// test process runs its own bus on a free TCP port, so tests run side by side never hear each other.
// virtualcan keeps one bus server per process, in the thread of the first device: the backend opens
// first, so the server lives on its thread for the whole process, and each test's peer joins it.

#include "CallbackRecorder.h"
#include "InterfaceNameCases.h"
#include "VirtualPeer.h"
#include "Watchdog.h"
#include "command/NumberText.h"
#include "device/BridgeLibrary.h"
#include "device/ConnectError.h"
#include "device/ReceiveBatch.h"
#include "device/qtcan/CanInterfaceName.h"
#include "device/qtcan/LinkTransports.h"

#include <gtest/gtest.h>

#include <QCanBusFrame>

#include <array>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

CallbackRecorder& Rec()
{
    return CallbackRecorder::Instance();
}

struct FrameCase
{
    const char* name;
    bool extended;
    bool remote;
    uint32_t id;
    std::vector<uint8_t> data; // a remote frame: its requested length in data.size()
    const char* record;        // the bridge's record of it
};

const std::vector<FrameCase>& FrameCases()
{
    static const std::vector<FrameCase> cases{
        {"standard", false, false, 0x123, {0xAA, 0xBB}, "t1232AABB\r"},
        {"standard_empty", false, false, 0x7FF, {}, "t7FF0\r"},
        {"extended_full", true, false, 0x18DAF110, {1, 2, 3, 4, 5, 6, 7, 8}, "T18DAF11080102030405060708\r"},
        {"standard_remote", false, true, 0x456, {0, 0, 0}, "r4563\r"},
        {"extended_remote", true, true, 0x1ABCDEF0, {}, "R1ABCDEF00\r"},
    };
    return cases;
}

QCanBusFrame ToQt(const FrameCase& c)
{
    QCanBusFrame frame(c.remote ? QCanBusFrame::RemoteRequestFrame : QCanBusFrame::DataFrame);
    frame.setFrameId(c.id);
    frame.setExtendedFrameFormat(c.extended);
    frame.setPayload(
        c.remote ? QByteArray(static_cast<qsizetype>(c.data.size()), '\0')
                 : QByteArray(reinterpret_cast<const char*>(c.data.data()), static_cast<qsizetype>(c.data.size())));
    return frame;
}

class QtCanBackendTest : public testing::Test
{
protected:
    void SetUp() override
    {
        SetBridgeBackend(nullptr);
        ShutdownBridge();
        RegisterLinkTransports();
        Rec().Install();
        static const QString interfaceName = QStringLiteral("tcp://127.0.0.1:%1/can0").arg(FreeTcpPort());
        m_interface = interfaceName;
        m_port = "virtualcan:" + m_interface.toStdString();
    }

    void TearDown() override
    {
        ShutdownBridge();
        SetBridgeBackendFactory(nullptr);
        Rec().Uninstall();
        m_peer.reset();
    }

    // The worker's open sequence, in Normal mode first: the peer joins and both ends hear each other
    // (virtualcan's server forwards to a client only once it has read its connect, some time after
    // the client's socket is up), then the channel opens again in the mode asked for.
    // dataBitRate: the channel opens with CAN FD at that data rate; 0 classic.
    bool Open(int mode, uint32_t mask = 0, uint32_t code = 0, uint32_t dataBitRate = 0)
    {
        uint32_t version = 0xFFFF;
        const bool opened = ZXCAN_OpenCom(m_port.c_str()) && ZXCAN_CloseCanDevice() &&
                            ZXCAN_GetFirmwareVersion(&version) && ZXCAN_SetCanBitRate(7) &&
                            ZXCAN_SetCanFdDataBitRate(dataBitRate) && ZXCAN_OpenCanDevice(0);
        EXPECT_EQ(version, 0u) << "an interface has no firmware";
        if (!opened)
            return false;
        m_peer = std::make_unique<VirtualPeer>(m_interface);
        if (!m_peer->Connected())
            return false;
        const QCanBusFrame sync(0x7FE, QByteArray("sync"));
        for (int i = 0; i < 500 && Rec().TextCount() == 0; ++i) {
            m_peer->Send(sync);
            Rec().WaitForTexts(1, 10ms);
        }
        std::string answer;
        if (Rec().TextCount() == 0 || !Transmit(kSyncBack, &answer) || !m_peer->WaitForFrames(1))
            return false;
        m_peer->Clear();
        Rec().Clear();
        return ZXCAN_CloseCanDevice() && ZXCAN_SetAcceptanceMask(0, mask) && ZXCAN_SetAcceptanceCode(0, code) &&
               ZXCAN_OpenCanDevice(mode);
    }

    static inline const FrameCase kSyncBack{"sync_back", false, false, 0x7FD, {}, ""};

    int Transmit(const FrameCase& c, std::string* answer = nullptr)
    {
        std::array<char, kAnswerBufferSize> text{};
        uint8_t flag = 0xFF;
        const int result =
            c.remote ? ZXCAN_TansRTRCanFrame(c.extended, c.id, static_cast<uint8_t>(c.data.size()), text.data(), &flag)
                     : ZXCAN_TransCanFrame(c.extended, c.id, c.data.empty() ? nullptr : c.data.data(),
                                           static_cast<uint8_t>(c.data.size()), text.data(), &flag);
        EXPECT_EQ(flag, result ? 1 : 0);
        if (answer)
            *answer = text.data();
        return result;
    }

    std::vector<std::string> ReceivedRecords()
    {
        std::vector<std::string> records;
        for (const CallbackEvent& e : Rec().Texts())
            records.push_back(e.text);
        return records;
    }

    Watchdog m_watchdog{60s};
    QString m_interface;
    std::string m_port;
    std::unique_ptr<VirtualPeer> m_peer;
};

TEST_F(QtCanBackendTest, FramesCrossTheBusBothWaysExactly)
{
    ASSERT_TRUE(Open(0));
    EXPECT_EQ(BridgeLinkName(), m_port);

    for (const FrameCase& c : FrameCases())
        ASSERT_TRUE(Transmit(c)) << c.name;
    ASSERT_TRUE(m_peer->WaitForFrames(FrameCases().size()));
    const std::vector<QCanBusFrame> sent = m_peer->Frames();
    for (size_t i = 0; i < FrameCases().size(); ++i) {
        const FrameCase& c = FrameCases()[i];
        EXPECT_EQ(sent[i].frameId(), c.id) << c.name;
        EXPECT_EQ(sent[i].hasExtendedFrameFormat(), c.extended) << c.name;
        EXPECT_EQ(sent[i].frameType() == QCanBusFrame::RemoteRequestFrame, c.remote) << c.name;
        EXPECT_EQ(static_cast<size_t>(sent[i].payload().size()), c.data.size()) << c.name;
        if (!c.remote) {
            EXPECT_EQ(sent[i].payload(), ToQt(c).payload()) << c.name;
        }
    }
    // Every transmit's sent stamp was delivered before it returned.
    EXPECT_EQ(Rec().Stamps(0).size(), FrameCases().size());

    std::vector<std::string> expected;
    for (const FrameCase& c : FrameCases()) {
        ASSERT_TRUE(m_peer->Send(ToQt(c))) << c.name;
        expected.push_back(c.record);
    }
    ASSERT_TRUE(Rec().WaitForTexts(expected.size()));
    EXPECT_EQ(ReceivedRecords(), expected);
    // Each record came with its time stamp (flag 1) first, in milliseconds since the channel opened.
    const std::vector<CallbackEvent> events = Rec().Events();
    int32_t last = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind != CallbackEvent::Text)
            continue;
        ASSERT_GT(i, 0u);
        EXPECT_EQ(events[i - 1].kind, CallbackEvent::Time);
        EXPECT_EQ(events[i - 1].flag, 1);
        EXPECT_GE(events[i - 1].ms, last);
        EXPECT_LT(events[i - 1].ms, 60000);
        last = events[i - 1].ms;
    }
}

TEST_F(QtCanBackendTest, AcceptanceFilterFollowsTheBridgesRule)
{
    // Mask 700 / code 100: the identifier's bits 8-10 must read 001.
    ASSERT_TRUE(Open(0, 0x700, 0x100));
    for (const uint32_t id : {0x321u, 0x123u, 0x7FFu, 0x18DAF110u}) {
        QCanBusFrame frame(id, QByteArray("\x01", 1));
        frame.setExtendedFrameFormat(id > 0x7FF);
        ASSERT_TRUE(m_peer->Send(frame));
    }
    ASSERT_TRUE(Rec().WaitForTexts(2));
    // A marker that passes shows nothing else was still on its way.
    ASSERT_TRUE(m_peer->Send(QCanBusFrame(0x100, QByteArray())));
    ASSERT_TRUE(Rec().WaitForTexts(3));
    EXPECT_EQ(ReceivedRecords(), (std::vector<std::string>{"t123101\r", "T18DAF110101\r", "t1000\r"}));
}

TEST_F(QtCanBackendTest, LoopBackAnswersWithTheFrameAndLeavesTheBusAlone)
{
    ASSERT_TRUE(Open(1));
    std::string answer;
    ASSERT_TRUE(Transmit(FrameCases()[0], &answer));
    EXPECT_EQ(answer, "t1232AABB\r");
    EXPECT_EQ(Rec().Stamps(0).size(), 1u) << "the looped frame keeps its sent stamp";
    // The bus is not read in LoopBack (an absence: a slow machine can only make it pass, never fail).
    ASSERT_TRUE(m_peer->Send(QCanBusFrame(0x321, QByteArray("\x05", 1))));
    EXPECT_FALSE(Rec().WaitForTexts(1, 300ms));

    // Back to Normal: the first frame the peer sees is the one sent now, so the looped one never
    // went out.
    ASSERT_TRUE(ZXCAN_CloseCanDevice());
    ASSERT_TRUE(ZXCAN_OpenCanDevice(0));
    ASSERT_TRUE(Transmit(FrameCases()[1], &answer));
    EXPECT_EQ(answer, "") << "outside LoopBack a transmit answers nothing";
    ASSERT_TRUE(m_peer->WaitForFrames(1));
    EXPECT_EQ(m_peer->Frames().front().frameId(), 0x7FFu);
    ASSERT_TRUE(m_peer->Send(QCanBusFrame(0x456, QByteArray())));
    ASSERT_TRUE(Rec().WaitFor([](const std::vector<CallbackEvent>& events) {
        return !events.empty() && events.back().kind == CallbackEvent::Text && events.back().text == "t4560\r";
    }));
}

TEST_F(QtCanBackendTest, ListenReceivesAndRefusesToTransmit)
{
    ASSERT_TRUE(Open(2));
    EXPECT_FALSE(Transmit(FrameCases()[0]));
    EXPECT_EQ(GetErrCode(), kErrRefused);
    ASSERT_TRUE(m_peer->Send(QCanBusFrame(0x123, QByteArray("\xAA", 1))));
    ASSERT_TRUE(Rec().WaitForTexts(1));
    EXPECT_EQ(ReceivedRecords(), std::vector<std::string>{"t1231AA\r"});
    EXPECT_TRUE(m_peer->Frames().empty());
}

TEST_F(QtCanBackendTest, RegistersAreRefusedWithAStatusRowAndStatusReadsTheBus)
{
    ASSERT_TRUE(Open(0));
    uint8_t value = 0;
    EXPECT_FALSE(ZXCAN_ReadCanControlRegister(0x20, &value));
    EXPECT_EQ(GetErrCode(), kErrRefused);
    EXPECT_FALSE(ZXCAN_WriteCanControlRegister(0x20, 0x5A));
    EXPECT_EQ(GetErrCode(), kErrRefused);
    ASSERT_TRUE(Rec().WaitFor([](const std::vector<CallbackEvent>& events) {
        return std::count_if(events.begin(), events.end(),
                             [](const CallbackEvent& e) { return e.kind == CallbackEvent::Status; }) >= 2;
    }));
    for (const std::string& status : Rec().Statuses())
        EXPECT_NE(status.find("no bridge registers"), std::string::npos) << status;

    uint8_t flags = 0xFF;
    ASSERT_TRUE(ZXCAN_GetStatusFlag(&flags));
    EXPECT_EQ(flags, 0) << "a quiet virtual bus has no errors";
    // A bad argument is refused, not sent.
    const FrameCase tooLong{"too_long", false, false, 0x123, std::vector<uint8_t>(9, 0), ""};
    EXPECT_FALSE(Transmit(tooLong));
    EXPECT_EQ(GetErrCode(), kErrRefused);
    const FrameCase badId{"bad_id", false, false, 0x800, {}, ""};
    EXPECT_FALSE(Transmit(badId));
    EXPECT_EQ(GetErrCode(), kErrRefused);
}

TEST_F(QtCanBackendTest, ReopensAfterClosing)
{
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(Open(0)) << "round " << round;
        ASSERT_TRUE(Transmit(FrameCases()[0])) << "round " << round;
        ASSERT_TRUE(m_peer->WaitForFrames(1)) << "round " << round;
        ASSERT_TRUE(ZXCAN_CloseCanDevice());
        ASSERT_TRUE(ZXCAN_CloseCom());
    }
    // Without an open port every call says so.
    EXPECT_FALSE(ZXCAN_OpenCanDevice(0));
    EXPECT_EQ(GetErrCode(), kErrNotOpen);
}

// A refused name fails the worker's connect sequence with its reason, as the window would show it; a
// name fails before any thread starts where it can be told without opening the interface, and a
// plugin that fails in a thread of its own (passthrucan) fails the open cleanly instead of aborting.
class RefusedInterfaceName : public testing::TestWithParam<InterfaceNameCase>
{
protected:
    void SetUp() override
    {
        SetBridgeBackend(nullptr);
        ShutdownBridge();
        RegisterLinkTransports();
    }
    void TearDown() override
    {
        ShutdownBridge();
        SetBridgeBackendFactory(nullptr);
    }
    Watchdog m_watchdog{60s};
};

TEST_P(RefusedInterfaceName, FailsTheConnectWithItsReason)
{
    const InterfaceNameCase& c = GetParam();
    if (!HasCanPlugin(c.plugin))
        GTEST_SKIP() << "no " << c.plugin << " plugin here";
    const bool opened = ZXCAN_OpenCom(c.port.c_str()) != 0;
    EXPECT_EQ(opened, !c.refusedAtOpen);
    if (opened) {
        uint32_t version = 0;
        EXPECT_FALSE(ZXCAN_CloseCanDevice() && ZXCAN_GetFirmwareVersion(&version) && ZXCAN_SetCanBitRate(7) &&
                     ZXCAN_OpenCanDevice(0));
    }
    BridgeErrorInfo failure = BridgeLastErrorInfo();
    failure.code = GetErrCode();
    EXPECT_EQ(failure.code, c.error);
    const std::string message = NarrowToBytes(ConnectFailureText(WidenBytes(c.port), failure));
    EXPECT_TRUE(HoldsProblem(message, "Cannot connect to " + c.port + ": ", c)) << message;
}

INSTANTIATE_TEST_SUITE_P(CanInterfaceName, RefusedInterfaceName, testing::ValuesIn(InterfaceNameCases()),
                         [](const testing::TestParamInfo<InterfaceNameCase>& info) { return info.param.label; });

TEST(CanInterfaceName, TakesEveryNameVirtualcanServesAsItSays)
{
    // The channels it lists, and a bus of one's own at any IP address with any port: a bus elsewhere is
    // reached through a forwarded port. A plugin that lists nothing (passthrucan on Linux) is tried.
    for (const char* name : {"virtualcan:can0", "virtualcan:can1", "virtualcan:tcp://127.0.0.1:1/can1",
                             "virtualcan:tcp://127.0.0.1:65535/can0", "virtualcan:tcp://192.0.2.7:40000/can0",
                             "virtualcan:tcp://[2001:db8::1]:40000/can1", "passthrucan:can0"}) {
        if (!HasCanPlugin(std::string(name).substr(0, std::string(name).find(':'))))
            continue;
        const CanNameCheck check = CheckCanInterfaceName(name);
        EXPECT_EQ(check.error, kErrNone) << name << ": " << check.detail;
    }
}

TEST(CanInterfaceName, TellsInterfacesFromTtys)
{
    struct Case
    {
        const char* name;
        bool isInterface;
    };
    // A CAN name without its interface is still the CAN backend's to refuse, with its reason.
    for (const Case& c : {Case{"socketcan:can0", true}, Case{"virtualcan:can0", true},
                          Case{"virtualcan:tcp://127.0.0.1:1234/can1", true}, Case{"peakcan:usb0", true},
                          Case{"socketcan:", true}, Case{"/dev/ttyACM0", false}, Case{"Simulated bridge", false},
                          Case{":can0", false}, Case{"Socket:can0", false}, Case{"/dev/serial:1", false}})
        EXPECT_EQ(IsCanInterfaceName(c.name), c.isInterface) << c.name;
    const std::vector<std::string> names = CanInterfaceNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "virtualcan:can0"), names.end());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

} // namespace

namespace {

// A CAN FD frame as the peer sends it or the backend is asked to send it, and the record the tool
// reads for it.
struct FdCase
{
    const char* name;
    bool extended;
    bool brs;
    uint32_t id;
    std::vector<uint8_t> data;
    const char* record; // the FD record (d D b B, the length code, every byte it stands for)
};

std::vector<uint8_t> Counting(size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

std::string CountingHex(size_t n, size_t padTo)
{
    std::string text;
    for (size_t i = 0; i < padTo; ++i)
        text += i < n ? NarrowToBytes(FormatHex(static_cast<uint32_t>(i), 2)) : "00";
    return text;
}

const std::vector<FdCase>& FdCases()
{
    static const std::vector<FdCase> cases{
        {"standard_brs_64", false, true, 0x123, Counting(64), ""},
        {"extended_12", true, false, 0x18DAF110, Counting(12), ""},
        {"extended_brs_empty", true, true, 0x1ABCDEF0, {}, "B1ABCDEF00\r"},
        // Between two FD lengths: padded with zeros to the next, on the bus and in the record alike.
        {"standard_10_padded", false, false, 0x7FF, Counting(10), ""},
    };
    return cases;
}

std::string FdRecord(const FdCase& c)
{
    if (*c.record)
        return c.record;
    const uint8_t dlc = FdLengthToDlc(static_cast<unsigned>(c.data.size()));
    char head[16];
    std::snprintf(head, sizeof head, c.extended ? "%c%08X%X" : "%c%03X%X",
                  c.brs ? (c.extended ? 'B' : 'b') : (c.extended ? 'D' : 'd'), static_cast<unsigned>(c.id), dlc);
    return head + CountingHex(c.data.size(), FdDlcToLength(dlc)) + "\r";
}

// Padded to its FD length: Qt takes a frame of another length for no valid frame.
QCanBusFrame ToQtFd(const FdCase& c, bool errorState = false)
{
    QByteArray payload(reinterpret_cast<const char*>(c.data.data()), static_cast<qsizetype>(c.data.size()));
    payload.append(
        QByteArray(FdDlcToLength(FdLengthToDlc(static_cast<unsigned>(c.data.size()))) - payload.size(), '\0'));
    QCanBusFrame frame(c.id, payload);
    frame.setExtendedFrameFormat(c.extended);
    frame.setFlexibleDataRateFormat(true);
    frame.setBitrateSwitch(c.brs);
    frame.setErrorStateIndicator(errorState);
    return frame;
}

int TransmitFd(const FdCase& c, std::string* answer = nullptr)
{
    std::array<char, kAnswerBufferSize> text{};
    uint8_t flag = 0xFF;
    const int result = ZXCAN_TransCanFdFrame(c.extended, c.id, c.brs, c.data.empty() ? nullptr : c.data.data(),
                                             static_cast<uint8_t>(c.data.size()), text.data(), &flag);
    EXPECT_EQ(flag, result ? 1 : 0);
    if (answer)
        *answer = text.data();
    return result;
}

// What the batch sink is handed: the frames whole, flags and all.
struct FrameSink : IReceiveBatchSink
{
    void OnReceived(ReceiveBatch& batch) override
    {
        std::lock_guard lock(mutex);
        for (const ReceiveBatch::Item& item : batch.Items())
            if (item.kind == ReceiveBatch::Kind::kFrame)
                frames.push_back(item.frame);
    }
    std::vector<CanFrame> Frames()
    {
        std::lock_guard lock(mutex);
        return frames;
    }
    std::mutex mutex;
    std::vector<CanFrame> frames;
};

} // namespace

TEST_F(QtCanBackendTest, FdFramesCrossTheBusBothWaysWithTheirFlags)
{
    ASSERT_TRUE(Open(0, 0, 0, 2000000));
    FrameSink sink;
    SetReceiveBatchSink(&sink);
    const std::unique_ptr<FrameSink, void (*)(FrameSink*)> uninstall(&sink,
                                                                     [](FrameSink*) { SetReceiveBatchSink(nullptr); });
    EXPECT_EQ(BridgeFdDataBitRate(), 2000000u);

    for (const FdCase& c : FdCases())
        ASSERT_TRUE(TransmitFd(c)) << c.name;
    ASSERT_TRUE(m_peer->WaitForFrames(FdCases().size()));
    const std::vector<QCanBusFrame> sent = m_peer->Frames();
    for (size_t i = 0; i < FdCases().size(); ++i) {
        const FdCase& c = FdCases()[i];
        EXPECT_TRUE(sent[i].hasFlexibleDataRateFormat()) << c.name;
        EXPECT_EQ(sent[i].hasBitrateSwitch(), c.brs) << c.name;
        EXPECT_EQ(sent[i].hasExtendedFrameFormat(), c.extended) << c.name;
        EXPECT_EQ(sent[i].frameId(), c.id) << c.name;
        EXPECT_EQ(sent[i].payload(), ToQtFd(c).payload()) << c.name;
    }

    std::vector<std::string> expected;
    for (const FdCase& c : FdCases()) {
        ASSERT_TRUE(m_peer->Send(ToQtFd(c, c.extended))) << c.name; // ESI on the extended ones
        expected.push_back(FdRecord(c));
    }
    ASSERT_TRUE(Rec().WaitForTexts(expected.size()));
    EXPECT_EQ(ReceivedRecords(), expected);
    // The sink is handed each batch after the text callbacks.
    for (int i = 0; i < 1000 && sink.Frames().size() < expected.size(); ++i)
        std::this_thread::sleep_for(10ms);
    const std::vector<CanFrame> frames = sink.Frames();
    ASSERT_EQ(frames.size(), FdCases().size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const FdCase& c = FdCases()[i];
        EXPECT_TRUE(frames[i].Fd()) << c.name;
        EXPECT_EQ(frames[i].BitRateSwitch(), c.brs) << c.name;
        EXPECT_EQ(frames[i].ErrorState(), c.extended) << c.name;
        EXPECT_EQ(frames[i].size, FdDlcToLength(frames[i].dlc)) << c.name;
    }
}

TEST_F(QtCanBackendTest, FdLoopBackAnswersWithTheFdRecordAndClassicFramesStillGo)
{
    ASSERT_TRUE(Open(1, 0, 0, 5000000));
    std::string answer;
    ASSERT_TRUE(TransmitFd(FdCases()[0], &answer));
    EXPECT_EQ(answer, FdRecord(FdCases()[0]));
    ASSERT_TRUE(Transmit(FrameCases()[0], &answer)) << "an FD link carries classic frames too";
    EXPECT_EQ(answer, "t1232AABB\r");
}

TEST_F(QtCanBackendTest, AClassicChannelRefusesFdFramesByNameAndSaysItHidesThem)
{
    ASSERT_TRUE(Open(0));
    EXPECT_EQ(BridgeFdDataBitRate(), 0u);
    EXPECT_FALSE(TransmitFd(FdCases()[0]));
    EXPECT_EQ(GetErrCode(), kErrClassicLink);
    EXPECT_EQ(BridgeLastErrorInfo().command, m_port);
    EXPECT_EQ(ClassicLinkText(WidenBytes(m_port)),
              WidenBytes(m_port) +
                  L" is a classic CAN link: it cannot send CAN FD frames (d, D, b, B); connect with a data bit rate "
                  L"to send them.");

    ASSERT_TRUE(m_peer->Send(ToQtFd(FdCases()[1])));
    ASSERT_TRUE(m_peer->Send(QCanBusFrame(0x100, QByteArray())));
    ASSERT_TRUE(Rec().WaitForTexts(1));
    EXPECT_EQ(ReceivedRecords(), std::vector<std::string>{"t1000\r"});
    const std::vector<std::string> statuses = Rec().Statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_NE(statuses[0].find("CAN FD frames are not shown: the link was opened without a data bit rate"),
              std::string::npos)
        << statuses[0];
}
