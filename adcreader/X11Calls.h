// The X11 calls that the program makes itself, beside Qt's, all in this one module. Each call
// that acts on a window does nothing when the toolkit does not run on X11.
//
// The window functions require a top-level window whose native window exists (created by
// winId() or by showing it).
#pragma once

#include <QMargins>

#include <optional>

class QWidget;

// Whether an X connection can be opened on the display the toolkit will use ($DISPLAY). Asked
// before the toolkit opens the display, because the toolkit aborts the process on one it
// cannot reach.
bool X11DisplayCanBeOpened();

// Writes an empty title onto the native window (_NET_WM_NAME, _NET_WM_VISIBLE_NAME, WM_NAME).
// Qt's X11 windows never show an empty title: they put the program's name in its place.
void WriteEmptyX11Title(QWidget* window);

// Gives the native window the screen's default colormap, if it has the screen's default visual
// and another colormap. Qt gives each window of the process a colormap of its own, which looks
// the same on a true-colour screen; but tools that read the screen window by window, grouped
// by colormap, such as xwd -root, then read a window that lies wholly over another window of
// the process through that other window, where it is hidden, and get black.
void UseScreenColormap(QWidget* window);

// The widths of the frame (left, top, right and bottom, title bar included) that the window
// manager will put around the window, in device pixels: sends _NET_REQUEST_FRAME_EXTENTS and
// reads the answer from _NET_FRAME_EXTENTS, waiting at most one second. Zero margins when no
// window manager runs, when it does not offer the request or does not answer; std::nullopt
// when the toolkit does not run on X11.
std::optional<QMargins> RequestX11FrameExtents(QWidget* window);
