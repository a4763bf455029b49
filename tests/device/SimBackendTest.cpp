// The simulated bridge behind the library: its call semantics, its modes and its bus thread, driven
// directly and through the ZXCAN_ functions, with the library's callbacks recording what arrives.

#include "device/sim/SimBackend.h"
#include "device/BridgeLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Exercises the simulated bridge from outside, with traffic arriving on a thread of its own. The
// library's callbacks are plain functions that turn each stamp or text into an Event in one global
// recorder. Tests typically open the channel, wait until enough texts are counted, stop the bridge
// and then inspect a copy of the list. The fixture resets library and recorder around each test,
// since both outlive it. Some tests install a hook that runs inside the callback, to block the bus
// thread or to call the library from it.
struct Event
{
    enum Kind
    {
        Time,
        Text,
    } kind = Time;
    int32_t ms = 0;
    // For a Time event, 1 marks a frame received from the bus and 0 a frame sent by a transmit
    // call. Text events leave it 0.
    int32_t flag = 0;
    std::string text;
    // The thread the callback ran on, which tells bus deliveries from stamps made inside a
    // transmit call.
    std::thread::id thread;
};

// What the library's callbacks saw. The hook runs after recording, outside the lock; tests set it
// only while no traffic flows.
struct Recorder
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events;
    // When false, texts are still counted but no event is kept, so a burst test does not grow the
    // list without limit.
    bool store = true;
    uint64_t texts = 0;
    std::function<void(const Event&)> hook;

    // Counter and list change under one lock, so a waiter that sees n texts also finds their
    // events stored. The hook runs on the thread that made the callback and may block or call the
    // library; holding the lock there would stall the other threads that record or read events.
    void Add(Event event)
    {
        {
            std::lock_guard lock(mutex);
            if (event.kind == Event::Text)
                ++texts;
            if (store)
                events.push_back(event);
        }
        changed.notify_all();
        if (hook)
            hook(event);
    }

    // Leaves the hook alone; the fixture resets that separately.
    void Clear()
    {
        std::lock_guard lock(mutex);
        events.clear();
        texts = 0;
        store = true;
    }

    // Returns a copy, so the caller can walk it without the lock while the bus thread goes on
    // adding.
    std::vector<Event> Events()
    {
        std::lock_guard lock(mutex);
        return events;
    }

    // A negative flag matches any event of the kind; 0 or more must match exactly. Of(Event::Time,
    // 0) gives just the stamps of sent frames.
    std::vector<Event> Of(Event::Kind kind, int flag = -1)
    {
        std::vector<Event> out;
        for (const Event& e : Events()) {
            if (e.kind == kind && (flag < 0 || e.flag == flag))
                out.push_back(e);
        }
        return out;
    }

    uint64_t TextCount()
    {
        std::lock_guard lock(mutex);
        return texts;
    }

    // Waits (generously) until at least n frame texts have arrived.
    bool WaitForTexts(uint64_t n, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock lock(mutex);
        // The predicate is checked before the first wait, so texts that arrived earlier count too.
        // The result is false if fewer than n have come by the timeout. n is a total since Clear;
        // to wait for new texts, callers add to TextCount().
        return changed.wait_for(lock, timeout, [&] { return texts >= n; });
    }
};

// Global because the callbacks are plain function pointers without a context argument.
Recorder g_rec;

int RecordTime(int32_t ms, int32_t newRow)
{
    g_rec.Add({Event::Time, ms, newRow, {}, std::this_thread::get_id()});
    return 1;
}

// A null text is stored as an empty string, because constructing std::string from null is
// undefined.
void RecordText(const char* text)
{
    g_rec.Add({Event::Text, 0, 0, text ? text : "", std::this_thread::get_id()});
}

// Polls for conditions that do not signal the recorder's condition variable, such as the backend's
// frame counter. The condition is tested before the deadline, so one that already holds succeeds
// even with a zero timeout.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Keeps the type letter and the identifier: eight hex digits after T or R, otherwise three.
// "T18DAF1108..." gives "T18DAF110" and "t1238..." gives "t123". An empty text gives an empty
// result.
std::string IdOf(const std::string& text)
{
    return text.substr(0, text[0] == 'T' || text[0] == 'R' ? 9 : 4);
}

