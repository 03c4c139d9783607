// TRecorder: the recording, a CSV file exactly as adcdecode --format csv --timestamp iso writes
// it for the same lines (capture/'s record writer makes every row). Rows are gathered in
// memory and written by Flush, which the window calls at least every kFlushMs milliseconds, so
// that a crash loses at most that much. A failed write, or a file that was removed or replaced
// (checked at each Flush), stops the recording and keeps its reason; the lines go on being
// decoded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "adcmonitor/MonitorCore.h"
#include "capture/Timestamp.h"

namespace adc::monitor {

class TRecorder : public TRecordSink {
 public:
  static constexpr int kFlushMs = 100;
  static_assert(kFlushMs <= 200, "a crash may lose at most 200 ms of rows");
  // Beyond this many bytes in memory the rows are written at once, not at the next timer.
  static constexpr std::size_t kFlushBytes = 1 << 20;

  TRecorder() = default;
  TRecorder(const TRecorder&) = delete;
  TRecorder& operator=(const TRecorder&) = delete;
  ~TRecorder() override;

  // Creates (or empties) the file and writes the header; returns the reason when it cannot.
  std::string Start(const std::string& path);
  // Writes what is left and closes the file.
  void Stop();
  bool Recording() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

  // Writes the rows gathered so far; returns false (and stops) when the write fails.
  bool Flush();
  // Why the recording stopped by itself, empty when it did not.
  const std::string& Failure() const { return failure_; }
  std::uint64_t RowCount() const { return rows_; }  // rows of lines, gaps not counted

  // One row per line: time, line number and DecodeReading's texts.
  void Record(TTime time, std::string_view line, const TReadingView& reading) override;
  // A row without line number, with the message in the error column.
  void Gap(TTime time, std::string_view message) override;

 private:
  void Fail(std::string reason);
  const capture::TRecordTime& TimeText(TTime time);

  int fd_ = -1;
  std::string path_;
  std::string pending_;
  std::string failure_;
  std::uint64_t rows_ = 0;
  std::uint64_t lineNumber_ = 0;
  std::optional<capture::TRecordTime> timeText_;  // of timeTextOf_
  TTime timeTextOf_{};
};

}  // namespace adc::monitor
