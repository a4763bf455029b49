// The DBC reader: what the fixture's sections become, and the lines it refuses, each as
// "<file>:<line>: <reason>" with nothing loaded.

#include "SignalTestSupport.h"

#include <fstream>

namespace {

TEST(DbcParserTest, FixtureMessagesAndSignals)
{
    const SignalDatabase database = LoadFixture("vehicle.dbc");
    EXPECT_EQ(database.Version(), "1.2");
    EXPECT_EQ(std::vector<std::string>(database.Nodes().begin(), database.Nodes().end()),
              (std::vector<std::string>{"Engine", "Gauge", "Logger"}));
    EXPECT_EQ(database.Comment(), "Test vehicle network");
    EXPECT_FALSE(database.IsJ1939());

    std::vector<std::string> names;
    for (const MessageDefinition& message : database.Messages())
        names.push_back(message.name);
    EXPECT_EQ(names, (std::vector<std::string>{"EngineData", "LevelStd", "StatusExt", "MuxMessage", "ExtMux", "Floats",
                                               "FdBig", "MotoEnd"}));

    const MessageDefinition* engine = database.FindByName("EngineData");
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->id, 0x100u);
    EXPECT_FALSE(engine->extended);
    EXPECT_EQ(engine->size, 8);
    EXPECT_EQ(engine->transmitter, "Engine");
    EXPECT_EQ(engine->comment, "Engine data, every 10 ms");
    EXPECT_EQ(engine->cycleTimeMs, 10u);

    const SignalDefinition& rpm = engine->signalList[0];
    EXPECT_EQ(rpm.name, "Rpm");
    EXPECT_EQ(rpm.byteOrder, ByteOrder::kIntel);
    EXPECT_EQ(rpm.valueType, SignalValueType::kUnsigned);
    EXPECT_EQ(rpm.startBit, 0);
    EXPECT_EQ(rpm.length, 16);
    EXPECT_EQ(rpm.factor, 0.25);
    EXPECT_EQ(rpm.maximum, 16383.75);
    EXPECT_EQ(rpm.unit, "rpm");
    EXPECT_EQ(rpm.receivers, (std::vector<std::string>{"Gauge", "Logger"}));
    // An escaped quote and a line end inside the string.
    EXPECT_EQ(rpm.comment, "Engine \"speed\"\nsecond line");
    ASSERT_EQ(rpm.attributes.count("GenSigStartValue"), 1u);
    EXPECT_EQ(rpm.attributes.at("GenSigStartValue").number, 800);

    const SignalDefinition& temp = engine->signalList[4];
    EXPECT_EQ(temp.byteOrder, ByteOrder::kMotorola);
    EXPECT_EQ(temp.valueType, SignalValueType::kSigned);
    EXPECT_EQ(temp.offset, -40);
    EXPECT_EQ(temp.minimum, -168);
    // Labels ordered by raw value; -40 as its two's complement.
    ASSERT_EQ(temp.labels.size(), 2u);
    EXPECT_EQ(temp.labels[0].raw, 87u);
    EXPECT_EQ(temp.labels[1].raw, static_cast<uint64_t>(-40));
    EXPECT_EQ(*temp.LabelFor(static_cast<uint64_t>(-40)), "Cold");

    // The default cycle time from BA_DEF_DEF_.
    EXPECT_EQ(database.FindByName("LevelStd")->cycleTimeMs, 100u);
    const MessageDefinition* status = database.FindByName("StatusExt");
    EXPECT_TRUE(status->extended);
    EXPECT_EQ(status->id, 0x200u);

    const MessageDefinition* floats = database.FindByName("Floats");
    EXPECT_EQ(floats->signalList[0].valueType, SignalValueType::kFloat32);
    EXPECT_EQ(floats->signalList[1].valueType, SignalValueType::kFloat64);

    const MessageDefinition* mux = database.FindByName("ExtMux");
    const SignalDefinition& sub = mux->signalList[1];
    EXPECT_TRUE(sub.multiplexor);
    EXPECT_TRUE(sub.multiplexed);
    EXPECT_EQ(sub.selector, 0);
    const SignalDefinition& c = mux->signalList[4];
    EXPECT_EQ(c.selector, 0);
    ASSERT_EQ(c.selectorValues.size(), 2u);
    EXPECT_EQ(c.selectorValues[1].first, 8u);

    const std::vector<ValueLabel>* onOff = database.ValueTable("OnOff");
    ASSERT_NE(onOff, nullptr);
    ASSERT_EQ(onOff->size(), 2u);
    EXPECT_EQ((*onOff)[0].text, "Off");

    EXPECT_EQ(database.AttributeText("BusType", database.NetworkAttributes().at("BusType")), "CAN FD");
    // The fixture is clean.
    EXPECT_TRUE(database.Warnings().empty()) << database.Warnings()[0];
}

