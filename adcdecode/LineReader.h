// TLineReader: splits what a descriptor delivers into lines. LF and CR LF end a line and are
// not part of it; every other byte, NUL and lone CR included, belongs to the line; a last line
// without an end still counts. Lines may be of any length.
//
// Before every read, which may wait for a live source (a terminal, pipe or serial device), the
// reader calls the given function, so that everything decoded so far can be written first.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace adc::cli {

class TLineReader {
 public:
  enum TStatus { lsLine, lsEnd, lsError };

  static constexpr std::size_t kFirstCapacity = 1u << 16;

  TLineReader(int fd, std::function<void()> beforeWait)
      : fd_(fd), beforeWait_(std::move(beforeWait)), buffer_(kFirstCapacity) {}

  // lsLine with the next line in `line` (valid until the next call), lsEnd at the end of the
  // input, lsError after a failed read (Error() tells why). A partial line read before a
  // failure is still returned as a line first.
  TStatus Next(std::string_view& line) {
    for (;;) {
      const char* data = buffer_.data();
      if (const void* found = std::memchr(data + scanned_, '\n', end_ - scanned_)) {
        const auto lineEnd = static_cast<std::size_t>(static_cast<const char*>(found) - data);
        std::size_t length = lineEnd - begin_;
        if (length > 0 && data[lineEnd - 1] == '\r') --length;
        line = std::string_view(data + begin_, length);
        begin_ = scanned_ = lineEnd + 1;
        return lsLine;
      }
      scanned_ = end_;
      if (atEnd_ || error_ != 0) {
        if (begin_ < end_) {
          line = std::string_view(data + begin_, end_ - begin_);
          begin_ = end_;
          return lsLine;
        }
        return error_ != 0 ? lsError : lsEnd;
      }
      Fill();
    }
  }

  int Error() const { return error_; }

 private:
  void Fill();

  int fd_;
  std::function<void()> beforeWait_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;    // start of the line not yet returned
  std::size_t scanned_ = 0;  // bytes before this hold no LF of that line
  std::size_t end_ = 0;      // end of the bytes read
  bool atEnd_ = false;
  int error_ = 0;
};

}  // namespace adc::cli
