#include "adcmonitor/Decimation.h"

#include <algorithm>
#include <cmath>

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

long ColumnOf(double x, const TPlotWindow& window) {
  const double scaled = (x - window.From) / (window.To - window.From) * window.Columns;
  return std::min(static_cast<long>(std::floor(scaled)), static_cast<long>(window.Columns) - 1);
}

namespace {

// The points of one column seen so far, by index.
struct TColumnPick {
  std::size_t First = 0;
  std::size_t Lowest = 0;
  std::size_t Highest = 0;
  std::size_t Last = 0;
};

void AppendColumn(const TColumnPick& pick, std::span<const double> xs, std::span<const double> ys,
                  std::vector<TPlotPoint>& out) {
  std::size_t picks[4] = {pick.First, pick.Lowest, pick.Highest, pick.Last};
  std::sort(picks, picks + 4);
  const std::size_t* end = std::unique(picks, picks + 4);
  for (const std::size_t* i = picks; i != end; ++i) out.push_back({xs[*i], ys[*i]});
}

}  // namespace

void AppendFourPerColumn(std::span<const double> xs, std::span<const double> ys, TIndexRange range,
                         const TPlotWindow& window, std::vector<TPlotPoint>& out) {
  if (!(window.To > window.From) || window.Columns < 1) return;
  bool open = false;  // whether `pick` holds a column
  long column = 0;
  TColumnPick pick;
  for (std::size_t i = range.First; i < range.Last; ++i) {
    const double x = xs[i];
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
      pick = {i, i, i, i};
      continue;
    }
    pick.Last = i;
    if (ys[i] < ys[pick.Lowest]) pick.Lowest = i;
    if (ys[i] > ys[pick.Highest]) pick.Highest = i;
  }
  if (open) AppendColumn(pick, xs, ys, out);
}

}  // namespace adc::monitor
