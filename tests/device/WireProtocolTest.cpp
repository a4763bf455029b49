// The wire protocol's encoders and decoders, byte for byte: what each command, answer and frame record
// looks like on the wire, that decoding those bytes gives back the values, and that malformed records
// are rejected whole. No port, no device.

#include "device/wire/WireProtocol.h"
#include "command/CommandTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the text protocol spoken with the bridge through tables of named cases, where a row pairs
// bytes with the value they stand for. Small helpers build the expected frames and commands, and
// parameterized tests feed the rows to the encoders, the decoders or both. Tables that round-trip
// hold canonical bytes; separate tables hold input that is accepted though the encoder would write
// it differently, and input that must give no value. Plain tests cover what a table does not suit,
// such as frames beyond the classic limits, the whole range of bit-rate codes, and the hex writer.
CanFrame Frame(uint32_t id, bool extended, bool remote, std::vector<uint8_t> data, int length = -1)
{
    // A negative length means "as many as there are data bytes". An explicit length is for remote
    // frames, which state a length but carry no data: Frame(0x123, false, true, {}, 8) corresponds
    // to "r1238".
    return CanFrame::Classic(id, extended, remote,
                             static_cast<uint8_t>(length >= 0 ? length : static_cast<int>(data.size())), data.data());
}

// Builds the expected command for the kinds that carry no frame. For register commands value is
// the address, and registerValue is the byte to write: "W205A" is value 0x20 with registerValue
// 0x5A. Fields left out stay zero, as a decoder has to leave them for the comparison to hold.
WireCommand Valued(WireCommandKind kind, uint32_t value = 0, uint8_t registerValue = 0)
{
    WireCommand command;
    command.kind = kind;
    command.value = value;
    command.registerValue = registerValue;
    return command;
}

// The expected result of decoding a frame record as a command: a record sent to the bridge is
// itself the transmit command, with no extra letter in front.
WireCommand Transmitted(const CanFrame& frame)
{
    WireCommand command;
    command.kind = WireCommandKind::kTransmit;
    command.frame = frame;
    return command;
}

// Makes CR and BEL visible in failure messages. A real CR and a typed backslash followed by r come
// out the same, so this is for reading differences; the frame test also compares the raw bytes.
std::string Printable(std::string_view bytes)
{
    std::string out;
    for (const char c : bytes)
        out += c == '\r' ? std::string("\\r") : c == '\a' ? std::string("\\a") : std::string(1, c);
    return out;
}

