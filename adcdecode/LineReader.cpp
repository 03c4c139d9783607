#include "adcdecode/LineReader.h"

#include <cstring>

#include "adcdecode/PosixIo.h"

namespace adc::cli {

void TLineReader::MoveRest(TReadBuffer& to) {
  const std::size_t rest = end_ - begin_;
  const std::size_t start = TReadBuffer::AlignedStart(rest);
  std::memmove(to.data() + start, buffer_.data() + begin_, rest);
  scanned_ = scanned_ - begin_ + start;
  begin_ = start;
  end_ = start + rest;
}

void TLineReader::Fill() {
  // Move the unfinished line to the front, where the next read starts aligned; leave it where
  // it is while it grows with each read. Grow the buffer when that line fills it.
  if (begin_ >= TReadBuffer::kAlignment || begin_ == end_) MoveRest(buffer_);
  if (end_ == buffer_.size()) buffer_.Grow(2 * buffer_.size());

  beforeWait_();
  const long count = ReadSome(fd_, buffer_.data() + end_, buffer_.size() - end_);
  if (count > 0) {
    end_ += static_cast<std::size_t>(count);
  } else if (count == 0) {
    atEnd_ = true;
  } else {
    error_ = static_cast<int>(-count);
  }
}

}  // namespace adc::cli
