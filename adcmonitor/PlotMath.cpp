/*
 * Turns sorted time and value arrays into span statistics and a nearest index, and picks axis
 * ranges from a mode or a duration. The functions share no state and can be called in any order.
 * Both lookups binary-search xs, so it must ascend, and StatsOver reads ys at positions found in
 * xs.
 */
#include "adcmonitor/PlotMath.h"

#include <algorithm>
#include <cmath>

namespace adc::monitor {

TSpanStats StatsOver(std::span<const double> xs, std::span<const double> ys, double from,
                     double to) {
  const auto first =
      static_cast<std::size_t>(std::lower_bound(xs.begin(), xs.end(), from) - xs.begin());
  // The upper bound lies past points equal to `to`, so both ends of the span count.
  const auto last =
      static_cast<std::size_t>(std::upper_bound(xs.begin(), xs.end(), to) - xs.begin());
  TSpanStats stats;
  // Also catches from > to, where last - first would wrap around as unsigned.
  if (first >= last) return stats;
  // Two passes: the deviation from the mean, not from a difference of large sums.
  double sum = 0;
  // Seeded from a real point: starting at 0 would report a lowest of 0 for all-positive values.
  stats.Lowest = stats.Highest = ys[first];
  for (std::size_t i = first; i < last; ++i) {
    sum += ys[i];
    stats.Lowest = std::min(stats.Lowest, ys[i]);
    stats.Highest = std::max(stats.Highest, ys[i]);
  }
  stats.Count = last - first;
  stats.Mean = sum / static_cast<double>(stats.Count);
  double squares = 0;
  for (std::size_t i = first; i < last; ++i) squares += (ys[i] - stats.Mean) * (ys[i] - stats.Mean);
  stats.Deviation = std::sqrt(squares / static_cast<double>(stats.Count));
  return stats;
}

std::optional<std::size_t> NearestIndex(std::span<const double> xs, double x) {
  if (xs.empty()) return std::nullopt;
  const auto after =
      static_cast<std::size_t>(std::lower_bound(xs.begin(), xs.end(), x) - xs.begin());
  // Handling both ends first keeps after - 1 and after valid below.
  if (after == 0) return 0;
  if (after == xs.size()) return xs.size() - 1;
  return x - xs[after - 1] <= xs[after] - x ? after - 1 : after;
}

TModeYRange ModeYRange(TConversionMode mode) {
  switch (mode) {
    case cmRaw:
      return {0, 1024, 0};
    case cmVolts1024:  // 0 to 4.995 V
      return {0, 5, 2};
    case cmVolts1023:  // 0 to 5.09 V
      return {0, 5.1, 2};
    case cmResistance:  // R = 4000 × V / (5 − V) passes 20 kΩ near count 830 and then runs off
      return {0, 20000, 0};
    case cmTemperature:  // 25 °C at count 0, −60 °C near count 800
      return {-60, 30, 1};
  }
  return {0, 1024, 0};
}

double SpanHolding(double elapsed) {
  static constexpr double kSteps[] = {1, 1.25, 1.5, 2, 2.5, 3, 4, 5, 6, 8};
  for (double decade = 1000;; decade *= 10) {
    for (const double step : kSteps) {
      // For 8500, 8 × 1000 is too small, so the next decade's 1 × 10000 is returned.
      if (step * decade >= elapsed) return step * decade;
    }
  }
}

}  // namespace adc::monitor