// GoogleTest builds the test's name from this, so the name must be unique within its table and use
// just letters, digits and underscores.
template <typename Case> std::string CaseName(const testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

// ---- frame records ----

struct FrameCase
{
    const char* name;
    CanFrame frame;
    const char* bytes;
};

class WireFrameRecord : public testing::TestWithParam<FrameCase>
{
};

// One row runs through both encoder overloads and through both decoders, so a change to the record
// format has to be made in all of them to pass.
TEST_P(WireFrameRecord, EncodesExactBytesAndDecodesThemBack)
{
    const FrameCase& c = GetParam();
    EXPECT_EQ(Printable(EncodeFrameRecord(c.frame)), Printable(c.bytes));
    // The caller supplies the storage and the return value says how much of it was used; the bytes
    // are read by that count and not up to a terminator. The longest record in the table, an
    // extended frame with eight data bytes, needs 1 + 8 + 1 + 16 + 1 = 27 characters.
    std::array<char, kMaxFrameRecordLength> buffer;
    const size_t n = EncodeFrameRecord(c.frame, buffer);
    EXPECT_EQ(std::string(buffer.data(), n), c.bytes);

    const std::optional<CanFrame> decoded = DecodeFrameRecord(c.bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, c.frame);
    // The simulator's line splitter hands the record on without its CR.
    const std::string line(c.bytes, std::string_view(c.bytes).size() - 1);
    EXPECT_EQ(DecodeFrameRecord(line), c.frame);
    EXPECT_EQ(DecodeCommand(c.bytes), Transmitted(c.frame));
}

// A record is a letter, the ID, one length digit, the data in hex and a CR. "t1232AABB" splits
// into t, 123, 2 and AA BB. The letter's case selects the ID width: lower case has three digits,
// upper case eight, padded with zeros, so 0x7FF as an extended ID gives T, 000007FF and length 0.
// Since the letter alone tells 0x7FF standard from 0x7FF extended, the padding must not be
// shortened.
INSTANTIATE_TEST_SUITE_P(
    WireProtocol, WireFrameRecord,
    testing::Values(FrameCase{"standard_two_bytes", Frame(0x123, false, false, {0xAA, 0xBB}), "t1232AABB\r"},
                    FrameCase{"standard_max_id_no_data", Frame(kMaxStandardId, false, false, {}), "t7FF0\r"},
                    FrameCase{"standard_small_id_keeps_three_digits", Frame(0x5, false, false, {0x0F}), "t00510F\r"},
                    FrameCase{"standard_eight_bytes", Frame(0x0, false, false, {0, 1, 2, 3, 4, 5, 6, 0xFF}),
                              "t000800010203040506FF\r"},
                    FrameCase{"extended_eight_bytes", Frame(0x18DAF110, true, false, {1, 2, 3, 4, 5, 6, 0xAB, 0xCD}),
                              "T18DAF1108010203040506ABCD\r"},
                    FrameCase{"extended_max_id", Frame(kMaxExtendedId, true, false, {0x11}), "T1FFFFFFF111\r"},
                    FrameCase{"extended_small_id_keeps_eight_digits", Frame(0x7FF, true, false, {}), "T000007FF0\r"},
                    FrameCase{"standard_remote_length_only", Frame(0x123, false, true, {}, 8), "r1238\r"},
                    FrameCase{"extended_remote", Frame(0xABCD, true, true, {}, 0), "R0000ABCD0\r"}),
    CaseName<FrameCase>);

// A decoded record is a classic frame of the tool's frame type: flags from the letter, the length
// digit as the length code, as many data bytes as it gives (none for a remote frame).
TEST(WireProtocol, DecodedRecordsAreClassicFrames)
{
    const std::optional<CanFrame> data = DecodeFrameRecord("T18DAF1102AABB\r");
    ASSERT_TRUE(data);
    // Compared for equality and not tested as a bit, so a stray extra flag fails too.
    EXPECT_EQ(data->flags, CanFrame::kExtended);
    EXPECT_EQ(data->dlc, 2);
    EXPECT_EQ(data->size, 2);
    EXPECT_EQ(data->data[1], 0xBB);
    EXPECT_TRUE(data->IsClassic());

    const std::optional<CanFrame> remote = DecodeFrameRecord("r1238");
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->flags, CanFrame::kRemote);
    // For a remote frame the length code and the byte count part ways: dlc keeps the requested 8
    // while size is 0. Code that copies data has to go by size.
    EXPECT_EQ(remote->dlc, 8);
    EXPECT_EQ(remote->size, 0);
    EXPECT_TRUE(remote->IsClassic());
    EXPECT_EQ(*remote, CanFrame::Classic(0x123, false, true, 8));
}

// A frame beyond the classic limits is written as documented: the length digit is the low nibble of
// its length code, at most 8 data bytes, no FD flag.
TEST(WireProtocol, AFrameBeyondTheClassicLimitsIsWrittenCut)
{
    // Two bytes would fit a classic frame, so the FD flag alone makes this one non-classic. The
    // record comes out the same as for the classic frame, which means the flag does not survive a
    // trip over the wire.
    CanFrame fd = CanFrame::Classic(0x123, false, false, 2, std::array<uint8_t, 2>{0xAA, 0xBB}.data());
    fd.flags |= CanFrame::kFd;
    EXPECT_FALSE(fd.IsClassic());
    EXPECT_EQ(EncodeFrameRecord(fd), "t1232AABB\r");
    CanFrame twelve;
    twelve.id = 0x123;
    twelve.flags = CanFrame::kFd;
    // In CAN FD, length code 9 stands for 12 bytes, so dlc and size differ here on purpose.
    twelve.dlc = 9;
    twelve.size = 12;
    for (uint8_t i = 0; i < 12; ++i)
        twelve.data[i] = i;
    // The digit after the ID is the length code 9, followed by bytes 00 to 07; bytes 8 to 11 are
    // cut. The encoder reports no error, so a caller that must not lose data has to check
    // IsClassic first.
    EXPECT_EQ(EncodeFrameRecord(twelve), "t12390001020304050607\r");
    // Asking for nine bytes is not refused: size is capped at 8, and IsClassic turning false is
    // what shows that the request was out of range.
    const CanFrame overLong = CanFrame::Classic(0x123, false, false, 9);
    EXPECT_FALSE(overLong.IsClassic());
    EXPECT_EQ(overLong.size, 8);
}

