// TTrace: the plotted points of one channel, in the order they came, with the places where the
// line breaks (the port was gone in between, so no line joins the points on either side).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace adc::monitor {

class TTrace {
 public:
  // At most this many points are kept; beyond it the oldest quarter is dropped, so that a long
  // run at a high rate holds a bounded amount of memory (2^22 points take 80 MiB).
  static constexpr std::size_t kMaxPoints = std::size_t{1} << 22;

  // `answer` is the decoder's text for y, kept so that a point reads back as the readout wrote
  // it. A converter has few distinct answers: each is stored once and a point keeps its number.
  void Append(double x, double y, std::string_view answer = {});
  // The next point starts a new piece of the line.
  void Break();
  void Clear();

  std::span<const double> Xs() const { return xs_; }
  std::span<const double> Ys() const { return ys_; }
  // The index of the first point of each piece; the first piece starts at 0. Pieces are never
  // empty.
  std::span<const std::size_t> PieceStarts() const { return pieceStarts_; }
  // The answer of point i as it was appended; empty when more than kMaxAnswers distinct answers
  // came before it.
  std::string_view AnswerAt(std::size_t i) const;
  static constexpr std::size_t kMaxAnswers = std::size_t{1} << 16;

 private:
  void DropOldest(std::size_t count);
  std::uint32_t AnswerId(std::string_view answer);

  std::vector<double> xs_;
  std::vector<double> ys_;
  std::vector<std::uint32_t> answerIds_;  // into answers_, or kNoAnswer
  std::vector<std::string> answers_;
  // Looked up by the answer's view, without a string made for it.
  struct TAnswerHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, std::uint32_t, TAnswerHash, std::equal_to<>> answerIndex_;
  static constexpr std::uint32_t kNoAnswer = 0xFFFFFFFF;
  std::vector<std::size_t> pieceStarts_{0};
  bool breakPending_ = false;
};

}  // namespace adc::monitor
