// Window-system calls that Qt does not offer.
#pragma once

#include <QMargins>

class QWidget;

// The widths of the frame (left, top, right and bottom, title bar included) that the window
// manager will put around the top-level window, asked for before the window is first shown, so
// that the window's outer size can be set exactly. Creates the window's native window.
//
// In Qt's device-independent pixels.
//
// X11: sends _NET_REQUEST_FRAME_EXTENTS and reads the answer from _NET_FRAME_EXTENTS, waiting
// at most one second. Zero margins when no window manager runs (the client area is then the
// whole window), when it does not offer the request or does not answer, and on platforms whose
// frame Qt already knows or that do not tell (Qt's own frame margins are returned there).
QMargins RequestFrameExtents(QWidget* window);