struct AcceptCase
{
    const char* name;
    const char* bytes;
    CanFrame frame;
};

class WireFrameRecordAccepts : public testing::TestWithParam<AcceptCase>
{
};

// Checked in one direction, because encoding these frames again would give upper-case digits and a
// closing CR, not the bytes in the row.
TEST_P(WireFrameRecordAccepts, DecodesWhatTheEncoderWouldNotWrite)
{
    EXPECT_EQ(DecodeFrameRecord(GetParam().bytes), GetParam().frame);
}

// Case carries meaning in the leading letter but not in the hex digits: "t1ab2efcd" is the
// standard ID 0x1AB with data EF CD. In "R1fffffff3" the last digit is a length of 3 with no bytes
// behind it, which is right for a remote frame.
INSTANTIATE_TEST_SUITE_P(
    WireProtocol, WireFrameRecordAccepts,
    testing::Values(AcceptCase{"lower_case_id_and_data", "t1ab2efcd\r", Frame(0x1AB, false, false, {0xEF, 0xCD})},
                    AcceptCase{"lower_case_extended_id", "R1fffffff3", Frame(kMaxExtendedId, true, true, {}, 3)},
                    AcceptCase{"mixed_case_data", "t00011f", Frame(0x0, false, false, {0x1F})}),
    CaseName<AcceptCase>);

struct RejectCase
{
    const char* name;
    const char* bytes;
};

class WireFrameRecordRejects : public testing::TestWithParam<RejectCase>
{
};

// Both decoders must refuse, since a damaged record that still passed as a transmit command would
// put a wrong frame on the bus.
TEST_P(WireFrameRecordRejects, RejectsWhole)
{
    EXPECT_EQ(DecodeFrameRecord(GetParam().bytes), std::nullopt);
    EXPECT_EQ(DecodeCommand(GetParam().bytes), std::nullopt);
}

// The digit count does not bound an ID: three hex digits reach 0xFFF and eight reach 0xFFFFFFFF,
// so "t8000" (ID 0x800, length 0) and "T200000000" (ID 0x20000000, length 0) need a range check.
// The length digit must match the data exactly in both directions. "t1231+1" guards against number
// parsers that take a sign as part of the value. At most one CR is dropped from the end, which is
// why "t1230" with two of them fails.
INSTANTIATE_TEST_SUITE_P(
    WireProtocol, WireFrameRecordRejects,
    testing::Values(RejectCase{"empty", ""}, RejectCase{"cr_only", "\r"}, RejectCase{"letter_only", "t\r"},
                    RejectCase{"standard_id_too_short", "t121\r"}, RejectCase{"extended_id_too_short", "T1234567\r"},
                    RejectCase{"no_length_digit", "t123\r"}, RejectCase{"length_says_one_data_has_two", "t1231AABB\r"},
                    RejectCase{"length_says_two_data_has_one", "t1232AA\r"},
                    RejectCase{"odd_data_digits", "t1232AABBC\r"}, RejectCase{"length_nine", "t1239\r"},
                    RejectCase{"length_nine_with_nine_bytes", "t1239000102030405060708\r"},
                    RejectCase{"length_not_a_digit", "t123A\r"}, RejectCase{"non_hex_id", "t12G0\r"},
                    RejectCase{"non_hex_data", "t1231GG\r"}, RejectCase{"sign_in_data", "t1231+1\r"},
                    RejectCase{"standard_id_beyond_11_bits", "t8000\r"}, RejectCase{"standard_id_fff", "tFFF1AA\r"},
                    RejectCase{"extended_id_beyond_29_bits", "T200000000\r"},
                    RejectCase{"extended_id_all_ones", "TFFFFFFFF0\r"}, RejectCase{"remote_with_data", "r1232AABB\r"},
                    RejectCase{"remote_with_trailing_digit", "r12300\r"},
                    RejectCase{"over_long_after_data", "t1230AA\r"}, RejectCase{"two_crs", "t1230\r\r"},
                    RejectCase{"space_inside", "t123 0\r"}, RejectCase{"leading_space", " t1230\r"},
                    RejectCase{"not_a_frame_letter", "x1230\r"}),
    CaseName<RejectCase>);

// ---- commands ----

