// The Data++ window rule the panel, the command-line front end and the send loop share: kept inside
// the byte count when the command carries data, left alone otherwise, and the bounds the panel's
// fields then take. The send job a Start makes of the settings.

#include "trace/SendSettings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct Fitted
{
    uint8_t startByte;
    uint8_t byteLength;
    int lastStartByte;
    int maxByteLength;
};

void ExpectFit(const std::optional<IncWindowFit>& fit, const std::optional<Fitted>& expected)
{
    ASSERT_EQ(fit.has_value(), expected.has_value());
    if (!expected)
        return;
    EXPECT_EQ(fit->window.startByte, expected->startByte);
    EXPECT_EQ(fit->window.byteLength, expected->byteLength);
    EXPECT_EQ(fit->lastStartByte, expected->lastStartByte);
    EXPECT_EQ(fit->maxByteLength, expected->maxByteLength);
}

class SendSettingsTest : public testing::Test
{
};

struct FitCase
{
    const char* name;
    bool hasData;
    uint8_t startByte;
    uint8_t byteLength;
    int n;
    std::optional<Fitted> expected;
};

class FitIncWindowCases : public SendSettingsTest, public testing::WithParamInterface<FitCase>
{
};

TEST_P(FitIncWindowCases, Fits)
{
    const FitCase& c = GetParam();
    ExpectFit(FitIncWindow(c.hasData, c.startByte, c.byteLength, c.n), c.expected);
}

INSTANTIATE_TEST_SUITE_P(SendSettings, FitIncWindowCases,
                         testing::Values(
                             // Without data the window is not the command's business: even one outside the bytes stays.
                             FitCase{"no_data_leaves_window_alone", false, 9, 3, 2, std::nullopt},
                             FitCase{"inside_the_bytes", true, 1, 2, 8, Fitted{1, 2, 7, 7}},
                             // The length is always recomputed up to the end once the window reaches it.
                             FitCase{"ending_on_the_last_byte", true, 5, 3, 8, Fitted{5, 3, 7, 3}},
                             FitCase{"length_cut_at_the_end", true, 4, 6, 8, Fitted{4, 4, 7, 4}},
                             FitCase{"start_on_the_count_moves_to_last_byte", true, 2, 1, 2, Fitted{1, 1, 1, 1}},
                             FitCase{"start_beyond_moves_to_last_byte", true, 9, 3, 8, Fitted{7, 1, 7, 1}},
                             FitCase{"one_byte", true, 0, 3, 1, Fitted{0, 1, 0, 1}},
                             // An empty window is no window: it counts one byte.
                             FitCase{"empty_window_counts_one_byte", true, 2, 0, 8, Fitted{2, 1, 7, 6}},
                             // A frame without bytes has no window that fits: the window is kept whole
                             // for when the bytes come back, and Data++ changes nothing meanwhile.
                             FitCase{"no_bytes_keeps_window", true, 0, 3, 0, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ParsedLineCase
{
    const char* name;
    const wchar_t* command; // the parsed line's letter
    int dlc;                // its byte count
    bool ext;
    std::optional<Fitted> expected; // for a window of start 1, length 3
};

class FitIncWindowToCommandCases : public SendSettingsTest, public testing::WithParamInterface<ParsedLineCase>
{
};

TEST_P(FitIncWindowToCommandCases, FollowsTheLinesCommand)
{
    const ParsedLineCase& c = GetParam();
    Command command;
    command.letter = c.command;
    command.dlc = c.dlc;
    ExpectFit(FitIncWindowToCommand(command, c.ext, 1, 3), c.expected);
}

INSTANTIATE_TEST_SUITE_P(SendSettings, FitIncWindowToCommandCases,
                         testing::Values(ParsedLineCase{"standard_data_frame", L"t", 2, false, Fitted{1, 1, 1, 1}},
                                         ParsedLineCase{"extended_data_frame", L"T", 8, true, Fitted{1, 3, 7, 7}},
                                         ParsedLineCase{"register_write_carries_data", L"W", 1, false,
                                                        Fitted{0, 1, 0, 1}},
                                         ParsedLineCase{"remote_request_has_no_data", L"r", 2, false, std::nullopt},
                                         ParsedLineCase{"data_frame_without_bytes", L"t", 0, false, std::nullopt},
                                         ParsedLineCase{"extended_mask_has_no_data", L"m", 0, true, std::nullopt},
                                         ParsedLineCase{"unknown_command", L"x", 2, false, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SendSettingsTest, SendJobCarriesTheSettingsAndTheFirstLine)
{
    SendSettings settings;
    settings.framesPerCycle = 2;
    settings.sendTimes = -1;
    settings.intervalMs = 50;
    settings.idInc = true;
    settings.startByte = 1;
    settings.byteLength = 2;
    settings.ext = true;
    const SendJob job = MakeSendJob(settings, L"T123456781FF", {L"t1110"});
    EXPECT_EQ(job.firstLine, L"T123456781FF");
    EXPECT_EQ(job.framesPerCycle, 2);
    EXPECT_TRUE(job.untilStopped);
    EXPECT_EQ(job.intervalMs, 50);
    EXPECT_TRUE(job.idInc);
    EXPECT_FALSE(job.dataInc);
    EXPECT_EQ(job.startByte, 1);
    EXPECT_EQ(job.byteLength, 2);
    EXPECT_TRUE(job.ext);
    EXPECT_FALSE(job.batch);
    EXPECT_TRUE(job.batchLines.empty()) << "outside batch mode the batch's lines stay behind";
}

TEST_F(SendSettingsTest, BatchJobStartsAtTheFirstBatchLine)
{
    SendSettings settings;
    settings.batch = true;
    settings.batchWrap = true;
    const SendJob job = MakeSendJob(settings, L"t1230", {L"t1110", L"t2220"});
    EXPECT_EQ(job.firstLine, L"t1110") << "the panel's own line is not sent";
    EXPECT_EQ(job.batchLines, (std::vector<std::wstring>{L"t1110", L"t2220"}));
    EXPECT_TRUE(job.batchWrap);
    EXPECT_EQ(job.batchPos, 1);
    EXPECT_EQ(MakeSendJob(settings, L"t1230", {}).firstLine, L"") << "no lines loaded: nothing to send";
}

} // namespace
