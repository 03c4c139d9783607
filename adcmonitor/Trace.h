// TTrace: the plotted points of one channel, in the order they came, with the places where the
// line breaks (the port was gone in between, so no line joins the points on either side).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace adc::monitor {

class TTrace {
 public:
  // At most this many points are kept; beyond it the oldest quarter is dropped, so that a long
  // run at a high rate holds a bounded amount of memory (2^22 points take 64 MiB).
  static constexpr std::size_t kMaxPoints = std::size_t{1} << 22;

  void Append(double x, double y);
  // The next point starts a new piece of the line.
  void Break();
  void Clear();

  std::span<const double> Xs() const { return xs_; }
  std::span<const double> Ys() const { return ys_; }
  // The index of the first point of each piece; the first piece starts at 0. Pieces are never
  // empty.
  std::span<const std::size_t> PieceStarts() const { return pieceStarts_; }

 private:
  void DropOldest(std::size_t count);

  std::vector<double> xs_;
  std::vector<double> ys_;
  std::vector<std::size_t> pieceStarts_{0};
  bool breakPending_ = false;
};

}  // namespace adc::monitor
