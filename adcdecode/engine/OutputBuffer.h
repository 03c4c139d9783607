// Where records go: TOutputBuffer gathers bytes for a descriptor and writes them in large
// pieces; TMemoryBuffer gathers them in memory (one piece of a file decoded by a worker).
// Both offer Append(text), Append(char), AppendPadded<readable>(text),
// AppendPaddedLine<readable>(text), AppendNumber(n), CountRecord() and Error().
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "adcdecode/engine/PosixIo.h"

namespace adc::cli {

template <class Buffer>
void AppendDecimal(Buffer& buffer, unsigned long long number) {
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  buffer.Append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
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
