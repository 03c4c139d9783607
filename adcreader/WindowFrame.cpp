#include "adcreader/WindowFrame.h"

#include <QWidget>
#include <QWindow>

#include <cassert>

#include "adcreader/X11Calls.h"

QMargins RequestFrameExtents(QWidget* window) {
  assert(window != nullptr && window->isWindow());
  window->winId();
  if (const auto device = RequestX11FrameExtents(window)) {
    // The window manager counts device pixels; the window's geometry is set in Qt's
    // device-independent pixels.
    const qreal ratio = window->devicePixelRatioF();
    const auto independent = [ratio](int pixels) { return qRound(pixels / ratio); };
    return QMargins(independent(device->left()), independent(device->top()),
                    independent(device->right()), independent(device->bottom()));
  }
  const QWindow* handle = window->windowHandle();
  return handle != nullptr ? handle->frameMargins() : QMargins();
}
