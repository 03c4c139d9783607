#include "adcmonitor/Trace.h"

#include <algorithm>

namespace adc::monitor {

void TTrace::Append(double x, double y, std::string_view answer) {
  if (xs_.size() == kMaxPoints) DropOldest(kMaxPoints / 4);
  // The plot finds its points by binary search: a clock that stepped back must not unsort them.
  if (!xs_.empty() && x < xs_.back()) x = xs_.back();
  if (breakPending_ && !xs_.empty() && pieceStarts_.back() != xs_.size()) {
    pieceStarts_.push_back(xs_.size());
  }
  breakPending_ = false;
  xs_.push_back(x);
  ys_.push_back(y);
  answerIds_.push_back(AnswerId(answer));
}

std::uint32_t TTrace::AnswerId(std::string_view answer) {
  // A slow signal repeats its last answer: that one is found without hashing.
  if (!answerIds_.empty() && answerIds_.back() != kNoAnswer &&
      answers_[answerIds_.back()] == answer) {
    return answerIds_.back();
  }
  const auto found = answerIndex_.find(answer);
  if (found != answerIndex_.end()) return found->second;
  if (answers_.size() == kMaxAnswers) return kNoAnswer;
  const auto id = static_cast<std::uint32_t>(answers_.size());
  answers_.emplace_back(answer);
  answerIndex_.emplace(answers_.back(), id);
  return id;
}

std::string_view TTrace::AnswerAt(std::size_t i) const {
  const std::uint32_t id = answerIds_[i];
  return id == kNoAnswer ? std::string_view() : std::string_view(answers_[id]);
}

void TTrace::Break() {
  breakPending_ = true;
}

void TTrace::Clear() {
  xs_.clear();
  ys_.clear();
  answerIds_.clear();
  answers_.clear();
  answerIndex_.clear();
  pieceStarts_.assign(1, 0);
  breakPending_ = false;
}

void TTrace::DropOldest(std::size_t count) {
  xs_.erase(xs_.begin(), xs_.begin() + static_cast<std::ptrdiff_t>(count));
  ys_.erase(ys_.begin(), ys_.begin() + static_cast<std::ptrdiff_t>(count));
  answerIds_.erase(answerIds_.begin(), answerIds_.begin() + static_cast<std::ptrdiff_t>(count));
  // Pieces that started among the dropped points now start at 0 (the first survives as one).
  std::vector<std::size_t> starts{0};
  for (const std::size_t start : pieceStarts_) {
    if (start > count) starts.push_back(start - count);
  }
  pieceStarts_ = std::move(starts);
}

}  // namespace adc::monitor
