// The database's checks (warnings, each once), J1939 matching by parameter group, several databases
// at once, and the text helpers for CSV.

#include "SignalTestSupport.h"

#include "signals/SignalDatabaseSet.h"
#include "signals/SignalText.h"

#include <charconv>
#include <memory>
#include <random>

namespace {

struct WarningCase
{
    const char* name;
    const char* text;
    std::vector<std::string> warnings;
};

class DatabaseWarningTest : public ::testing::TestWithParam<WarningCase>
{
};

TEST_P(DatabaseWarningTest, SaysEachFaultOnce)
{
    const WarningCase& c = GetParam();
    const SignalDatabase database = LoadText(c.text, "w.dbc");
    EXPECT_EQ(std::vector<std::string>(database.Warnings().begin(), database.Warnings().end()), c.warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, DatabaseWarningTest,
    ::testing::Values(
        WarningCase{
            "Clean", "BO_ 1 M: 2 N\n SG_ A : 0|8@1+ (1,0) [0|0] \"\" N\n SG_ B : 15|8@0+ (1,0) [0|0] \"\" N\n", {}},
        WarningCase{"IntelPastTheEnd",
                    "BO_ 1 M: 2 N\n SG_ A : 4|16@1+ (1,0) [0|0] \"\" N\n",
                    {"w.dbc:2: signal 'A' of message 'M' (0x1) (start bit 4, 16 bits, Intel) does not fit the "
                     "message's 2 bytes"}},
        // Motorola from bit 0 of byte 1 runs on into byte 2.
        WarningCase{"MotorolaPastTheEnd",
                    "BO_ 1 M: 2 N\n SG_ A : 8|2@0+ (1,0) [0|0] \"\" N\n",
                    {"w.dbc:2: signal 'A' of message 'M' (0x1) (start bit 8, 2 bits, Motorola) does not fit the "
                     "message's 2 bytes"}},
        WarningCase{"BeyondSixtyFourBytes",
                    "BO_ 1 M: 64 N\n SG_ A : 510|8@1+ (1,0) [0|0] \"\" N\n",
                    {"w.dbc:2: signal 'A' of message 'M' (0x1) (start bit 510, 8 bits, Intel) does not fit the "
                     "message's 64 bytes: never decoded"}},
        WarningCase{"Overlap",
                    "BO_ 2147483649 M: 8 N\n SG_ A : 0|8@1+ (1,0) [0|0] \"\" N\n SG_ B : 7|8@0+ (1,0) [0|0] \"\" N\n"
                    " SG_ C : 7|2@1+ (1,0) [0|0] \"\" N\n",
                    {"w.dbc:3: signal 'B' overlaps 'A' in message 'M' (0x1 extended)",
                     "w.dbc:4: signal 'C' overlaps 'A' in message 'M' (0x1 extended)",
                     "w.dbc:4: signal 'C' overlaps 'B' in message 'M' (0x1 extended)"}},
        WarningCase{"MultiplexedSignalsShareBits",
                    "BO_ 1 M: 8 N\n SG_ S M : 0|8@1+ (1,0) [0|0] \"\" N\n SG_ A m0 : 8|8@1+ (1,0) [0|0] \"\" N\n"
                    " SG_ B m1 : 8|8@1+ (1,0) [0|0] \"\" N\n SG_ C m1 : 12|8@1+ (1,0) [0|0] \"\" N\n",
                    {"w.dbc:5: signal 'C' overlaps 'B' in message 'M' (0x1)"}},
        WarningCase{"MultiplexorValueWithoutSignals",
                    "BO_ 1 M: 8 N\n SG_ S M : 0|8@1+ (1,0) [0|0] \"\" N\n SG_ A m0 : 8|8@1+ (1,0) [0|0] \"\" N\n"
                    "VAL_ 1 S 0 \"Zero\" 7 \"Seven\";\n",
                    {"w.dbc:2: multiplexor 'S' of message 'M' (0x1): value 7 ('Seven') selects no signals"}},
        WarningCase{"MultiplexorSelectingNothing",
                    "BO_ 1 M: 8 N\n SG_ S M : 0|8@1+ (1,0) [0|0] \"\" N\n",
                    {"w.dbc:2: multiplexor 'S' of message 'M' (0x1) selects no signals"}},
        WarningCase{"MultiplexedWithoutMultiplexor",
                    "BO_ 1 M: 8 N\n SG_ A m0 : 8|8@1+ (1,0) [0|0] \"\" N\n",
                    {"w.dbc:2: signal 'A' of message 'M' (0x1) is multiplexed (m0) but the message has no "
                     "multiplexor (M): never decoded"}},
        WarningCase{"MultiplexorsInACircle",
                    "BO_ 1 M: 8 N\n SG_ A m1M : 0|8@1+ (1,0) [0|0] \"\" N\n SG_ B m1M : 8|8@1+ (1,0) [0|0] \"\" N\n"
                    "SG_MUL_VAL_ 1 A B 1-1;\nSG_MUL_VAL_ 1 B A 1-1;\n",
                    {"w.dbc:2: signal 'A' of message 'M' (0x1): its multiplexors select each other in a circle: "
                     "never decoded",
                     "w.dbc:3: signal 'B' of message 'M' (0x1): its multiplexors select each other in a circle: "
                     "never decoded"}},
        WarningCase{"LabelsForUnknownSignal",
                    "BO_ 1 M: 8 N\n SG_ A : 0|8@1+ (1,0) [0|0] \"\" N\nVAL_ 1 B 0 \"x\";\nVAL_ 2 A 0 \"x\";\n",
                    {"w.dbc:3: VAL_ for signal 'B', which message 'M' does not have: not used",
                     "w.dbc:4: VAL_ for signal 'A' of message 2, which the file does not define: not used"}},
        WarningCase{"LabelTwice",
                    "BO_ 1 M: 8 N\n SG_ A : 0|8@1+ (1,0) [0|0] \"\" N\nVAL_ 1 A 1 \"one\" 1 \"uno\";\n",
                    {"w.dbc:3: VAL_: value 1 has more than one label; the first, 'one', is used"}},
        WarningCase{"IdentifierTwice",
                    "BO_ 1 M: 1 N\nBO_ 1 Again: 1 N\n",
                    {"w.dbc:2: message 'Again' (0x1) has the identifier of message 'M' (line 1): its frames go "
                     "to the first"}},
        WarningCase{"FloatOfTheWrongLength",
                    "BO_ 1 M: 8 N\n SG_ A : 0|16@1+ (1,0) [0|0] \"\" N\nSIG_VALTYPE_ 1 A : 1;\n",
                    {"w.dbc:2: signal 'A' of message 'M' (0x1) is a 32-bit float (SIG_VALTYPE_) but 16 bits "
                     "long: decoded as an unsigned integer"}},
        WarningCase{"UnknownSection",
                    "BU_: A\nXYZ_ 1 2 3\n  more of it\nBU_: B\n",
                    {"w.dbc:2: unknown section 'XYZ_' skipped"}},
        WarningCase{"AttributeOfUnknownMessage",
                    "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 100;\nBA_ \"GenMsgCycleTime\" BO_ 9 10;\n",
                    {"w.dbc:2: BA_ \"GenMsgCycleTime\" for message 9, which the file does not define: not used"}}),
    [](const ::testing::TestParamInfo<WarningCase>& info) { return std::string(info.param.name); });

TEST(SignalDatabaseTest, IndependentSignalsMessageIsKeptButNeverMatched)
{
    const SignalDatabase database = LoadText("BO_ 3221225472 VECTOR__INDEPENDENT_SIG_MSG: 0 Vector__XXX\n"
                                             " SG_ Loose : 0|8@1+ (1,0) [0|0] \"\" N\n");
    ASSERT_EQ(database.Messages().size(), 1u);
    EXPECT_FALSE(database.Messages()[0].matched);
    EXPECT_EQ(database.Find(0, true), nullptr);
    EXPECT_TRUE(database.Warnings().empty());
}

struct PgnCase
{
    const char* name;
    uint32_t id;
    bool extended;
    const char* message; // nullptr: none
};

class J1939MatchTest : public ::testing::TestWithParam<PgnCase>
{
};

TEST_P(J1939MatchTest, MatchesByParameterGroup)
{
    static const SignalDatabase database = LoadFixture("j1939.dbc");
    ASSERT_TRUE(database.IsJ1939());
    const PgnCase& c = GetParam();
    const MessageDefinition* message = database.Find(c.id, c.extended);
    if (!c.message) {
        EXPECT_EQ(message, nullptr) << message->name;
    } else {
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->name, c.message);
    }
}

// EEC1 0x0CF00400 (PGN 0xF004, PDU2); TSC1 0x0C000003 (PGN 0, PDU1 to 0x00 from 0x03); Request
// 0x18EAFF00 (PGN 0xEA00, PDU1); Plain 0x400 standard.
INSTANTIATE_TEST_SUITE_P(Signals, J1939MatchTest,
                         ::testing::Values(PgnCase{"Exact", 0x0CF00400, true, "EEC1"},
                                           PgnCase{"OtherPriorityAndSource", 0x18F00417, true, "EEC1"},
                                           PgnCase{"Pdu2GroupDiffersInPs", 0x0CF00500, true, nullptr},
                                           PgnCase{"DataPageDiffers", 0x0DF00400, true, nullptr},
                                           PgnCase{"Pdu1OtherDestination", 0x0C001703, true, "TSC1"},
                                           PgnCase{"Pdu1OtherDestinationAndSource", 0x18EA2133, true, "Request"},
                                           PgnCase{"StandardFrameByIdOnly", 0x400, false, "Plain"},
                                           PgnCase{"StandardFrameNeverByPgn", 0x4, false, nullptr}),
                         [](const ::testing::TestParamInfo<PgnCase>& info) { return std::string(info.param.name); });

TEST(SignalDatabaseTest, J1939DecodesAndKeepsCycleTimes)
{
    const SignalDatabase database = LoadFixture("j1939.dbc");
    EXPECT_TRUE(database.Warnings().empty()) << database.Warnings()[0];
    // EngineSpeed: bytes 3 and 4, 0x3200 * 0.125.
    const std::vector<DecodedSignal> out = DecodeFrame(database, FrameOf(0x18F00421, true, "00 00 00 00 32 00 00 00"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].physical, 1600);
    EXPECT_EQ(database.FindByName("EEC1")->cycleTimeMs, 20u);
    EXPECT_EQ(database.FindByName("TSC1")->cycleTimeMs, 0u);
}

TEST(SignalDatabaseTest, J1939ByFrameFormatAndNotOtherwise)
{
    const SignalDatabase frameFormat = LoadText(
        "BO_ 2364539904 EEC1: 8 N\nBA_DEF_ BO_ \"VFrameFormat\" ENUM \"StandardCAN\",\"ExtendedCAN\",\"reserved\","
        "\"J1939PG\";\nBA_DEF_DEF_ \"VFrameFormat\" \"StandardCAN\";\nBA_ \"VFrameFormat\" BO_ 2364539904 3;\n");
    EXPECT_TRUE(frameFormat.IsJ1939());
    EXPECT_NE(frameFormat.Find(0x18F004FE, true), nullptr);

    const SignalDatabase plain = LoadText("BO_ 2364539904 EEC1: 8 N\n");
    EXPECT_FALSE(plain.IsJ1939());
    EXPECT_EQ(plain.Find(0x18F004FE, true), nullptr);
}

TEST(SignalDatabaseSetTest, FirstLoadedWinsAndSaysSo)
{
    auto first = std::make_shared<SignalDatabase>(LoadText("BO_ 256 Engine: 1 N\nBO_ 257 Only1: 1 N\n", "a.dbc"));
    auto second = std::make_shared<SignalDatabase>(
        LoadText("BO_ 300 Only2: 1 N\n\nBO_ 256 Motor: 1 N\nBO_ 2147483904 EngineExt: 1 N\n", "b.dbc"));
    SignalDatabaseSet set;
    set.Add(first);
    set.Add(second);
    EXPECT_EQ(std::vector<std::string>(set.Warnings().begin(), set.Warnings().end()),
              (std::vector<std::string>{"b.dbc:3: message 'Motor' is hidden by message 'Engine' of a.dbc:1, loaded "
                                        "first: its frames go there"}));
    EXPECT_EQ(set.Find(CanFrame::Classic(256, false, false, 1))->name, "Engine");
    EXPECT_EQ(set.Find(CanFrame::Classic(257, false, false, 1))->name, "Only1");
    EXPECT_EQ(set.Find(CanFrame::Classic(300, false, false, 1))->name, "Only2");
    EXPECT_EQ(set.Find(CanFrame::Classic(256, true, false, 1))->name, "EngineExt");
    EXPECT_EQ(set.Find(CanFrame::Classic(301, false, false, 1)), nullptr);
}

TEST(SignalTextTest, PhysicalValuesReadBackExactly)
{
    const std::vector<std::pair<double, std::string>> cases = {{0, "0"},
                                                               {-3, "-3"},
                                                               {2500, "2500"},
                                                               {1099.5, "1099.5"},
                                                               {0.1, "0.1"},
                                                               {0.1 + 0.2, "0.30000000000000004"},
                                                               {1e20, "1e+20"},
                                                               {-1.5e-7, "-1.5e-07"},
                                                               {18446744073709551615.0, "18446744073709551616"}};
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(PhysicalValueText(value), text);
        double back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(back, value) << text;
    }
    EXPECT_EQ(PhysicalValueText(std::numeric_limits<double>::quiet_NaN()), "nan");
}

