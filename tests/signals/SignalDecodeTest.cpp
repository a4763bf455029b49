// Decoding: each byte order, signedness, length and float kind against values worked out by hand;
// the fixture's messages with factors, offsets, labels, short frames, multiplexing and extended
// multiplexing; 64-byte FD messages.

#include "SignalTestSupport.h"

#include "signals/SignalDatabase.h"

#include <cmath>
#include <limits>

namespace {

struct BitCase
{
    const char* name;
    const char* layout; // start|length@order sign, as an SG_ line writes it
    int size;           // of the message and the frame
    const char* data;   // hex bytes; "@N ..." places them at byte N of a frame of zeros
    uint64_t raw;       // the expected raw value's bits (a negative value as its two's complement)
    int valueType = 0;  // SIG_VALTYPE_
};

uint64_t Neg(int64_t value)
{
    return static_cast<uint64_t>(value);
}

CanFrame FrameOfCase(const BitCase& c)
{
    std::string_view data = c.data;
    size_t at = 0;
    if (data.starts_with('@')) {
        const size_t space = data.find(' ');
        at = std::stoul(std::string(data.substr(1, space - 1)));
        data.remove_prefix(space + 1);
    }
    const CanFrame bytes = FrameOf(100, false, data);
    std::vector<uint8_t> all(static_cast<size_t>(c.size), 0);
    std::copy_n(bytes.data.begin(), bytes.size, all.begin() + static_cast<std::ptrdiff_t>(at));
    return c.size <= 8 ? CanFrame::Classic(100, false, false, static_cast<uint8_t>(c.size), all.data())
                       : CanFrame::MakeFd(100, false, false, static_cast<uint8_t>(c.size), all.data());
}

class BitLayoutTest : public ::testing::TestWithParam<BitCase>
{
};

TEST_P(BitLayoutTest, DecodesTheRawValue)
{
    const BitCase& c = GetParam();
    std::string text = "BO_ 100 M: " + std::to_string(c.size) + " N\n SG_ S : " + c.layout + " (1,0) [0|0] \"\" N\n";
    if (c.valueType != 0)
        text += "SIG_VALTYPE_ 100 S : " + std::to_string(c.valueType) + ";\n";
    const SignalDatabase database = LoadText(text);
    EXPECT_TRUE(database.Warnings().empty()) << database.Warnings()[0];
    const std::vector<DecodedSignal> out = DecodeFrame(database, FrameOfCase(c));
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(out[0].present);
    EXPECT_EQ(out[0].raw, c.raw) << std::hex << out[0].raw;
    const SignalDefinition& signal = database.Messages()[0].signalList[0];
    const double expected = signal.valueType == SignalValueType::kSigned     ? static_cast<double>(Neg(c.raw))
                            : signal.valueType == SignalValueType::kUnsigned ? static_cast<double>(c.raw)
                                                                             : std::bit_cast<double>(c.raw);
    if (signal.valueType == SignalValueType::kSigned)
        EXPECT_EQ(out[0].physical, static_cast<double>(static_cast<int64_t>(c.raw)));
    else
        EXPECT_EQ(out[0].physical, expected);
}

// Bytes chosen so that each value can be read off by hand; the comments show how.
INSTANTIATE_TEST_SUITE_P(
    Signals, BitLayoutTest,
    ::testing::Values(
        BitCase{"IntelOneBitAtBit0", "0|1@1+", 1, "01", 1}, BitCase{"IntelOneBitAtBit7", "7|1@1+", 1, "80", 1},
        BitCase{"IntelOneBitLastOfEight", "63|1@1+", 8, "00 00 00 00 00 00 00 80", 1},
        BitCase{"IntelByteAligned", "8|8@1+", 2, "00 AB", 0xAB},
        // bits 4..15: the high nibble of byte 0 is the low nibble of the value
        BitCase{"IntelTwelveBitsAcrossBytes", "4|12@1+", 2, "5A C3", 0xC35},
        BitCase{"IntelSignedTwelveBitsMinusOne", "4|12@1-", 2, "F0 FF", Neg(-1)},
        BitCase{"IntelSignedSixteenMinimum", "0|16@1-", 2, "00 80", Neg(-32768)},
        BitCase{"IntelThirtyTwo", "0|32@1+", 4, "78 56 34 12", 0x12345678},
        // bits 7..39: byte 0's bit 7 is bit 0 of the value, bytes 1 to 4 the rest: all ones but bit 0
        BitCase{"IntelSigned33AcrossFiveBytes", "7|33@1-", 5, "00 FF FF FF FF", Neg(-2)},
        BitCase{"IntelSixtyFour", "0|64@1+", 8, "01 23 45 67 89 AB CD EF", 0xEFCDAB8967452301},
        BitCase{"IntelSignedSixtyFour", "0|64@1-", 8, "FF FF FF FF FF FF FF FF", Neg(-1)},
        // 0xFEDCBA9876543210 << 4 laid out little endian over nine bytes
        BitCase{"IntelSixtyFourOverNineBytes", "4|64@1+", 12, "00 21 43 65 87 A9 CB ED 0F 00 00 00",
                0xFEDCBA9876543210},
        BitCase{"MotorolaOneBitAtBit7", "7|1@0+", 1, "80", 1},
        BitCase{"MotorolaOneBitLastOfEight", "56|1@0+", 8, "00 00 00 00 00 00 00 01", 1},
        BitCase{"MotorolaByteAligned", "15|8@0+", 2, "00 AB", 0xAB},
        // starts at bit 3 of byte 0 (the high nibble of the value), runs on through byte 1
        BitCase{"MotorolaTwelveBitsAcrossBytes", "3|12@0+", 2, "0A BC", 0xABC},
        BitCase{"MotorolaSignedTwelveBits", "3|12@0-", 2, "0F FE", Neg(-2)},
        // byte 1's low nibble, byte 2, byte 3's high nibble
        BitCase{"MotorolaSixteenOverThreeBytes", "11|16@0+", 4, "00 01 23 40", 0x1234},
        BitCase{"MotorolaThirtyTwo", "7|32@0+", 4, "12 34 56 78", 0x12345678},
        BitCase{"MotorolaSevenBitsMasked", "6|7@0+", 1, "FF", 0x7F},
        BitCase{"MotorolaSignedSixtyFourEndsInLastBit", "7|64@0-", 8, "FF FF FF FF FF FF FF FE", Neg(-2)},
        // the value's top nibble in byte 0's low nibble: 0xFEDCBA9876543210 << 4 big endian over nine bytes
        BitCase{"MotorolaSixtyFourOverNineBytes", "3|64@0+", 12, "0F ED CB A9 87 65 43 21 00 00 00 00",
                0xFEDCBA9876543210},
        BitCase{"MotorolaSigned49EndsInLastBit", "8|49@0-", 8, "00 01 FF FF FF FF FF FF", Neg(-1)},
        BitCase{"FloatIntel", "0|32@1-", 4, "00 00 C0 3F", std::bit_cast<uint64_t>(1.5), 1},
        BitCase{"FloatMotorola", "7|32@0-", 4, "3F C0 00 00", std::bit_cast<uint64_t>(1.5), 1},
        BitCase{"DoubleIntel", "0|64@1-", 8, "00 00 00 00 00 00 02 C0", std::bit_cast<uint64_t>(-2.25), 2},
        BitCase{"DoubleMotorola", "7|64@0-", 8, "C0 02 00 00 00 00 00 00", std::bit_cast<uint64_t>(-2.25), 2},
        // 64-byte FD messages: the last bytes
        BitCase{"FdIntelSixtyFourInLastBytes", "448|64@1+", 64, "@56 01 02 03 04 05 06 07 08", 0x0807060504030201},
        BitCase{"FdIntelEndsInLastBit", "500|12@1+", 64, "@62 C0 AB", 0xABC},
        BitCase{"FdMotorolaEndsInLastBit", "503|16@0+", 64, "@62 BE EF", 0xBEEF}),
    [](const ::testing::TestParamInfo<BitCase>& info) { return std::string(info.param.name); });

TEST(SignalDecodeTest, FixtureMessageWithFactorsOffsetsAndLabels)
{
    const SignalDatabase database = LoadFixture("vehicle.dbc");
    const std::vector<DecodedSignal> out = DecodeFrame(database, FrameOf(0x100, false, "10 27 2C 8F 01 E2 AB CD"));
    ASSERT_EQ(out.size(), 7u);
    // Rpm 0x2710 * 0.25; Torque 0xF2C is -212, * 0.5 - 10; Gear the high nibble of byte 3; Flag bit 32;
    // Temp byte 5 signed, - 40; Pressure byte 6 and the top six bits of byte 7, * 0.1; Tail its low two.
    EXPECT_EQ(out[0].raw, 10000u);
    EXPECT_DOUBLE_EQ(out[0].physical, 2500);
    EXPECT_EQ(out[1].Signed(), -212);
    EXPECT_DOUBLE_EQ(out[1].physical, -116);
    EXPECT_EQ(out[2].raw, 8u);
    ASSERT_NE(out[2].label, nullptr);
    EXPECT_EQ(*out[2].label, "Eighth");
    ASSERT_NE(out[3].label, nullptr);
    EXPECT_EQ(*out[3].label, "On");
    EXPECT_EQ(out[4].Signed(), -30);
    EXPECT_DOUBLE_EQ(out[4].physical, -70);
    EXPECT_EQ(out[4].label, nullptr);
    EXPECT_EQ(out[5].raw, 10995u);
    EXPECT_DOUBLE_EQ(out[5].physical, 1099.5);
    EXPECT_EQ(out[6].raw, 1u);
    for (const DecodedSignal& signal : out)
        EXPECT_TRUE(signal.present);

    // A signed label: Temp's -40 is byte 5 = 0xD8.
    const std::vector<DecodedSignal> cold = DecodeFrame(database, FrameOf(0x100, false, "00 00 00 00 00 D8 00 00"));
    ASSERT_NE(cold[4].label, nullptr);
    EXPECT_EQ(*cold[4].label, "Cold");
}

TEST(SignalDecodeTest, ShortFrameDecodesWhatFitsAndMarksTheRestMissing)
{
    const SignalDatabase database = LoadFixture("vehicle.dbc");
    const std::vector<DecodedSignal> out = DecodeFrame(database, FrameOf(0x100, false, "10 27 2C 8F 01"));
    const std::vector<bool> present = {true, true, true, true, false, false, false};
    ASSERT_EQ(out.size(), present.size());
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i].present, present[i]) << i;
    EXPECT_DOUBLE_EQ(out[0].physical, 2500);

    // A remote frame carries no data: nothing is present.
    const CanFrame remote = CanFrame::Classic(0x100, false, true, 8);
    for (const DecodedSignal& signal : DecodeFrame(database, remote))
        EXPECT_FALSE(signal.present);
}

