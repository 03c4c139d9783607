/*
 * Fakes pointer input and reads the screen over one X connection held for the object's life;
 * Usable must be true first, as the other calls pass display_ on unchecked.
 */
#include "XClicker.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace adc::monitor::bench {

TXClicker::TXClicker() : display_(XOpenDisplay(nullptr)) {}

TXClicker::~TXClicker() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

bool TXClicker::Usable() const {
  int event = 0, error = 0, major = 0, minor = 0;
  return display_ != nullptr && XTestQueryExtension(display_, &event, &error, &major, &minor);
}

void TXClicker::MoveTo(int x, int y) {
  // Screen -1 means the one the pointer is on.
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XSync(display_, False);
}

void TXClicker::Click() {
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  // Waits for the server, so a caller's clock started afterwards excludes time in Xlib's output
  // buffer.
  XSync(display_, False);
}

std::string TXClicker::Pixels(int x, int y, int width, int height) {
  XImage* image =
      XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  // Copied by length, since pixel bytes may be zero, and before XDestroyImage frees them.
  std::string pixels(image->data, static_cast<std::size_t>(image->bytes_per_line * image->height));
  XDestroyImage(image);
  return pixels;
}

}  // namespace adc::monitor::bench