// Whatever the guess at a value's decimals, right, too few or too many, the text is the shortest that
// reads back, as to_chars writes it: scaled values of the factors and offsets DBC files use, and the
// odd ones.
TEST(SignalTextTest, AGuessAtTheDecimalsNeverChangesTheText)
{
    std::vector<double> values = {0.30000000000000004, 1e20,     -1.5e-7, 1e-9,
                                  123456789.123,       0.07 * 3, 5e-324,  2251799813685247.5};
    std::mt19937_64 random(3);
    for (const double factor : {1.0, 0.5, 0.25, 0.1, 0.01, 0.001, 0.0625, 1e-6})
        for (const double offset : {0.0, -40.0, 0.5, 100.25})
            for (int i = 0; i < 200; ++i)
                values.push_back(static_cast<double>(static_cast<int64_t>(random() % 200001) - 100000) * factor +
                                 offset);
    for (const double value : values) {
        char expected[64];
        const std::string shortest(expected, std::to_chars(expected, expected + sizeof expected, value).ptr);
        for (int guess = -1; guess <= 12; ++guess) {
            char text[kMaxPhysicalValueText];
            ASSERT_EQ(std::string(text, WritePhysicalValue(text, value, guess)), shortest)
                << "guessing " << guess << " decimals";
        }
    }
    const std::vector<std::pair<double, int>> decimals = {{1, 0},     {0.1, 1},  {0.25, 2}, {-40, 0},
                                                          {0.001, 3}, {1e-5, 0}, {1e20, 0}, {0.0625, 4}};
    for (const auto& [value, count] : decimals)
        EXPECT_EQ(DecimalsOf(value), count) << value;
}

TEST(SignalTextTest, CsvFieldsQuotedWhenTheyMustBe)
{
    const std::vector<std::pair<std::string, std::string>> cases = {{"", ""},
                                                                    {"Eighth", "Eighth"},
                                                                    {"a b", "a b"},
                                                                    {"a,b", "\"a,b\""},
                                                                    {"say \"hi\"", "\"say \"\"hi\"\"\""},
                                                                    {"two\nlines", "\"two\nlines\""},
                                                                    {"cr\r", "\"cr\r\""}};
    for (const auto& [field, quoted] : cases)
        EXPECT_EQ(CsvField(field), quoted);
    std::string row = "x,";
    AppendCsvField(row, "1,5");
    EXPECT_EQ(row, "x,\"1,5\"");
}

} // namespace
