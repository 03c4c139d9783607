// The plot's statistics, its nearest point, and the answers a trace keeps for its points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "adcmonitor/PlotMath.h"
#include "adcmonitor/Trace.h"

namespace adc::monitor {
namespace {

TEST(PlotMath, StatsCountOnlyThePointsInTheSpan) {
  const std::vector<double> xs{0, 1, 2, 3};
  const std::vector<double> ys{1, 2, 4, 100};
  struct TCase {
    const char* Why;
    double From, To;
    std::size_t Count;
    double Mean, Deviation, Lowest, Highest;
  };
  const TCase cases[] = {
      {"both ends inclusive", 1, 2, 2, 3, 1, 2, 4},
      {"between points", 0.5, 2.5, 2, 3, 1, 2, 4},
      {"one point: no deviation", 3, 9, 1, 100, 0, 100, 100},
      {"none", 4, 9, 0, 0, 0, 0, 0},
      {"all", -1, 9, 4, 26.75,
       std::sqrt((25.75 * 25.75 + 24.75 * 24.75 + 22.75 * 22.75 + 73.25 * 73.25) / 4), 1, 100},
  };
  for (const TCase& c : cases) {
    const TSpanStats stats = StatsOver(xs, ys, c.From, c.To);
    EXPECT_EQ(stats.Count, c.Count) << c.Why;
    if (c.Count == 0) continue;
    EXPECT_DOUBLE_EQ(stats.Mean, c.Mean) << c.Why;
    EXPECT_DOUBLE_EQ(stats.Deviation, c.Deviation) << c.Why;
    EXPECT_EQ(stats.Lowest, c.Lowest) << c.Why;
    EXPECT_EQ(stats.Highest, c.Highest) << c.Why;
  }
}

TEST(PlotMath, NearestPointTakesTheEarlierOfTwoAsNear) {
  const std::vector<double> xs{0, 10, 20};
  const std::pair<double, std::size_t> cases[] = {{-5, 0}, {4, 0},  {5, 0}, {6, 1},
                                                  {15, 1}, {16, 2}, {99, 2}};
  for (const auto& [x, index] : cases) EXPECT_EQ(NearestIndex(xs, x), index) << x;
  EXPECT_FALSE(NearestIndex({}, 1));
}

// The span "all" holds every point and steps only at round lengths: the view keeps its columns
// while the points grow into it.
TEST(SpanHolding, TheFirstRoundSpanThatHoldsThePoints) {
  const std::pair<double, double> cases[] = {
      {0, 1000},       // nothing yet: a second
      {1000, 1000},    // exactly one step
      {1000.5, 1250},  // just beyond: the next
      {9000, 10000},   // into the next power of ten
      {61000, 80000},  //
      {3.5e6, 4e6},    // an hour
      {8.1e9, 1e10},   // months, past the last step of a power of ten
  };
  for (const auto& [elapsed, span] : cases) EXPECT_EQ(SpanHolding(elapsed), span) << elapsed;
  for (double elapsed = 1; elapsed < 1e7; elapsed *= 1.07) {
    const double span = SpanHolding(elapsed);
    EXPECT_GE(span, elapsed);
    // The points fill at least three quarters of it.
    EXPECT_LE(span, 4.0 / 3 * std::max(elapsed, 1000.0) + 1e-6) << elapsed;
  }
}

TEST(Trace, KeepsEachPointsAnswerThroughDropsAndClears) {
  TTrace trace;
  const std::vector<std::string> answers{"0271", "0271", "1.34837732160313", "14.426 C", "0271"};
  for (std::size_t i = 0; i < answers.size(); ++i) trace.Append(double(i), 0, answers[i]);
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(trace.AnswerAt(i), answers[i]) << i;
  trace.Clear();
  trace.Append(0, 0, "x");
  EXPECT_EQ(trace.AnswerAt(0), "x");
}

TEST(Trace, BeyondTheDistinctAnswersItKeepsPointsWithoutThem) {
  TTrace trace;
  for (std::size_t i = 0; i <= TTrace::kMaxAnswers; ++i) {
    trace.Append(double(i), double(i), std::to_string(i));
  }
  EXPECT_EQ(trace.AnswerAt(TTrace::kMaxAnswers - 1), std::to_string(TTrace::kMaxAnswers - 1));
  EXPECT_EQ(trace.AnswerAt(TTrace::kMaxAnswers), "");
  // An answer seen before still has its text.
  trace.Append(1e9, 0, "7");
  EXPECT_EQ(trace.AnswerAt(TTrace::kMaxAnswers + 1), "7");
}

}  // namespace
}  // namespace adc::monitor
