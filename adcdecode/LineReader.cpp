#include "adcdecode/LineReader.h"

#include "adcdecode/PosixIo.h"

namespace adc::cli {

void TLineReader::Fill() {
  // Move the unfinished line to the front; grow the buffer when that line fills it.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    scanned_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);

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