class SimBackendTest : public testing::Test
{
protected:
    void SetUp() override
    {
        RegisterSimulatedBridge(); // as the programs do at start
        SetBridgeBackend(nullptr);
        // Stop any bus left running before touching the hook: Add reads it without the lock, so
        // changing it during traffic would be a data race.
        ShutdownBridge();
        g_rec.hook = nullptr;
        g_rec.Clear();
        SetGetTimeFun(&RecordTime);
        SetPassiveReadFunc(&RecordText);
    }

    void TearDown() override
    {
        // Shut down first, so that no bus thread is still calling back while the factory, the
        // callbacks and the hook are taken away. Clearing the factory keeps one test's own
        // simulator settings from reaching the next.
        ShutdownBridge();
        SetBridgeBackend(nullptr);
        SetSimulatedBackendFactory(nullptr);
        SetGetTimeFun(nullptr);
        SetPassiveReadFunc(nullptr);
        g_rec.hook = nullptr;
    }

    // Opens the simulated bridge through the library the way the tool does, in `mode`.
    static void OpenLink(int mode)
    {
        // The modes are 0 for Normal, 1 for LoopBack and 2 for Listen. A failing ASSERT leaves
        // only this helper, not the test that called it.
        ASSERT_EQ(ZXCAN_OpenCom(kSimulatedPortName), 1);
        ASSERT_EQ(ZXCAN_CloseCanDevice(), 1);
        uint32_t version = 0;
        ASSERT_EQ(ZXCAN_GetFirmwareVersion(&version), 1);
        ASSERT_EQ(ZXCAN_SetCanBitRate(5), 1);
        ASSERT_EQ(ZXCAN_OpenCanDevice(mode), 1);
        ASSERT_EQ(GetErrCode(), 0);
    }
};

// ---- the library and the plain calls ----

TEST_F(SimBackendTest, LibraryPicksTheSimulatorByName)
{
    ASSERT_EQ(ZXCAN_OpenCom(kSimulatedPortName), 1);
    EXPECT_EQ(GetErrCode(), 0);
    EXPECT_NE(std::dynamic_pointer_cast<SimBackend>(CurrentBridgeBackend()), nullptr);
}

struct CallCase
{
    const char* name;
    std::function<int(SimBackend&)> call;
};

// Each entry passes arguments that are valid on an open port, so that the closed port is the
// reason for the failure. CloseCom belongs to the list: closing a port that is not open fails as
// well.
const std::vector<CallCase>& EveryCallButOpenCom()
{
    static const std::vector<CallCase> calls = {
        {"CloseCanDevice", [](SimBackend& b) { return b.CloseCanDevice(); }},
        {"GetFirmwareVersion",
         [](SimBackend& b) {
             uint32_t v = 0;
             return b.GetFirmwareVersion(&v);
         }},
        {"SetCanBitRate", [](SimBackend& b) { return b.SetCanBitRate(5); }},
        {"OpenCanDevice", [](SimBackend& b) { return b.OpenCanDevice(0); }},
        {"CloseCom", [](SimBackend& b) { return b.CloseCom(); }},
        {"TransCanFrame",
         [](SimBackend& b) {
             char answer[kAnswerBufferSize] = {};
             uint8_t flag = 0xFF;
             const uint8_t data[2] = {0xAA, 0xBB};
             return b.TransCanFrame(0, 0x123, data, 2, answer, &flag);
         }},
        {"TransRtrCanFrame",
         [](SimBackend& b) {
             char answer[kAnswerBufferSize] = {};
             uint8_t flag = 0xFF;
             return b.TransRtrCanFrame(0, 0x123, 8, answer, &flag);
         }},
        {"SetAcceptanceMask", [](SimBackend& b) { return b.SetAcceptanceMask(0, 0x7FF); }},
        {"SetAcceptanceCode", [](SimBackend& b) { return b.SetAcceptanceCode(0, 0x123); }},
        {"GetStatusFlag",
         [](SimBackend& b) {
             uint8_t s = 0;
             return b.GetStatusFlag(&s);
         }},
        {"ReadCanControlRegister",
         [](SimBackend& b) {
             uint8_t v = 0;
             return b.ReadCanControlRegister(1, &v);
         }},
        {"WriteCanControlRegister", [](SimBackend& b) { return b.WriteCanControlRegister(1, 2); }},
    };
    return calls;
}

