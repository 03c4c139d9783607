// The window's layout is designed for 96 pixels per inch, with a font whose character height is
// 11 pixels and whose line of text is 13 pixels high. On another screen the font grows with the
// screen's pixels per inch, and when its line is then no longer 13 pixels high, every control
// edge grows with the line height. All values are Qt device-independent pixels.
//
//   ScaleFontPixels(11, 96)  -> 11      ScaleFontPixels(11, 120) -> 14 (13.75)
//   ScaleFontPixels(11, 144) -> 17      (16.5, halves round away from zero)
//   ScaleDesignRect({272, 16, 75, 25}, 13) -> {272, 16, 75, 25}   (the design line height)
//   ScaleDesignRect({272, 16, 75, 25}, 14) -> {293, 17, 81, 27}   (edges 292.9, 17.2, 373.7, 44.2)
#pragma once

#include <QRect>

inline constexpr int kDesignDpi = 96;
inline constexpr int kDesignFontPixels = 11;
inline constexpr int kDesignLineHeight = 13;

// The font's character height on a screen of logicalDpi, rounded to the nearest pixel.
// Requires designPixels > 0 and logicalDpi > 0.
int ScaleFontPixels(int designPixels, double logicalDpi);

// The designed rectangle with each of its four edges multiplied by lineHeight / 13 and rounded
// to the nearest pixel; unchanged when lineHeight is 13. Requires lineHeight > 0.
QRect ScaleDesignRect(const QRect& designed, int lineHeight);
