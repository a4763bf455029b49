// The command language: number conversions, code tables, descriptors, the frame parser and the
// composers.

#include "command/CanFrame.h"
#include "command/CanLimits.h"
#include "command/CommandLine.h"
#include "command/CommandTable.h"
#include "command/FieldLayout.h"
#include "command/NumberText.h"

#include <gtest/gtest.h>

#include <random>

namespace {

struct NumberCase
{
    const char* name;
    std::wstring text;
    int base;
    uint32_t expected;
};

class NumberTextTest : public ::testing::TestWithParam<NumberCase>
{
};

TEST_P(NumberTextTest, ConvertsLikeTheClassicUnsignedConversion)
{
    EXPECT_EQ(TextToUnsigned(GetParam().text, GetParam().base), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NumberTextTest,
    ::testing::Values(NumberCase{"plain_hex", L"7FF", 16, 0x7FF}, NumberCase{"lower_hex", L"1ab", 16, 0x1AB},
                      NumberCase{"leading_space_and_prefix", L"  0x1F", 16, 0x1F},
                      NumberCase{"upper_prefix", L"0X10", 16, 0x10}, NumberCase{"prefix_without_digits", L"0x", 16, 0},
                      NumberCase{"stops_at_first_non_digit", L"12G4", 16, 0x12}, NumberCase{"no_digits", L"QQQ", 16, 0},
                      NumberCase{"empty", L"", 16, 0}, NumberCase{"beyond_32_bits", L"123456789", 16, 0xFFFFFFFF},
                      NumberCase{"minus_wraps", L"-1", 10, 0xFFFFFFFF}, NumberCase{"plus_sign", L"+5", 10, 5},
                      NumberCase{"decimal_stops_at_hex", L"9A", 10, 9},
                      NumberCase{"decimal_overflow", L"99999999999", 10, 0xFFFFFFFF}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodeTables, LookupsIgnoreCaseButModeNumbersDoNot)
{
    EXPECT_EQ(LookupBitRateCode(L"125k"), L"5");
    EXPECT_EQ(LookupBitRateCode(L"1M"), L"9");
    EXPECT_EQ(LookupBitRateCode(L""), L"");
    EXPECT_EQ(LookupBitRateCode(L"42K"), L"");
    EXPECT_EQ(LookupModeCode(L"loopback"), L"l");
    EXPECT_EQ(LookupModeCode(L"LISTEN"), L"L");
    EXPECT_EQ(ModeNumber(L"O"), 0);
    EXPECT_EQ(ModeNumber(L"l"), 1);
    EXPECT_EQ(ModeNumber(L"L"), 2);
    EXPECT_EQ(ModeNumber(L"o"), -1);
    EXPECT_EQ(ModeNumber(L""), -1);
    EXPECT_EQ(BitRateValue(L"9"), 9);
    EXPECT_EQ(BitRateValue(L""), 0);
}

TEST(CodeTables, CommandLettersAreCaseSensitive)
{
    ASSERT_NE(FindCommand(L"t"), nullptr);
    EXPECT_EQ(FindCommand(L"t")->frameKind, 0);
    EXPECT_EQ(FindCommand(L"R")->frameKind, 3);
    EXPECT_EQ(FindCommand(L"x"), nullptr);
    EXPECT_NE(FindCommand(L"m"), FindCommand(L"M"));
}

struct LayoutCase
{
    const char* name;
    std::wstring descriptor;
    bool ext;
    bool valid;
    FieldLayout expected;
};

class FieldLayoutTest : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(FieldLayoutTest, ReadsTheDescriptor)
{
    const auto& c = GetParam();
    const auto layout = ReadFieldLayout(c.descriptor, c.ext);
    ASSERT_EQ(layout.has_value(), c.valid);
    if (!c.valid)
        return;
    EXPECT_EQ(layout->idDigits, c.expected.idDigits);
    EXPECT_EQ(layout->hasLength, c.expected.hasLength);
    EXPECT_EQ(layout->lenDefault, c.expected.lenDefault);
    EXPECT_EQ(layout->lenMin, c.expected.lenMin);
    EXPECT_EQ(layout->lenMax, c.expected.lenMax);
    EXPECT_EQ(layout->hasData, c.expected.hasData);
    EXPECT_EQ(layout->lengthIsFdCode, c.expected.lengthIsFdCode);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FieldLayoutTest,
    ::testing::Values(LayoutCase{"standard_data", L"i3l8(0-8)d", false, true, {3, true, 8, 0, 8, true}},
                      LayoutCase{"extended_remote", L"i8l8(0-8)", false, true, {8, true, 8, 0, 8, false}},
                      LayoutCase{"register_write", L"i2l1(0-1)d", false, true, {2, true, 1, 0, 1, true}},
                      LayoutCase{"register_read", L"i2", false, true, {2, false, 0, 0, 0, false}},
                      LayoutCase{"empty", L"", false, true, {}},
                      LayoutCase{"from_flag_standard", L"GetFmtFromFlag(i3,i8)", false, true, {3}},
                      LayoutCase{"from_flag_extended", L"GetFmtFromFlag(i3,i8)", true, true, {8}},
                      LayoutCase{"from_flag_upper_case_spaced", L"GETFMTFROMFLAG((i3 , i8))", false, true, {3}},
                      LayoutCase{"from_flag_upper_case_spaced_ext", L"GETFMTFROMFLAG((i3 , i8))", true, true, {8}},
                      LayoutCase{"from_flag_without_comma_ext", L"GetFmtFromFlag(i3)", true, true, {0}},
                      LayoutCase{"short_g_is_invalid", L"Gx", false, false, {}},
                      LayoutCase{"g_with_other_word_is_invalid", L"GetSomethingElse(i3)", false, false, {}},
                      LayoutCase{"hex_spec_numbers", L"i3l0x8(1-7H)", false, true, {3, true, 8, 1, 7, false}},
                      LayoutCase{"length_without_range", L"i3l4", false, true, {3, true, 4, 0, 0, false}},
                      LayoutCase{"repeated_letter_starts_afresh", L"i9i2", false, true, {2}},
                      LayoutCase{"fd_length_code", L"i8c8(0-15)d", false, true, {8, true, 8, 0, 15, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseSpecNumber, HexWhenMarkedElseDecimal)
{
    EXPECT_EQ(ParseSpecNumber(L" 8 "), 8u);
    EXPECT_EQ(ParseSpecNumber(L"0x7FF"), 2047u);
    EXPECT_EQ(ParseSpecNumber(L"7ffh"), 2047u);
    EXPECT_EQ(ParseSpecNumber(L"10"), 10u);
}

// Records what the parser hands to the trace row, in order.
struct RowRecorder : ILineFieldSink
{
    int begun = 0;
    std::wstring id, dlc, data;
    void BeginFrame() override { ++begun; }
    void AcceptIdentifier(std::wstring_view v) override { id = v; }
    void AcceptLength(std::wstring_view v) override { dlc = v; }
    void AcceptData(std::wstring_view v) override { data = v; }
};

struct ParseCase
{
    const char* name;
    std::wstring text;
    bool outgoing;
    bool ext;
    bool ok;
    int rowsBegun;
    std::wstring id, dlc, data, remainder;
};

class ParseFrameTextTest : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(ParseFrameTextTest, AcceptsFieldsInOrderAndLeavesPartialRows)
{
    const auto& c = GetParam();
    std::wstring text = c.text;
    ParsedLine frame;
    RowRecorder row;
    EXPECT_EQ(ParseFrameText(text, c.outgoing, c.ext, frame, &row), c.ok);
    EXPECT_EQ(row.begun, c.rowsBegun);
    EXPECT_EQ(row.id, c.id);
    EXPECT_EQ(row.dlc, c.dlc);
    EXPECT_EQ(row.data, c.data);
    if (c.ok)
        EXPECT_EQ(text, c.remainder);
    else
        EXPECT_EQ(text, c.text) << "a failed parse consumes nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseFrameTextTest,
    ::testing::Values(
        ParseCase{"data_frame", L"t1232AABB", true, false, true, 1, L"123", L"2", L"AABB", L""},
        ParseCase{"length_out_of_range", L"t1239", true, false, false, 1, L"123", L"", L"", L""},
        ParseCase{"too_little_data", L"t1232AB", true, false, false, 1, L"123", L"2", L"", L""},
        ParseCase{"incoming_has_no_range_test", L"t1239" + std::wstring(18, L'A'), false, false, true, 1, L"123", L"9",
                  std::wstring(18, L'A'), L""},
        ParseCase{"register_read_keeps_cr", L"G1C\r", false, false, true, 1, L"1C", L"", L"", L"\r"},
        ParseCase{"status_answer_takes_rest", L"F0A\r", false, false, true, 1, L"", L"", L"0A\r", L""},
        ParseCase{"version_answer_takes_rest", L"v10203\r", false, false, true, 1, L"", L"", L"10203\r", L""},
        ParseCase{"mask_without_ext_keeps_remainder", L"m1FFFFFFF", true, false, true, 1, L"1FF", L"", L"", L"FFFFF"},
        ParseCase{"mask_with_ext", L"m1FFFFFFF", true, true, true, 1, L"1FFFFFFF", L"", L"", L""},
        ParseCase{"non_digit_length_is_zero", L"t123X", true, false, true, 1, L"123", L"X", L"", L""},
        ParseCase{"lower_case_hex_kept", L"t1ab2ccdd", true, false, true, 1, L"1ab", L"2", L"ccdd", L""},
        ParseCase{"fields_are_not_checked", L"tQQQ0", true, false, true, 1, L"QQQ", L"0", L"", L""},
        ParseCase{"remote_has_no_data", L"r1238", true, false, true, 1, L"123", L"8", L"", L""},
        ParseCase{"register_write_missing_data", L"W1C1", true, false, false, 1, L"1C", L"1", L"", L""},
        ParseCase{"register_write_empty", L"W1C0", true, false, true, 1, L"1C", L"0", L"", L""},
        ParseCase{"unknown_letter", L"x123", true, false, false, 1, L"", L"", L"", L""},
        ParseCase{"empty_begins_no_row", L"", true, false, false, 0, L"", L"", L"", L""},
        ParseCase{"lone_cr", L"\r", false, false, false, 1, L"", L"", L"", L""},
        ParseCase{"short_identifier", L"T1234", false, false, false, 1, L"", L"", L"", L""},
        ParseCase{"no_length_char", L"t123", false, false, false, 1, L"123", L"", L"", L""},
        ParseCase{"two_frames", L"t1232AABB\rt4560\r", false, false, true, 1, L"123", L"2", L"AABB", L"\rt4560\r"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseFrameText, ReturnsTheParsedFields)
{
    std::wstring text = L"T1ABCDEF01FF";
    ParsedLine frame;
    ASSERT_TRUE(ParseFrameText(text, true, false, frame));
    ASSERT_NE(frame.command, nullptr);
    EXPECT_EQ(std::wstring(frame.command->letter), L"T");
    EXPECT_EQ(frame.identifier, L"1ABCDEF0");
    EXPECT_EQ(frame.length, L'1');
    EXPECT_EQ(frame.LengthValue(), 1);
    EXPECT_EQ(frame.data, L"FF");
}

// The CAN FD letters: the length character is a length code, one hex digit of either case, and the
// data runs to the bytes the code stands for.
TEST(ParseFrameText, FdLettersTakeALengthCodeAndItsBytes)
{
    struct Case
    {
        const wchar_t* text;
        bool outgoing;
        bool parses;
        const wchar_t* letter;
        size_t dataDigits;
        const wchar_t* remainder;
    };
    const std::wstring bytes64(128, L'A');
    const std::wstring full = L"B1ABCDEF0F" + bytes64 + L"\r";
    const std::wstring short64 = L"b123F" + bytes64.substr(2);
    const Case cases[] = {
        {L"d1230", true, true, L"d", 0, L""},
        {L"d12381122334455667788", true, true, L"d", 16, L""},
        {L"D1ABCDEF09112233445566778899AABBCC\r", false, true, L"D", 24, L"\r"},
        {L"b123a00112233445566778899AABBCCDDEEFF", true, true, L"b", 32, L""},
        {full.c_str(), false, true, L"B", 128, L"\r"},
        {short64.c_str(), true, false, L"b", 0, L""}, // 63 bytes for a code of 64
        // As with the classic letters, the parser does not judge a field's characters: a length character
        // that is no digit counts as 0.
        {L"d123G", true, true, L"d", 0, L""},
    };
    for (const Case& c : cases) {
        std::wstring text = c.text;
        ParsedLine frame;
        EXPECT_EQ(ParseFrameText(text, c.outgoing, false, frame), c.parses) << std::string(text.begin(), text.end());
        ASSERT_NE(frame.command, nullptr);
        EXPECT_EQ(std::wstring(frame.command->letter), c.letter);
        if (!c.parses)
            continue;
        ASSERT_TRUE(frame.data);
        EXPECT_EQ(frame.data->size(), c.dataDigits);
        EXPECT_EQ(text, c.remainder);
    }
}

TEST(ComposeLine, FdLettersWriteTheLengthCodeAndPadTheData)
{
    LineFields nine{L"d", 3, L"7ff", true, 9, true, {L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8", L"9"}};
    nine.lengthIsFdCode = true;
    EXPECT_EQ(ComposeLine(nine), L"d7FF9"
                                 L"010203040506070809"
                                 L"000000"); // 12 bytes: code 9
    LineFields full{L"B", 8, L"1abcdef0", true, 64, true, {}};
    full.lengthIsFdCode = true;
    EXPECT_EQ(ComposeLine(full), L"B1ABCDEF0F" + std::wstring(128, L'0'));
    LineFields none{L"b", 3, L"1", true, 0, true, {}};
    none.lengthIsFdCode = true;
    EXPECT_EQ(ComposeLine(none), L"b0010");
}

TEST(FdLengths, CodesAndLengthsMeet)
{
    const uint8_t lengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    for (uint8_t code = 0; code < 16; ++code) {
        EXPECT_EQ(FdDlcToLength(code), lengths[code]);
        EXPECT_EQ(FdLengthToDlc(lengths[code]), code);
        EXPECT_TRUE(IsFdLength(lengths[code]));
    }
    EXPECT_EQ(FdLengthToDlc(9), 9);   // padded up to 12
    EXPECT_EQ(FdLengthToDlc(33), 14); // padded up to 48
    EXPECT_EQ(FdLengthToDlc(200), 15);
    EXPECT_FALSE(IsFdLength(13));
    EXPECT_FALSE(IsFdLength(65));
    const CanFrame padded = CanFrame::MakeFd(0x123, false, true, 9);
    EXPECT_EQ(padded.dlc, 9);
    EXPECT_EQ(padded.size, 12);
    EXPECT_EQ(padded.Kind(), kKindFd | kKindBitRateSwitch);
    EXPECT_EQ(CanFrame::KindFlags(padded.Kind()), padded.flags);
}

TEST(ComposeLine, PadsIdentifierAndWritesBytes)
{
    LineFields f{L"t", 3, L"5", true, 2, true, {L"a", L""}};
    EXPECT_EQ(ComposeLine(f), L"t0052"
                              L"0A00");
    LineFields fresh{L"t", 3, L"", true, 8, true, {}};
    EXPECT_EQ(ComposeLine(fresh), L"t0008" + std::wstring(16, L'0'));
    LineFields status;
    status.letter = L"F";
    EXPECT_EQ(ComposeLine(status), L"F");
    LineFields reg{L"W", 2, L"1c", true, 1, true, {L"A5"}};
    EXPECT_EQ(ComposeLine(reg), L"W1C1A5");
}

// For every command and random valid fields, composing then parsing gives back the same fields.
TEST(ComposeLine, ComposedLinesParseBackToTheirFields)
{
    std::mt19937 rng(12345);
    for (const auto& row : kCommandTable) {
        for (const bool ext : {false, true}) {
            const auto layout = ReadFieldLayout(row.descriptor, ext);
            ASSERT_TRUE(layout);
            for (int iteration = 0; iteration < 200; ++iteration) {
                LineFields f;
                f.letter = row.letter;
                f.idDigits = layout->idDigits;
                const uint32_t idMax = layout->idDigits >= 8 ? 0xFFFFFFFFu : (1u << (4 * layout->idDigits)) - 1;
                const uint32_t id = layout->idDigits ? rng() & idMax : 0;
                f.idText = FormatHex(id);
                f.hasLength = layout->hasLength;
                f.hasData = layout->hasData;
                f.lengthIsFdCode = layout->lengthIsFdCode;
                if (layout->lengthIsFdCode)
                    f.count = static_cast<int>(rng() % (kMaxFdDataLength + 1)); // bytes; the code is composed
                else if (layout->hasLength)
                    f.count = layout->lenMin +
                              static_cast<int>(rng() % static_cast<uint32_t>(layout->lenMax - layout->lenMin + 1));
                std::vector<uint32_t> bytes;
                for (int i = 0; i < f.count; ++i) {
                    bytes.push_back(rng() & 0xFF);
                    f.dataTexts.push_back(FormatHex(bytes.back()));
                }
                std::wstring line = ComposeLine(f);
                ParsedLine frame;
                ASSERT_TRUE(ParseFrameText(line, true, ext, frame)) << std::string(line.begin(), line.end());
                EXPECT_TRUE(line.empty());
                if (layout->idDigits) {
                    EXPECT_EQ(HexValue(*frame.identifier), id);
                }
                if (layout->lengthIsFdCode) {
                    // The smallest code that holds the bytes, the data padded with zeros up to it.
                    const uint8_t code = FdLengthToDlc(static_cast<unsigned>(f.count));
                    EXPECT_EQ(frame.length, FormatHex(code)[0]);
                    ASSERT_TRUE(frame.data);
                    EXPECT_EQ(frame.data->size(), 2u * FdDlcToLength(code));
                    EXPECT_EQ(frame.data->find_first_not_of(L'0', 2 * static_cast<size_t>(f.count)),
                              std::wstring::npos);
                } else if (layout->hasLength) {
                    EXPECT_EQ(frame.LengthValue(), f.count);
                }
                if (layout->hasData) {
                    ASSERT_TRUE(frame.data);
                    for (int i = 0; i < f.count; ++i)
                        EXPECT_EQ(HexValue(frame.data->substr(2 * static_cast<size_t>(i), 2)), bytes[i]);
                }
            }
        }
    }
}

} // namespace
