#include "capture/StopSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include "capture/SerialLine.h"

namespace adc::capture {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// And those whose default action ends the process at once: SIGPIPE (standard output closed) and
// SIGQUIT (Ctrl-\ on the controlling terminal, asking for an end with a core dump).
constexpr int kHandled[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT};
static_assert(std::size(kHandled) == TStopSignals::kHandledCount);

volatile std::sig_atomic_t stopped = 0;
int stopPipe[2] = {-1, -1};

// Ends the process by the signal's own default action, with the serial lines put back.
void EndBySignal(int signal) {
  RestoreSerialLinesFromSignal();
  ::signal(signal, SIG_DFL);
  raise(signal);
}

extern "C" void OnStopSignal(int signal) {
  if (stopped != 0) return EndBySignal(signal);
  stopped = 1;
  const int saved = errno;
  const char byte = 1;
  if (stopPipe[1] >= 0) {
    [[maybe_unused]] const ssize_t written = write(stopPipe[1], &byte, 1);
  }
  errno = saved;
}

extern "C" void OnEndingSignal(int signal) {
  EndBySignal(signal);
}

}  // namespace

TStopSignals::TStopSignals() {
  stopped = 0;
  if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) stopPipe[0] = stopPipe[1] = -1;
  for (std::size_t i = 0; i < std::size(kHandled); ++i) {
    sigaction(kHandled[i], nullptr, &old_[i]);
    // An ignored signal stays ignored: a closed output is then a write error, reported, and a
    // run started under nohup (SIGHUP ignored) or in the background of a script (SIGINT
    // ignored) goes on when the terminal closes or Ctrl-C is pressed.
    if (old_[i].sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    const bool stops = std::find(std::begin(kStopSignals), std::end(kStopSignals), kHandled[i]) !=
                       std::end(kStopSignals);
    action.sa_handler = stops ? OnStopSignal : OnEndingSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
    // Not SA_RESTART: a wait in poll() returns at once with EINTR as well.
    action.sa_flags = 0;
    sigaction(kHandled[i], &action, nullptr);
  }
}

TStopSignals::~TStopSignals() {
  for (std::size_t i = 0; i < std::size(kHandled); ++i) sigaction(kHandled[i], &old_[i], nullptr);
  for (int& fd : stopPipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

int TStopSignals::StopFd() const {
  return stopPipe[0];
}

bool TStopSignals::Stopped() const {
  return stopped != 0;
}

}  // namespace adc::capture
