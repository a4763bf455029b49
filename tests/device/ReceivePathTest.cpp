// The bridge callbacks forward synchronously to the registered sink, converting the 8-bit text.

#include "device/ReceivePath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds the bridge callbacks by hand and compares what a recording sink collected. Each kind of
// call goes to its own vector, which keeps arrival order. The vectors are read right after the
// calls, without waiting or locking.
struct Sink : IReceiveSink
{
    std::vector<std::wstring> lines;
    std::vector<std::pair<int32_t, int32_t>> stamps;
    void OnTextLine(const std::wstring& text) override { lines.push_back(text); }
    std::vector<std::string> statuses;
    void OnTimeStamp(int32_t ms, int32_t newRow) override { stamps.emplace_back(ms, newRow); }
    void OnStatusText(const std::string& text) override { statuses.push_back(text); }
};

TEST(ReceivePath, ForwardsTextAndStampsUnchanged)
{
    Sink sink;
    SetReceiveSink(&sink);
    PassiveReadCallback("t1232AABB\rt4560\r");
    // 0xB5 lies outside ASCII, so this catches sign extension where char is signed, and decoding
    // as UTF-8.
    PassiveReadCallback("\xB5\x01");
    PassiveReadCallback(nullptr);
    TimeCallback(-5, 1);
    TimeCallback(12345, 0);
    StatusTextCallback("can0: bus off");
    StatusTextCallback(nullptr);
    // Unregister the sink, a local; the next text must reach nobody, so the count stays at three.
    SetReceiveSink(nullptr);
    PassiveReadCallback("lost");
    ASSERT_EQ(sink.lines.size(), 3u);
    EXPECT_EQ(sink.lines[0], L"t1232AABB\rt4560\r");
    EXPECT_EQ(sink.lines[1], std::wstring({wchar_t(0xB5), wchar_t(1)})) << "each byte is one character";
    EXPECT_EQ(sink.lines[2], L"");
    EXPECT_EQ(sink.stamps, (std::vector<std::pair<int32_t, int32_t>>{{-5, 1}, {12345, 0}}));
    EXPECT_EQ(sink.statuses, (std::vector<std::string>{"can0: bus off", ""}));
}

} // namespace
