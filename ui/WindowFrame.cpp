#include "ui/WindowFrame.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeDeleter>;

// The atoms that the request needs, asked for together: one round trip to the X server.
struct TFrameAtoms {
  xcb_atom_t SupportingWmCheck = XCB_ATOM_NONE;
  xcb_atom_t Supported = XCB_ATOM_NONE;
  xcb_atom_t RequestFrameExtents = XCB_ATOM_NONE;
  xcb_atom_t FrameExtents = XCB_ATOM_NONE;
};

TFrameAtoms InternFrameAtoms(xcb_connection_t* connection) {
  const auto ask = [connection](const char* name) {
    return xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
  };
  const xcb_intern_atom_cookie_t cookies[] = {
      ask("_NET_SUPPORTING_WM_CHECK"), ask("_NET_SUPPORTED"), ask("_NET_REQUEST_FRAME_EXTENTS"),
      ask("_NET_FRAME_EXTENTS")};
  xcb_atom_t atoms[std::size(cookies)];
  for (std::size_t i = 0; i < std::size(cookies); ++i) {
    const ReplyPtr<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, cookies[i], nullptr));
    atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }
  return {atoms[0], atoms[1], atoms[2], atoms[3]};
}

xcb_get_property_cookie_t AskProperty(xcb_connection_t* connection, xcb_window_t window,
                                      xcb_atom_t property, xcb_atom_t type, std::uint32_t longs) {
  return xcb_get_property(connection, 0, window, property, type, 0, longs);
}

ReplyPtr<xcb_get_property_reply_t> PropertyReply(xcb_connection_t* connection,
                                                 xcb_get_property_cookie_t cookie) {
  return ReplyPtr<xcb_get_property_reply_t>(xcb_get_property_reply(connection, cookie, nullptr));
}

// A window manager announces itself by _NET_SUPPORTING_WM_CHECK on the root window and lists
// the requests it answers in _NET_SUPPORTED. Both are asked for at once.
bool WindowManagerOffers(xcb_connection_t* connection, xcb_window_t root,
                         const TFrameAtoms& atoms) {
  const auto checkCookie =
      AskProperty(connection, root, atoms.SupportingWmCheck, XCB_ATOM_WINDOW, 1);
  const auto supportedCookie = AskProperty(connection, root, atoms.Supported, XCB_ATOM_ATOM, 4096);
  const auto check = PropertyReply(connection, checkCookie);
  const auto supported = PropertyReply(connection, supportedCookie);
  if (!check || xcb_get_property_value_length(check.get()) < 4 || !supported) return false;
  const auto* offered = static_cast<const xcb_atom_t*>(xcb_get_property_value(supported.get()));
  const int count =
      xcb_get_property_value_length(supported.get()) / static_cast<int>(sizeof(xcb_atom_t));
  for (int i = 0; i < count; ++i) {
    if (offered[i] == atoms.RequestFrameExtents) return true;
  }
  return false;
}

std::optional<QMargins> ReadFrameExtents(xcb_connection_t* connection, xcb_window_t window,
                                         xcb_atom_t extentsAtom) {
  const auto reply =
      PropertyReply(connection, AskProperty(connection, window, extentsAtom, XCB_ATOM_CARDINAL, 4));
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 16) {
    return std::nullopt;
  }
  const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  // _NET_FRAME_EXTENTS is left, right, top, bottom.
  return QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]),
                  static_cast<int>(v[3]));
}

QMargins RequestX11FrameExtents(xcb_connection_t* connection, xcb_window_t window) {
  // The window's root and the atoms travel in one round trip.
  const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(connection, window);
  const TFrameAtoms atoms = InternFrameAtoms(connection);
  const ReplyPtr<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection, geometryCookie, nullptr));
  const xcb_window_t root = geometry ? geometry->root : xcb_window_t{XCB_WINDOW_NONE};
  if (root == XCB_WINDOW_NONE || atoms.SupportingWmCheck == XCB_ATOM_NONE ||
      atoms.Supported == XCB_ATOM_NONE || atoms.RequestFrameExtents == XCB_ATOM_NONE ||
      atoms.FrameExtents == XCB_ATOM_NONE || !WindowManagerOffers(connection, root, atoms)) {
    return {};
  }

  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = atoms.RequestFrameExtents;
  xcb_send_event(connection, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection);

  // Qt's own thread reads the event queue, so the answer is polled for as a property rather
  // than waited for as a PropertyNotify event. A window manager usually answers within a
  // millisecond: the pause between two looks starts short and doubles up to 2 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  auto pause = std::chrono::microseconds(100);
  while (std::chrono::steady_clock::now() < deadline) {
    if (const auto margins = ReadFrameExtents(connection, window, atoms.FrameExtents)) {
      return *margins;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
  return {};
}

}  // namespace

QMargins RequestFrameExtents(QWidget* window) {
  const WId id = window->winId();
  if (const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
    // The window manager counts device pixels; the window's geometry is set in Qt's
    // device-independent pixels.
    const QMargins device =
        RequestX11FrameExtents(x11->connection(), static_cast<xcb_window_t>(id));
    const qreal ratio = window->devicePixelRatioF();
    const auto independent = [ratio](int pixels) { return qRound(pixels / ratio); };
    return QMargins(independent(device.left()), independent(device.top()),
                    independent(device.right()), independent(device.bottom()));
  }
  const QWindow* handle = window->windowHandle();
  return handle != nullptr ? handle->frameMargins() : QMargins();
}