struct CommandCase
{
    const char* name;
    // A plain function pointer, so the rows use lambdas that capture nothing. The encoder thus
    // runs inside the test and not while the table is being built.
    std::string (*encode)();
    const char* bytes;
    WireCommand decoded;
};

class WireCommandBytes : public testing::TestWithParam<CommandCase>
{
};

// Decoding is tried with and without the closing CR, since both forms have to give the same
// command.
TEST_P(WireCommandBytes, EncodesExactBytesAndDecodesThemBack)
{
    const CommandCase& c = GetParam();
    EXPECT_EQ(Printable(c.encode()), Printable(c.bytes));
    EXPECT_EQ(DecodeCommand(c.bytes), c.decoded);
    const std::string line(c.bytes, std::string_view(c.bytes).size() - 1);
    EXPECT_EQ(DecodeCommand(line), c.decoded);
}

// From code 1 on, the digit after S is one less than the bit-rate code: code 5 is S4 and code 9 is
// S8. Several letters differ by case alone and must not be folded: l opens loopback and L listen,
// m sets the mask and M the code. Mask and code take eight digits whatever the value, so 0x7FF is
// written 000007FF; a register address or value takes two.
INSTANTIATE_TEST_SUITE_P(
    WireProtocol, WireCommandBytes,
    testing::Values(
        // Bit-rate codes are the rows of the bit-rate table: 0 is 5K (bus timing registers BF FF), 9 is 1M.
        CommandCase{"bit_rate_5k_as_timing_registers", [] { return *BitRateCommand(0); }, "sBFFF\r",
                    Valued(WireCommandKind::kBitRate, 0)},
        CommandCase{"bit_rate_10k", [] { return *BitRateCommand(1); }, "S0\r", Valued(WireCommandKind::kBitRate, 1)},
        CommandCase{"bit_rate_125k", [] { return *BitRateCommand(5); }, "S4\r", Valued(WireCommandKind::kBitRate, 5)},
        CommandCase{"bit_rate_1m", [] { return *BitRateCommand(9); }, "S8\r", Valued(WireCommandKind::kBitRate, 9)},
        CommandCase{"open_normal", [] { return *OpenCommand(0); }, "O\r", Valued(WireCommandKind::kOpen, 0)},
        CommandCase{"open_loopback", [] { return *OpenCommand(1); }, "l\r", Valued(WireCommandKind::kOpen, 1)},
        CommandCase{"open_listen", [] { return *OpenCommand(2); }, "L\r", Valued(WireCommandKind::kOpen, 2)},
        CommandCase{"close", [] { return CloseCommand(); }, "C\r", Valued(WireCommandKind::kClose)},
        CommandCase{"mask_standard", [] { return MaskCommand(0x7FF); }, "m000007FF\r",
                    Valued(WireCommandKind::kMask, 0x7FF)},
        CommandCase{"mask_all_32_bits", [] { return MaskCommand(0xFFFFFFFF); }, "mFFFFFFFF\r",
                    Valued(WireCommandKind::kMask, 0xFFFFFFFF)},
        CommandCase{"code_extended", [] { return CodeCommand(0x18DAF110); }, "M18DAF110\r",
                    Valued(WireCommandKind::kCode, 0x18DAF110)},
        CommandCase{"status", [] { return StatusCommand(); }, "F\r", Valued(WireCommandKind::kStatus)},
        CommandCase{"read_register", [] { return ReadRegisterCommand(0x20); }, "G20\r",
                    Valued(WireCommandKind::kReadRegister, 0x20)},
        CommandCase{"read_register_keeps_two_digits", [] { return ReadRegisterCommand(0x0A); }, "G0A\r",
                    Valued(WireCommandKind::kReadRegister, 0x0A)},
        CommandCase{"write_register", [] { return WriteRegisterCommand(0x20, 0x5A); }, "W205A\r",
                    Valued(WireCommandKind::kWriteRegister, 0x20, 0x5A)},
        CommandCase{"write_register_top", [] { return WriteRegisterCommand(0xFF, 0x00); }, "WFF00\r",
                    Valued(WireCommandKind::kWriteRegister, 0xFF, 0x00)},
        CommandCase{"version", [] { return VersionCommand(); }, "v\r", Valued(WireCommandKind::kVersion)},
        CommandCase{"transmit_standard", [] { return EncodeFrameRecord(Frame(0x123, false, false, {0xAA})); },
                    "t1231AA\r", Transmitted(Frame(0x123, false, false, {0xAA}))}),
    CaseName<CommandCase>);

