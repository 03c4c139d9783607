#include "adcreader/X11Calls.h"

#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
// xcb hands out its replies in malloc'ed memory.
template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeDeleter>;

// Qt's own connection to the X server, or nullptr when Qt does not run on X11.
xcb_connection_t* ToolkitConnection() {
  const auto* x11 =
      qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_window_t NativeWindow(QWidget* window) {
  assert(window != nullptr && window->isWindow() && window->internalWinId() != 0);
  return static_cast<xcb_window_t>(window->internalWinId());
}

// The atoms of the given names, asked for together: one round trip to the X server. An atom
// that the server does not know yet is created; XCB_ATOM_NONE where the server did not answer.
template <std::size_t N>
std::array<xcb_atom_t, N> InternAtoms(xcb_connection_t* connection,
                                      const std::array<const char*, N>& names) {
  std::array<xcb_intern_atom_cookie_t, N> cookies{};
  for (std::size_t i = 0; i < N; ++i) {
    cookies[i] =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
  }
  std::array<xcb_atom_t, N> atoms{};
  for (std::size_t i = 0; i < N; ++i) {
    const ReplyPtr<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, cookies[i], nullptr));
    atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }
  return atoms;
}

xcb_get_property_cookie_t AskProperty(xcb_connection_t* connection, xcb_window_t window,
                                      xcb_atom_t property, xcb_atom_t type, std::uint32_t longs) {
  return xcb_get_property(connection, 0, window, property, type, 0, longs);
}

ReplyPtr<xcb_get_property_reply_t> PropertyReply(xcb_connection_t* connection,
                                                 xcb_get_property_cookie_t cookie) {
  return ReplyPtr<xcb_get_property_reply_t>(xcb_get_property_reply(connection, cookie, nullptr));
}

// The screen whose root window is `root`, or nullptr.
const xcb_screen_t* ScreenOfRoot(xcb_connection_t* connection, xcb_window_t root) {
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem > 0;
       xcb_screen_next(&it)) {
    if (it.data->root == root) return it.data;
  }
  return nullptr;
}

// The atoms that the frame extents request needs.
struct TFrameAtoms {
  xcb_atom_t SupportingWmCheck = XCB_ATOM_NONE;
  xcb_atom_t Supported = XCB_ATOM_NONE;
  xcb_atom_t RequestFrameExtents = XCB_ATOM_NONE;
  xcb_atom_t FrameExtents = XCB_ATOM_NONE;

  bool Complete() const {
    return SupportingWmCheck != XCB_ATOM_NONE && Supported != XCB_ATOM_NONE &&
           RequestFrameExtents != XCB_ATOM_NONE && FrameExtents != XCB_ATOM_NONE;
  }
};

TFrameAtoms InternFrameAtoms(xcb_connection_t* connection) {
  const auto atoms =
      InternAtoms<4>(connection, {"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED",
                                  "_NET_REQUEST_FRAME_EXTENTS", "_NET_FRAME_EXTENTS"});
  return {atoms[0], atoms[1], atoms[2], atoms[3]};
}

// The most atoms of _NET_SUPPORTED read (a length in 32-bit units); window managers list fewer.
constexpr std::uint32_t kMaxSupportedAtoms = 4096;

// A window manager announces itself by _NET_SUPPORTING_WM_CHECK on the root window and lists
// the requests it answers in _NET_SUPPORTED. Both are asked for at once.
bool WindowManagerOffers(xcb_connection_t* connection, xcb_window_t root,
                         const TFrameAtoms& atoms) {
  const auto checkCookie =
      AskProperty(connection, root, atoms.SupportingWmCheck, XCB_ATOM_WINDOW, 1);
  const auto supportedCookie =
      AskProperty(connection, root, atoms.Supported, XCB_ATOM_ATOM, kMaxSupportedAtoms);
  const auto check = PropertyReply(connection, checkCookie);
  const auto supported = PropertyReply(connection, supportedCookie);
  if (!check || xcb_get_property_value_length(check.get()) < 4 || !supported) return false;
  const auto* offered = static_cast<const xcb_atom_t*>(xcb_get_property_value(supported.get()));
  const int count =
      xcb_get_property_value_length(supported.get()) / static_cast<int>(sizeof(xcb_atom_t));
  return std::find(offered, offered + count, atoms.RequestFrameExtents) != offered + count;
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

}  // namespace

bool X11DisplayCanBeOpened() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool opened = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return opened;
}

void WriteEmptyX11Title(QWidget* window) {
  xcb_connection_t* connection = ToolkitConnection();
  if (connection == nullptr) return;
  const xcb_window_t id = NativeWindow(window);
  const auto [utf8, netName, netVisibleName] =
      InternAtoms<3>(connection, {"UTF8_STRING", "_NET_WM_NAME", "_NET_WM_VISIBLE_NAME"});
  for (const xcb_atom_t property : {netName, netVisibleName}) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, property, utf8, 8, 0, nullptr);
  }
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      0, nullptr);
  xcb_flush(connection);
}

void UseScreenColormap(QWidget* window) {
  xcb_connection_t* connection = ToolkitConnection();
  if (connection == nullptr) return;
  const xcb_window_t id = NativeWindow(window);
  // The window's visual and colormap and its root travel in one round trip.
  const auto attributesCookie = xcb_get_window_attributes(connection, id);
  const auto geometryCookie = xcb_get_geometry(connection, id);
  const ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(connection, attributesCookie, nullptr));
  const ReplyPtr<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection, geometryCookie, nullptr));
  if (!attributes || !geometry) return;
  const xcb_screen_t* screen = ScreenOfRoot(connection, geometry->root);
  // A colormap serves windows of its own visual only.
  if (screen == nullptr || attributes->visual != screen->root_visual ||
      attributes->colormap == screen->default_colormap) {
    return;
  }
  const std::uint32_t colormap = screen->default_colormap;
  xcb_change_window_attributes(connection, id, XCB_CW_COLORMAP, &colormap);
  xcb_flush(connection);
}

std::optional<QMargins> RequestX11FrameExtents(QWidget* window) {
  xcb_connection_t* connection = ToolkitConnection();
  if (connection == nullptr) return std::nullopt;
  const xcb_window_t id = NativeWindow(window);
  // The window's root and the atoms travel in one round trip.
  const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(connection, id);
  const TFrameAtoms atoms = InternFrameAtoms(connection);
  const ReplyPtr<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection, geometryCookie, nullptr));
  const xcb_window_t root = geometry ? geometry->root : xcb_window_t{XCB_WINDOW_NONE};
  if (root == XCB_WINDOW_NONE || !atoms.Complete() ||
      !WindowManagerOffers(connection, root, atoms)) {
    return QMargins();
  }

  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = id;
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
    if (const auto margins = ReadFrameExtents(connection, id, atoms.FrameExtents)) {
      return *margins;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(2000));
  }
  return QMargins();
}
