// The simulator's end of the serial line: command lines in, answers out, against the device model;
// and the virtual bus's frames as records.

#include "sim/SimWireServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct AnswerCase
{
    const char* name;
    std::vector<std::string> before; // commands run first, answers not checked
    std::string command;
    std::string answer;
};

class SimWireAnswers : public testing::TestWithParam<AnswerCase>
{
};

TEST_P(SimWireAnswers, Answers)
{
    const AnswerCase& c = GetParam();
    SimWireServer server;
    for (const std::string& command : c.before)
        server.Answer(command, 0);
    EXPECT_EQ(server.Answer(c.command, 0), c.answer);
}

const std::string kBel = "\a";

INSTANTIATE_TEST_SUITE_P(
    SimWireServer, SimWireAnswers,
    testing::Values(
        AnswerCase{"bit_rate_1M", {}, "S8", "\r"}, AnswerCase{"bit_rate_code_out_of_range", {}, "S9", kBel},
        AnswerCase{"bit_rate_5K_by_timing_registers", {}, "sBFFF", "\r"},
        AnswerCase{"unknown_timing_registers", {}, "s1234", kBel}, AnswerCase{"open_normal", {}, "O", "\r"},
        AnswerCase{"open_with_an_argument", {}, "O1", kBel}, AnswerCase{"close_a_closed_channel", {}, "C", "\r"},
        AnswerCase{"transmit_needs_the_channel", {}, "t1230", kBel},
        AnswerCase{"standard_frame_in_normal_mode", {"O"}, "t1232AABB", "z\r"},
        AnswerCase{"extended_frame_in_normal_mode", {"O"}, "T18DAF1101FF", "Z\r"},
        AnswerCase{"standard_frame_echoed_in_loopback", {"l"}, "t1232aabb", "z\rt1232AABB\r"},
        AnswerCase{"extended_remote_echoed_in_loopback", {"l"}, "R1ABCDEF08", "Z\rR1ABCDEF08\r"},
        AnswerCase{"standard_remote_echoed_in_loopback", {"l"}, "r7FF0", "z\rr7FF0\r"},
        AnswerCase{"listen_mode_refuses_to_transmit", {"L"}, "t1230", kBel},
        AnswerCase{"identifier_beyond_29_bits", {"l"}, "T200000000", kBel},
        AnswerCase{"length_digit_9", {"l"}, "t1239", kBel},
        AnswerCase{"data_shorter_than_length", {"l"}, "t1232AA", kBel},
        AnswerCase{"remote_frame_with_data", {"l"}, "r1231AA", kBel},
        AnswerCase{"short_identifier", {"l"}, "t12", kBel}, AnswerCase{"acceptance_mask", {}, "m000007FF", "\r"},
        AnswerCase{"acceptance_code_needs_8_digits", {}, "M123", kBel}, AnswerCase{"status_flags", {}, "F", "F00\r"},
        AnswerCase{"register_read", {}, "G20", "G00\r"},
        AnswerCase{"register_written_then_read", {"W205A"}, "G20", "G5A\r"},
        AnswerCase{"register_write_needs_4_digits", {}, "W2", kBel}, AnswerCase{"firmware_version", {}, "v", "v0102\r"},
        AnswerCase{"version_with_an_argument", {}, "v1", kBel}, AnswerCase{"empty_line", {}, "", kBel},
        AnswerCase{"unknown_letter", {}, "x", kBel}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(SimWireServer, CommandsChangeTheDevice)
{
    SimWireServer server;
    server.Answer("S4", 0);
    server.Answer("m000007FF", 0);
    server.Answer("M18DAF110", 0);
    server.Answer("l", 0);
    EXPECT_EQ(server.Device().BitRate(), 5);
    EXPECT_EQ(server.Device().AcceptanceMask(), 0x7FFu);
    EXPECT_EQ(server.Device().AcceptanceCode(), 0x18DAF110u);
    EXPECT_TRUE(server.Device().CodeExtended()) << "a code beyond 11 bits is for extended identifiers";
    EXPECT_TRUE(server.Device().IsChannelOpen());
    EXPECT_EQ(server.Device().Mode(), SimMode::kLoopBack);
    server.Answer("C", 0);
    EXPECT_FALSE(server.Device().IsChannelOpen());
}

TEST(SimWireServer, SplitsLinesOnCrAndLf)
{
    SimWireServer server;
    server.Receive("v\r\nF\nG2");
    std::string out;
    ASSERT_TRUE(server.HasCommand());
    EXPECT_EQ(server.NextCommand(), "v");
    EXPECT_TRUE(server.HandleCommand(0, out));
    EXPECT_TRUE(server.HandleCommand(0, out));
    EXPECT_FALSE(server.HandleCommand(0, out)) << "G2 has no line end yet; CR LF was one line end";
    server.Receive("0\r\r");
    EXPECT_TRUE(server.HandleCommand(0, out));
    EXPECT_TRUE(server.HandleCommand(0, out));
    EXPECT_EQ(out, "v0102\rF00\rG00\r\a");
}

TEST(SimWireServer, OverlongLineIsRefusedWhole)
{
    SimWireServer server;
    server.Receive(std::string(SimWireServer::kMaxCommandLength + 10, 'v') + "\rv\r");
    std::string out;
    while (server.HandleCommand(0, out)) {
    }
    EXPECT_EQ(out, "\av0102\r");
}

TEST(SimWireServer, MisbehavioursForTests)
{
    SimWireServer bel(1, 0, SimWireBehaviour::kBel);
    EXPECT_EQ(bel.Answer("v", 0), kBel);
    EXPECT_EQ(bel.Answer("O", 0), kBel);
    EXPECT_FALSE(bel.Device().IsChannelOpen()) << "a refused command does nothing";

    SimWireServer mute(1, 0, SimWireBehaviour::kDropAnswers);
    EXPECT_EQ(mute.Answer("v", 0), "");
    EXPECT_EQ(mute.Answer("O", 0), "");
}

TEST(SimWireServer, BusFramesAreTheDeviceModelsAsRecords)
{
    SimWireServer server(7);
    std::string out;
    EXPECT_EQ(server.TakeFrames(5000, out, 100), 0u) << "quiet while the channel is closed";
    EXPECT_FALSE(server.NextFrameMs());

    server.Answer("O", 1000); // the bus's time starts here
    ASSERT_TRUE(server.NextFrameMs());
    EXPECT_EQ(*server.NextFrameMs(), 1010) << "node 0 first at 10 ms";
    EXPECT_EQ(server.TakeFrames(1009, out, 100), 0u);
    EXPECT_EQ(server.TakeFrames(1040, out, 100), 4u);
    const SimDevice model(7);
    EXPECT_EQ(out, FrameText(model.NodeFrame(0, 0)) + FrameText(model.NodeFrame(1, 0)) +
                       FrameText(model.NodeFrame(2, 0)) + FrameText(model.NodeFrame(3, 0)));
}

TEST(SimWireServer, AcceptanceFilterAndLoopBackQuietTheBus)
{
    SimWireServer server;
    server.Answer("m000007FF", 0);
    server.Answer("M00000321", 0);
    server.Answer("O", 0);
    std::string out;
    server.TakeFrames(2500, out, 1000);
    EXPECT_EQ(out.substr(0, 4), "t321");
    EXPECT_EQ(out.find("t123"), std::string::npos);
    EXPECT_EQ(out.find('T'), std::string::npos);

    server.Answer("C", 3000);
    server.Answer("l", 3000);
    out.clear();
    EXPECT_EQ(server.TakeFrames(10000, out, 1000), 0u);
    EXPECT_FALSE(server.NextFrameMs());
}

TEST(SimWireServer, DroppedBurstFramesAreLostAsAnOverrunAndTheBusKeepsTime)
{
    SimWireServer server(1, 1000);
    server.Answer("O", 0);
    std::string out;
    EXPECT_EQ(server.TakeFrames(99, out, 1000), 100u) << "frames 0..99, one a millisecond";
    // The host takes nothing for a while: every frame due meanwhile is lost, none kept for later.
    EXPECT_EQ(server.DropFrames(1000), 901u);
    EXPECT_EQ(server.DroppedFrames(), 901u);
    EXPECT_EQ(server.Answer("F", 1000), "F08\r") << "the loss shows as an overrun";
    out.clear();
    EXPECT_EQ(server.TakeFrames(1001, out, 1000), 1u) << "only the frame due since; no catch-up";
    EXPECT_EQ(out, FrameText(SimDevice(1, 1000).NodeFrame(1001 % 4, 1001 / 4)));

    // Reopening restarts the bus, not the count of what the host already lost.
    server.Answer("C", 1500);
    server.Answer("O", 1500);
    EXPECT_EQ(server.DropFrames(1509), 10u);
    EXPECT_EQ(server.DroppedFrames(), 911u);
}

} // namespace