struct CommandDecodeCase
{
    const char* name;
    const char* bytes;
    // No value means the bytes must be refused; accepted and refused input share this table.
    std::optional<WireCommand> decoded;
};

class WireCommandDecode : public testing::TestWithParam<CommandDecodeCase>
{
};

TEST_P(WireCommandDecode, DecodesOrRejectsWhole)
{
    EXPECT_EQ(DecodeCommand(GetParam().bytes), GetParam().decoded);
}

// Arguments have a fixed width and nothing may follow them, so "O1", "S00" and "m0000007FF0" are
// refused and not read up to the point where they make sense. By the digit rule "S9" would be code
// 10, one past the last. BFFF is accepted in either case as code 0, but a neighbouring pair such
// as BFFE is refused and not rounded to some rate. The command letter itself is case-sensitive:
// "o" is not "O".
INSTANTIATE_TEST_SUITE_P(
    WireProtocol, WireCommandDecode,
    testing::Values(CommandDecodeCase{"timing_registers_lower_case", "sbfff", Valued(WireCommandKind::kBitRate, 0)},
                    CommandDecodeCase{"mask_lower_case", "m1fffffff", Valued(WireCommandKind::kMask, 0x1FFFFFFF)},
                    CommandDecodeCase{"write_register_lower_case", "Wff0a",
                                      Valued(WireCommandKind::kWriteRegister, 0xFF, 0x0A)},
                    CommandDecodeCase{"bit_rate_code_beyond_table", "S9", std::nullopt},
                    CommandDecodeCase{"bit_rate_without_code", "S", std::nullopt},
                    CommandDecodeCase{"bit_rate_two_crs", "S4\r\r", std::nullopt},
                    CommandDecodeCase{"open_two_crs", "O\r\r", std::nullopt},
                    CommandDecodeCase{"bit_rate_two_digits", "S00", std::nullopt},
                    CommandDecodeCase{"bit_rate_letter_code", "SA", std::nullopt},
                    CommandDecodeCase{"other_timing_registers", "sBFFE", std::nullopt},
                    CommandDecodeCase{"timing_registers_too_long", "sBFFF0", std::nullopt},
                    CommandDecodeCase{"timing_registers_too_short", "sBFF", std::nullopt},
                    CommandDecodeCase{"open_with_argument", "O1", std::nullopt},
                    CommandDecodeCase{"lower_case_o_is_no_mode", "o", std::nullopt},
                    CommandDecodeCase{"close_with_argument", "C0", std::nullopt},
                    CommandDecodeCase{"mask_too_short", "m7FF", std::nullopt},
                    CommandDecodeCase{"mask_too_long", "m0000007FF0", std::nullopt},
                    CommandDecodeCase{"mask_non_hex", "m0000007FG", std::nullopt},
                    CommandDecodeCase{"code_empty", "M", std::nullopt},
                    CommandDecodeCase{"status_with_argument", "F0", std::nullopt},
                    CommandDecodeCase{"read_register_one_digit", "G2", std::nullopt},
                    CommandDecodeCase{"read_register_three_digits", "G200", std::nullopt},
                    CommandDecodeCase{"read_register_non_hex", "G2G", std::nullopt},
                    CommandDecodeCase{"write_register_three_digits", "W205", std::nullopt},
                    CommandDecodeCase{"write_register_non_hex_value", "W20GA", std::nullopt},
                    CommandDecodeCase{"write_register_non_hex_address", "WG05A", std::nullopt},
                    CommandDecodeCase{"version_with_argument", "v1", std::nullopt},
                    CommandDecodeCase{"unknown_letter", "Q", std::nullopt},
                    CommandDecodeCase{"empty", "", std::nullopt}),
    CaseName<CommandDecodeCase>);

// Going through the codes in a loop makes a newly added rate subject to the round trip without a
// new table row.
TEST(WireProtocol, EveryBitRateCodeHasACommandThatDecodesBackToIt)
{
    for (uint8_t code = 0; code < kBitRateCodeCount; ++code) {
        const std::optional<std::string> command = BitRateCommand(code);
        // Stops the test here because the next line dereferences the optional. The code is cast to
        // int since a uint8_t would be printed as a character.
        ASSERT_TRUE(command.has_value()) << int(code);
        EXPECT_EQ(BitRateFromCommand(*command), code) << *command;
    }
    // One past the last code and the largest uint8_t: an index outside the table has to give no
    // command.
    EXPECT_EQ(BitRateCommand(kBitRateCodeCount), std::nullopt);
    EXPECT_EQ(BitRateCommand(0xFF), std::nullopt);
}