TEST_F(SimBackendTest, EveryCallFailsBeforeOpenComAndAfterCloseCom)
{
    SimBackend backend;
    for (const CallCase& c : EveryCallButOpenCom()) {
        SCOPED_TRACE(std::string("before OpenCom: ") + c.name);
        EXPECT_EQ(c.call(backend), 0);
        EXPECT_EQ(backend.GetErrCode(), kErrNotOpen);
    }
    // The backend opens under this arbitrary name; choosing the simulator by port name is tested
    // through the library instead.
    ASSERT_EQ(backend.OpenCom("anything"), 1);
    EXPECT_EQ(backend.GetErrCode(), kErrNone);
    ASSERT_EQ(backend.CloseCom(), 1);
    for (const CallCase& c : EveryCallButOpenCom()) {
        SCOPED_TRACE(std::string("after CloseCom: ") + c.name);
        EXPECT_EQ(c.call(backend), 0);
        EXPECT_EQ(backend.GetErrCode(), kErrNotOpen);
    }
    EXPECT_TRUE(g_rec.Events().empty()) << "a failed call stamps nothing";
}

TEST_F(SimBackendTest, PortCallsWorkWithTheChannelClosed)
{
    ASSERT_EQ(ZXCAN_OpenCom(kSimulatedPortName), 1);
    EXPECT_EQ(ZXCAN_CloseCanDevice(), 1) << "closing a closed channel succeeds";
    uint32_t version = 0;
    EXPECT_EQ(ZXCAN_GetFirmwareVersion(&version), 1);
    EXPECT_EQ(version, 0x0102u);
    uint8_t status = 0xFF;
    EXPECT_EQ(ZXCAN_GetStatusFlag(&status), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ZXCAN_SetAcceptanceMask(1, 0x1FFFFFFF), 1);
    EXPECT_EQ(ZXCAN_SetAcceptanceCode(1, 0x18DAF110), 1);
    EXPECT_EQ(GetErrCode(), 0);
    // Transmitting needs the channel.
    char answer[kAnswerBufferSize] = {};
    // Start from a value the call would not write, so that the 0 checked below proves the flag was
    // set on failure too.
    uint8_t flag = 0xFF;
    EXPECT_EQ(ZXCAN_TansRTRCanFrame(0, 0x123, 0, answer, &flag), 0);
    EXPECT_EQ(GetErrCode(), kErrNotOpen);
    EXPECT_EQ(flag, 0);
}

// Walks the edges of both ranges: bit rate codes 0 to 9 pass and 10 is refused; modes -1, 3 and
// 100 lie outside 0 to 2. The final transmit must report "not open" rather than "refused", which
// shows that no refused mode opened the channel.
TEST_F(SimBackendTest, BitRateAndModeOutOfRangeAreRefused)
{
    ASSERT_EQ(ZXCAN_OpenCom(kSimulatedPortName), 1);
    for (uint8_t code = 0; code <= 9; ++code) {
        EXPECT_EQ(ZXCAN_SetCanBitRate(code), 1) << int(code);
        EXPECT_EQ(GetErrCode(), 0);
    }
    EXPECT_EQ(ZXCAN_SetCanBitRate(10), 0);
    EXPECT_EQ(GetErrCode(), kErrRefused);
    EXPECT_EQ(ZXCAN_SetCanBitRate(9), 1);
    EXPECT_EQ(GetErrCode(), 0) << "a successful call clears the error";
    for (int mode : {-1, 3, 100}) {
        EXPECT_EQ(ZXCAN_OpenCanDevice(mode), 0) << mode;
        EXPECT_EQ(GetErrCode(), kErrRefused);
    }
    char answer[kAnswerBufferSize] = {};
    uint8_t flag = 0xFF;
    EXPECT_EQ(ZXCAN_TansRTRCanFrame(0, 0x123, 0, answer, &flag), 0) << "a refused open leaves the channel closed";
    EXPECT_EQ(GetErrCode(), kErrNotOpen);
}

