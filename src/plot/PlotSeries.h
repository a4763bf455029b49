#pragma once
// One signal's points over time, as the plot draws them: appended in time order while a capture is
// read or a link receives, and read back decimated to one minimum and maximum per pixel column.
//
// Millions of points stay smooth because a redraw never walks them: a min/max pyramid (level 0 the
// blocks of 64 points, each level above halving the count) answers "lowest and highest value between
// these two points" in O(log n), and a binary search finds a column's first and last point. A redraw
// of any zoom costs a few hundred operations per column, whatever the number of points.
//
// Appending keeps the pyramid up to date in O(1) amortised. Times are seconds as the trace shows them;
// a point earlier than the one before is kept at the earlier point's time, so the order holds (a
// capture's clock that steps back must not break the searches). Not thread-safe: the owner appends
// and draws on one thread.

#include <cstddef>
#include <utility>
#include <vector>

class PlotSeries
{
public:
    struct Column
    {
        bool empty = true;
        double min = 0;
        double max = 0;
        double first = 0; // the column's first and last points' values, to join it to its neighbours
        double last = 0;
    };

    void Append(double time, double value);
    void Clear();
    void Reserve(size_t points);

    size_t Size() const { return m_times.size(); }
    bool Empty() const { return m_times.empty(); }
    double TimeAt(size_t i) const { return m_times[i]; }
    double ValueAt(size_t i) const { return m_values[i]; }
    double FirstTime() const { return m_times.empty() ? 0 : m_times.front(); }
    double LastTime() const { return m_times.empty() ? 0 : m_times.back(); }

    // The first point at or after the time (Size() when none).
    size_t LowerBound(double time) const;
    // The lowest and highest value of the points [begin, end); {0, 0} for a range without a number in
    // it (values that are no number are skipped).
    std::pair<double, double> MinMax(size_t begin, size_t end) const;
    // The value in force at the time: the last point at or before it; false before the first point.
    bool ValueAtTime(double time, double& value) const;

    // The span [t0, t1) cut into `columns` equal columns: each column's extremes and end points. out is
    // resized to columns; an empty column has no point in it.
    void Decimate(double t0, double t1, int columns, std::vector<Column>& out) const;

private:
    static constexpr size_t kBlockShift = 6; // level 0 blocks of 64 points
    static constexpr size_t kBlock = size_t{1} << kBlockShift;

    void CloseBlock();
    // MinMax, with min above max for a range without a number.
    std::pair<double, double> Extremes(size_t begin, size_t end) const;

    std::vector<double> m_times;
    std::vector<double> m_values;
    // m_levels[k][j]: the min and max of points [j * 64 * 2^k, (j + 1) * 64 * 2^k).
    std::vector<std::vector<std::pair<double, double>>> m_levels;
};