constexpr int64_t kAbsent = std::numeric_limits<int64_t>::min();

struct MuxCase
{
    const char* name;
    uint32_t id;
    const char* data;
    std::vector<int64_t> present; // the raw values, kAbsent for a signal not in the frame
};

class MultiplexTest : public ::testing::TestWithParam<MuxCase>
{
};

TEST_P(MultiplexTest, DecodesOnlyTheSelectedSignals)
{
    static const SignalDatabase database = LoadFixture("vehicle.dbc");
    const MuxCase& c = GetParam();
    const std::vector<DecodedSignal> out = DecodeFrame(database, FrameOf(c.id, false, c.data));
    ASSERT_EQ(out.size(), c.present.size());
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].present, c.present[i] != kAbsent) << i;
        if (c.present[i] != kAbsent && out[i].present) {
            EXPECT_EQ(out[i].Signed(), c.present[i]) << i;
        }
    }
}

// MuxMessage: Page M, Common, Voltage m0, Current m1 (signed), Power m1.
// ExtMux: Mode M (low nibble), SubMode m1M (high nibble), A by SubMode 2-3, B by SubMode 5,
// C (16 bits) by Mode 4-6 or 8.
INSTANTIATE_TEST_SUITE_P(
    Signals, MultiplexTest,
    ::testing::Values(
        MuxCase{"PageZero", 0x300, "00 05 88 13 00 00 00 00", {0, 5, 5000, kAbsent, kAbsent}},
        MuxCase{"PageOne", 0x300, "01 05 18 FC 10 00 00 00", {1, 5, kAbsent, -1000, 16}},
        MuxCase{"PageWithoutSignals", 0x300, "02 05 18 FC 10 00 00 00", {2, 5, kAbsent, kAbsent, kAbsent}},
        MuxCase{"ShortFrameLosesTheMultiplexor", 0x300, "", {kAbsent, kAbsent, kAbsent, kAbsent, kAbsent}},
        MuxCase{"ChainSelectsA", 0x400, "21 7F 00 00 00 00 00 00", {1, 2, 127, kAbsent, kAbsent}},
        MuxCase{"ChainRangeEndSelectsA", 0x400, "31 7F 00 00 00 00 00 00", {1, 3, 127, kAbsent, kAbsent}},
        MuxCase{"ChainSelectsB", 0x400, "51 7F 00 00 00 00 00 00", {1, 5, kAbsent, 127, kAbsent}},
        MuxCase{"ChainSelectsNeither", 0x400, "41 7F 00 00 00 00 00 00", {1, 4, kAbsent, kAbsent, kAbsent}},
        // Mode 5: SubMode is not in the frame, so neither is anything it selects.
        MuxCase{"OuterRangeSelectsC", 0x400, "25 34 12 00 00 00 00 00", {5, kAbsent, kAbsent, kAbsent, 0x1234}},
        MuxCase{"SecondRangeSelectsC", 0x400, "08 34 12 00 00 00 00 00", {8, kAbsent, kAbsent, kAbsent, 0x1234}},
        MuxCase{"ValueBetweenRanges", 0x400, "07 34 12 00 00 00 00 00", {7, kAbsent, kAbsent, kAbsent, kAbsent}}),
    [](const ::testing::TestParamInfo<MuxCase>& info) { return std::string(info.param.name); });

