#include "adcmonitor/Decimation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace adc::monitor {

TIndexRange VisibleRange(std::span<const double> xs, double from, double to) {
  const auto begin = std::lower_bound(xs.begin(), xs.end(), from);
  const auto end = std::upper_bound(begin, xs.end(), to);
  TIndexRange range{static_cast<std::size_t>(begin - xs.begin()),
                    static_cast<std::size_t>(end - xs.begin())};
  if (range.First > 0) --range.First;
  if (range.Last < xs.size()) ++range.Last;
  return range;
}

namespace {

// The lowest and highest point of one column so far, by index.
struct TColumnPick {
  std::size_t Lowest = 0;
  std::size_t Highest = 0;
};

void AppendColumn(const TColumnPick& pick, std::span<const double> xs, std::span<const double> ys,
                  std::vector<TPlotPoint>& out) {
  const std::size_t first = std::min(pick.Lowest, pick.Highest);
  const std::size_t second = std::max(pick.Lowest, pick.Highest);
  out.push_back({xs[first], ys[first]});
  if (second != first) out.push_back({xs[second], ys[second]});
}

}  // namespace

void AppendMinMaxPerColumn(std::span<const double> xs, std::span<const double> ys,
                           TIndexRange range, const TPlotWindow& window,
                           std::vector<TPlotPoint>& out) {
  if (!(window.To > window.From) || window.Columns < 1) return;
  bool open = false;  // whether `pick` holds a column
  long column = 0;
  TColumnPick pick;
  // Below `sameColumn` a point is surely in the open column (the times are sorted): only a
  // point near or past the column's end needs ColumnOf's division. The margin, a millionth of a
  // column or a few units of the last place of the times, is beyond the rounding of the
  // boundary's product.
  const double columnWidth = (window.To - window.From) / window.Columns;
  const double margin = std::max(columnWidth * 1e-6,
                                 std::abs(window.To) * 8 * std::numeric_limits<double>::epsilon());
  double sameColumn = window.From;
  for (std::size_t i = range.First; i < range.Last; ++i) {
    const double x = xs[i];
    if (open && x < sameColumn) {
      if (ys[i] < ys[pick.Lowest]) pick.Lowest = i;
      if (ys[i] > ys[pick.Highest]) pick.Highest = i;
      continue;
    }
    if (x < window.From || x > window.To) {
      // The widening points outside the window stand for themselves.
      if (open) AppendColumn(pick, xs, ys, out);
      open = false;
      out.push_back({x, ys[i]});
      continue;
    }
    const long at = ColumnOf(x, window);
    if (!open || at != column) {
      if (open) AppendColumn(pick, xs, ys, out);
      open = true;
      column = at;
      pick = {i, i};
      sameColumn = window.From + static_cast<double>(column + 1) * columnWidth - margin;
      continue;
    }
    if (ys[i] < ys[pick.Lowest]) pick.Lowest = i;
    if (ys[i] > ys[pick.Highest]) pick.Highest = i;
  }
  if (open) AppendColumn(pick, xs, ys, out);
}

}  // namespace adc::monitor
