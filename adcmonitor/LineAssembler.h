// TLineAssembler: the lines of a byte stream that arrives in pieces of any size. LF and CR LF end
// a line and are not part of it (as adcdecode reads its input); every other byte belongs to the
// line. The bytes after the last line feed wait for the next piece.
//
// After StartAfterOpen (a port opened, or opened again), the bytes up to the first line feed
// are the tail of a line sent before anyone listened unless they begin with '#': such a tail
// is dropped and counted (DroppedCount), not handed on.
//   StartAfterOpen, "C,1,0271\r\n#ADC,2,0001\r\n" -> "#ADC,2,0001"; DroppedCount 1
//   StartAfterOpen, "#ADC,1,0271\r\n"             -> "#ADC,1,0271"
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace adc::monitor {

class TLineAssembler {
 public:
  // Calls f(line) for each line the piece completes, in order.
  template <class F>
  void Feed(std::string_view piece, F&& f) {
    while (!piece.empty()) {
      const void* found = std::memchr(piece.data(), '\n', piece.size());
      if (found == nullptr) {
        pending_.append(piece);
        return;
      }
      const auto length = static_cast<std::size_t>(static_cast<const char*>(found) - piece.data());
      if (std::exchange(afterOpen_, false)) {
        const bool begins =
            pending_.empty() ? length > 0 && piece.front() == '#' : pending_.front() == '#';
        if (!begins) {
          ++dropped_;
          pending_.clear();
          piece.remove_prefix(length + 1);
          continue;
        }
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
  // Pieces of lines dropped by Reset and after StartAfterOpen.
  std::uint64_t DroppedCount() const { return dropped_; }

 private:
  static std::string_view WithoutCarriageReturn(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  std::string pending_;
  bool afterOpen_ = false;
  std::uint64_t dropped_ = 0;
};

}  // namespace adc::monitor
