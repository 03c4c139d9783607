// TRecorder: the recording, a CSV file exactly as adcdecode --format csv --timestamp iso writes
// it for the same lines (capture/'s record writer makes every row). Rows are made on the
// reading side and gathered in memory; Flush, which the window calls at least every kFlushMs
// milliseconds, hands them to a writer thread of the recorder's own, so that a slow disk never
// stalls the window, and a crash loses at most that much. The hand-over is a bounded queue:
// while it holds kMaxQueuedBytes or more, Backlogged() tells the reading side to wait (the
// window stops reading the port until it is false again), so that nothing is lost.
//
// A failed write, or a file that was removed or replaced (checked before every write and every
// kFlushMs), stops the recording and keeps its reason; a write that failed in the middle of a
// row (a full disk) is cut back to the last whole row. The lines go on being decoded.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "adcmonitor/MonitorCore.h"
#include "capture/Timestamp.h"

namespace adc::monitor {

class TRecorder : public TRecordSink {
 public:
  static constexpr int kFlushMs = 100;
  static_assert(kFlushMs <= 200, "a crash may lose at most 200 ms of rows");
  // Beyond this many bytes in memory the rows are handed over at once, not at the next timer.
  static constexpr std::size_t kFlushBytes = 1 << 20;
  // The writer's queue holds at most about this much before the reading side waits.
  static constexpr std::size_t kMaxQueuedBytes = 8 * kFlushBytes;

  TRecorder() = default;
  TRecorder(const TRecorder&) = delete;
  TRecorder& operator=(const TRecorder&) = delete;
  ~TRecorder() override;

  // Creates (or empties) the file and starts the writer with the header; returns the reason
  // when it cannot.
  std::string Start(const std::string& path);
  // Writes what is left, waits for the writer, and closes the file.
  void Stop();
  // Whether a recording runs and has not failed.
  bool Recording() const;
  const std::string& Path() const { return path_; }

  // Hands the rows gathered so far to the writer; returns false when the recording has failed
  // (then Failure says why and Recording is false).
  bool Flush();
  // Flush, and wait until the writer has written all it was given.
  bool Drain();
  // The queue is full: the reading side waits until this is false again.
  bool Backlogged() const;
  // Why the recording stopped by itself, empty when it did not.
  std::string Failure() const;
  std::uint64_t RowCount() const { return rows_; }  // rows of lines, gaps not counted

  // One row per line: time, line number and DecodeReading's texts.
  void Record(TTime time, std::string_view line, const TReadingView& reading) override;
  // A row without line number, with the message in the error column.
  void Gap(TTime time, std::string_view message) override;

 private:
  void RowAdded();
  void WriterLoop();
  bool WriteChunk(const std::string& chunk);
  const capture::TRecordTime& TimeText(TTime time);

  // The reading side's.
  std::string path_;
  std::string pending_;
  std::uint64_t rows_ = 0;
  std::uint64_t lineNumber_ = 0;
  std::optional<capture::TRecordTime> timeText_;  // of timeTextOf_
  TTime timeTextOf_{};
  bool started_ = false;

  // Shared with the writer, under mutex_.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::size_t queuedBytes_ = 0;
  bool writing_ = false;  // the writer holds a chunk it took from the queue
  bool stopping_ = false;
  bool failed_ = false;
  std::string failure_;

  // The writer's.
  int fd_ = -1;
  long long written_ = 0;  // bytes of whole rows in the file
  std::thread writer_;
};

}  // namespace adc::monitor
