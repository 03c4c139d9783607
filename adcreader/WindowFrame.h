// The frame that the window manager puts around a top-level window.
#pragma once

#include <QMargins>

class QWidget;

// The widths of the frame (left, top, right and bottom, title bar included) that the window
// manager will put around the top-level window, asked for before the window is first shown, so
// that the window's outer size can be set exactly. Creates the window's native window.
//
// In Qt's device-independent pixels.
//
// X11: asks the window manager (RequestX11FrameExtents); zero margins when no window manager
// runs or it does not tell. Elsewhere: the frame margins that Qt knows (zero when it does not).
// Requires a top-level window.
QMargins RequestFrameExtents(QWidget* window);
