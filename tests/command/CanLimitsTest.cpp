// The CAN frame limits as the identifier fields show them: each range tip names its maximum, so a
// limit and the text the user reads cannot drift apart.

#include "command/CanLimits.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct TipCase
{
    const char* name;
    bool extended;
    const char* tip;
};

class CanLimitsTip : public testing::TestWithParam<TipCase>
{
};

TEST_P(CanLimitsTip, NamesTheMaximumIdentifier)
{
    char expected[32];
    std::snprintf(expected, sizeof expected, "Range:0~0x%X", static_cast<unsigned>(MaxCanId(GetParam().extended)));
    EXPECT_EQ(std::string(GetParam().tip), expected);
}

INSTANTIATE_TEST_SUITE_P(CanLimits, CanLimitsTip,
                         testing::Values(TipCase{"standard", false, kStandardIdRangeTip},
                                         TipCase{"extended", true, kExtendedIdRangeTip}),
                         [](const testing::TestParamInfo<TipCase>& info) { return std::string(info.param.name); });

TEST(CanLimits, EveryBitRateRowIsAValidCodeAndNoMore)
{
    // The user's bit-rate choice becomes the row's code; the backends accept exactly those codes.
    for (const CodeRow& row : kBitRateTable)
        EXPECT_TRUE(IsValidBitRateCode(BitRateValue(row.code))) << static_cast<int>(BitRateValue(row.code));
    EXPECT_FALSE(IsValidBitRateCode(kBitRateTable.size()));
}

} // namespace
