// TReplayJob: a capture or a recording read and decoded on a thread of its own, into a
// TMonitorCore of its own, so that a long replay leaves the window live. The window starts it,
// shows Progress() while it runs, and takes the result when `finished` is called (from the
// worker's thread: the window posts it to its own).
//
// A recording (a file that starts with the recording's header) is shown at its rows' times,
// its values under the unit its answers show (RecordedUnit); any other file is a capture, its
// lines decoded in the window's mode, one a millisecond, the last at the file's time.
#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "adcmonitor/MonitorCore.h"

namespace adc::monitor {

// The unit of the values of a recording's answers, taken one by one: "°C" when they carry the
// temperature's " C", "count" when each is an integer as mode raw answers it, "V" when all lie
// within the volt modes' 0..5.09, else "Ω" (the two volt modes cannot be told apart by their
// answers, and share their unit). Empty when no answer had a number.
//   {"14.426 C"} -> "°C"    {"0271", "$1F"} -> "count"    {"1.3232421875"} -> "V"
//   {"1477.01714044025"} -> "Ω"    {"abc"} -> ""
class TRecordedUnit {
 public:
  explicit TRecordedUnit(std::string decimalChar) : decimalChar_(std::move(decimalChar)) {}
  void Take(std::string_view answer);
  std::string Unit() const;

 private:
  std::string decimalChar_;
  bool any_ = false;
  bool allCounts_ = true;
  bool allCelsius_ = true;
  bool allVolts_ = true;
};

struct TReplayed {
  std::unique_ptr<TMonitorCore> Core;
  bool Recording = false;  // a recording, not a capture
  std::string Unit;        // of a recording's values; empty for a capture (the mode's)
  double LatestX = 0;      // of the last line or row
  QString Error;           // the file could not be read
};

class TReplayJob {
 public:
  TReplayJob() = default;
  TReplayJob(const TReplayJob&) = delete;
  TReplayJob& operator=(const TReplayJob&) = delete;
  ~TReplayJob();

  // Starts reading `path` in `mode`; `finished` is called on the worker's thread at the end.
  void Start(const QString& path, TConversionMode mode, std::string decimalChar,
             std::function<void()> finished);
  bool Running() const { return running_; }
  // The share of the file decoded so far, 0..1.
  double Progress() const;
  // The result, once `finished` was called; waits for the worker.
  TReplayed Take();
  // Asks a running replay to stop at once and waits for it (its result is dropped).
  void Cancel();

 private:
  void Run(const QString& path, TConversionMode mode, const std::string& decimalChar);

  std::thread worker_;
  std::function<void()> finished_;
  std::atomic<bool> running_ = false;
  std::atomic<bool> cancel_ = false;
  std::atomic<std::size_t> done_ = 0;
  std::atomic<std::size_t> total_ = 0;
  TReplayed result_;
};

}  // namespace adc::monitor
