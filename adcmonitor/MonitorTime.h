// The clock of the monitor's readings: wall-clock time, as the plot's axis and the recording's
// time column show it.
#pragma once

#include <chrono>

namespace adc::monitor {

using TClock = std::chrono::system_clock;
using TTime = TClock::time_point;

}  // namespace adc::monitor
