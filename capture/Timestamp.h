// The time of a record: when the last byte of its line was read, in one of three texts.
//
//   iso      local time, ISO 8601 with milliseconds and the UTC offset
//            "2026-12-22T09:14:03.512+01:00"   (UTC itself: "+00:00")
//   epoch    seconds since 1970-01-01 UTC with microseconds   "1798013643.512345"
//   elapsed  seconds since the first line's time, with microseconds   "0.000000", "12.000250"
//
// Times come from TClock::Now(). In a build with ADC_TEST_CLOCK defined (the tests' build),
// the environment variable ADC_TEST_CLOCK="START[+STEP]" (microseconds since 1970) replaces
// the system's clocks: the first reading is START, each later one STEP more (default 0).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace adc::capture {

enum TTimestampKind : int {
  tkNone,  // no time in the records
  tkIso,
  tkEpoch,
  tkElapsed,
};

struct TTimestampKindName {
  TTimestampKind Kind;
  std::string_view Name;  // on the command line
};
inline constexpr std::array<TTimestampKindName, 3> kTimestampKinds{{
    {tkIso, "iso"},
    {tkEpoch, "epoch"},
    {tkElapsed, "elapsed"},
}};

// "iso" -> tkIso, "epoch" -> tkEpoch, "elapsed" -> tkElapsed; anything else -> nothing.
std::optional<TTimestampKind> TimestampKindFromName(std::string_view name);

using TWallTime = std::chrono::sys_time<std::chrono::microseconds>;

// One reading of the clocks: the wall clock for iso and epoch, a monotonic clock for elapsed
// (so that a wall clock set back never gives a negative elapsed time).
struct TInstant {
  TWallTime Wall;
  std::chrono::microseconds Monotonic{0};
  bool operator==(const TInstant&) const = default;
};

// Now() may be called from several threads at once. Each reading of the test clock is a step
// of its own, in the order the threads come; the system's clocks are read without a lock.
class TClock {
 public:
  TClock();
  TInstant Now();

 private:
  std::optional<std::int64_t> fakeStart_;  // the test clock, when one is set
  std::int64_t fakeStep_ = 0;
  std::atomic<std::int64_t> readings_{0};  // of the test clock
};

// The later of two readings, each clock on its own: a time that follows both never goes back,
// whichever of the clocks its text shows.
TInstant LaterOf(const TInstant& a, const TInstant& b);

// Local time of the process's time zone (TZ), e.g. TZ=CET-1: "2026-12-22T09:14:03.512+01:00".
// Milliseconds are cut, not rounded, so a time is never shown later than it was.
std::string IsoTimeText(TWallTime time);
// "1798013643.512345"; before 1970: "-0.500000".
std::string EpochTimeText(TWallTime time);
// "12.000250"; a negative span is shown as 0.
std::string ElapsedTimeText(std::chrono::microseconds span);

// The time of one record in the chosen kind.
struct TRecordTime {
  TTimestampKind Kind = tkNone;
  std::string Text;                  // IsoTimeText, EpochTimeText or ElapsedTimeText
  std::int64_t UnixNanoseconds = 0;  // the wall time (InfluxDB line protocol takes this)
};

// `first` is the time of the first line of the run (for elapsed).
//   (tkEpoch, 1798013643512345 us, ...) -> {tkEpoch, "1798013643.512345", 1798013643512345000}
TRecordTime MakeRecordTime(TTimestampKind kind, const TInstant& time, const TInstant& first);

}  // namespace adc::capture
