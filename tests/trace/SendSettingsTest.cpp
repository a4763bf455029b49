// The Data++ window rule the panel and the command-line front end share: kept inside the byte count
// when the command carries data, left alone otherwise, and the bounds the panel's fields then take.

#include "trace/SendSettings.h"
#include "device/SharedState.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// What a window left alone shows in the shared state: values no case produces.
constexpr uint8_t kUntouchedStart = 0xAA;
constexpr uint8_t kUntouchedLength = 0xBB;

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
    if (!expected) {
        EXPECT_EQ(g_byStartByte, kUntouchedStart);
        EXPECT_EQ(g_byByteLength, kUntouchedLength);
        return;
    }
    EXPECT_EQ(fit->window.startByte, expected->startByte);
    EXPECT_EQ(fit->window.byteLength, expected->byteLength);
    EXPECT_EQ(fit->lastStartByte, expected->lastStartByte);
    EXPECT_EQ(fit->maxByteLength, expected->maxByteLength);
    // The worker reads the window from the shared state.
    EXPECT_EQ(g_byStartByte, expected->startByte);
    EXPECT_EQ(g_byByteLength, expected->byteLength);
}

class SendSettingsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ResetSharedState();
        g_byStartByte = kUntouchedStart;
        g_byByteLength = kUntouchedLength;
    }
    void TearDown() override { ResetSharedState(); }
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
    const wchar_t* command; // g_strCmd of the parsed line
    int dlc;                // its byte count, g_nDlc
    bool ext;
    std::optional<Fitted> expected; // for a window of start 1, length 3
};

class FitIncWindowToParsedLineCases : public SendSettingsTest, public testing::WithParamInterface<ParsedLineCase>
{
};

TEST_P(FitIncWindowToParsedLineCases, FollowsTheLinesCommand)
{
    const ParsedLineCase& c = GetParam();
    g_strCmd = c.command;
    g_nDlc = c.dlc;
    SendSettings settings;
    settings.startByte = 1;
    settings.byteLength = 3;
    settings.ext = c.ext;
    ExpectFit(FitIncWindowToParsedLine(settings), c.expected);
}

INSTANTIATE_TEST_SUITE_P(SendSettings, FitIncWindowToParsedLineCases,
                         testing::Values(ParsedLineCase{"standard_data_frame", L"t", 2, false, Fitted{1, 1, 1, 1}},
                                         ParsedLineCase{"extended_data_frame", L"T", 8, true, Fitted{1, 3, 7, 7}},
                                         ParsedLineCase{"register_write_carries_data", L"W", 1, false,
                                                        Fitted{0, 1, 0, 1}},
                                         ParsedLineCase{"remote_request_has_no_data", L"r", 2, false, std::nullopt},
                                         ParsedLineCase{"data_frame_without_bytes", L"t", 0, false, std::nullopt},
                                         ParsedLineCase{"extended_mask_has_no_data", L"m", 0, true, std::nullopt},
                                         ParsedLineCase{"unknown_command", L"x", 2, false, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
