// Starts a program and measures, from outside, how long it takes until its first top-level
// window is mapped, and the program's peak resident memory.
//
//   startup_mapwait PROGRAM [ARGUMENTS...]
//   prints: <milliseconds from fork to the map> <peak resident KiB>
//
// It listens as an X client for the root window's substructure events (a bare X server: no
// window manager reparents the window, so its MapNotify arrives on the root), so the program
// under test is not changed or slowed by the measurement. After the map the program is killed
// and its peak resident set read from its rusage.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// Subscribes to map events of the root window's children; false when no X server answers.
bool WatchRootMaps(xcb_connection_t* connection) {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  const xcb_void_cookie_t cookie =
      xcb_change_window_attributes_checked(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
  std::unique_ptr<xcb_generic_error_t, FreeDeleter> error(xcb_request_check(connection, cookie));
  return error == nullptr;
}

// Waits for the first MapNotify of a window that is not override-redirect (no tooltip or
// menu); false when the connection breaks first.
bool WaitForTopLevelMap(xcb_connection_t* connection) {
  while (true) {
    std::unique_ptr<xcb_generic_event_t, FreeDeleter> event(xcb_wait_for_event(connection));
    if (event == nullptr) return false;
    if ((event->response_type & 0x7F) != XCB_MAP_NOTIFY) continue;
    const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
    if (map->override_redirect == 0) return true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENTS...]\n", argv[0]);
    return 2;
  }
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection) != 0 || !WatchRootMaps(connection)) {
    std::fprintf(stderr, "startup_mapwait: cannot watch the X display\n");
    return 2;
  }

  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execv(argv[1], argv + 1);
    std::_Exit(127);
  }
  if (child < 0) return 2;

  const bool mapped = WaitForTopLevelMap(connection);
  const double milliseconds =
      std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  kill(child, SIGKILL);
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  xcb_disconnect(connection);
  if (!mapped || (WIFEXITED(status) && WEXITSTATUS(status) == 127)) {
    std::fprintf(stderr, "startup_mapwait: %s never mapped a window\n", argv[1]);
    return 1;
  }
  std::printf("%.3f %ld\n", milliseconds, usage.ru_maxrss);
  return 0;
}
