#include "adcmonitor/Trace.h"

#include <algorithm>

namespace adc::monitor {

void TTrace::Append(double x, double y) {
  if (xs_.size() == kMaxPoints) DropOldest(kMaxPoints / 4);
  // The plot finds its points by binary search: a clock that stepped back must not unsort them.
  if (!xs_.empty() && x < xs_.back()) x = xs_.back();
  if (breakPending_ && !xs_.empty() && pieceStarts_.back() != xs_.size()) {
    pieceStarts_.push_back(xs_.size());
  }
  breakPending_ = false;
  xs_.push_back(x);
  ys_.push_back(y);
}

void TTrace::Break() {
  breakPending_ = true;
}

void TTrace::Clear() {
  xs_.clear();
  ys_.clear();
  pieceStarts_.assign(1, 0);
  breakPending_ = false;
}

void TTrace::DropOldest(std::size_t count) {
  xs_.erase(xs_.begin(), xs_.begin() + static_cast<std::ptrdiff_t>(count));
  ys_.erase(ys_.begin(), ys_.begin() + static_cast<std::ptrdiff_t>(count));
  // Pieces that started among the dropped points now start at 0 (the first survives as one).
  std::vector<std::size_t> starts{0};
  for (const std::size_t start : pieceStarts_) {
    if (start > count) starts.push_back(start - count);
  }
  pieceStarts_ = std::move(starts);
}

}  // namespace adc::monitor
