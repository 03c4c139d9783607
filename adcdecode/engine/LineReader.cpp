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
