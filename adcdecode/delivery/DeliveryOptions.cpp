/*
 * Reads the values of two delivery options. Each reader stores its result only after the whole
 * check has passed and then returns an empty text; otherwise it returns the usage error and leaves
 * the caller's optional as it was.
 */
#include "adcdecode/delivery/DeliveryOptions.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "capture/CommandLine.h"

namespace adc::cli {

namespace {

// The longest --drain-timeout: a day.
constexpr double kLongestDrainSeconds = 86400.0;

using capture::InvalidValue;
using capture::WholeNumber;

// Seconds as a decimal number with an optional fraction: "10", "2.5", "0".
std::optional<std::chrono::milliseconds> Seconds(std::string_view text) {
  double seconds = 0;
  const char* end = text.data() + text.size();
  // The fixed format takes no exponent: "1e3" stops at the "e", so ptr falls short of end and the
  // value is refused.
  const auto [ptr, error] = std::from_chars(text.data(), end, seconds, std::chars_format::fixed);
  // Written as a negation so that a NaN, which from_chars reads from "nan", is refused too.
  if (text.empty() || error != std::errc() || ptr != end || !(seconds >= 0) ||
      seconds > kLongestDrainSeconds) {
    return std::nullopt;
  }
  // Rounds to the nearest millisecond, so 0.0004 becomes 0.
  return std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000.0)));
}

}  // namespace

std::string ReadQueueLimit(std::optional<std::size_t>& limit, std::string_view value) {
  const std::optional<std::size_t> read = WholeNumber<std::size_t>(value);
  if (!read || *read == 0) return InvalidValue("queue size", value, "a whole number, at least 1");
  limit = *read;
  return {};
}

std::string ReadDrainTimeout(std::optional<std::chrono::milliseconds>& timeout,
                             std::string_view value) {
  const std::optional<std::chrono::milliseconds> read = Seconds(value);
  if (!read) return InvalidValue("drain timeout", value, "seconds, 0 to 86400");
  timeout = *read;
  return {};
}

}  // namespace adc::cli
