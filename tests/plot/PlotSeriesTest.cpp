// A signal's points and their decimation: the pyramid's answers must be exactly what a walk over the
// points gives, for any range, across block edges and with values that are no number among them.

#include "plot/PlotSeries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

std::pair<double, double> Walk(const PlotSeries& series, size_t begin, size_t end)
{
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (size_t i = begin; i < end; ++i) {
        if (std::isnan(series.ValueAt(i)))
            continue;
        low = std::min(low, series.ValueAt(i));
        high = std::max(high, series.ValueAt(i));
    }
    return low <= high ? std::pair{low, high} : std::pair{0.0, 0.0};
}

PlotSeries RandomSeries(size_t points, unsigned seed, bool withNan)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> value(-1000, 1000);
    PlotSeries series;
    for (size_t i = 0; i < points; ++i)
        series.Append(0.001 * static_cast<double>(i), withNan && rng() % 97 == 0 ? std::nan("") : value(rng));
    return series;
}

TEST(PlotSeries, MinMaxOfAnyRangeIsTheWalksAnswer)
{
    for (const size_t points : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{4096}, size_t{10007}}) {
        const PlotSeries series = RandomSeries(points, static_cast<unsigned>(points), true);
        std::mt19937 rng(7);
        std::vector<std::pair<size_t, size_t>> ranges{{0, points}, {0, 0}, {points, points}, {1, points}};
        for (int i = 0; i < 2000; ++i) {
            size_t a = rng() % (points + 1);
            size_t b = rng() % (points + 1);
            ranges.emplace_back(std::min(a, b), std::max(a, b));
        }
        for (const auto& [begin, end] : ranges)
            ASSERT_EQ(series.MinMax(begin, end), Walk(series, begin, end))
                << points << " [" << begin << ", " << end << ")";
    }
}

TEST(PlotSeries, DecimatedColumnsHoldTheirPointsExtremesAndEnds)
{
    const PlotSeries series = RandomSeries(100000, 3, false); // 0 to 99.999 s
    for (const auto& [t0, t1, columns] : {std::tuple{0.0, 100.0, 1000}, std::tuple{12.3456, 12.9, 777},
                                          std::tuple{50.0, 50.01, 100}, std::tuple{-5.0, 5.0, 10}}) {
        std::vector<PlotSeries::Column> out;
        series.Decimate(t0, t1, columns, out);
        ASSERT_EQ(out.size(), static_cast<size_t>(columns));
        const double width = (t1 - t0) / columns;
        size_t seen = 0;
        for (int c = 0; c < columns; ++c) {
            const size_t begin = series.LowerBound(t0 + width * c);
            const size_t end = series.LowerBound(c + 1 == columns ? t1 : t0 + width * (c + 1));
            const PlotSeries::Column& column = out[static_cast<size_t>(c)];
            ASSERT_EQ(column.empty, begin == end) << "column " << c;
            if (column.empty)
                continue;
            seen += end - begin;
            EXPECT_EQ(std::pair(column.min, column.max), Walk(series, begin, end)) << "column " << c;
            EXPECT_EQ(column.first, series.ValueAt(begin));
            EXPECT_EQ(column.last, series.ValueAt(end - 1));
        }
        EXPECT_EQ(seen, series.LowerBound(t1) - series.LowerBound(t0)) << "every point in the span lies in a column";
    }
}

TEST(PlotSeries, TimesStayInOrderAndTheValueInForceIsTheLastBefore)
{
    PlotSeries series;
    series.Append(1.0, 10);
    series.Append(2.0, 20);
    series.Append(1.5, 30); // a clock that stepped back: kept at 2.0
    series.Append(std::nan(""), 40);
    series.Append(3.0, 50);
    EXPECT_EQ(series.TimeAt(2), 2.0);
    EXPECT_EQ(series.TimeAt(3), 2.0);
    double value = 0;
    EXPECT_FALSE(series.ValueAtTime(0.5, value));
    ASSERT_TRUE(series.ValueAtTime(1.9, value));
    EXPECT_EQ(value, 10);
    ASSERT_TRUE(series.ValueAtTime(2.0, value));
    EXPECT_EQ(value, 40);
    ASSERT_TRUE(series.ValueAtTime(1e9, value));
    EXPECT_EQ(value, 50);

    std::vector<PlotSeries::Column> out;
    series.Decimate(0, 4, 4, out);
    EXPECT_TRUE(out[0].empty);
    EXPECT_EQ(std::pair(out[1].min, out[1].max), std::pair(10.0, 10.0));
    EXPECT_EQ(std::pair(out[2].min, out[2].max), std::pair(20.0, 40.0));
    EXPECT_EQ(out[2].first, 20);
    EXPECT_EQ(out[2].last, 40);
    series.Decimate(4, 0, 4, out);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](const auto& c) { return c.empty; })) << "an empty span";
}

} // namespace
