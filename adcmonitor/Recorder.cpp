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
  failure_.clear();
  rows_ = lineNumber_ = 0;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::strerror(errno);
  fd_ = fd;
  path_ = path;
  pending_ = capture::RecordHeader(capture::ofCsv, true, false);
  return {};
}

void TRecorder::Stop() {
  if (fd_ < 0) return;
  Flush();
  if (fd_ >= 0 && ::close(fd_) != 0 && failure_.empty()) failure_ = std::strerror(errno);
  fd_ = -1;
}

bool TRecorder::Flush() {
  if (fd_ < 0) return false;
  // Writes to a file that was removed succeed and are lost: that is a failure too.
  if (!SameFile(fd_, path_)) {
    Fail("the file was removed or replaced");
    return false;
  }
  if (pending_.empty()) return true;
  if (const int error = WriteAll(fd_, pending_); error != 0) {
    Fail(std::strerror(error));
    return false;
  }
  pending_.clear();
  return true;
}

void TRecorder::Fail(std::string reason) {
  failure_ = std::move(reason);
  pending_.clear();
  ::close(fd_);
  fd_ = -1;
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
  if (fd_ < 0) return;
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
  if (pending_.size() >= kFlushBytes) Flush();
}

void TRecorder::Gap(TTime time, std::string_view message) {
  if (fd_ < 0) return;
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
  if (pending_.size() >= kFlushBytes) Flush();
}

}  // namespace adc::monitor
