// TOutputBuffer: bytes gathered for one descriptor and written in large pieces. After a failed
// write it keeps the error and drops everything appended later.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#include "adcdecode/PosixIo.h"

namespace adc::cli {

class TOutputBuffer {
 public:
  static constexpr std::size_t kCapacity = 1u << 16;

  explicit TOutputBuffer(int fd) : fd_(fd), buffer_(kCapacity) {}
  TOutputBuffer(const TOutputBuffer&) = delete;
  TOutputBuffer& operator=(const TOutputBuffer&) = delete;

  void Append(std::string_view bytes) {
    if (bytes.size() <= kCapacity - used_) {
      std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
      return;
    }
    Flush();
    if (bytes.size() <= kCapacity) {
      Append(bytes);
    } else if (error_ == 0) {
      error_ = WriteAll(fd_, bytes);  // a very long record goes out as it stands
    }
  }

  void Append(char c) { Append(std::string_view(&c, 1)); }

  void AppendNumber(unsigned long long number) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    Append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }

  void Flush() {
    if (used_ > 0 && error_ == 0) error_ = WriteAll(fd_, {buffer_.data(), used_});
    used_ = 0;
  }

  int Error() const { return error_; }  // errno of the first failed write, or 0

 private:
  int fd_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  int error_ = 0;
};

}  // namespace adc::cli
