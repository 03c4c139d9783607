// The options that every output with a delivery queue (DeliveryQueue.h) takes alike.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace adc::cli {

// The values of --queue and --drain-timeout, which --influx-queue and --influx-drain-timeout
// read alike: stored, or the usage error.
//   "100" -> 100; "0" -> "invalid queue size '0' (a whole number, at least 1)"
//   "2.5" -> 2500 ms; "10s" -> "invalid drain timeout '10s' (seconds, 0 to 86400)"
std::string ReadQueueLimit(std::optional<std::size_t>& limit, std::string_view value);
std::string ReadDrainTimeout(std::optional<std::chrono::milliseconds>& timeout,
                             std::string_view value);

}  // namespace adc::cli
