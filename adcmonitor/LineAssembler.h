// TLineAssembler: the lines of a byte stream that arrives in pieces of any size. LF and CR LF end
// a line and are not part of it (as adcdecode reads its input); every other byte belongs to the
// line. The bytes after the last line feed wait for the next piece.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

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

  // Forgets a partial line (the port went away in the middle of it).
  void Reset() { pending_.clear(); }
  bool HasPartialLine() const { return !pending_.empty(); }

 private:
  static std::string_view WithoutCarriageReturn(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  std::string pending_;
};

}  // namespace adc::monitor