TEST(SignalDecodeTest, FloatsWithFactorAndOffset)
{
    const SignalDatabase database = LoadFixture("vehicle.dbc");
    // Ratio: 1.5f little endian, * 2 + 1; Precise: -2.25 big endian from byte 4.
    const std::vector<DecodedSignal> out =
        DecodeFrame(database, FrameOf(0x500, false, "00 00 C0 3F C0 02 00 00 00 00 00 00"));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].Float(), 1.5);
    EXPECT_EQ(out[0].physical, 4.0);
    EXPECT_EQ(out[1].Float(), -2.25);
    EXPECT_EQ(out[1].physical, -2.25);

    // NaN passes through; it has no label and no crash.
    const std::vector<DecodedSignal> nan =
        DecodeFrame(database, FrameOf(0x500, false, "00 00 C0 7F C0 02 00 00 00 00 00 00"));
    EXPECT_TRUE(std::isnan(nan[0].physical));
}

TEST(SignalDecodeTest, FdMessageOfSixtyFourBytes)
{
    const SignalDatabase database = LoadFixture("vehicle.dbc");
    std::string hex(128, '0');
    auto put = [&hex](int byte, const char* two) { hex.replace(static_cast<size_t>(byte) * 2, 2, two); };
    put(0, "7E");
    for (int b = 54; b < 62; ++b)
        put(b, "FF"); // Wide: bits 432..495, bytes 54 to 61
    put(62, "50");    // EndIntel: bits 500..511, the high nibble of byte 62 and byte 63
    put(63, "A4");
    const CanFrame frame = FrameOf(0x600, false, hex);
    ASSERT_EQ(frame.size, 64);
    const std::vector<DecodedSignal> out = DecodeFrame(database, frame);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].raw, 0x7Eu);
    EXPECT_EQ(out[1].raw, ~uint64_t{0});
    EXPECT_EQ(out[1].physical, 18446744073709551615.0);
    EXPECT_EQ(out[2].raw, 0xA45u);

    // 48 bytes: First decodes, the signals in the last bytes do not.
    const std::vector<DecodedSignal> shorter = DecodeFrame(database, FrameOf(0x600, false, hex.substr(0, 96)));
    EXPECT_TRUE(shorter[0].present);
    EXPECT_FALSE(shorter[1].present);
    EXPECT_FALSE(shorter[2].present);
}

TEST(SignalDecodeTest, BytesBeyondTheFrameSizeAreNeverRead)
{
    // A frame reused from a longer one keeps old bytes past its size; a signal that needs them is
    // missing, not decoded from them.
    const SignalDatabase database = LoadFixture("vehicle.dbc");
    CanFrame frame = FrameOf(0x100, false, "10 27 2C 8F 01 E2 AB CD");
    frame.size = 6;
    const std::vector<DecodedSignal> out = DecodeFrame(database, frame);
    EXPECT_TRUE(out[4].present);
    EXPECT_FALSE(out[5].present);
}

} // namespace