TEST_F(SimBackendTest, RegisterWriteThenRead)
{
    ASSERT_EQ(ZXCAN_OpenCom(kSimulatedPortName), 1);
    EXPECT_EQ(ZXCAN_WriteCanControlRegister(0x20, 0x5A), 1);
    uint8_t value = 0;
    EXPECT_EQ(ZXCAN_ReadCanControlRegister(0x20, &value), 1);
    EXPECT_EQ(value, 0x5A);
    // Opening the channel must not reset the registers: 0x20, written before, is read again below
    // and still holds 0x5A. Register numbers end at 0xFF, so 0x100 is the first one refused.
    ASSERT_EQ(ZXCAN_OpenCanDevice(1), 1);
    EXPECT_EQ(ZXCAN_WriteCanControlRegister(0xFF, 0xC3), 1);
    EXPECT_EQ(ZXCAN_ReadCanControlRegister(0xFF, &value), 1);
    EXPECT_EQ(value, 0xC3);
    EXPECT_EQ(ZXCAN_ReadCanControlRegister(0x20, &value), 1);
    EXPECT_EQ(value, 0x5A);
    EXPECT_EQ(ZXCAN_ReadCanControlRegister(0x100, &value), 0);
    EXPECT_EQ(GetErrCode(), kErrRefused);
    EXPECT_EQ(ZXCAN_WriteCanControlRegister(0x100, 1), 0);
    EXPECT_EQ(GetErrCode(), kErrRefused);
}

// ---- LoopBack ----

struct EchoCase
{
    // Becomes part of the test name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    bool remote;
    int ext;
    uint32_t id;
    std::vector<uint8_t> data; // data frames
    uint8_t length;            // remote frames
    const char* answer;
};

class SimLoopBackTest : public SimBackendTest, public testing::WithParamInterface<EchoCase>
{
};

