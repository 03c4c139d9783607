#include "adcmonitor/Recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "capture/Records.h"
#include "capture/Timestamp.h"

namespace adc::monitor {

namespace {

capture::TRecordTime IsoTimeOf(TTime time) {
  const capture::TInstant instant{std::chrono::time_point_cast<std::chrono::microseconds>(time),
                                  {}};
  return capture::MakeRecordTime(capture::tkIso, instant, instant);
}

// Writes all of `bytes`; returns 0 or the errno of the failed write.
int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return 0;
}

// Whether `path` still names the file open as `fd`.
bool SameFile(int fd, const std::string& path) {
  struct stat open {
  }, named{};
  if (fstat(fd, &open) != 0 || stat(path.c_str(), &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace

TRecorder::~TRecorder() {
  Stop();
}

std::string TRecorder::Start(const std::string& path) {
  Stop();
  {
    const std::lock_guard lock(mutex_);
    failed_ = stopping_ = false;
    failure_.clear();
  }
  rows_ = lineNumber_ = 0;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::strerror(errno);
  fd_ = fd;
  written_ = 0;
  path_ = path;
  pending_ = capture::RecordHeader(capture::ofCsv, true, false);
  started_ = true;
  writer_ = std::thread(&TRecorder::WriterLoop, this);
  return {};
}

void TRecorder::Stop() {
  if (!started_) return;
  Drain();
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  writer_.join();
  started_ = false;
  pending_.clear();
  if (::close(fd_) != 0) {
    const std::lock_guard lock(mutex_);
    if (!failed_) failure_ = std::strerror(errno);
  }
  fd_ = -1;
}

bool TRecorder::Recording() const {
  const std::lock_guard lock(mutex_);
  return started_ && !failed_ && !stopping_;
}

bool TRecorder::Flush() {
  if (!started_) return false;
  const std::lock_guard lock(mutex_);
  if (failed_) {
    pending_.clear();
    return false;
  }
  // A full queue takes nothing more: the rows wait here, and the reading side for the queue.
  if (!pending_.empty() && queuedBytes_ < kMaxQueuedBytes) {
    queuedBytes_ += pending_.size();
    queue_.push_back(std::move(pending_));
    pending_.clear();
    changed_.notify_all();
  }
  return true;
}

bool TRecorder::Drain() {
  if (!started_) return false;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!pending_.empty() && !failed_ && queuedBytes_ < kMaxQueuedBytes) {
      queuedBytes_ += pending_.size();
      queue_.push_back(std::move(pending_));
      pending_.clear();
      changed_.notify_all();
    }
    if (failed_ || (pending_.empty() && queue_.empty() && !writing_)) break;
    changed_.wait(lock);
  }
  return !failed_;
}

bool TRecorder::Backlogged() const {
  const std::lock_guard lock(mutex_);
  return !failed_ && queuedBytes_ >= kMaxQueuedBytes;
}

std::string TRecorder::Failure() const {
  const std::lock_guard lock(mutex_);
  return failure_;
}

void TRecorder::WriterLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait_for(lock, std::chrono::milliseconds(kFlushMs),
                      [this] { return stopping_ || !queue_.empty(); });
    if (failed_) return;
    if (queue_.empty()) {
      if (stopping_) return;
      // Nothing to write: still, a removed file is told within kFlushMs.
      lock.unlock();
      const bool same = SameFile(fd_, path_);
      lock.lock();
      if (!same) {
        failed_ = true;
        failure_ = "the file was removed or replaced";
        changed_.notify_all();
        return;
      }
      continue;
    }
    std::string chunk = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    lock.unlock();
    const bool wrote = WriteChunk(chunk);
    lock.lock();
    writing_ = false;
    queuedBytes_ -= chunk.size();
    changed_.notify_all();
    if (!wrote) return;
  }
}

// Called without the lock; takes it to report a failure.
bool TRecorder::WriteChunk(const std::string& chunk) {
  std::string failure;
  // Writes to a file that was removed succeed and are lost: that is a failure too.
  if (!SameFile(fd_, path_)) {
    failure = "the file was removed or replaced";
  } else if (const int error = WriteAll(fd_, chunk); error != 0) {
    failure = std::strerror(error);
    // The chunk holds whole rows: cut back to where it began, so the file ends with a row.
    struct stat status {};
    if (fstat(fd_, &status) == 0 && S_ISREG(status.st_mode) &&
        ::ftruncate(fd_, static_cast<off_t>(written_)) != 0) {
      failure += std::string("; the last row may be cut: ") + std::strerror(errno);
    }
  } else {
    written_ += static_cast<long long>(chunk.size());
    return true;
  }
  const std::lock_guard lock(mutex_);
  failed_ = true;
  failure_ = std::move(failure);
  queue_.clear();
  queuedBytes_ = 0;
  return false;
}

const capture::TRecordTime& TRecorder::TimeText(TTime time) {
  // The lines of one read share its time: its text is made once.
  if (!timeText_ || time != timeTextOf_) {
    timeText_ = IsoTimeOf(time);
    timeTextOf_ = time;
  }
  return *timeText_;
}

void TRecorder::Record(TTime time, std::string_view /*line*/, const TReadingView& reading) {
  if (!started_) return;
  const capture::TRecordTime& recordTime = TimeText(time);
  // DecodeReading's texts as the record writer's fields (TDecodedRecord::Fields, without a
  // copy); a csv record has no number column.
  capture::TRecordFields fields;
  fields.Type = reading.TypeText;
  fields.Channel = reading.ChannelText;
  fields.Answer = reading.AnswerText;
  fields.Error = reading.ErrorMessage;
  capture::AppendRecord(pending_, capture::ofCsv, fields, {++lineNumber_, {}, &recordTime});
  ++rows_;
  RowAdded();
}

void TRecorder::Gap(TTime time, std::string_view message) {
  if (!started_) return;
  // A row of its own: the time and the message in the error column, and no line number, since
  // it stands for no line.
  const capture::TRecordTime& recordTime = TimeText(time);
  const capture::TRecordFrame frame = capture::MakeRecordFrame(capture::ofCsv, {}, &recordTime);
  capture::TRecordFields fields;
  fields.Error = message;
  pending_ += frame.BeforeLine;
  pending_ += frame.AfterLine;
  capture::AppendRecordBody(pending_, capture::ofCsv, fields);
  pending_ += frame.Tail;
  RowAdded();
}

void TRecorder::RowAdded() {
  if (pending_.size() >= kFlushBytes) Flush();
}

}  // namespace adc::monitor