TEST(DbcParserTest, FindsMessagesByIdentifierAndKind)
{
    const SignalDatabase database = LoadFixture("vehicle.dbc");
    EXPECT_EQ(database.Find(0x200, false)->name, "LevelStd");
    EXPECT_EQ(database.Find(0x200, true)->name, "StatusExt");
    EXPECT_EQ(database.Find(0x100, true), nullptr);
    EXPECT_EQ(database.Find(0x101, false), nullptr);
}

TEST(DbcParserTest, ReadsAcrossLineEndingsAndOddSpacing)
{
    // CR LF line ends, tabs, a byte order mark, a BA_DEF_ for an ENUM with its default by name, and
    // SG_MUL_VAL_ ranges written with spaces.
    const SignalDatabase database =
        LoadText("\xEF\xBB\xBFVERSION \"\"\r\nBU_:\tA B\r\nBO_ 5 M: 8 A\r\n\tSG_ Sel M : 0|8@1+ (1,0) [0|0] \"\" B\r\n"
                 "\tSG_ X m1 : 8|8@1+ (1E-1,+2) [-1.5e2|.5] \"\" B\r\n"
                 "BA_DEF_ BO_ \"Kind\" ENUM \"Zero\",\"One\",\"Two\";\r\nBA_DEF_DEF_ \"Kind\" \"One\";\r\n"
                 "BA_ \"Kind\" BO_ 5 2;\r\nSG_MUL_VAL_ 5 X Sel 1 -1, 3 - 4 ;\r\n");
    const MessageDefinition& message = database.Messages()[0];
    EXPECT_EQ(database.Nodes().size(), 2u);
    const SignalDefinition& x = message.signalList[1];
    EXPECT_EQ(x.factor, 0.1);
    EXPECT_EQ(x.offset, 2);
    EXPECT_EQ(x.minimum, -150);
    EXPECT_EQ(x.maximum, 0.5);
    ASSERT_EQ(x.selectorValues.size(), 2u);
    EXPECT_EQ(x.selectorValues[1].first, 3u);
    EXPECT_EQ(x.selectorValues[1].last, 4u);
    const AttributeValue* kind = database.MessageAttribute(message, "Kind");
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(database.AttributeText("Kind", *kind), "Two");
}

struct ErrorCase
{
    const char* name;
    const char* text;
    const char* error;
};

class DbcErrorTest : public ::testing::TestWithParam<ErrorCase>
{
};

TEST_P(DbcErrorTest, RefusesTheFileWithItsLine)
{
    const ErrorCase& c = GetParam();
    const Result<SignalDatabase> database = ParseDbc(c.text, "bad.dbc");
    ASSERT_FALSE(database.Ok());
    EXPECT_EQ(database.Reason(), c.error);
}

constexpr const char* kMessage = "BO_ 100 M: 8 N\n";

