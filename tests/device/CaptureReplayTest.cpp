// The replayer without a bridge: which frames it sends and when, its stop, and the texts its
// settings are given as.

#include "device/CaptureReplay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class CaptureReplayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::random_device random;
        m_path =
            (std::filesystem::temp_directory_path() / ("kestrel-replay-" + std::to_string(random()) + ".log")).string();
    }
    void TearDown() override { std::filesystem::remove(m_path); }

    void Write(const std::string& text) { std::ofstream(m_path) << text; }

    // Runs a replay on a bus that records the frames and when they came; stops once `stopAfter`
    // frames were sent.
    std::vector<std::pair<uint32_t, Clock::duration>> Run(double speed, const std::string& ids = {},
                                                          size_t stopAfter = SIZE_MAX)
    {
        ReplaySettings settings;
        settings.path = m_path;
        settings.format = CaptureFormat::kCandumpLog;
        settings.speed = speed;
        settings.filter = *ReplayIdFilter::Parse(ids);
        m_job = std::make_unique<ReplayJob>(settings);
        std::vector<std::pair<uint32_t, Clock::duration>> sent;
        std::atomic<bool> stop{false};
        const Clock::time_point start = Clock::now();
        ReplayBus bus;
        bus.stopped = [&] { return stop.load(); };
        bus.waitUntil = [&](Clock::time_point until) {
            while (Clock::now() < until && !stop.load())
                std::this_thread::sleep_for(100us);
        };
        bus.send = [&](const CanFrame& frame) {
            sent.emplace_back(frame.id, Clock::now() - start);
            if (sent.size() >= stopAfter)
                stop = true;
            return true;
        };
        m_offsets.clear();
        m_job->m_onSend = [&](std::chrono::nanoseconds intended, std::chrono::nanoseconds actual) {
            m_offsets.emplace_back(intended, actual);
        };
        RunReplay(*m_job, bus);
        return sent;
    }

    std::string m_path;
    std::unique_ptr<ReplayJob> m_job;
    // Each sent frame's intended and actual offset from the replay's start.
    std::vector<std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds>> m_offsets;
};

TEST_F(CaptureReplayTest, SendsTheFramesAtTheirOffsetsDividedByTheSpeed)
{
    Write("(10.000000) can0 100#\n(10.040000) can0 101#\n(10.100000) can0 102#\n");
    const auto sent = Run(2.0);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].first, 0x100u);
    EXPECT_EQ(sent[2].first, 0x102u);
    // Meant for 0, 20 and 50 ms after the start; never sent early, and late only by scheduling.
    ASSERT_EQ(m_offsets.size(), 3u);
    EXPECT_EQ(m_offsets[0].first, 0ms);
    EXPECT_EQ(m_offsets[1].first, 20ms);
    EXPECT_EQ(m_offsets[2].first, 50ms);
    for (const auto& [intended, actual] : m_offsets) {
        EXPECT_GE(actual, intended);
        EXPECT_LT(actual, intended + 500ms);
    }
    EXPECT_EQ(m_job->m_sent.load(), 3u);
    EXPECT_TRUE(m_job->m_finished.load());
}

TEST_F(CaptureReplayTest, AsFastAsPossibleDoesNotWait)
{
    Write("(0.000000) can0 100#\n(100.000000) can0 101#\n");
    const auto sent = Run(0.0);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_LT(sent[1].second, 5s);
}

TEST_F(CaptureReplayTest, StopEndsItDuringAWait)
{
    Write("(0.000000) can0 100#\n(100.000000) can0 101#\n");
    const Clock::time_point start = Clock::now();
    const auto sent = Run(1.0, {}, 1);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_TRUE(m_job->m_result.stopped);
    EXPECT_TRUE(m_job->m_error.empty());
}

TEST_F(CaptureReplayTest, FilterSendsOnlyTheIdentifiersAskedForAndTimesFromTheFirstSent)
{
    Write("(0.000000) can0 7FF#\n(5.000000) can0 100#\n(5.010000) can0 10000123#\n(5.020000) can0 123#\n");
    const auto sent = Run(1.0, "100, 120-130");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, 0x100u);
    EXPECT_EQ(sent[1].first, 0x123u);
    EXPECT_LT(sent[1].second, 2s); // the filtered-out first frame sets no time base
}

TEST_F(CaptureReplayTest, ABadLineEndsItWithTheFramesBeforeItSent)
{
    Write("(0.000000) can0 100#\n(0.001000) can0 1#\n");
    const auto sent = Run(1.0);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(ReplayFailureText(*m_job),
              m_path + ":2: bad identifier '1' (3 or 8 hex digits)\n1 frame was sent before it.");
}

TEST(ReplaySettingsText, SpeedAndIdentifiers)
{
    EXPECT_EQ(ParseReplaySpeed("1"), 1.0);
    EXPECT_EQ(ParseReplaySpeed("0.1"), 0.1);
    EXPECT_EQ(ParseReplaySpeed("10"), 10.0);
    EXPECT_EQ(ParseReplaySpeed("max"), 0.0);
    EXPECT_EQ(ParseReplaySpeed("0"), 0.0);
    for (const char* bad : {"", "0.05", "11", "2x", "nan", "-1", "0x2", "1e0", "inf", ".", "1..2", " 1"})
        EXPECT_EQ(ParseReplaySpeed(bad), std::nullopt) << bad;

    const auto filter = ReplayIdFilter::Parse(" 123, 200-2FF 1ABCDEF0 ");
    ASSERT_TRUE(filter);
    for (const uint32_t id : {0x123u, 0x200u, 0x2FFu, 0x1ABCDEF0u})
        EXPECT_TRUE(filter->Passes(id)) << id;
    for (const uint32_t id : {0x122u, 0x300u, 0x1FFu})
        EXPECT_FALSE(filter->Passes(id)) << id;
    EXPECT_TRUE(ReplayIdFilter::Parse("")->Passes(0x7FF));
    for (const char* bad : {"12G", "300-200", "20000000", "1-"})
        EXPECT_FALSE(ReplayIdFilter::Parse(bad)) << bad;
    EXPECT_EQ(ReplayIdFilter::Parse("1-").Reason(),
              "'1-' is no identifier or range (hex, up to 1FFFFFFF, as 123 or 100-1FF)");
    // Separators alone select nothing, and are refused rather than read as every identifier.
    for (const char* nothing : {",", " , ,", ",,"})
        EXPECT_FALSE(ReplayIdFilter::Parse(nothing)) << nothing;
}

} // namespace