// Sends one frame in LoopBack mode and reads its text back from the answer buffer. For the first
// case, id 0x123 with bytes AA BB, that is the letter t, 123, the length 2, AABB and a carriage
// return. An empty data frame is passed as a null pointer with length 0.
TEST_P(SimLoopBackTest, EchoesTheFrameAsAnswerText)
{
    OpenLink(1);
    const EchoCase& c = GetParam();
    char answer[kAnswerBufferSize] = {};
    uint8_t flag = 0xFF;
    const int result = c.remote ? ZXCAN_TansRTRCanFrame(c.ext, c.id, c.length, answer, &flag)
                                : ZXCAN_TransCanFrame(c.ext, c.id, c.data.empty() ? nullptr : c.data.data(),
                                                      static_cast<uint8_t>(c.data.size()), answer, &flag);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(GetErrCode(), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_STREQ(answer, c.answer);
    // The sent frame was stamped (flag 0) synchronously, from this thread.
    const auto stamps = g_rec.Of(Event::Time);
    // Exactly one stamp can be expected because LoopBack has no bus traffic that would add its
    // own.
    ASSERT_EQ(stamps.size(), 1u);
    EXPECT_EQ(stamps[0].flag, 0);
    EXPECT_EQ(stamps[0].thread, std::this_thread::get_id());
    EXPECT_GE(stamps[0].ms, 0);
    // Stamps count from the opening of the channel, so a frame sent right after it has a small
    // value.
    EXPECT_LT(stamps[0].ms, 5000);
}

INSTANTIATE_TEST_SUITE_P(
    SimBackend, SimLoopBackTest,
    testing::Values(
        EchoCase{"standard_data", false, 0, 0x123, {0xAA, 0xBB}, 0, "t1232AABB\r"},
        EchoCase{"standard_no_data", false, 0, 0x7FF, {}, 0, "t7FF0\r"},
        EchoCase{"extended_data", false, 1, 0x18DAF110, {1, 2, 3, 4, 5, 6, 7, 0xFE}, 0, "T18DAF110801020304050607FE\r"},
        EchoCase{"standard_remote", true, 0, 0x321, {}, 8, "r3218\r"},
        EchoCase{"extended_remote", true, 1, 0x1ABCDEF0, {}, 0, "R1ABCDEF00\r"}),
    [](const testing::TestParamInfo<EchoCase>& info) { return std::string(info.param.name); });

TEST_F(SimBackendTest, LoopBackKeepsTheBusQuiet)
{
    OpenLink(1);
    std::this_thread::sleep_for(300ms); // node 0x123 would have sent twice by now in Normal mode
    EXPECT_TRUE(g_rec.Events().empty());
    auto sim = std::dynamic_pointer_cast<SimBackend>(CurrentBridgeBackend());
    ASSERT_NE(sim, nullptr);
    EXPECT_EQ(sim->DeliveredFrames(), 0u);
}

TEST_F(SimBackendTest, OverlongFramesAreRefused)
{
    OpenLink(1);
    // Nine bytes is one more than a classic CAN frame can carry. A refusal must clear the flag,
    // leave the answer untouched and stamp nothing, for data and remote frames alike.
    const uint8_t data[9] = {};
    char answer[kAnswerBufferSize] = {};
    uint8_t flag = 0xFF;
    EXPECT_EQ(ZXCAN_TransCanFrame(0, 0x123, data, 9, answer, &flag), 0);
    EXPECT_EQ(GetErrCode(), kErrRefused);
    EXPECT_EQ(flag, 0);
    // Set again, or the 0 from the first call would hide a second call that writes nothing.
    flag = 0xFF;
    EXPECT_EQ(ZXCAN_TansRTRCanFrame(1, 0x123, 9, answer, &flag), 0);
    EXPECT_EQ(GetErrCode(), kErrRefused);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(answer[0], '\0');
    EXPECT_TRUE(g_rec.Events().empty());
}

// ---- Normal and Listen ----

TEST_F(SimBackendTest, NormalTrafficArrivesStampedInOrder)
{
    OpenLink(0);
    ASSERT_TRUE(g_rec.WaitForTexts(3));
    // Stop the bus before copying, so the list is final. Three texts with their stamps make at
    // least six events.
    ShutdownBridge();
    const std::vector<Event> events = g_rec.Events();
    ASSERT_GE(events.size(), 6u);
    int32_t last = 0;
    // Events are read in pairs, stamp at i and text at i + 1. The bound i + 1 < size() skips a
    // last stamp without a partner.
    for (size_t i = 0; i + 1 < events.size(); i += 2) {
        SCOPED_TRACE(i);
        ASSERT_EQ(events[i].kind, Event::Time) << "a time stamp before each frame text";
        EXPECT_EQ(events[i].flag, 1);
        EXPECT_GE(events[i].ms, last);
        last = events[i].ms;
        ASSERT_EQ(events[i + 1].kind, Event::Text);
        EXPECT_EQ(events[i + 1].text.back(), '\r');
        EXPECT_NE(events[i].thread, std::this_thread::get_id()) << "delivered from the bus thread";
    }
    EXPECT_EQ(events[0].ms, 10);
    EXPECT_EQ(IdOf(events[1].text), "t123");
}

TEST_F(SimBackendTest, DeliversWhatTheDeviceModelSchedules)
{
    // The factory must be set before OpenLink, whose OpenCom creates the backend. Seed 42 is known
    // here, so a second model can reproduce the data; burst rate 0 selects the periodic schedule.
    SetSimulatedBackendFactory([](const std::string&) { return std::make_shared<SimBackend>(SimConfig{42, 0}); });
    OpenLink(2);
    ASSERT_TRUE(g_rec.WaitForTexts(5));
    ShutdownBridge();
    std::vector<std::string> texts;
    for (const Event& e : g_rec.Of(Event::Text))
        texts.push_back(e.text);
    const auto times = g_rec.Of(Event::Time);

    // A separate device with the same seed and mode, asked for everything up to the last delivered
    // stamp, gives the list that should have arrived. This needs no fixed frame count: however
    // many came before the shutdown, the model stops at the same time.
    SimDevice model(42);
    model.OpenPort();
    model.OpenChannel(2);
    const auto expected = model.DueFrameTexts(times.back().ms);
    EXPECT_EQ(texts, expected);
}

TEST_F(SimBackendTest, NormalTransmitStampsButLeavesTheAnswerEmpty)
{
    OpenLink(0);
    const uint8_t data[1] = {0x11};
    char answer[kAnswerBufferSize] = {};
    uint8_t flag = 0xFF;
    EXPECT_EQ(ZXCAN_TransCanFrame(0, 0x555, data, 1, answer, &flag), 1);
    EXPECT_EQ(GetErrCode(), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(answer[0], '\0');
    // The bus is sending too, and its stamps carry flag 1; selecting flag 0 leaves just the stamp
    // of this transmit.
    const auto sent = g_rec.Of(Event::Time, 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].thread, std::this_thread::get_id());
}

TEST_F(SimBackendTest, ListenRefusesToTransmitAndStillReceives)
{
    OpenLink(2);
    const uint8_t data[2] = {1, 2};
    char answer[kAnswerBufferSize] = {};
    uint8_t flag = 0xFF;
    EXPECT_EQ(ZXCAN_TransCanFrame(0, 0x123, data, 2, answer, &flag), 0);
    EXPECT_NE(GetErrCode(), 0);
    EXPECT_EQ(GetErrCode(), kErrRefused);
    EXPECT_EQ(ZXCAN_TansRTRCanFrame(1, 0x123, 2, answer, &flag), 0);
    EXPECT_EQ(GetErrCode(), kErrRefused);
    EXPECT_EQ(answer[0], '\0');
    EXPECT_TRUE(g_rec.WaitForTexts(2));
    EXPECT_TRUE(g_rec.Of(Event::Time, 0).empty()) << "nothing was sent, nothing stamped as sent";
}

TEST_F(SimBackendTest, AcceptanceFilterActsOnLiveTraffic)
{
    ASSERT_EQ(ZXCAN_OpenCom(kSimulatedPortName), 1);
    // Mask 0x7FF with code 0x123 compares the low 11 bits. 0x18DAF110 gives 0x110 there, so the
    // extended node is filtered out as well.
    ASSERT_EQ(ZXCAN_SetAcceptanceMask(0, 0x7FF), 1);
    ASSERT_EQ(ZXCAN_SetAcceptanceCode(0, 0x123), 1);
    ASSERT_EQ(ZXCAN_OpenCanDevice(0), 1);
    ASSERT_TRUE(g_rec.WaitForTexts(4)); // 10, 110, 210, 310 ms; 0x321 (20 ms) and the rest filtered out
    // Changing the filter acts at once: now only 0x18DAF110 (bits 0-3 zero) passes.
    ASSERT_EQ(ZXCAN_SetAcceptanceMask(1, 0x1FFFFFFF), 1);
    // The mask was widened first, while the code was still 0x123, so in between only 0x123 could
    // pass. From here the extended node passes; after its frame at 30 ms it sends at 530 ms, and
    // so on every 500 ms.
    ASSERT_EQ(ZXCAN_SetAcceptanceCode(1, 0x18DAF110), 1);
    ASSERT_TRUE(g_rec.WaitForTexts(g_rec.TextCount() + 1));
    ShutdownBridge();
    // Only 0x123 until the change, only 0x18DAF110 after it (0x321 and 0x6A5 never pass).
    std::vector<std::string> ids;
    for (const Event& e : g_rec.Of(Event::Text))
        ids.push_back(IdOf(e.text));
    // The first extended frame splits the list: everything before it was let through by the old
    // filter, everything from it on by the new one. At least four frames must precede it, those
    // waited for above.
    const auto firstExtended = std::find(ids.begin(), ids.end(), "T18DAF110");
    ASSERT_NE(firstExtended, ids.end());
    EXPECT_GE(firstExtended - ids.begin(), 4);
    EXPECT_TRUE(std::all_of(ids.begin(), firstExtended, [](const std::string& id) { return id == "t123"; }));
    EXPECT_TRUE(std::all_of(firstExtended, ids.end(), [](const std::string& id) { return id == "T18DAF110"; }));
}

// ---- channel and thread lifecycle ----

TEST_F(SimBackendTest, CloseCanDeviceStopsTraffic)
{
    OpenLink(0);
    ASSERT_TRUE(g_rec.WaitForTexts(1));
    ASSERT_EQ(ZXCAN_CloseCanDevice(), 1);
    // Taken after the close has returned, so any later event would mean the bus thread was still
    // delivering. The 250 ms that follow cover two periods of node 0x123, which sends every 100
    // ms.
    const size_t count = g_rec.Events().size();
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(g_rec.Events().size(), count);
    char answer[kAnswerBufferSize] = {};
    uint8_t flag = 0xFF;
    EXPECT_EQ(ZXCAN_TansRTRCanFrame(0, 0x123, 0, answer, &flag), 0);
    EXPECT_EQ(GetErrCode(), kErrNotOpen);
    EXPECT_EQ(ZXCAN_CloseCom(), 1);
    EXPECT_EQ(ZXCAN_CloseCom(), 0);
    EXPECT_EQ(GetErrCode(), kErrNotOpen);
}

TEST_F(SimBackendTest, ReopeningRestartsTheTimeBase)
{
    OpenLink(0);
    ASSERT_TRUE(g_rec.WaitForTexts(3)); // by 210 ms
    // This reference keeps the backend alive past ShutdownBridge, so its counter can still be read
    // at the end.
    auto sim = std::dynamic_pointer_cast<SimBackend>(CurrentBridgeBackend());
    ASSERT_NE(sim, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return sim->DeliveredFrames() >= 3; })); // counted after the callbacks return
    // The new bus may deliver before the reopen returns, and the old one until it stops: the restart
    // is found in what was recorded, not assumed to start at a fixed place.
    const size_t before = g_rec.Events().size();
    ASSERT_EQ(ZXCAN_OpenCanDevice(0), 1);
    ASSERT_TRUE(g_rec.WaitForTexts(g_rec.TextCount() + 1));
    ShutdownBridge();
    const auto events = g_rec.Events();
    // The old bus was past 10 ms already (three frames by 210 ms): a stamp of 10 is node 0x123's first
    // frame again.
    size_t restart = before;
    while (restart < events.size() && !(events[restart].kind == Event::Time && events[restart].ms == 10))
        ++restart;
    ASSERT_LT(restart, events.size()) << "no frame at 10 ms after the reopen";
    const auto textsSince = std::count_if(events.begin() + static_cast<std::ptrdiff_t>(restart), events.end(),
                                          [](const Event& e) { return e.kind == Event::Text; });
    // The counter starts again with the reopened channel, so the three or more frames of the first
    // opening must not be in it.
    EXPECT_EQ(sim->DeliveredFrames(), static_cast<uint64_t>(textsSince)) << "counted since the channel opened";
}

