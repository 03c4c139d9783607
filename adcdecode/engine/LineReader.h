// TLineReader: reads what a descriptor delivers and hands it on as runs of whole lines (see
// LineFeeds.h for the lines of a run). Lines may be of any length; TLineRuns::NextBoundedRun
// gives the runs of lines of a limited length instead, for a device (LiveInput.h).
//
// Before every read, which may wait for a live source (a terminal, pipe or serial device), the
// reader calls the given function, so that everything decoded so far can be written first.
#pragma once

#include <cassert>
#include <cstddef>
#include <functional>
#include <new>
#include <span>
#include <string_view>
#include <utility>

#include "adcdecode/engine/PosixIo.h"

namespace adc::cli {

// Bytes of a given size, of which kPadding more may be read: a short text inside can then be
// copied as one fixed-size block. The bytes are left as they are when made. The data start on a
// page boundary, a multiple of kAlignment, and the reader makes every read start on such a
// multiple: the kernel copies into an unaligned place at a fraction of the speed on some
// processors.
//
// The memory is mapped anonymous memory: pages cost nothing until touched, and Grow moves the
// pages instead of copying the bytes, so a buffer that doubles to hold a long line never holds
// more than the bytes read, nor two copies of them.
class TReadBuffer {
 public:
  static constexpr std::size_t kPadding = 16;
  static constexpr std::size_t kAlignment = 64;

  TReadBuffer() = default;
  explicit TReadBuffer(std::size_t size) : size_(size) {
    data_ = static_cast<char*>(MapMemory(MappedSize(size)));
    if (data_ == nullptr) throw std::bad_alloc();
  }
  ~TReadBuffer() { Release(); }
  TReadBuffer(TReadBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  TReadBuffer& operator=(TReadBuffer&& other) noexcept {
    if (this != &other) {
      Release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

  // Makes the buffer `size` bytes long (at least its size now), keeping its bytes.
  void Grow(std::size_t size) {
    assert(size >= size_);
    if (data_ == nullptr) {
      *this = TReadBuffer(size);
      return;
    }
    void* moved = RemapMemory(data_, MappedSize(size_), MappedSize(size));
    if (moved == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(moved);
    size_ = size;
  }

  // Where `length` bytes are put so that they end on a multiple of kAlignment.
  static std::size_t AlignedStart(std::size_t length) { return -length & (kAlignment - 1); }

 private:
  static std::size_t MappedSize(std::size_t size) { return size + kPadding; }
  void Release() {
    if (data_ != nullptr) UnmapMemory(data_, MappedSize(size_));
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// The bytes read from an input and not yet handed on, cut into runs of whole lines (see
// LineFeeds.h for the lines of a run). Every run stays valid until the next call that reads
// into the buffer (Space), and TReadBuffer::kPadding bytes past its end may be read.
class TLineRuns {
 public:
  explicit TLineRuns(std::size_t capacity) : buffer_(capacity) {}

  // The whole lines read and not yet handed on; false when there is no line feed among them.
  bool NextRun(std::string_view& lines) {
    const char* data = buffer_.data();
    const std::size_t lastLineFeed = std::string_view(data + scanned_, end_ - scanned_).rfind('\n');
    if (lastLineFeed == std::string_view::npos) {
      scanned_ = end_;
      return false;
    }
    const std::size_t linesEnd = scanned_ + lastLineFeed + 1;
    lines = std::string_view(data + begin_, linesEnd - begin_);
    begin_ = scanned_ = linesEnd;
    return true;
  }

  // What NextBoundedRun found.
  enum TBoundedRun { brNone, brLines, brTooLong };

  // NextRun for lines of at most `maxLine` bytes, their LF or CR LF not counted. A longer line
  // ends the run before it; once that run is handed on, brTooLong says the line is dropped:
  // its bytes up to its line feed, also those still to come, which are dropped as they come
  // and never held. brLines with the run, brNone when there is no whole line.
  //   maxLine 4, "#A,1\r\n#ADC,1,2\n#B\n": brLines "#A,1\r\n", brTooLong, brLines "#B\n"
  TBoundedRun NextBoundedRun(std::string_view& lines, std::size_t maxLine);

  // The unfinished line, handed on as a last line without its end at the end of the input;
  // false when there is none.
  bool TakeRest(std::string_view& line) {
    if (begin_ == end_) return false;
    line = std::string_view(buffer_.data() + begin_, end_ - begin_);
    begin_ = scanned_ = end_;
    return true;
  }

  // The bytes read and not yet handed on.
  std::string_view Pending() const {
    return std::string_view(buffer_.data() + begin_, end_ - begin_);
  }

  // Drops the first `count` bytes of Pending().
  void DropFront(std::size_t count) {
    assert(count <= end_ - begin_);
    begin_ += count;
    if (scanned_ < begin_) scanned_ = begin_;
  }

  // Drops the unfinished line (its input went away); returns whether there was one.
  bool DropRest() {
    const bool dropped = begin_ < end_;
    begin_ = scanned_ = end_ = 0;
    skipping_ = false;
    return dropped;
  }

  // Where the next read puts its bytes, at least one: the unfinished line is moved to the
  // front, where the read then starts aligned (it is left where it is while it grows with each
  // read), and the buffer grows when that line fills it. Runs handed on before are gone.
  std::span<char> Space();

  // Takes `count` bytes that a read put at the start of Space().
  void Added(std::size_t count) {
    assert(count <= buffer_.size() - end_);
    end_ += count;
  }

 private:
  TReadBuffer buffer_;
  std::size_t begin_ = 0;    // start of the bytes not yet handed on
  std::size_t scanned_ = 0;  // bytes before this hold no LF of those bytes
  std::size_t end_ = 0;      // end of the bytes read
  bool skipping_ = false;    // dropping a line too long up to its line feed (NextBoundedRun)
};

class TLineReader {
 public:
  enum TStatus { lsLines, lsEnd, lsError };

  static constexpr std::size_t kFirstCapacity = 1u << 16;

  TLineReader(int fd, std::function<void()> beforeWait)
      : fd_(fd), beforeWait_(std::move(beforeWait)), runs_(kFirstCapacity) {}

  // lsLines with the next lines in `lines`: the whole lines read so far, each with its end,
  // and the last line without an end once the input has ended or failed. They stay valid
  // until the next call, and TReadBuffer::kPadding bytes past their end may be read.
  // lsEnd at the end of the input; lsError after a failed read (Error() tells why).
  TStatus NextLines(std::string_view& lines) {
    for (;;) {
      if (runs_.NextRun(lines)) return lsLines;
      if (atEnd_ || error_ != 0) {
        if (runs_.TakeRest(lines)) return lsLines;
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
  TLineRuns runs_;
  bool atEnd_ = false;
  int error_ = 0;
};

}  // namespace adc::cli
