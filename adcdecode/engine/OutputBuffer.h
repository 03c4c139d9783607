// Where records go: TOutputBuffer gathers bytes for a descriptor and writes them in large
// pieces; TMemoryBuffer gathers them in memory (one piece of a file decoded by a worker).
// Both offer Append(text), Append(char), AppendPadded<readable>(text),
// AppendPaddedLine<readable>(text), AppendNumber(n), CountRecord() and Error().
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>

#include "adcdecode/engine/PosixIo.h"

namespace adc::cli {

// The decimal digits of a number, made two at a time from its last ones and held at the end of
// the first half of Bytes, so that they can be copied as one fixed-size block of kMaxDigits
// bytes from Begin().
struct TDecimalDigits {
  static constexpr std::size_t kMaxDigits = 20;  // of an unsigned 64-bit number

  explicit TDecimalDigits(unsigned long long number) {
    static constexpr char kPairs[] =
        "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243"
        "4445464748495051525354555657585960616263646566676869707172737475767778798081828384858687"
        "888990919293949596979899";
    char* at = Bytes + kMaxDigits;
    while (number >= 100) {
      at -= 2;
      std::memcpy(at, kPairs + 2 * (number % 100), 2);
      number /= 100;
    }
    if (number >= 10) {
      at -= 2;
      std::memcpy(at, kPairs + 2 * number, 2);
    } else {
      *--at = static_cast<char>('0' + number);
    }
    Size = static_cast<std::size_t>(Bytes + kMaxDigits - at);
  }
  const char* Begin() const { return Bytes + kMaxDigits - Size; }
  std::string_view View() const { return {Begin(), Size}; }

  char Bytes[2 * kMaxDigits];
  std::size_t Size;
};
static_assert(std::numeric_limits<unsigned long long>::digits10 + 1 <= TDecimalDigits::kMaxDigits);

template <class Buffer>
void AppendDecimal(Buffer& buffer, unsigned long long number) {
  const TDecimalDigits digits(number);
  buffer.template AppendPadded<TDecimalDigits::kMaxDigits>(digits.View());
}

// After a failed write it keeps the error and drops everything appended later.
class TOutputBuffer {
 public:
  static constexpr std::size_t kCapacity = 1u << 16;

  // The buffer's bytes are left as they are until appended: a buffer that is never used (the
  // one for standard error, mostly) costs no memory.
  explicit TOutputBuffer(int fd)
      : fd_(fd), buffer_(std::make_unique_for_overwrite<char[]>(kCapacity)) {}
  TOutputBuffer(const TOutputBuffer&) = delete;
  TOutputBuffer& operator=(const TOutputBuffer&) = delete;

  void Append(std::string_view bytes) {
    if (bytes.empty()) return;  // whose data() may be null, which memcpy must not be given
    if (bytes.size() <= kCapacity - used_) {
      std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
      return;
    }
    if (bytes.size() <= kCapacity) {
      Flush();
      Append(bytes);
    } else {
      WriteThrough(bytes);  // a long text goes out as it stands
    }
  }

  // Writes what was gathered, then `bytes` as they stand, without copying them.
  void WriteThrough(std::string_view bytes) {
    Flush();
    if (error_ == 0) error_ = WriteAll(fd_, bytes);
  }

  void Append(char c) { Append(std::string_view(&c, 1)); }

  // Appends `bytes`, of which `readable` bytes (at least bytes.size()) may be read from
  // bytes.data(): a short text is then copied as one fixed-size block.
  template <std::size_t readable>
  void AppendPadded(std::string_view bytes) {
    if (bytes.size() <= readable && used_ + readable <= kCapacity) {
      std::memcpy(buffer_.get() + used_, bytes.data(), readable);
      used_ += bytes.size();
    } else {
      Append(bytes);
    }
  }

  // AppendPadded, then a line feed.
  template <std::size_t readable>
  void AppendPaddedLine(std::string_view bytes) {
    if (bytes.size() <= readable && used_ + readable < kCapacity) {
      std::memcpy(buffer_.get() + used_, bytes.data(), readable);
      used_ += bytes.size();
      buffer_[used_++] = '\n';
    } else {
      Append(bytes);
      Append('\n');
    }
  }

  void AppendNumber(unsigned long long number) { AppendDecimal(*this, number); }

  void Flush() {
    if (used_ > 0 && error_ == 0) error_ = WriteAll(fd_, {buffer_.get(), used_});
    used_ = 0;
    if (error_ == 0) gathered_ = 0;
  }

  int Error() const { return error_; }  // errno of the first failed write, or 0

  // Tells that a record begins: those of a failed write and all after it are counted as lost.
  void CountRecord() { ++gathered_; }
  // The records whose bytes were gathered for a write that failed, or that came after it: at
  // most the records the output lost (a failed write may have written some of its bytes).
  unsigned long long LostRecords() const { return error_ != 0 ? gathered_ : 0; }

  // Writes what was gathered, then what follows into `fd` (the output file made anew).
  void Redirect(int fd) {
    Flush();
    fd_ = fd;
  }

 private:
  int fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  int error_ = 0;
  // The records begun since the last write that went well; after a failed one, all since.
  unsigned long long gathered_ = 0;
};

class TMemoryBuffer {
 public:
  void Clear() { used_ = 0; }
  std::string_view View() const { return {data_.get(), used_}; }

  void Append(std::string_view bytes) {
    Reserve(bytes.size());
    if (!bytes.empty()) std::memcpy(data_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }

  void Append(char c) { Append(std::string_view(&c, 1)); }

  template <std::size_t readable>
  void AppendPadded(std::string_view bytes) {
    if (bytes.size() > readable) return Append(bytes);
    Reserve(readable);
    std::memcpy(data_.get() + used_, bytes.data(), readable);
    used_ += bytes.size();
  }

  template <std::size_t readable>
  void AppendPaddedLine(std::string_view bytes) {
    if (bytes.size() > readable) {
      Append(bytes);
      return Append('\n');
    }
    Reserve(readable + 1);
    std::memcpy(data_.get() + used_, bytes.data(), readable);
    used_ += bytes.size();
    data_[used_++] = '\n';
  }

  void AppendNumber(unsigned long long number) { AppendDecimal(*this, number); }

  int Error() const { return 0; }  // memory takes every byte
  void CountRecord() {}

  // Makes room for `extra` more bytes.
  void Reserve(std::size_t extra) {
    if (capacity_ - used_ >= extra) return;
    const std::size_t capacity = std::max({capacity_ * 2, used_ + extra, std::size_t{4096}});
    auto data = std::make_unique_for_overwrite<char[]>(capacity);
    if (used_ > 0) std::memcpy(data.get(), data_.get(), used_);
    data_ = std::move(data);
    capacity_ = capacity;
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace adc::cli
