#include "adcdecode/engine/LineReader.h"

#include <cstring>

#include "adcdecode/engine/PosixIo.h"

namespace adc::cli {

std::span<char> TLineRuns::Space() {
  if (begin_ >= TReadBuffer::kAlignment || begin_ == end_) {
    const std::size_t rest = end_ - begin_;
    const std::size_t start = TReadBuffer::AlignedStart(rest);
    std::memmove(buffer_.data() + start, buffer_.data() + begin_, rest);
    scanned_ = scanned_ - begin_ + start;
    begin_ = start;
    end_ = start + rest;
  }
  if (end_ == buffer_.size()) buffer_.Grow(2 * buffer_.size());
  return {buffer_.data() + end_, buffer_.size() - end_};
}

namespace {

// Whether a line of `length` bytes before its line feed (or so far, without one), the last of
// them `last`, is longer than `maxLine` without its end: a CR there may be the start of CR LF.
bool IsTooLong(std::size_t length, char last, std::size_t maxLine) {
  return length > maxLine && !(length == maxLine + 1 && last == '\r');
}

}  // namespace

TLineRuns::TBoundedRun TLineRuns::NextBoundedRun(std::string_view& lines, std::size_t maxLine) {
  const char* data = buffer_.data();
  if (skipping_) {
    const void* found = std::memchr(data + begin_, '\n', end_ - begin_);
    if (found == nullptr) {
      begin_ = scanned_ = end_;  // the bytes go as they come
      return brNone;
    }
    begin_ = scanned_ = static_cast<std::size_t>(static_cast<const char*>(found) - data) + 1;
    skipping_ = false;
  }
  // Every line before `lineStart` is whole and short enough; no line feed lies between
  // `lineStart` and `at`.
  std::size_t lineStart = begin_;
  std::size_t at = scanned_;
  for (;;) {
    const void* found = std::memchr(data + at, '\n', end_ - at);
    const std::size_t lineEnd =
        found == nullptr ? end_ : static_cast<std::size_t>(static_cast<const char*>(found) - data);
    const std::size_t length = lineEnd - lineStart;
    if (length > 0 && IsTooLong(length, data[lineEnd - 1], maxLine)) {
      if (lineStart > begin_) {
        // The lines before it first, so that what is said of it follows their records.
        lines = std::string_view(data + begin_, lineStart - begin_);
        begin_ = scanned_ = lineStart;
        return brLines;
      }
      skipping_ = found == nullptr;
      begin_ = scanned_ = found == nullptr ? end_ : lineEnd + 1;
      return brTooLong;
    }
    if (found == nullptr) break;
    lineStart = at = lineEnd + 1;
  }
  scanned_ = end_;
  if (lineStart == begin_) return brNone;
  lines = std::string_view(data + begin_, lineStart - begin_);
  begin_ = lineStart;
  return brLines;
}

void TLineReader::Fill() {
  const std::span<char> space = runs_.Space();
  beforeWait_();
  const long count = ReadSome(fd_, space.data(), space.size());
  if (count > 0) {
    runs_.Added(static_cast<std::size_t>(count));
  } else if (count == 0) {
    atEnd_ = true;
  } else {
    error_ = static_cast<int>(-count);
  }
}

}  // namespace adc::cli
