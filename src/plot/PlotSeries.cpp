#include "PlotSeries.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace {

constexpr std::pair<double, double> kNoExtremes{std::numeric_limits<double>::infinity(),
                                                -std::numeric_limits<double>::infinity()};

std::pair<double, double> Join(std::pair<double, double> a, std::pair<double, double> b)
{
    return {std::min(a.first, b.first), std::max(a.second, b.second)};
}

// A value that is no number (a float signal can carry one) has no place on the axis: it is skipped.
std::pair<double, double> JoinValue(std::pair<double, double> a, double value)
{
    return std::isnan(value) ? a : Join(a, {value, value});
}

} // namespace

void PlotSeries::Append(double time, double value)
{
    if (!m_times.empty() && !(time >= m_times.back()))
        time = m_times.back(); // also a NaN time: the order is what the searches need
    m_times.push_back(time);
    m_values.push_back(value);
    if ((m_times.size() & (kBlock - 1)) == 0)
        CloseBlock();
}

void PlotSeries::CloseBlock()
{
    std::pair<double, double> extremes = kNoExtremes;
    for (size_t i = m_times.size() - kBlock; i < m_times.size(); ++i)
        extremes = JoinValue(extremes, m_values[i]);
    if (m_levels.empty())
        m_levels.emplace_back();
    m_levels[0].push_back(extremes);
    // Each level takes a block once its level below has completed a pair.
    for (size_t level = 0; (m_levels[level].size() & 1) == 0; ++level) {
        if (level + 1 == m_levels.size())
            m_levels.emplace_back();
        const auto& below = m_levels[level];
        m_levels[level + 1].push_back(Join(below[below.size() - 2], below.back()));
    }
}

void PlotSeries::Clear()
{
    m_times.clear();
    m_values.clear();
    m_levels.clear();
}

void PlotSeries::Reserve(size_t points)
{
    m_times.reserve(points);
    m_values.reserve(points);
}

size_t PlotSeries::LowerBound(double time) const
{
    return static_cast<size_t>(std::lower_bound(m_times.begin(), m_times.end(), time) - m_times.begin());
}

std::pair<double, double> PlotSeries::MinMax(size_t begin, size_t end) const
{
    const std::pair<double, double> extremes = Extremes(begin, end);
    return extremes.first <= extremes.second ? extremes : std::pair<double, double>{0, 0};
}

std::pair<double, double> PlotSeries::Extremes(size_t begin, size_t end) const
{
    end = std::min(end, m_times.size());
    if (begin >= end)
        return kNoExtremes;
    std::pair<double, double> extremes = kNoExtremes;
    auto take = [&](size_t i) { extremes = JoinValue(extremes, m_values[i]); };
    // The points before the first whole block and after the last, one by one.
    while (begin < end && (begin & (kBlock - 1)) != 0)
        take(begin++);
    while (end > begin && (end & (kBlock - 1)) != 0)
        take(--end);
    // Whole blocks, bottom up: the odd block at either edge of a level is taken there, the rest pair up.
    size_t first = begin >> kBlockShift;
    size_t last = end >> kBlockShift;
    for (size_t level = 0; first < last; ++level) {
        const auto& blocks = m_levels[level];
        if (first & 1)
            extremes = Join(extremes, blocks[first++]);
        if (last & 1)
            extremes = Join(extremes, blocks[--last]);
        first >>= 1;
        last >>= 1;
    }
    return extremes;
}

bool PlotSeries::ValueAtTime(double time, double& value) const
{
    const auto after = std::upper_bound(m_times.begin(), m_times.end(), time);
    if (after == m_times.begin())
        return false;
    value = m_values[static_cast<size_t>(after - m_times.begin()) - 1];
    return true;
}

void PlotSeries::Decimate(double t0, double t1, int columns, std::vector<Column>& out) const
{
    out.assign(static_cast<size_t>(std::max(columns, 0)), Column{});
    if (columns <= 0 || !(t1 > t0) || m_times.empty())
        return;
    const double width = (t1 - t0) / columns;
    size_t begin = LowerBound(t0);
    for (int c = 0; c < columns && begin < m_times.size(); ++c) {
        // The last column ends at t1 itself, whatever the rounding of the widths before it.
        const double end = c + 1 == columns ? t1 : t0 + width * (c + 1);
        const size_t stop = static_cast<size_t>(
            std::lower_bound(m_times.begin() + static_cast<std::ptrdiff_t>(begin), m_times.end(), end) -
            m_times.begin());
        const std::pair<double, double> extremes = Extremes(begin, stop);
        if (extremes.first <= extremes.second) { // a column of points that are no number stays empty
            Column& column = out[static_cast<size_t>(c)];
            column.empty = false;
            std::tie(column.min, column.max) = extremes;
            column.first = std::isnan(m_values[begin]) ? extremes.first : m_values[begin];
            column.last = std::isnan(m_values[stop - 1]) ? extremes.second : m_values[stop - 1];
        }
        begin = stop;
    }
}
