/*
 * Turns design measures into screen pixels in two steps: the font size follows the screen's dpi,
 * and rectangles then follow the line height the caller measures with that font.
 */
#include "adcreader/Scaling.h"

#include <cassert>
#include <cmath>

int ScaleFontPixels(int designPixels, double logicalDpi) {
  assert(designPixels > 0 && logicalDpi > 0);
  return static_cast<int>(std::lround(designPixels * logicalDpi / kDesignDpi));
}

QRect ScaleDesignRect(const QRect& designed, int lineHeight) {
  assert(lineHeight > 0);
  if (lineHeight == kDesignLineHeight) return designed;
  // Edges, not sizes, are scaled: two controls that touch in the design still touch.
  const auto edge = [lineHeight](int designEdge) {
    return static_cast<int>(
        std::lround(static_cast<double>(designEdge) * lineHeight / kDesignLineHeight));
  };
  const int left = edge(designed.left());
  const int top = edge(designed.top());
  // QRect::right() would give left + width - 1, so the edge is summed instead: 272 + 75 = 347
  // becomes 374 at line height 14, and 374 - 293 leaves a width of 81.
  const int right = edge(designed.left() + designed.width());
  const int bottom = edge(designed.top() + designed.height());
  return QRect(left, top, right - left, bottom - top);
}