TEST_F(SimBackendTest, RefusedReopenKeepsTheTrafficGoing)
{
    OpenLink(0);
    ASSERT_TRUE(g_rec.WaitForTexts(1));
    // Mode 7 must be rejected without disturbing the running bus. The next check asks for two more
    // texts than were counted after the refusal, so frames from before cannot satisfy it.
    EXPECT_EQ(ZXCAN_OpenCanDevice(7), 0);
    EXPECT_EQ(GetErrCode(), kErrRefused);
    EXPECT_TRUE(g_rec.WaitForTexts(g_rec.TextCount() + 2));
}

// Parks the bus thread inside its first stamp callback, then makes four library calls from this
// thread. If one of them needed a lock held during callbacks, it would wait until the hook gives
// up after 5 s and break the 2 s limit.
TEST_F(SimBackendTest, CallbackMayWaitForAThreadInsideALibraryCall)
{
    // The GUI thread may be inside a library call while the bus thread waits for it in a callback.
    // (State shared with the hook is owned by the hook, so a failed assertion cannot leave it dangling.)
    struct State
    {
        std::promise<void> inCallback;
        std::promise<void> released;
        std::shared_future<void> releasedFuture = released.get_future().share();
        std::once_flag once;
    };
    auto state = std::make_shared<State>();
    g_rec.hook = [state](const Event& e) {
        // The flag test matters: the transmit below records a stamp with flag 0 on the test's
        // thread. Without it, that thread would enter call_once and block until the bus thread's
        // wait had ended.
        if (e.kind == Event::Time && e.flag == 1) {
            std::call_once(state->once, [&] {
                state->inCallback.set_value();
                // The wait is bounded, so a failing test still releases the bus thread and can
                // finish.
                state->releasedFuture.wait_for(5s);
            });
        }
    };
    OpenLink(0);
    ASSERT_EQ(state->inCallback.get_future().wait_for(5s), std::future_status::ready);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ZXCAN_SetAcceptanceMask(0, 0), 1);
    EXPECT_EQ(ZXCAN_SetAcceptanceCode(0, 0), 1);
    uint8_t status = 0xFF;
    EXPECT_EQ(ZXCAN_GetStatusFlag(&status), 1);
    const uint8_t data[1] = {0x42};
    char answer[kAnswerBufferSize] = {};
    uint8_t flag = 0xFF;
    EXPECT_EQ(ZXCAN_TransCanFrame(0, 0x100, data, 1, answer, &flag), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "no call waited for the callback";
    // Release the hook before the shutdown, which needs the bus thread out of the callback.
    state->released.set_value();
    ShutdownBridge();
}

