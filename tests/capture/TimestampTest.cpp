/*
 * Checks how a clock reading becomes ISO, epoch or elapsed text, and how the clock itself counts.
 * The results depend on two process-wide environment variables: TZ selects the local zone, and
 * ADC_TEST_CLOCK replaces real time with a fixed start and step. Each is set before the code that
 * depends on it runs and is put back or removed afterwards, so that tests sharing the process do
 * not affect one another.
 */
#include "capture/Timestamp.h"

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace adc::capture {
namespace {

using std::chrono::microseconds;

// Sets TZ for the test and puts the old one back.
class TTimeZone {
 public:
  explicit TTimeZone(const char* zone) {
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library take up the new TZ; localtime_r is not required to do so itself.
    tzset();
  }
  ~TTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  TTimeZone(const TTimeZone&) = delete;
  TTimeZone& operator=(const TTimeZone&) = delete;

 private:
  // Empty when TZ was not set at all, so the destructor removes it instead of leaving a value.
  std::optional<std::string> old_;
};

// 2026-12-23T08:14:03.512345Z
constexpr std::int64_t kSample = 1798013643512345;

TEST(IsoTime, LocalTimeWithMillisecondsAndTheOffset) {
  struct TRow {
    const char* Zone;  // POSIX TZ: the sign is west of Greenwich
    std::int64_t Micros;
    std::string_view Text;
  };
  const TRow rows[] = {
      {"UTC0", kSample, "2026-12-23T08:14:03.512+00:00"},
      {"CET-1", kSample, "2026-12-23T09:14:03.512+01:00"},
      {"XYZ+3:30", kSample, "2026-12-23T04:44:03.512-03:30"},  // a negative half-hour offset
      {"ABC-13", kSample, "2026-12-23T21:14:03.512+13:00"},
      {"UTC0", 999, "1970-01-01T00:00:00.000+00:00"},  // cut, not rounded up
      {"UTC0", 999999, "1970-01-01T00:00:00.999+00:00"},
      {"UTC0", -1, "1969-12-31T23:59:59.999+00:00"},  // before 1970, counted from the second below
      {"CET-1", 1798070399999999, "2026-12-24T00:59:59.999+01:00"},  // day change in local time
  };
  for (const TRow& row : rows) {
    // Lives for one iteration, so the old zone is back before the next row sets its own.
    const TTimeZone zone(row.Zone);
    EXPECT_EQ(IsoTimeText(TWallTime(microseconds(row.Micros))), row.Text) << row.Zone;
  }
}

TEST(NumberTimes, EpochAndElapsedCarrySixDigitsOfMicroseconds) {
  EXPECT_EQ(EpochTimeText(TWallTime(microseconds(kSample))), "1798013643.512345");
  EXPECT_EQ(EpochTimeText(TWallTime(microseconds(5))), "0.000005");
  // Whole seconds are 0 here, so the sign cannot come from -500000 / 1000000.
  EXPECT_EQ(EpochTimeText(TWallTime(microseconds(-500000))), "-0.500000");
  EXPECT_EQ(ElapsedTimeText(microseconds(0)), "0.000000");
  EXPECT_EQ(ElapsedTimeText(microseconds(12000250)), "12.000250");
  // Negative elapsed time is held at zero.
  EXPECT_EQ(ElapsedTimeText(microseconds(-3)), "0.000000");
}

TEST(RecordTimes, EachKindFromOneInstant) {
  const TTimeZone zone("UTC0");
  // The clocks differ on purpose: the wall clock advances 2000000, the monotonic one 2000350 - 100
  // = 2000250.
  const TInstant first{TWallTime(microseconds(kSample - 2000000)), microseconds(100)};
  const TInstant now{TWallTime(microseconds(kSample)), microseconds(2000350)};
  struct TRow {
    TTimestampKind Kind;
    std::string_view Text;
  };
  const TRow rows[] = {
      {tkIso, "2026-12-23T08:14:03.512+00:00"},
      {tkEpoch, "1798013643.512345"},
      {tkElapsed, "2.000250"},  // from the monotonic clock, not the wall clock
  };
  for (const TRow& row : rows) {
    const TRecordTime time = MakeRecordTime(row.Kind, now, first);
    EXPECT_EQ(time.Kind, row.Kind);
    EXPECT_EQ(time.Text, row.Text);
    // The nanoseconds come from the wall clock whatever the kind.
    EXPECT_EQ(time.UnixNanoseconds, kSample * 1000);
  }
  for (const TTimestampKindName& entry : kTimestampKinds) {
    EXPECT_EQ(TimestampKindFromName(entry.Name), entry.Kind);
  }
  EXPECT_EQ(TimestampKindFromName("unix"), std::nullopt);
}

TEST(Clock, TestClockStepsFromItsStart) {
  setenv("ADC_TEST_CLOCK", "1798013643512345+250", 1);
  TClock clock;
  // The clock must have taken its settings when constructed, as the readings below still step.
  unsetenv("ADC_TEST_CLOCK");
  for (std::int64_t k = 0; k < 3; ++k) {
    const TInstant now = clock.Now();
    // The first reading is the start itself; k = 2 gives 1798013643512845.
    EXPECT_EQ(now.Wall.time_since_epoch().count(), kSample + 250 * k);
    EXPECT_EQ(now.Monotonic.count(), 250 * k);
  }
}

// Workers read one clock at once: no step of the test clock is given twice or lost.
TEST(Clock, TestClockReadFromSeveralThreadsGivesEachStepOnce) {
  setenv("ADC_TEST_CLOCK", "1798013643512345+3", 1);
  TClock clock;
  unsetenv("ADC_TEST_CLOCK");
  constexpr std::size_t kThreads = 4;
  constexpr std::size_t kReadings = 20000;
  // One vector per thread, so the clock is the only object the threads share.
  std::vector<std::vector<std::int64_t>> readings(kThreads);
  {
    // Joined at the end of this block, before the readings are merged.
    std::vector<std::jthread> threads;
    threads.reserve(readings.size());
    for (std::vector<std::int64_t>& own : readings) {
      threads.emplace_back([&clock, &own] {
        for (std::size_t i = 0; i < kReadings; ++i) own.push_back(clock.Now().Monotonic.count());
      });
    }
  }
  std::vector<std::int64_t> all;
  for (const std::vector<std::int64_t>& own : readings)
    all.insert(all.end(), own.begin(), own.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), kThreads * kReadings);
  for (std::size_t k = 0; k < all.size(); ++k) {
    // Sorted readings must run 0, 3, 6 up to 239997; a repeated or lost step breaks the match.
    ASSERT_EQ(all[k], static_cast<std::int64_t>(3 * k)) << "reading " << k;
  }
}

TEST(Clock, RealClockIsWithinTheTestsOwnWindow) {
  const auto before = std::chrono::system_clock::now();
  TClock clock;
  const TInstant first = clock.Now();
  const TInstant second = clock.Now();
  const auto after = std::chrono::system_clock::now();
  // Readings hold whole microseconds, so a finer start is cut likewise, or a reading in the same
  // microsecond could seem earlier.
  EXPECT_GE(first.Wall, std::chrono::time_point_cast<microseconds>(before));
  EXPECT_LE(second.Wall, after);
  // Equality is allowed, as both readings may fall in one microsecond.
  EXPECT_LE(first.Monotonic, second.Monotonic);
}

}  // namespace
}  // namespace adc::capture
