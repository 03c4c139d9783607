// Drawing only what the pixels can show: of the points of one series inside the visible time
// span, each pixel column keeps four: its first, its lowest, its highest and its last point, in
// the order they came. A line through the kept points covers the same pixels as a line through
// all of them (the lines between columns join the same end points, and inside a column the line
// spans from the lowest to the highest), at a cost bounded by the plot's width instead of the
// number of points.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace adc::monitor {

struct TPlotPoint {
  double X = 0;
  double Y = 0;
  friend bool operator==(const TPlotPoint&, const TPlotPoint&) = default;
};

// The visible span [From, To] of the x-axis over Columns pixel columns.
struct TPlotWindow {
  double From = 0;
  double To = 0;
  int Columns = 1;
};

// The column of x in [From, To]: floor((x - From) / (To - From) × Columns), the point at To in
// the last column. Requires To > From and Columns >= 1.
long ColumnOf(double x, const TPlotWindow& window);

// The index range [First, Last) of the points of the sorted xs inside [from, to], widened by
// one point on each side where there is one outside, so that a line drawn through them reaches
// the edges of the plot.
//   xs {0, 1, 2, 3, 4}, [1.5, 2.5] -> [1, 4)      xs {0, 1}, [5, 6] -> [1, 2)
struct TIndexRange {
  std::size_t First = 0;
  std::size_t Last = 0;
};
TIndexRange VisibleRange(std::span<const double> xs, double from, double to);

// Appends to `out` the kept points of xs[range], ys[range] (xs sorted non-decreasing, both
// spans of the same length): per column the first, lowest, highest and last point, each once,
// in index order; points outside the window (the widening of VisibleRange) are kept as they
// are. Nothing when To <= From or Columns < 1.
//   xs {0, 1, 2, 3}, ys {5, 1, 9, 2}, [0, 3] over 1 column -> all four points
//   xs {0, 1, 2, 3, 4}, ys {5, 1, 9, 7, 2}, [0, 4] over 1 column -> (0,5) (1,1) (2,9) (4,2)
void AppendFourPerColumn(std::span<const double> xs, std::span<const double> ys, TIndexRange range,
                         const TPlotWindow& window, std::vector<TPlotPoint>& out);

}  // namespace adc::monitor