TEST(WireProtocol, ModeLettersAreTheToolsModeCodes)
{
    // The tool's mode table gives the user's choice a code; the bridge opens the channel by that letter.
    for (const CodeRow& row : kModeTable) {
        // The table stores the code as text and its first character is the letter sent, so the
        // mode table and the protocol have to change together. A mode added there with a letter
        // the protocol does not know fails in this loop.
        const char letter = static_cast<char>(row.code[0]);
        EXPECT_EQ(ModeFromLetter(letter), ModeNumber(row.code)) << letter;
        EXPECT_EQ(ModeLetter(ModeNumber(row.code)), letter);
    }
    // The valid mode numbers are 0 to 2, so -1 and 3 test just outside both ends. OpenCommand
    // passes the refusal on as an empty optional, which callers have to check before sending.
    EXPECT_EQ(ModeLetter(-1), std::nullopt);
    EXPECT_EQ(ModeLetter(3), std::nullopt);
    EXPECT_EQ(OpenCommand(3), std::nullopt);
    EXPECT_EQ(ModeFromLetter('o'), std::nullopt);
}

// ---- answers ----

struct AnswerCase
{
    const char* name;
    std::string (*encode)();
    const char* bytes;
};

class WireAnswerBytes : public testing::TestWithParam<AnswerCase>
{
};

TEST_P(WireAnswerBytes, EncodesExactBytes)
{
    EXPECT_EQ(Printable(GetParam().encode()), Printable(GetParam().bytes));
}

// A refusal is a lone BEL with no CR, so a reader that waits for a CR to end an answer would not
// see it end. The answer to a transmit repeats the ID width in its case: z for standard, Z for
// extended. A version has at least four digits and grows as needed: 0x0102 is padded to 0102,
// while 0x10203 takes five.
INSTANTIATE_TEST_SUITE_P(
    WireProtocol, WireAnswerBytes,
    testing::Values(AnswerCase{"ack", [] { return std::string(kAckAnswer); }, "\r"},
                    AnswerCase{"refused", [] { return std::string(kRefusedAnswer); }, "\a"},
                    AnswerCase{"standard_frame_taken", [] { return TransmitAnswer(false); }, "z\r"},
                    AnswerCase{"extended_frame_taken", [] { return TransmitAnswer(true); }, "Z\r"},
                    AnswerCase{"status", [] { return StatusAnswer(0x05); }, "F05\r"},
                    AnswerCase{"status_zero", [] { return StatusAnswer(0); }, "F00\r"},
                    AnswerCase{"register", [] { return RegisterAnswer(0x5A); }, "G5A\r"},
                    AnswerCase{"version_four_digits", [] { return VersionAnswer(0x0102); }, "v0102\r"},
                    AnswerCase{"version_five_digits", [] { return VersionAnswer(0x10203); }, "v10203\r"},
                    AnswerCase{"version_eight_digits", [] { return VersionAnswer(0xFFFFFFFF); }, "vFFFFFFFF\r"}),
    CaseName<AnswerCase>);

// The three expectations belong to the three decoders, which all see the same bytes. A row for one
// kind of answer therefore also proves that the other two decoders refuse it.
struct AnswerDecodeCase
{
    const char* name;
    const char* bytes;
    std::optional<uint32_t> status;
    std::optional<uint32_t> registerValue;
    std::optional<uint32_t> version;
};

class WireAnswerDecode : public testing::TestWithParam<AnswerDecodeCase>
{
};

TEST_P(WireAnswerDecode, DecodesOnlyItsOwnAnswer)
{
    const AnswerDecodeCase& c = GetParam();
    const std::optional<uint8_t> status = DecodeStatusAnswer(c.bytes);
    const std::optional<uint8_t> value = DecodeRegisterAnswer(c.bytes);
    // Widened so that a mismatch prints as a number and not as a character. The test is on the
    // optional and not on its value, so a decoded status of zero would still count as present.
    EXPECT_EQ(status ? std::optional<uint32_t>(*status) : std::nullopt, c.status);
    EXPECT_EQ(value ? std::optional<uint32_t>(*value) : std::nullopt, c.registerValue);
    EXPECT_EQ(DecodeVersionAnswer(c.bytes), c.version);
}

