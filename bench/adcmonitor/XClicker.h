// TXClicker: a long-lived X client of the benchmark's own, so that no tool's start-up is in its
// figures: it clicks with the XTest extension and reads the screen as the X server holds it.
// Kept apart from the Qt code: Xlib's headers define macros (None, KeyPress, Bool) that clash
// with Qt's names.
#pragma once

#include <string>

struct _XDisplay;  // Xlib's Display

namespace adc::monitor::bench {

class TXClicker {
 public:
  TXClicker();  // on the display of $DISPLAY
  ~TXClicker();
  TXClicker(const TXClicker&) = delete;
  TXClicker& operator=(const TXClicker&) = delete;

  // Whether the display is open and has XTest.
  bool Usable() const;
  // Each returns once the X server has taken the events.
  void MoveTo(int x, int y);
  void Click();  // the left button, pressed and released
  // The screen's pixels of the rectangle (global coordinates), as bytes; empty on failure.
  std::string Pixels(int x, int y, int width, int height);

 private:
  ::_XDisplay* display_;
};

}  // namespace adc::monitor::bench