// Closing the channel has to wait until the bus thread is done with its callbacks, which cannot
// work from within one. The hook tries it once, on the first text, and hands the result to the
// test's thread through a promise.
TEST_F(SimBackendTest, LifecycleCallsFromACallbackAreRefused)
{
    struct State
    {
        std::promise<std::pair<int, int>> result;
        std::once_flag once;
    };
    auto state = std::make_shared<State>();
    g_rec.hook = [state](const Event& e) {
        if (e.kind == Event::Text) {
            std::call_once(state->once, [&] {
                const int closed = ZXCAN_CloseCanDevice();
                // The error code is read in the same callback, right after the call it belongs to.
                state->result.set_value({closed, GetErrCode()});
            });
        }
    };
    OpenLink(0);
    auto future = state->result.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(future.get(), std::make_pair(0, int(kErrRefused)));
    EXPECT_TRUE(g_rec.WaitForTexts(3)) << "the bus goes on";
    ShutdownBridge();
}

TEST_F(SimBackendTest, ShutdownWhileTrafficFlowsIsPrompt)
{
    // At 100,000 frames/s the 2000 frames waited for below are due within about 20 ms, so Shutdown
    // hits the bus thread in the middle of busy delivery. The backend is driven directly, but its
    // callbacks still reach the recorder.
    auto backend = std::make_shared<SimBackend>(SimConfig{1, 100000});
    {
        std::lock_guard lock(g_rec.mutex);
        g_rec.store = false;
    }
    ASSERT_EQ(backend->OpenCom(kSimulatedPortName), 1);
    ASSERT_EQ(backend->OpenCanDevice(0), 1);
    ASSERT_TRUE(WaitUntil([&] { return backend->DeliveredFrames() >= 2000; }));
    const auto start = std::chrono::steady_clock::now();
    backend->Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    const uint64_t count = g_rec.TextCount();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(g_rec.TextCount(), count) << "no callback after Shutdown";
    backend->Shutdown(); // twice is fine
    EXPECT_EQ(backend->CloseCanDevice(), 0) << "Shutdown released the port";
    EXPECT_EQ(backend->GetErrCode(), kErrNotOpen);
    // And the destructor after a running bus.
    auto second = std::make_shared<SimBackend>(SimConfig{1, 100000});
    second->OpenCom(kSimulatedPortName);
    second->OpenCanDevice(2);
    ASSERT_TRUE(WaitUntil([&] { return second->DeliveredFrames() >= 100; }));
    const auto destroyStart = std::chrono::steady_clock::now();
    // Drops the only reference, so the destructor runs here and must itself stop the bus.
    second.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - destroyStart, 500ms);
}