constexpr std::nullopt_t kNone = std::nullopt;

// Status and register answers take exactly two digits and a version four to eight, so three and
// nine digits mark the limits on both sides. As with records, the CR may be missing and hex digits
// may be lower case. An acknowledgement or a refusal gives no value in any of the three decoders,
// so a caller cannot mistake it for a reading of zero.
INSTANTIATE_TEST_SUITE_P(WireProtocol, WireAnswerDecode,
                         testing::Values(AnswerDecodeCase{"status", "F05\r", 0x05, kNone, kNone},
                                         AnswerDecodeCase{"status_lower_case", "Fab\r", 0xAB, kNone, kNone},
                                         AnswerDecodeCase{"register", "G5A\r", kNone, 0x5A, kNone},
                                         AnswerDecodeCase{"register_without_cr", "G5A", kNone, 0x5A, kNone},
                                         AnswerDecodeCase{"version", "v0102\r", kNone, kNone, 0x0102},
                                         AnswerDecodeCase{"version_eight_digits", "v12345678\r", kNone, kNone,
                                                          0x12345678},
                                         AnswerDecodeCase{"status_one_digit", "F5\r", kNone, kNone, kNone},
                                         AnswerDecodeCase{"status_three_digits", "F005\r", kNone, kNone, kNone},
                                         AnswerDecodeCase{"status_non_hex", "FG0\r", kNone, kNone, kNone},
                                         AnswerDecodeCase{"register_letter_only", "G\r", kNone, kNone, kNone},
                                         AnswerDecodeCase{"version_three_digits", "v010\r", kNone, kNone, kNone},
                                         AnswerDecodeCase{"version_nine_digits", "v123456789\r", kNone, kNone, kNone},
                                         AnswerDecodeCase{"version_non_hex", "v01x2\r", kNone, kNone, kNone},
                                         AnswerDecodeCase{"refusal", "\a", kNone, kNone, kNone},
                                         AnswerDecodeCase{"ack", "\r", kNone, kNone, kNone}),
                         CaseName<AnswerDecodeCase>);

// ---- hex ----

struct ParseHexCase
{
    const char* name;
    const char* digits;
    std::optional<uint32_t> value;
};

class WireParseHex : public testing::TestWithParam<ParseHexCase>
{
};

// Eight digits are the limit because they fill 32 bits.
TEST_P(WireParseHex, ReadsOneToEightDigits)
{
    EXPECT_EQ(ParseHex(GetParam().digits), GetParam().value);
}

// Length is judged by digits, not by value. Empty text gives no value and not 0, which lets
// callers tell a missing field from a zero one. Prefix, sign and space are refused because each
// character has to be a hex digit; standard conversions such as strtoul would let them through.
INSTANTIATE_TEST_SUITE_P(WireProtocol, WireParseHex,
                         testing::Values(ParseHexCase{"one_digit", "7", 7u}, ParseHexCase{"upper", "7FF", 0x7FFu},
                                         ParseHexCase{"lower", "1fffffff", 0x1FFFFFFFu},
                                         ParseHexCase{"eight_ones", "FFFFFFFF", 0xFFFFFFFFu},
                                         ParseHexCase{"leading_zeros", "00000001", 1u},
                                         ParseHexCase{"empty", "", kNone},
                                         ParseHexCase{"nine_digits", "100000000", kNone},
                                         ParseHexCase{"letter_g", "12G", kNone}, ParseHexCase{"prefix", "0x12", kNone},
                                         ParseHexCase{"sign", "-1", kNone}, ParseHexCase{"space", " 1", kNone}),
                         CaseName<ParseHexCase>);

TEST(WireProtocol, AppendHexWritesExactlyTheLowDigits)
{
    // Starts non-empty to show that the digits are appended and what was there stays.
    std::string out = "x";
    AppendHex(out, 0x5, 3);
    // A value too wide for its field loses its high digits without notice: 0x1234 in three digits
    // becomes 234. Callers have to check the range first or ask for enough digits.
    AppendHex(out, 0x1234, 3);
    AppendHex(out, 0xabcdef, 6);
    // Zero digits append nothing, not even a single 0.
    AppendHex(out, 0, 0);
    EXPECT_EQ(out, "x005234ABCDEF");
}

} // namespace