INSTANTIATE_TEST_SUITE_P(
    Signals, DbcErrorTest,
    ::testing::Values(
        ErrorCase{"UnclosedString", "VERSION \"1.0\nBU_: A\n", "bad.dbc:1: string without its closing '\"'"},
        ErrorCase{"SignalOutsideAMessage", "BU_: A\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" A\n",
                  "bad.dbc:2: SG_ outside a message (no BO_ line before it)"},
        ErrorCase{"LengthZero", "BO_ 100 M: 8 N\n SG_ S : 0|0@1+ (1,0) [0|0] \"\" N\n",
                  "bad.dbc:2: signal 'S': length 0 is not 1 to 64 bits"},
        ErrorCase{"LengthSixtyFive", "BO_ 100 M: 8 N\n SG_ S : 0|65@1+ (1,0) [0|0] \"\" N\n",
                  "bad.dbc:2: signal 'S': length 65 is not 1 to 64 bits"},
        ErrorCase{"ByteOrderTwo", "BO_ 100 M: 8 N\n SG_ S : 0|8@2+ (1,0) [0|0] \"\" N\n",
                  "bad.dbc:2: expected the byte order (0 or 1) (a whole number from 0 to 1), found '2'"},
        ErrorCase{"NoSign", "BO_ 100 M: 8 N\n SG_ S : 0|8@1 (1,0) [0|0] \"\" N\n",
                  "bad.dbc:2: expected '+' or '-' (unsigned or signed), found '('"},
        ErrorCase{"FactorNotANumber", "BO_ 100 M: 8 N\n SG_ S : 0|8@1+ (x,0) [0|0] \"\" N\n",
                  "bad.dbc:2: expected the factor (a number), found 'x'"},
        ErrorCase{"MissingBracket", "BO_ 100 M: 8 N\n SG_ S : 0|8@1+ (1,0) 0|0] \"\" N\n",
                  "bad.dbc:2: expected '[', found '0'"},
        ErrorCase{"UnitNotAString", "BO_ 100 M: 8 N\n SG_ S : 0|8@1+ (1,0) [0|0] rpm N\n",
                  "bad.dbc:2: expected the unit (a quoted string), found 'rpm'"},
        ErrorCase{"BadMultiplexIndicator", "BO_ 100 M: 8 N\n SG_ S mX : 0|8@1+ (1,0) [0|0] \"\" N\n",
                  "bad.dbc:2: signal 'S': 'mX' is no multiplexer indicator (M, mN or mNM)"},
        ErrorCase{"MessageOfSixtyFiveBytes", "BO_ 100 M: 65 N\n",
                  "bad.dbc:1: message 'M': size 65 is more than 64 bytes"},
        ErrorCase{"StandardIdentifierTooLarge", "\n\nBO_ 2048 M: 8 N\n",
                  "bad.dbc:3: message 'M': identifier 2048 is more than 11 bits and has no extended flag (bit 31)"},
        ErrorCase{"ExtendedIdentifierTooLarge", "BO_ 2684354560 M: 8 N\n",
                  "bad.dbc:1: message 'M': identifier 2684354560 is more than 29 bits"},
        ErrorCase{"MessageIdentifierNotANumber", "BO_ x M: 8 N\n",
                  "bad.dbc:1: expected a message identifier (a whole number from 0 to 4294967295), found 'x'"},
        ErrorCase{"NotAKeyword", "BU_: A\n\"stray\"\n", "bad.dbc:2: expected a section keyword, found \"stray\""},
        ErrorCase{"SkippedSectionWithoutSemicolon", "EV_ X: 0 [0|1] \"\" 0 1 DUMMY_NODE_VECTOR0 A\n",
                  "bad.dbc:1: EV_ without its closing ';'"},
        ErrorCase{"ValueLabelsWithoutEnd", "BO_ 100 M: 8 N\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" N\nVAL_ 100 S 1 \"a\" 2\n",
                  "bad.dbc:4: expected a label (a quoted string), found the end of the file"},
        ErrorCase{"ValueLabelNotWhole", "BO_ 100 M: 8 N\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" N\nVAL_ 100 S 1.5 \"a\";\n",
                  "bad.dbc:3: expected a label's value (a whole number), found '1.5'"},
        ErrorCase{"CommentWithoutSemicolon", "CM_ \"network\"\nBU_: A\n", "bad.dbc:2: expected ';', found 'BU_'"},
        ErrorCase{"CommentOfUnknownObject", "CM_ XX_ 1 \"a\";\n",
                  "bad.dbc:1: CM_: 'XX_' is no comment's object (BU_, BO_, SG_, EV_)"},
        ErrorCase{"AttributeTypeUnknown", "BA_DEF_ BO_ \"A\" BOOL;\n",
                  "bad.dbc:1: BA_DEF_ \"A\": 'BOOL' is no attribute type"},
        ErrorCase{"ValueTypeThree", "BO_ 100 M: 8 N\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" N\nSIG_VALTYPE_ 100 S : 3;\n",
                  "bad.dbc:3: expected the value type (0, 1 or 2) (a whole number from 0 to 2), found '3'"},
        ErrorCase{"MultiplexRangeBackwards",
                  "BO_ 100 M: 8 N\n SG_ S M : 0|8@1+ (1,0) [0|0] \"\" N\n SG_ T m1 : 8|8@1+ (1,0) [0|0] \"\" N\n"
                  "SG_MUL_VAL_ 100 T S 5-3;\n",
                  "bad.dbc:4: multiplexor range 5-3 runs backwards"},
        ErrorCase{"ReceiverNotAName", "BO_ 100 M: 8 N\n SG_ S : 0|8@1+ (1,0) [0|0] \"\" N;\n",
                  "bad.dbc:2: expected a receiving node, found ';'"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(DbcParserTest, LoadSaysWhyAFileCannotBeRead)
{
    const Result<SignalDatabase> missing = LoadDbcFile("/nonexistent/x.dbc");
    ASSERT_FALSE(missing.Ok());
    EXPECT_EQ(missing.Reason(), "/nonexistent/x.dbc: cannot be opened: No such file or directory");
}

TEST(DbcParserTest, HostileBytesGiveAReasonNotACrash)
{
    // Every prefix of the fixture, and the fixture with each kind of byte in the middle, either loads
    // or names its line; none of them crashes or hangs.
    std::ifstream in(SignalFixture("vehicle.dbc"), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(text.size(), 1000u);
    for (size_t cut = 0; cut < text.size(); cut += 7) {
        const Result<SignalDatabase> database = ParseDbc(std::string_view(text).substr(0, cut), "cut.dbc");
        if (!database) {
            EXPECT_TRUE(database.Reason().starts_with("cut.dbc:")) << database.Reason();
        }
    }
    for (const char c : std::string("\0\x01\"\\;:|@+-()[],\xFF", 17)) {
        std::string broken = text;
        for (size_t at = 100; at < broken.size(); at += 97)
            broken[at] = c;
        const Result<SignalDatabase> database = ParseDbc(broken, "broken.dbc");
        if (!database) {
            EXPECT_TRUE(database.Reason().starts_with("broken.dbc:")) << database.Reason();
        }
    }
}

} // namespace
