// Executing a command: one library call per letter with its arguments, and where its answer goes;
// commands made from parsed lines and composed back.

#include "device/CurrentCommand.h"
#include "support/FakeBridgeFixture.h"
#include "support/RecordingHost.h"

#include <gtest/gtest.h>

namespace {

class ExecuteCommandTest : public FakeBridgeFixture
{
protected:
    void SetCommand(const wchar_t* cmd, const wchar_t* id, const wchar_t* data, int dlc = 0, int ext = 0)
    {
        command = Command{cmd, id, data, dlc, ext != 0};
    }
    int Execute() { return ExecuteCommand(host, command, loopBack); }
    RecordingHost host;
    Command command;
    bool loopBack = false;
};

struct CallCase
{
    const char* name;
    const wchar_t* cmd;
    const wchar_t* id;
    const wchar_t* data;
    int dlc;
    int ext;
    std::string expectedCall; // empty: no call at all
};

class ExecuteCallTest : public ExecuteCommandTest, public ::testing::WithParamInterface<CallCase>
{
};

TEST_P(ExecuteCallTest, MakesExactlyOneCallWithTheseArguments)
{
    const auto& c = GetParam();
    SetCommand(c.cmd, c.id, c.data, c.dlc, c.ext);
    EXPECT_EQ(Execute(), 1);
    const auto calls = fake->Calls();
    if (c.expectedCall.empty()) {
        EXPECT_TRUE(calls.empty());
    } else {
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], c.expectedCall);
    }
    EXPECT_TRUE(host.Messages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Letters, ExecuteCallTest,
    ::testing::Values(
        CallCase{"odd_data_digit_ignored", L"t", L"123", L"AABBC", 2, 0, "TransCanFrame(0,0x123,[AA BB],2)"},
        CallCase{"no_data_is_null", L"t", L"123", L"", 0, 0, "TransCanFrame(0,0x123,null,0)"},
        CallCase{"dlc_not_used_for_data", L"t", L"7FF", L"01", 8, 0, "TransCanFrame(0,0x7FF,[01],1)"},
        CallCase{"flag_not_letter_decides_width", L"T", L"12345678", L"", 0, 0, "TransCanFrame(0,0x12345678,null,0)"},
        CallCase{"remote_length_low_8_bits", L"r", L"123", L"", 264, 0, "TansRTRCanFrame(0,0x123,8)"},
        CallCase{"extended_remote", L"R", L"1FFFFFFF", L"", 2, 1, "TansRTRCanFrame(1,0x1FFFFFFF,2)"},
        CallCase{"mask", L"m", L"7FF", L"", 0, 0, "SetAcceptanceMask(0,0x7FF)"},
        CallCase{"code", L"M", L"1ABCDEF0", L"", 0, 1, "SetAcceptanceCode(1,0x1ABCDEF0)"},
        CallCase{"status", L"F", L"", L"", 0, 0, "GetStatusFlag()"},
        CallCase{"read_register", L"G", L"1C", L"", 0, 0, "ReadCanControlRegister(0x1C)"},
        CallCase{"write_register", L"W", L"1C", L"A5", 1, 0, "WriteCanControlRegister(0x1C,0xA5)"},
        CallCase{"version", L"v", L"", L"", 0, 0, "GetFirmwareVersion()"},
        CallCase{"unknown_letter", L"x", L"123", L"", 0, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExecuteCommandTest, AnswersBecomeReadData)
{
    fake->status = 0x05;
    SetCommand(L"F", L"", L"");
    Execute();
    fake->registerValue = 0xA5;
    SetCommand(L"G", L"1C", L"");
    Execute();
    fake->firmwareVersion = 0x10203;
    SetCommand(L"v", L"", L"");
    Execute();
    fake->firmwareVersion = 0x0102;
    Execute();
    EXPECT_EQ(host.ReadData(), (std::vector<std::wstring>{L"F05\r", L"GA5\r", L"v10203\r", L"v0102\r"}));
    EXPECT_TRUE(host.TraceTexts().empty());
}

TEST_F(ExecuteCommandTest, TransmitAnswerDependsOnModeAndFlag)
{
    fake->answerText = "t1232AABB\r";
    SetCommand(L"t", L"123", L"AABB", 2);

    loopBack = true;
    Execute();
    EXPECT_EQ(host.ReadData(), (std::vector<std::wstring>{L"t1232AABB\r"}));

    loopBack = false;
    Execute();
    EXPECT_EQ(host.TraceTexts(), (std::vector<std::wstring>{L""}));

    fake->answerFlag = 0;
    loopBack = true;
    Execute();
    EXPECT_EQ(host.ReadData().size(), 1u) << "a transmit whose flag is 0 hands nothing on";
    EXPECT_EQ(host.TraceTexts().size(), 1u);
}

TEST_F(ExecuteCommandTest, ZeroResultShowsExecuteFailedAndHandsNothingOn)
{
    fake->ScriptResult("GetStatusFlag", 0, kErrRefused);
    SetCommand(L"F", L"", L"");
    EXPECT_EQ(Execute(), 0);
    EXPECT_EQ(host.Messages(), (std::vector<std::wstring>{L"Execute failed"}));
    EXPECT_TRUE(host.ReadData().empty());
    EXPECT_EQ(GetErrCode(), kErrRefused);
}

TEST_F(ExecuteCommandTest, LoopBackWithEmptyAnswerIsAReadDataParseError)
{
    loopBack = true;
    SetCommand(L"t", L"123", L"");
    Execute();
    EXPECT_EQ(host.ReadData(), (std::vector<std::wstring>{L""}));
    EXPECT_EQ(host.Messages(), (std::vector<std::wstring>{L"Parse read data error!"}));
}

TEST(ComposeCommandText, LengthWrittenWheneverTheCommandHasOne)
{
    Command command{L"t", L"123", L"", 0, false};
    EXPECT_EQ(ComposeCommandText(command), L"t1230");
    command.letter = L"G";
    command.id = L"1C";
    command.dlc = 5;
    EXPECT_EQ(ComposeCommandText(command), L"G1C");
    command.letter = L"W";
    command.dlc = 1;
    command.data = L"A5";
    EXPECT_EQ(ComposeCommandText(command), L"W1C1A5");
}

TEST(CommandFromLine, ExtendedFlagFollowsLetterOnlyInBatchMode)
{
    Command command;
    auto parse = [&command](std::wstring line, bool ext, bool batch) {
        ParsedLine f;
        EXPECT_TRUE(ParseFrameText(line, true, ext, f));
        command = CommandFromLine(f, command, batch, ext);
    };
    parse(L"T123456781FF", false, false);
    EXPECT_FALSE(command.extended) << "outside batch mode the Ext box decides";
    EXPECT_EQ(command.letter, L"T");
    EXPECT_EQ(command.id, L"12345678");
    EXPECT_EQ(command.data, L"FF");
    EXPECT_EQ(command.dlc, 1);

    parse(L"T123456781FF", false, true);
    EXPECT_TRUE(command.extended);
    parse(L"m7FF", false, true);
    EXPECT_TRUE(command.extended) << "other letters keep the flag";
    EXPECT_EQ(command.id, L"7FF");
    parse(L"t1230", true, true);
    EXPECT_FALSE(command.extended);
    EXPECT_EQ(command.data, L"");
}

} // namespace
