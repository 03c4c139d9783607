// TLineAssembler: the lines of a byte stream that arrives in pieces of any size. LF and CR LF end
// a line and are not part of it (as adcdecode reads its input); every other byte belongs to the
// line. The bytes after the last line feed wait for the next piece.
//
// After StartAfterOpen (a port opened, or opened again), the bytes up to the first line feed
// are the tail of a line sent before anyone listened unless they begin with '#': such a tail
// is dropped and counted (DroppedCount), not handed on.
//   StartAfterOpen, "C,1,0271\r\n#ADC,2,0001\r\n" -> "#ADC,2,0001"; DroppedCount 1
//   StartAfterOpen, "#ADC,1,0271\r\n"             -> "#ADC,1,0271"
// The tail is dropped as its bytes come, never held.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace adc::monitor {

class TLineAssembler {
 public:
  static constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

  // Lines of at most `maxLine` bytes, their LF or CR LF not counted (a port's: see
  // SetMaxLine); a replay's have no limit.
  explicit TLineAssembler(std::size_t maxLine = kNoLimit) : maxLine_(maxLine) {}

  // A longer line is dropped up to its line feed, its bytes as they come, never held whole
  // (TooLongCount, DroppedCount): a device that sends no line feed holds no more memory.
  //   SetMaxLine(4), "#A,1\r\n#ADC,1,2\n#B\n" -> "#A,1", "#B"; TooLongCount 1
  void SetMaxLine(std::size_t maxLine) { maxLine_ = maxLine; }
  std::size_t MaxLine() const { return maxLine_; }

  // Calls f(line) for each line the piece completes, in order, and tooLong() where a line is
  // dropped for its length, in its place among them.
  template <class F, class G>
  void Feed(std::string_view piece, F&& f, G&& tooLong) {
    while (!piece.empty()) {
      const void* found = std::memchr(piece.data(), '\n', piece.size());
      const std::size_t length =
          found == nullptr
              ? piece.size()
              : static_cast<std::size_t>(static_cast<const char*>(found) - piece.data());
      if (skipping_) {
        // The rest of a line dropped: nothing of it is kept.
        if (found == nullptr) return;
        skipping_ = false;
        piece.remove_prefix(length + 1);
        continue;
      }
      // After an open, the first byte tells a line from the tail of one (here pending_ is
      // empty: the first piece is never kept before it is told).
      if (std::exchange(afterOpen_, false) && (length == 0 || piece.front() != '#')) {
        ++dropped_;
        skipping_ = found == nullptr;
        piece.remove_prefix(found == nullptr ? length : length + 1);
        continue;
      }
      const std::size_t total = pending_.size() + length;
      if (total > 0 && IsTooLong(total, length > 0 ? piece[length - 1] : pending_.back())) {
        ++dropped_;
        ++tooLong_;
        pending_.clear();
        skipping_ = found == nullptr;
        piece.remove_prefix(found == nullptr ? length : length + 1);
        tooLong();
        continue;
      }
      if (found == nullptr) {
        pending_.append(piece);
        return;
      }
      if (pending_.empty()) {
        f(WithoutCarriageReturn(piece.substr(0, length)));
      } else {
        pending_.append(piece.substr(0, length));
        f(WithoutCarriageReturn(pending_));
        pending_.clear();
      }
      piece.remove_prefix(length + 1);
    }
  }
  template <class F>
  void Feed(std::string_view piece, F&& f) {
    Feed(piece, std::forward<F>(f), [] {});
  }

  // The stream ended: calls f with the bytes after the last line feed, if there are any.
  template <class F>
  void Finish(F&& f) {
    if (pending_.empty()) return;
    f(std::string_view(pending_));
    pending_.clear();
  }

  // Forgets a partial line (the port went away in the middle of it); returns whether there was
  // one, which is then counted as dropped.
  bool Reset() {
    afterOpen_ = false;
    skipping_ = false;
    if (pending_.empty()) return false;
    pending_.clear();
    ++dropped_;
    return true;
  }
  // The bytes that follow come from a port just opened: see the class comment.
  void StartAfterOpen() {
    Reset();
    afterOpen_ = true;
  }
  bool HasPartialLine() const { return !pending_.empty(); }
  // Pieces of lines dropped by Reset and after StartAfterOpen, and lines too long.
  std::uint64_t DroppedCount() const { return dropped_; }
  // Lines dropped for their length.
  std::uint64_t TooLongCount() const { return tooLong_; }

 private:
  static std::string_view WithoutCarriageReturn(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  // Whether a line of `length` bytes before its line feed (or so far, without one), the last
  // of them `last`, is longer than the limit without its end: a CR may start a CR LF.
  bool IsTooLong(std::size_t length, char last) const {
    return length > maxLine_ && !(length == maxLine_ + 1 && last == '\r');
  }

  std::size_t maxLine_;
  std::string pending_;
  bool afterOpen_ = false;
  bool skipping_ = false;  // dropping the rest of a line, up to its line feed
  std::uint64_t dropped_ = 0;
  std::uint64_t tooLong_ = 0;
};

}  // namespace adc::monitor
