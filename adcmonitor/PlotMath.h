// The numbers the plot shows besides its lines: statistics over the visible span, the point
// nearest to a time, and the value range a mode's plot starts with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "decoder/Conversion.h"

namespace adc::monitor {

// Of the points with x in [from, to]; Mean, Deviation, Lowest and Highest are valid when
// Count > 0. Deviation is the population standard deviation (0 for a single point).
//   xs {0, 1, 2, 3}, ys {1, 2, 4, 100}, [0.5, 2] -> Count 2, Mean 3, Deviation 1, 2..4
struct TSpanStats {
  std::size_t Count = 0;
  double Mean = 0;
  double Deviation = 0;
  double Lowest = 0;
  double Highest = 0;
};
TSpanStats StatsOver(std::span<const double> xs, std::span<const double> ys, double from,
                     double to);

// The index of the point of the sorted xs nearest to x (the earlier one of two as near);
// nothing when xs is empty.
//   xs {0, 10, 20}, 14 -> 1      xs {0, 10, 20}, 15 -> 1      xs {0, 10, 20}, 99 -> 2
std::optional<std::size_t> NearestIndex(std::span<const double> xs, double x);

// The span, in ms, that the plot's "all" shows: the first of 1, 1.25, 1.5, 2, 2.5, 3, 4, 5, 6
// and 8 seconds times a power of ten that holds `elapsed` ms (at least a second). It stays the
// same while the points grow into it, so that the view scrolls as over a fixed span and is
// drawn anew only at each step.
//   0 -> 1000     1000 -> 1000     1100 -> 1250     9000 -> 10000     61000 -> 80000
double SpanHolding(double elapsed);

// The y-range a plot in `mode` starts with, over the converter's counts 0 to 1023 (in the modes
// whose number runs off to infinity near the top count, over the counts a divider really
// gives), and the decimals its bounds are typed with.
struct TModeYRange {
  double Low = 0;
  double High = 1;
  int Decimals = 0;
};
TModeYRange ModeYRange(TConversionMode mode);

}  // namespace adc::monitor
