// Drawing only what the pixels can show: of the points of one series inside the visible time
// span, each pixel column keeps two, its lowest and its highest, in the order they came. A line
// through the kept points spans every column from its lowest to its highest value, as a line
// through all of them does; only the short joins between neighbouring columns may differ. The
// cost of drawing is bounded by the plot's width instead of the number of points.
#pragma once

#include <algorithm>
#include <cassert>
#include <cmath>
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
  // When > 0: the columns are those of a grid from 0, [k × ColumnWidth, (k + 1) × ColumnWidth),
  // the first the one that holds From + ColumnWidth / 2 (From and To lie on the grid, to within
  // rounding). A window moved by whole columns then puts every point in the same column as
  // before, whatever the rounding of its From.
  double ColumnWidth = 0;
};

// The column of x in [From, To]: floor((x - From) / (To - From) × Columns), or on the grid
// floor(x / ColumnWidth) - round(From / ColumnWidth); the first or the last column for a point
// that rounding puts beyond them. Requires To > From and Columns >= 1.
inline long ColumnOf(double x, const TPlotWindow& window) {
  assert(window.To > window.From && window.Columns >= 1);
  assert(x >= window.From && x <= window.To);
  long column = 0;
  if (window.ColumnWidth > 0) {
    column = static_cast<long>(std::floor(x / window.ColumnWidth)) -
             std::lround(window.From / window.ColumnWidth);
  } else {
    const double scaled = (x - window.From) / (window.To - window.From) * window.Columns;
    column = static_cast<long>(scaled);  // scaled >= 0: truncation is floor
  }
  return std::clamp(column, 0L, static_cast<long>(window.Columns) - 1);
}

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
// spans of the same length): per column the lowest and the highest point (the first of equal
// ones), once when they are the same point, in index order; points outside the window (the
// widening of VisibleRange) are kept as they are. Nothing when To <= From or Columns < 1.
//   xs {0, 1, 2, 3}, ys {5, 1, 9, 2}, [0, 3] over 1 column -> (1,1) (2,9)
//   xs {0, 1, 2, 3}, ys {5, 1, 9, 2}, [0, 3] over 2 columns -> all four points
void AppendMinMaxPerColumn(std::span<const double> xs, std::span<const double> ys,
                           TIndexRange range, const TPlotWindow& window,
                           std::vector<TPlotPoint>& out);

}  // namespace adc::monitor
