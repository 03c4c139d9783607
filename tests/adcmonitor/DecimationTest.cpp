// The decimation of the plot: VisibleRange finds the points in view, AppendMinMaxPerColumn keeps
// per pixel column exactly the lowest and the highest point. Checked on named edge cases and
// against a plain per-column scan of random series.
#include "adcmonitor/Decimation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <random>

namespace adc::monitor {
namespace {

// First and Last are a half-open index range: Last is one past the last point. In the first row
// only the point at 2 lies within 1.5 to 2.5; one neighbour on each side makes that 1, 2 and 3,
// written as First 1 and Last 4.
struct TRangeRow {
  const char* Why;
  std::vector<double> Xs;
  double From, To;
  std::size_t First, Last;
};

TEST(VisibleRange, WidensByOnePointOnEachSide) {
  const TRangeRow rows[] = {
      {"inside, widened both ways", {0, 1, 2, 3, 4}, 1.5, 2.5, 1, 4},
      {"ends on points: those are in, and one more each side", {0, 1, 2, 3, 4}, 1, 3, 0, 5},
      {"all in view", {0, 1, 2}, -1, 5, 0, 3},
      {"all before the window: only the last one", {0, 1}, 5, 6, 1, 2},
      {"all after the window: only the first one", {7, 8}, 5, 6, 0, 1},
      {"no points", {}, 0, 1, 0, 0},
      {"equal times stay together", {1, 2, 2, 2, 3}, 2, 2, 0, 5},
  };
  // The widening stops at the ends of the series. With points 0 and 1 and the window 5 to 6 there
  // is a left neighbour, index 1, and none on the right, hence 1 to 2 rather than an empty range.
  for (const TRangeRow& row : rows) {
    const TIndexRange range = VisibleRange(row.Xs, row.From, row.To);
    EXPECT_EQ(range.First, row.First) << row.Why;
    EXPECT_EQ(range.Last, row.Last) << row.Why;
  }
}

// Window lists From, To and the number of columns. The rows leave out its fourth value, the column
// width, which the grid test further down gives.
struct TKeepRow {
  const char* Why;
  std::vector<double> Xs, Ys;
  TPlotWindow Window;
  std::vector<TPlotPoint> Kept;
};

TEST(AppendMinMaxPerColumn, KeepsLowestAndHighestInOrder) {
  // Traced for "each column on its own": two columns over 0 to 2 are each 1 wide. The first holds
  // the values 1, 3, 2 and keeps 1 and 3; the second holds 8, 6, 7 and keeps 8 before 6, because
  // the picks stay in index order and not in order of value.
  const TKeepRow rows[] = {
      {"of four points in one column, the lowest and the highest",
       {0, 1, 2, 3},
       {5, 1, 9, 2},
       {0, 3, 1},
       {{1, 1}, {2, 9}}},
      {"highest before lowest keeps index order",
       {0, 1, 2, 3},
       {5, 9, 1, 2},
       {0, 3, 1},
       {{1, 9}, {2, 1}}},
      {"a single point is kept once", {1}, {7}, {0, 2, 4}, {{1, 7}}},
      {"a flat column is one point, the first", {0, 1, 2}, {4, 4, 4}, {0, 2, 1}, {{0, 4}}},
      {"equal lowest values: the first of them", {0, 1, 2}, {1, 1, 5}, {0, 2, 1}, {{0, 1}, {2, 5}}},
      {"each column on its own",
       {0, 0.4, 0.6, 1.6, 1.7, 1.8},
       {1, 3, 2, 8, 6, 7},
       {0, 2, 2},
       {{0, 1}, {0.4, 3}, {1.6, 8}, {1.7, 6}}},
      {"the point at To falls in the last column, not one past it",
       {0, 1.5, 2},
       {1, 2, 3},
       {0, 2, 2},
       {{0, 1}, {1.5, 2}, {2, 3}}},
      {"points outside the window stand for themselves",
       {-5, 0, 1, 9},
       {4, 1, 2, 3},
       {0, 1, 1},
       {{-5, 4}, {0, 1}, {1, 2}, {9, 3}}},
      {"an empty window keeps nothing", {0, 1}, {1, 2}, {1, 1, 10}, {}},
      {"no columns keep nothing", {0, 1}, {1, 2}, {0, 1, 0}, {}},
  };
  for (const TKeepRow& row : rows) {
    std::vector<TPlotPoint> kept;
    // The whole series is handed in, not the result of VisibleRange, so that points far outside
    // the window reach the function too.
    AppendMinMaxPerColumn(row.Xs, row.Ys, {0, row.Xs.size()}, row.Window, kept);
    EXPECT_EQ(kept, row.Kept) << row.Why;
  }
}

TEST(ColumnOf, SplitsTheSpanEvenlyAndPutsTheEndInTheLastColumn) {
  // A span of 100 in 10 columns makes each 10 wide, so 110 opens column 1. By division alone 200
  // would land in column 10, which does not exist; it belongs to column 9.
  const TPlotWindow window{100, 200, 10};
  EXPECT_EQ(ColumnOf(100, window), 0);
  EXPECT_EQ(ColumnOf(109.99, window), 0);
  EXPECT_EQ(ColumnOf(110, window), 1);
  EXPECT_EQ(ColumnOf(199.99, window), 9);
  EXPECT_EQ(ColumnOf(200, window), 9);
}

// A live plot's window moves by whole columns, its From rounded anew each time: on the grid a
// point keeps its column, also one that lies on a boundary, and the picks stay the same.
TEST(ColumnOf, OnTheGridAPointKeepsItsColumnAsTheWindowMoves) {
  const double width = 10000.0 / 997;  // a 10 s span over 997 columns: no round number
  const double start = 1.7664e12;      // milliseconds since the epoch, late 2025
  std::mt19937_64 random(15);
  std::uniform_int_distribution<long> columnOf(0, 500);
  for (int round = 0; round < 2000; ++round) {
    // A column number counted from the epoch, not from the window, so the same point can be looked
    // up in windows that begin elsewhere.
    const long number = std::llround(start / width) + columnOf(random);
    // On a boundary, or just inside a column.
    const double x = double(number) * width + (round % 2 == 0 ? 0 : width * 0.5);
    // Columns count from 0, so -1 stands for a point that no window has shown yet.
    long previous = -1;
    for (long moved = 0; moved < 400; moved += 37) {
      const double from = (std::floor(start / width) + double(moved)) * width;
      const TPlotWindow window{from, from + 600 * width, 600, width};
      // The window moves right past the point in some rounds; from then on there is no column to
      // compare.
      if (x < window.From || x > window.To) continue;
      const long column = ColumnOf(x, window);
      if (previous >= 0) {
        // Moving the window on by 37 columns must lower the point's column by exactly 37. A
        // boundary point rounded to the wrong side in one of the windows would give 36 or 38.
        EXPECT_EQ(column, previous - 37) << "round " << round;
      }
      previous = column;
    }
  }
  // The picks over a moved window are those of the first, one column on.
  std::vector<double> xs, ys;
  // Seven points per column: 3000 points reach over some 428 columns, more than the 200 of either
  // window below.
  for (int i = 0; i < 3000; ++i) {
    xs.push_back(std::floor(start / width) * width + double(i) * width / 7);
    ys.push_back(std::sin(i * 0.37));
  }
  auto picks = [&](long moved) {
    const double from = (std::floor(start / width) + double(moved)) * width;
    const TPlotWindow window{from, from + 200 * width, 200, width};
    std::vector<TPlotPoint> kept;
    AppendMinMaxPerColumn(xs, ys, VisibleRange(xs, window.From, window.To), window, kept);
    std::vector<TPlotPoint> inside;
    for (const TPlotPoint& p : kept) {
      // Leaves out the first and last column and the neighbours that VisibleRange adds, since what
      // is picked there depends on where the window ends.
      if (p.X >= from + width && p.X < from + 199 * width) inside.push_back(p);
    }
    return inside;
  };
  const auto first = picks(0);
  const auto moved = picks(1);
  std::vector<TPlotPoint> shared;
  std::copy_if(first.begin(), first.end(), std::back_inserter(shared),
               [&](const TPlotPoint& p) { return p.X >= moved.front().X; });
  // The moved window reaches one column further right, so it may hold more picks than the shared
  // ones. This must stop the test before std::equal, which reads as many elements of moved as
  // shared has.
  ASSERT_GE(moved.size(), shared.size());
  EXPECT_TRUE(std::equal(shared.begin(), shared.end(), moved.begin()));
}

TEST(AppendMinMaxPerColumn, AppendsAfterWhatIsThere) {
  std::vector<TPlotPoint> kept{{-1, -1}};
  const std::vector<double> xs{0}, ys{3};
  AppendMinMaxPerColumn(xs, ys, {0, 1}, {0, 1, 1}, kept);
  EXPECT_EQ(kept, (std::vector<TPlotPoint>{{-1, -1}, {0, 3}}));
}

// Per column of the window: lowest and highest of all points, the plain way.
struct TColumnFacts {
  double Low, High;
};
// Uses ColumnOf itself, so it checks which points are picked and not how the span is divided;
// ColumnOf has tests of its own. A column without points gets no entry.
std::map<long, TColumnFacts> ColumnsOf(const std::vector<double>& xs, const std::vector<double>& ys,
                                       const TPlotWindow& w) {
  std::map<long, TColumnFacts> columns;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (xs[i] < w.From || xs[i] > w.To) continue;
    const long c = ColumnOf(xs[i], w);
    // try_emplace leaves an existing entry alone, so a column's first point sets both bounds and
    // the later ones widen them.
    auto [it, fresh] = columns.try_emplace(c, TColumnFacts{ys[i], ys[i]});
    if (fresh) continue;
    it->second.Low = std::min(it->second.Low, ys[i]);
    it->second.High = std::max(it->second.High, ys[i]);
  }
  return columns;
}

TEST(AppendMinMaxPerColumn, AgreesWithAPlainScanOnRandomSeries) {
  std::mt19937_64 random(12);
  for (int round = 0; round < 200; ++round) {
    const std::size_t count = random() % 3000;
    std::vector<double> xs(count), ys(count);
    double x = 0;
    for (std::size_t i = 0; i < count; ++i) {
      x += static_cast<double>(random() % 4);  // repeated times too
      xs[i] = x;
      ys[i] = static_cast<double>(random() % 1024);
    }
    // The window begins and ends inside the series, so points are cut off at both ends. The added
    // 1 keeps To above From when the series is empty and x is 0.
    const TPlotWindow window{x * 0.2, x * 0.9 + 1, 1 + static_cast<int>(random() % 400)};
    const TIndexRange range = VisibleRange(xs, window.From, window.To);
    std::vector<TPlotPoint> kept;
    AppendMinMaxPerColumn(xs, ys, range, window, kept);

    ASSERT_TRUE(std::is_sorted(kept.begin(), kept.end(),
                               [](const TPlotPoint& a, const TPlotPoint& b) { return a.X < b.X; }));
    std::vector<double> keptXs, keptYs;
    for (const TPlotPoint& p : kept) {
      keptXs.push_back(p.X);
      keptYs.push_back(p.Y);
    }
    const auto all = ColumnsOf(xs, ys, window);
    const auto drawn = ColumnsOf(keptXs, keptYs, window);
    // Both scans skip points outside the window, so equal sizes mean that no column was lost or
    // added by the decimation.
    ASSERT_EQ(all.size(), drawn.size()) << "round " << round;
    for (const auto& [column, facts] : all) {
      const TColumnFacts& got = drawn.at(column);
      EXPECT_EQ(got.Low, facts.Low) << "round " << round << " column " << column;
      EXPECT_EQ(got.High, facts.High) << "round " << round << " column " << column;
    }
    // Two points per occupied column, and at most one neighbour on each side of the window.
    EXPECT_LE(kept.size(), 2 * all.size() + 2) << "round " << round;
  }
}

}  // namespace
}  // namespace adc::monitor
