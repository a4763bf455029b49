// The simulated bridge's device model: state, validation, frame texts and the virtual bus, driven
// with explicit times (no threads, no clock).

#include "device/sim/SimDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <set>

namespace {

// Tests the device model as plain state driven by calls: a port must be opened before a channel,
// and the channel mode decides whether the virtual bus runs. The tests ask for all frames due up
// to a time they choose, so schedules, data and overflow can be checked exactly and without
// waiting. Small helpers build frames, open a device in a given mode and cut a text down to its
// identifier. Asking for frames consumes them, so the times passed to one device must go forward
// until its channel is reopened.
CanFrame Frame(uint32_t id, bool extended, bool remote, std::vector<uint8_t> data, int length = -1)
{
    // A negative length means the number of data bytes. Remote frames carry none, so their length
    // is given explicitly: Frame(0x123, false, true, {}, 8) asks for eight bytes and holds no
    // data.
    return CanFrame::Classic(id, extended, remote,
                             static_cast<uint8_t>(length >= 0 ? length : static_cast<int>(data.size())), data.data());
}

// Burst rate 0 gives the periodic schedule, any other value that many frames per second. The
// checks are EXPECT because ASSERT cannot be used in a function that returns a value.
SimDevice OpenDevice(int mode = 0, uint32_t seed = 1, uint32_t burstRate = 0)
{
    SimDevice device(seed, burstRate);
    EXPECT_EQ(device.OpenPort(), kErrNone);
    EXPECT_EQ(device.OpenChannel(mode), kErrNone);
    return device;
}

// Keeps the type letter and three identifier digits, or eight for the extended letters T and R:
// "r6A54\r" gives "r6A5".
std::string Id(const std::string& text)
{
    return text.substr(0, text[0] == 'T' || text[0] == 'R' ? 9 : 4);
}

// ---- frame texts ----

struct TextCase
{
    const char* name;
    CanFrame frame;
    const char* text;
};

class FrameTextTest : public testing::TestWithParam<TextCase>
{
};

TEST_P(FrameTextTest, FormatsTheBridgeNotation)
{
    EXPECT_EQ(FrameText(GetParam().frame), GetParam().text);
}

// Identifiers are padded to three or eight upper-case digits, then come one length digit, the
// bytes and a carriage return. Id 0x5 with the byte 0F gives t, 005, 1, 0F. A remote frame ends
// after its length digit.
INSTANTIATE_TEST_SUITE_P(
    SimDevice, FrameTextTest,
    testing::Values(TextCase{"standard_two_bytes", Frame(0x123, false, false, {0xAA, 0xBB}), "t1232AABB\r"},
                    TextCase{"standard_no_data", Frame(0x7FF, false, false, {}), "t7FF0\r"},
                    TextCase{"standard_small_id_keeps_three_digits", Frame(0x5, false, false, {0x0F}), "t00510F\r"},
                    TextCase{"extended_eight_bytes", Frame(0x18DAF110, true, false, {1, 2, 3, 4, 5, 6, 0xAB, 0xCD}),
                             "T18DAF1108010203040506ABCD\r"},
                    TextCase{"standard_remote_length_only", Frame(0x123, false, true, {}, 8), "r1238\r"},
                    TextCase{"extended_remote", Frame(0xABCD, true, true, {}, 0), "R0000ABCD0\r"},
                    TextCase{"upper_case_hex", Frame(0xabc, false, false, {0xef}), "tABC1EF\r"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(SimDevice, FrameTextIsTruncatedSafelyToTheBuffer)
{
    const CanFrame frame = Frame(0x123, false, false, {0xAA, 0xBB});
    char buffer[6];
    // Filled with a visible character, so that a missing terminator would show. Six bytes hold
    // five characters and the terminator; the return value counts the characters only. With room
    // for the terminator alone the result is an empty string, and a null buffer gives 0.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(FormatFrameText(frame, buffer, sizeof buffer), 5u);
    EXPECT_STREQ(buffer, "t1232");
    char one[1] = {'x'};
    EXPECT_EQ(FormatFrameText(frame, one, 1), 0u);
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(FormatFrameText(frame, nullptr, 10), 0u);
}

// ---- device state ----

TEST(SimDevice, EverythingButOpenPortNeedsThePort)
{
    SimDevice device;
    uint32_t version = 0;
    uint8_t byte = 0;
    EXPECT_EQ(device.GetFirmwareVersion(&version), kErrNotOpen);
    EXPECT_EQ(device.SetBitRate(5), kErrNotOpen);
    EXPECT_EQ(device.OpenChannel(0), kErrNotOpen);
    EXPECT_EQ(device.CloseChannel(), kErrNotOpen);
    EXPECT_EQ(device.SetAcceptanceMask(false, 0x7FF), kErrNotOpen);
    EXPECT_EQ(device.SetAcceptanceCode(false, 0x123), kErrNotOpen);
    EXPECT_EQ(device.GetStatusFlags(&byte), kErrNotOpen);
    EXPECT_EQ(device.ReadRegister(0, &byte), kErrNotOpen);
    EXPECT_EQ(device.WriteRegister(0, 1), kErrNotOpen);
    EXPECT_EQ(device.Transmit(Frame(0x123, false, false, {}), nullptr, 0), kErrNotOpen);
    EXPECT_EQ(device.ClosePort(), kErrNotOpen);
    // A failed call leaves the output variable as it was.
    EXPECT_EQ(version, 0u);
}

TEST(SimDevice, FirmwareAndStatus)
{
    SimDevice device;
    ASSERT_EQ(device.OpenPort(), kErrNone);
    uint32_t version = 0;
    EXPECT_EQ(device.GetFirmwareVersion(&version), kErrNone);
    EXPECT_EQ(version, 0x0102u);
    uint8_t status = 0xFF;
    EXPECT_EQ(device.GetStatusFlags(&status), kErrNone);
    EXPECT_EQ(status, 0);
    // The port is open here, so the refusal comes from the null pointer alone.
    EXPECT_EQ(device.GetFirmwareVersion(nullptr), kErrRefused);
}

TEST(SimDevice, BitRateCodesZeroToNine)
{
    SimDevice device;
    device.OpenPort();
    for (uint8_t code = 0; code <= 9; ++code) {
        EXPECT_EQ(device.SetBitRate(code), kErrNone) << int(code);
        EXPECT_EQ(device.BitRate(), code);
    }
    EXPECT_EQ(device.SetBitRate(10), kErrRefused);
    EXPECT_EQ(device.SetBitRate(255), kErrRefused);
    // Refused codes leave the last accepted one, 9, in force.
    EXPECT_EQ(device.BitRate(), 9);
}

TEST(SimDevice, ModesZeroToTwo)
{
    SimDevice device;
    device.OpenPort();
    EXPECT_EQ(device.OpenChannel(-1), kErrRefused);
    EXPECT_EQ(device.OpenChannel(3), kErrRefused);
    EXPECT_FALSE(device.IsChannelOpen());
    EXPECT_EQ(device.OpenChannel(2), kErrNone);
    EXPECT_EQ(device.Mode(), SimMode::kListen);
    EXPECT_TRUE(device.IsBusActive());
    // An open channel can be opened again in another mode without closing it first. In LoopBack
    // the channel is open but the bus is not active, so the two states must not be confused.
    EXPECT_EQ(device.OpenChannel(1), kErrNone);
    EXPECT_EQ(device.Mode(), SimMode::kLoopBack);
    EXPECT_FALSE(device.IsBusActive());
    EXPECT_EQ(device.CloseChannel(), kErrNone);
    EXPECT_EQ(device.CloseChannel(), kErrNone) << "closing a closed channel succeeds";
    EXPECT_FALSE(device.IsChannelOpen());
    EXPECT_EQ(device.ClosePort(), kErrNone);
}

TEST(SimDevice, RegisterFileOf256Bytes)
{
    SimDevice device;
    device.OpenPort();
    EXPECT_EQ(device.WriteRegister(0x10, 0xA5), kErrNone);
    EXPECT_EQ(device.WriteRegister(0xFF, 0x01), kErrNone);
    uint8_t value = 0;
    EXPECT_EQ(device.ReadRegister(0x10, &value), kErrNone);
    EXPECT_EQ(value, 0xA5);
    EXPECT_EQ(device.ReadRegister(0xFF, &value), kErrNone);
    EXPECT_EQ(value, 0x01);
    // 0x11 was never written: registers read as zero until they are.
    EXPECT_EQ(device.ReadRegister(0x11, &value), kErrNone);
    EXPECT_EQ(value, 0x00);
    EXPECT_EQ(device.ReadRegister(0x100, &value), kErrRefused);
    EXPECT_EQ(device.WriteRegister(0x100, 1), kErrRefused);
    EXPECT_EQ(device.WriteRegister(0x10, 0x100), kErrRefused) << "a register holds one byte";
    EXPECT_EQ(device.ReadRegister(0x10, nullptr), kErrRefused);
}

// There is one mask and one code for both identifier kinds. The extended flags are stored
// separately and do not enter the comparison: here the mask is set as standard and the code as
// extended, and 0x123 still passes. For 0x1923, the mask 0x7FF leaves 0x123, which equals the
// code.
TEST(SimDevice, AcceptanceFilterRule)
{
    SimDevice device;
    device.OpenPort();
    EXPECT_TRUE(device.Accepts(0x123)) << "mask 0 accepts everything";
    EXPECT_EQ(device.SetAcceptanceMask(false, 0x7FF), kErrNone);
    EXPECT_EQ(device.SetAcceptanceCode(true, 0x123), kErrNone);
    EXPECT_EQ(device.AcceptanceMask(), 0x7FFu);
    EXPECT_EQ(device.AcceptanceCode(), 0x123u);
    EXPECT_FALSE(device.MaskExtended());
    EXPECT_TRUE(device.CodeExtended());
    EXPECT_TRUE(device.Accepts(0x123));
    EXPECT_FALSE(device.Accepts(0x321));
    EXPECT_TRUE(device.Accepts(0x1923)) << "bits outside the mask do not matter";
}

// ---- transmit ----

TEST(SimDevice, TransmitNeedsTheChannel)
{
    SimDevice device;
    device.OpenPort();
    char answer[kAnswerBufferSize] = {};
    EXPECT_EQ(device.Transmit(Frame(0x123, false, false, {1}), answer, sizeof answer), kErrNotOpen);
}

TEST(SimDevice, LoopBackAnswersWithTheFrameText)
{
    SimDevice device = OpenDevice(1);
    char answer[kAnswerBufferSize] = {};
    EXPECT_EQ(device.Transmit(Frame(0x123, false, false, {0xAA, 0xBB}), answer, sizeof answer), kErrNone);
    EXPECT_STREQ(answer, "t1232AABB\r");
    // Cleared so that the second text cannot be a leftover of the first.
    std::memset(answer, 0, sizeof answer);
    EXPECT_EQ(device.Transmit(Frame(0x1FFFFFFF, true, true, {}, 3), answer, sizeof answer), kErrNone);
    EXPECT_STREQ(answer, "R1FFFFFFF3\r");
    EXPECT_EQ(device.DueFrameTexts(100000).size(), 0u) << "the bus stays quiet in LoopBack";
    EXPECT_FALSE(device.NextDueMs().has_value());
}

// Success without an echo: only LoopBack writes to the answer, so callers cannot take an empty
// answer for a failure.
TEST(SimDevice, NormalModeLeavesTheAnswerAlone)
{
    SimDevice device = OpenDevice(0);
    char answer[kAnswerBufferSize] = {};
    EXPECT_EQ(device.Transmit(Frame(0x123, false, false, {0xAA}), answer, sizeof answer), kErrNone);
    EXPECT_EQ(answer[0], '\0');
}

TEST(SimDevice, ListenModeRefusesToTransmit)
{
    SimDevice device = OpenDevice(2);
    char answer[kAnswerBufferSize] = {};
    EXPECT_EQ(device.Transmit(Frame(0x123, false, false, {0xAA}), answer, sizeof answer), kErrRefused);
    EXPECT_EQ(answer[0], '\0');
    // The refused transmit must not have stopped the bus.
    EXPECT_FALSE(device.DueFrameTexts(1000).empty()) << "Listen still receives";
}

TEST(SimDevice, TransmitRefusesBadFrames)
{
    SimDevice device = OpenDevice(1);
    char answer[kAnswerBufferSize] = {};
    EXPECT_EQ(device.Transmit(Frame(0x123, false, false, {}, 9), answer, sizeof answer), kErrRefused);
    EXPECT_EQ(device.Transmit(Frame(0x123, false, true, {}, 9), answer, sizeof answer), kErrRefused);
    // 0x800 is the first value beyond 11 bits, and 0x20000000 the first beyond 29. The accepted
    // 0x7FF at the end is the largest standard identifier.
    EXPECT_EQ(device.Transmit(Frame(0x800, false, false, {}), answer, sizeof answer), kErrRefused);
    EXPECT_EQ(device.Transmit(Frame(0x20000000, true, false, {}), answer, sizeof answer), kErrRefused);
    // What a CanFrame can hold beyond a classic frame: FD flags, more than 8 bytes, data that is not
    // what the length code says.
    for (const uint8_t flag : {CanFrame::kFd, CanFrame::kBitRateSwitch, CanFrame::kErrorState}) {
        CanFrame fd = Frame(0x123, false, false, {0xAA});
        fd.flags |= flag;
        EXPECT_EQ(device.Transmit(fd, answer, sizeof answer), kErrRefused) << int{flag};
    }
    // Length code 9 stands for 12 bytes in CAN FD. The FD flag is left unset, so the size has to
    // be refused by itself and not because of a flag.
    CanFrame twelve = Frame(0x123, false, false, {});
    twelve.dlc = 9;
    twelve.size = 12;
    EXPECT_EQ(device.Transmit(twelve, answer, sizeof answer), kErrRefused);
    // The length code says 2 while the frame holds one byte; formatting it would claim data that
    // is not there.
    CanFrame shortData = Frame(0x123, false, false, {0xAA, 0xBB});
    shortData.size = 1;
    EXPECT_EQ(device.Transmit(shortData, answer, sizeof answer), kErrRefused);
    // Checked after all the refusals, so none of them may have written an answer.
    EXPECT_EQ(answer[0], '\0');
    EXPECT_EQ(device.Transmit(Frame(0x7FF, false, false, {}), answer, sizeof answer), kErrNone);
    EXPECT_STREQ(answer, "t7FF0\r");
}

// ---- the virtual bus ----

TEST(SimDevice, PeriodicNodesOnTheirSchedule)
{
    SimDevice device = OpenDevice(0);
    // The limit is inclusive and the channel opened at time 0. Node 0x123 starts at 10 ms with a
    // period of 100 ms, so its last frame here is 10 + 19 * 100 = 1910, the twentieth.
    const std::vector<SimDueFrame> frames = device.DueFrames(1999);
    std::map<std::string, std::vector<int32_t>> times;
    for (const SimDueFrame& due : frames)
        times[Id(due.text)].push_back(due.timeMs);
    // Count the nodes before the lookups below, because operator[] on a map adds a missing key.
    EXPECT_EQ(times.size(), 4u);
    EXPECT_EQ(times["t123"].size(), 20u); // 10, 110, ..., 1910
    EXPECT_EQ(times["t123"].front(), 10);
    EXPECT_EQ(times["t123"][1], 110);
    EXPECT_EQ(times["t321"], (std::vector<int32_t>{20, 1020}));
    EXPECT_EQ(times["T18DAF110"], (std::vector<int32_t>{30, 530, 1030, 1530}));
    EXPECT_EQ(times["r6A5"], (std::vector<int32_t>{40}));
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_LE(frames[i - 1].timeMs, frames[i].timeMs);
    EXPECT_TRUE(device.DueFrameTexts(1999).empty()) << "each frame comes once";
    // The 1910 ms frame has been taken, so the next one is due a period later.
    EXPECT_EQ(device.NextDueMs(), 2010);
}

TEST(SimDevice, NothingIsDueBeforeItsTime)
{
    SimDevice device = OpenDevice(0);
    EXPECT_EQ(device.NextDueMs(), 10);
    // A frame due at 10 ms is not handed out at 9 but is at 10: the comparison includes the limit
    // itself.
    EXPECT_TRUE(device.DueFrameTexts(9).empty());
    const auto texts = device.DueFrameTexts(10);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(Id(texts[0]), "t123");
}

TEST(SimDevice, FrameShapesAndCountingData)
{
    SimDevice device = OpenDevice(0);
    std::vector<SimDueFrame> counting;
    for (const SimDueFrame& due : device.DueFrames(999)) {
        const std::string text(due.text, due.textLength);
        ASSERT_EQ(text.back(), '\r');
        if (due.frame.id == 0x123) {
            // Type letter, three identifier digits, length digit, eight bytes as two hex digits
            // each, carriage return: 22 characters.
            EXPECT_EQ(text.size(), 1u + 3 + 1 + 16 + 1);
            EXPECT_EQ(text.substr(0, 5), "t1238");
            counting.push_back(due);
        } else if (due.frame.id == 0x321) {
            EXPECT_EQ(text.size(), 1u + 3 + 1 + 4 + 1);
            EXPECT_EQ(text.substr(0, 5), "t3212");
        } else if (due.frame.id == 0x18DAF110) {
            EXPECT_EQ(text.size(), 1u + 8 + 1 + 16 + 1);
            EXPECT_EQ(text.substr(0, 10), "T18DAF1108");
        } else {
            EXPECT_EQ(text, "r6A54\r");
        }
        EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos) << text;
    }
    ASSERT_EQ(counting.size(), 10u);
    for (size_t n = 0; n < counting.size(); ++n) {
        for (size_t j = 0; j < 8; ++j) {
            // Each byte is the first byte of the first frame plus the frame number plus its
            // position, wrapping at 256. If that first byte were 0xFE, byte 2 of frame 1 would be
            // 0xFE + 1 + 2 = 0x101, stored as 0x01.
            EXPECT_EQ(counting[n].frame.data[j], static_cast<uint8_t>(counting[0].frame.data[0] + n + j))
                << "frame " << n << " byte " << j;
        }
    }
}

// The seed determines the frame data, so equal seeds give equal texts and a different one does
// not. Reopening also restarts the clock: the last check asks for 5000 ms again and gets the full
// list, although those frames were already taken once. Normal and Listen carry the same traffic.
TEST(SimDevice, SameSeedSameFrames)
{
    SimDevice a = OpenDevice(0, 7);
    SimDevice b = OpenDevice(0, 7);
    SimDevice c = OpenDevice(0, 8);
    const auto textsA = a.DueFrameTexts(5000);
    EXPECT_EQ(textsA, b.DueFrameTexts(5000));
    EXPECT_NE(textsA, c.DueFrameTexts(5000));
    // Reopening the channel starts the same sequence again.
    a.OpenChannel(2);
    EXPECT_EQ(a.DueFrameTexts(5000), textsA);
}

// Polling in uneven steps must neither lose nor repeat frames at the step borders. The loop's last
// time is 81 * 37 = 2997, not 3000, so the whole run is taken up to 3000 / 37 * 37 in integer
// arithmetic.
TEST(SimDevice, TakingInStepsGivesTheSameFrames)
{
    SimDevice whole = OpenDevice(0, 3);
    SimDevice steps = OpenDevice(0, 3);
    std::vector<std::string> stepped;
    for (int32_t t = 0; t <= 3000; t += 37) {
        const auto part = steps.DueFrameTexts(t);
        stepped.insert(stepped.end(), part.begin(), part.end());
    }
    EXPECT_EQ(stepped, whole.DueFrameTexts(3000 / 37 * 37));
}

TEST(SimDevice, AcceptanceFilterExcludesOneNode)
{
    SimDevice device = OpenDevice(0);
    // Bit 1 of the identifier must be 0: 0x123 has it set; 0x321, 0x18DAF110 and 0x6A5 do not.
    device.SetAcceptanceMask(false, 0x002);
    device.SetAcceptanceCode(false, 0x000);
    std::set<std::string> ids;
    for (const std::string& text : device.DueFrameTexts(2999))
        ids.insert(Id(text));
    EXPECT_EQ(ids, (std::set<std::string>{"t321", "T18DAF110", "r6A5"}));
}

TEST(SimDevice, FilterChangesActOnTheNextFrames)
{
    SimDevice device = OpenDevice(0);
    EXPECT_EQ(device.DueFrameTexts(99).size(), 4u); // 10, 20, 30, 40 ms
    device.SetAcceptanceMask(false, 0x7FF);
    device.SetAcceptanceCode(false, 0x123);
    // The extended node's frame at 530 ms falls into this span and is filtered out.
    const auto onlyNode0 = device.DueFrameTexts(999);
    ASSERT_EQ(onlyNode0.size(), 9u); // 110 .. 910 ms
    for (const auto& text : onlyNode0)
        EXPECT_EQ(Id(text), "t123");
    // Mask 0 compares no bits, so the code 0x123 may stay set. The three frames expected next are
    // all from after 1000 ms: what the filter rejected earlier is lost, not held back.
    device.SetAcceptanceMask(false, 0);
    EXPECT_EQ(device.DueFrameTexts(1099).size(), 3u); // 1010 (0x123), 1020 (0x321), 1030 (ext)
}

TEST(SimDevice, ClosedChannelHasNoTraffic)
{
    SimDevice device = OpenDevice(0);
    // Nothing was taken before the close, so frames from 10 ms on would show up below if the
    // schedule survived it.
    device.CloseChannel();
    EXPECT_TRUE(device.DueFrameTexts(10000).empty());
    EXPECT_FALSE(device.NextDueMs().has_value());
}

TEST(SimDevice, BurstModeRoundRobinAtTheRate)
{
    constexpr uint32_t kRate = 200000;
    SimDevice device = OpenDevice(0, 1, kRate);
    std::vector<SimDueFrame> batch(1024);
    uint64_t total = 0;
    int32_t lastTime = 0;
    std::vector<uint32_t> firstIds;
    const auto start = std::chrono::steady_clock::now();
    for (int32_t t = 0; t < 1000; ++t) {
        // Takes full batches until none is left for this millisecond. At 200,000 frames/s, 200
        // fall due per step, so one batch is enough and the next call returns 0, which ends the
        // loop.
        while (const size_t n = device.TakeDueFrames(t, batch.data(), batch.size())) {
            for (size_t i = 0; i < n; ++i) {
                ASSERT_LE(lastTime, batch[i].timeMs);
                ASSERT_LE(batch[i].timeMs, t);
                lastTime = batch[i].timeMs;
                // The first eight identifiers cover two rounds of the four nodes, enough to show
                // the order and that it repeats.
                if (firstIds.size() < 8)
                    firstIds.push_back(batch[i].frame.id);
            }
            total += n;
        }
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(total, kRate) << "one second of bus time";
    EXPECT_EQ(lastTime, 999);
    EXPECT_EQ(device.DroppedFrames(), 0u);
    EXPECT_EQ(firstIds, (std::vector<uint32_t>{0x123, 0x321, 0x18DAF110, 0x6A5, 0x123, 0x321, 0x18DAF110, 0x6A5}));
    // The producer must be far faster than the rate it simulates (generous for sanitizer builds).
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 5000);
}

TEST(SimDevice, BurstModeFramesMatchTheNodes)
{
    SimDevice device = OpenDevice(0, 9, 10000);
    // 10,000 frames/s is 10 per millisecond, so times 0 to 9 hold 100 frames. Frame k is due at k
    // / 10 ms and comes from node k % 4 as that node's frame k / 4: frame 57 at 5 ms is frame 14
    // of node 1.
    const auto frames = device.DueFrames(9);
    ASSERT_EQ(frames.size(), 100u);
    for (size_t k = 0; k < frames.size(); ++k) {
        EXPECT_EQ(frames[k].timeMs, static_cast<int32_t>(k / 10));
        EXPECT_EQ(std::string(frames[k].text), FrameText(device.NodeFrame(k % 4, k / 4)));
    }
}

TEST(SimDevice, FullFifoLosesNewerFramesAndFlagsOverrun)
{
    SimDevice device = OpenDevice(0, 1, 1000000);
    // Much smaller than the FIFO, so the test can tell what was dropped from what is merely still
    // waiting.
    std::vector<SimDueFrame> batch(16);
    // One second unread: a million frames due, the FIFO keeps the oldest kSimRxFifoFrames.
    ASSERT_EQ(device.TakeDueFrames(999, batch.data(), batch.size()), batch.size());
    EXPECT_EQ(batch[0].timeMs, 0);
    // The FIFO is filled for the whole span before the batch is taken out, so the 16 frames handed
    // over do not make room for newer ones.
    EXPECT_EQ(device.DroppedFrames(), 1000000u - kSimRxFifoFrames);
    uint8_t status = 0;
    EXPECT_EQ(device.GetStatusFlags(&status), kErrNone);
    EXPECT_EQ(status & kSimStatusOverrun, kSimStatusOverrun);
    EXPECT_EQ(device.GetStatusFlags(&status), kErrNone);
    EXPECT_EQ(status & kSimStatusOverrun, 0) << "reading the flags clears the overrun";
    // Asked for the same time again, so nothing new falls due and only the rest of the FIFO comes
    // out.
    const auto rest = device.DueFrames(999);
    EXPECT_EQ(rest.size(), kSimRxFifoFrames - batch.size());
    // The bus went on meanwhile: the next frame is frame 1,000,000 (node 0, its frame 250,000).
    const auto next = device.DueFrames(1000);
    ASSERT_EQ(next.size(), 1000u);
    EXPECT_EQ(std::string(next[0].text), FrameText(device.NodeFrame(0, 250000)));
}

TEST(SimDevice, PeriodicFifoOverflowAfterALongStall)
{
    SimDevice device = OpenDevice(0);
    // Room for a single frame: taking it still brings the FIFO up to date for the whole span. Node
    // 0x123 alone would have sent ten million frames by then.
    std::vector<SimDueFrame> one(1);
    // 1,000,000 s unread: far more frames than the FIFO holds; counted, not walked.
    ASSERT_EQ(device.TakeDueFrames(1000000000, one.data(), 1), 1u);
    EXPECT_GT(device.DroppedFrames(), 0u);
    EXPECT_EQ(device.DueFrames(1000000000).size(), kSimRxFifoFrames - 1);
    // The schedule must have moved past the stall, although the dropped frames were never produced
    // one by one; a due time at or before it would bring old frames back.
    const auto next = device.NextDueMs();
    ASSERT_TRUE(next.has_value());
    EXPECT_GT(*next, 1000000000);
}

} // namespace