TEST_F(SimBackendTest, BurstModeThroughTheLibrary)
{
    // Without callbacks the recorder costs nothing, and the run measures the bridge alone; its own
    // counter still counts the frames.
    SetGetTimeFun(nullptr);
    SetPassiveReadFunc(nullptr);
    SetSimulatedBackendFactory([](const std::string&) { return std::make_shared<SimBackend>(SimConfig{1, 200000}); });
    // Taken before the channel opens, so the elapsed time can never be shorter than the bus time
    // the upper limit is derived from.
    const auto start = std::chrono::steady_clock::now();
    OpenLink(0);
    auto sim = std::dynamic_pointer_cast<SimBackend>(CurrentBridgeBackend());
    ASSERT_NE(sim, nullptr);
    std::this_thread::sleep_for(1s);
    const uint64_t delivered = sim->DeliveredFrames();
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    ShutdownBridge();
    // 200,000 frames/s are due; even a loaded sanitizer build delivers a good share of them, and never
    // more than the bus has put on by now.
    EXPECT_GE(delivered, 20000u);
    // 200 frames fall due in each millisecond, including millisecond 0, hence the + 1, which also
    // covers the fraction cut off by the cast. With 1003 ms elapsed the limit is 1004 * 200 =
    // 200,800.
    EXPECT_LE(delivered, static_cast<uint64_t>(elapsedMs + 1) * 200);
    RecordProperty("delivered_in_one_second", std::to_string(delivered));
}

} // namespace
