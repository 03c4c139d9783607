/*
 * Takes clock readings and turns them into the text and nanosecond count of a record. TClock
 * settles at construction whether readings are real or simulated, and after that only the reading
 * count changes. MakeRecordTime picks the clock the text is made from: wall time for iso and
 * epoch, the monotonic difference from the first line for elapsed. Epoch and elapsed texts share
 * one integer formatter, so no microsecond is lost to floating-point rounding.
 */
#include "capture/Timestamp.h"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace adc::capture {

namespace {

using std::chrono::microseconds;

constexpr std::int64_t kMicrosPerSecond = 1'000'000;

// "START[+STEP]", microseconds; nothing when the text is no such pair.
bool ParseTestClock(std::string_view text, std::int64_t& start, std::int64_t& step) {
  const char* end = text.data() + text.size();
  // from_chars stops at the first character that is no digit, so "1000+5" leaves start at 1000 and
  // after at the '+'.
  auto [after, error] = std::from_chars(text.data(), end, start);
  if (error != std::errc() || after == text.data()) return false;
  step = 0;
  if (after == end) return true;
  if (*after != '+') return false;
  const auto [last, stepError] = std::from_chars(after + 1, end, step);
  // The whole rest must be the step: "1000+" and "1000+5x" are both refused.
  return stepError == std::errc() && last == end && last != after + 1;
}

// Whole seconds, ".", and six digits of microseconds, with the sign in front of the whole:
// -500000 us -> "-0.500000".
void AppendSecondsAndFraction(std::string& out, std::int64_t micros) {
  const bool negative = micros < 0;
  // Adding 1 before negating keeps the lowest 64-bit value from overflowing: -500000 becomes
  // 499999, then 500000.
  const std::uint64_t magnitude =
      negative ? static_cast<std::uint64_t>(-(micros + 1)) + 1 : static_cast<std::uint64_t>(micros);
  char text[40];
  std::snprintf(text, sizeof text, "%s%llu.%06llu", negative ? "-" : "",
                static_cast<unsigned long long>(magnitude / kMicrosPerSecond),
                static_cast<unsigned long long>(magnitude % kMicrosPerSecond));
  out += text;
}

}  // namespace

std::optional<TTimestampKind> TimestampKindFromName(std::string_view name) {
  for (const TTimestampKindName& entry : kTimestampKinds) {
    if (entry.Name == name) return entry.Kind;
  }
  return std::nullopt;
}

TClock::TClock() {
#ifdef ADC_TEST_CLOCK
  // When the variable is unset or does not parse, fakeStart_ stays empty and Now() reads the
  // system's clocks.
  if (const char* text = std::getenv("ADC_TEST_CLOCK")) {
    std::int64_t start = 0;
    std::int64_t step = 0;
    if (ParseTestClock(text, start, step)) {
      fakeStart_ = start;
      fakeStep_ = step;
    }
  }
#else
  (void)&ParseTestClock;
#endif
}

TInstant TClock::Now() {
  // fetch_add returns the count before the increment, so with "1000+5" the third reading has wall
  // time 1010 and monotonic time 10.
  if (fakeStart_) {
    // Only the count needs to be whole: the readings' order is the threads' anyway.
    const std::int64_t now =
        *fakeStart_ + fakeStep_ * readings_.fetch_add(1, std::memory_order_relaxed);
    return {TWallTime(microseconds(now)), microseconds(now - *fakeStart_)};
  }
  const auto wall = std::chrono::time_point_cast<microseconds>(std::chrono::system_clock::now());
  const auto monotonic =
      std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now().time_since_epoch());
  return {wall, monotonic};
}

// The result can equal neither input: (10, 5) and (8, 7) give (10, 7).
TInstant LaterOf(const TInstant& a, const TInstant& b) {
  return {std::max(a.Wall, b.Wall), std::max(a.Monotonic, b.Monotonic)};
}

std::string IsoTimeText(TWallTime time) {
  const std::int64_t micros = time.time_since_epoch().count();
  // Floor division, so that a time before 1970 keeps a fraction counted up from its second.
  std::int64_t seconds = micros / kMicrosPerSecond;
  std::int64_t fraction = micros % kMicrosPerSecond;
  // Division truncates toward zero, so -500000 us first gives second 0 and fraction -500000, then
  // second -1 and fraction 500000.
  if (fraction < 0) {
    fraction += kMicrosPerSecond;
    --seconds;
  }
  const auto clockTime = static_cast<time_t>(seconds);
  struct tm local {};
  if (localtime_r(&clockTime, &local) == nullptr) return {};
  const long offset = local.tm_gmtoff;
  // The sign is taken off first and printed once: -12600 s becomes 210 minutes, written "-03:30".
  const long offsetMinutes = (offset < 0 ? -offset : offset) / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<int>(fraction / 1000), offset < 0 ? '-' : '+',
                offsetMinutes / 60, offsetMinutes % 60);
  return text;
}

std::string EpochTimeText(TWallTime time) {
  std::string text;
  AppendSecondsAndFraction(text, time.time_since_epoch().count());
  return text;
}

std::string ElapsedTimeText(microseconds span) {
  std::string text;
  AppendSecondsAndFraction(text, span.count() < 0 ? 0 : span.count());
  return text;
}

TRecordTime MakeRecordTime(TTimestampKind kind, const TInstant& time, const TInstant& first) {
  TRecordTime recordTime;
  recordTime.Kind = kind;
  // Set for every kind, tkNone included, whose Text stays empty.
  recordTime.UnixNanoseconds = time.Wall.time_since_epoch().count() * 1000;
  switch (kind) {
    case tkIso:
      recordTime.Text = IsoTimeText(time.Wall);
      break;
    case tkEpoch:
      recordTime.Text = EpochTimeText(time.Wall);
      break;
    case tkElapsed:
      recordTime.Text = ElapsedTimeText(time.Monotonic - first.Monotonic);
      break;
    case tkNone:
      break;
  }
  return recordTime;
}

}  // namespace adc::capture
