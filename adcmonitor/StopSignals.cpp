#include "adcmonitor/StopSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <csignal>
#include <utility>

namespace adc::monitor {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[std::size(kStopSignals)];
volatile std::sig_atomic_t wakeFd = -1;  // the pipe's write end while a TStopSignals lives

extern "C" void WriteWakeByte(int signal) {
  const int savedErrno = errno;
  const char byte = static_cast<char>(signal);
  // A full pipe already holds a wake-up: the byte may be dropped.
  [[maybe_unused]] const ssize_t wrote = ::write(wakeFd, &byte, 1);
  errno = savedErrno;
}

bool OpenWakePipe(int (&ends)[2]) {
  return ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0;
}

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = WriteWakeByte;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    sigaction(kStopSignals[i], nullptr, &previous[i]);
    // A window started under nohup keeps SIGHUP ignored.
    if (previous[i].sa_handler == SIG_IGN) continue;
    sigaction(kStopSignals[i], &action, nullptr);
  }
}

void RestoreStopSignals() {
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    sigaction(kStopSignals[i], &previous[i], nullptr);
  }
}

}  // namespace

TStopSignals::TStopSignals(std::function<void()> stop, QObject* parent)
    : QObject(parent), stop_(std::move(stop)) {
  assert(wakeFd < 0 && "one TStopSignals at a time");
  if (!OpenWakePipe(pipe_)) return;  // then the signals keep their default effect
  wakeFd = pipe_[1];
  notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &TStopSignals::Arrived);
  CatchStopSignals();
}

TStopSignals::~TStopSignals() {
  if (pipe_[0] < 0) return;
  RestoreStopSignals();
  wakeFd = -1;
  notifier_.reset();
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void TStopSignals::Arrived() {
  char bytes[64];
  while (::read(pipe_[0], bytes, sizeof bytes) > 0) {
  }
  stop_();
}

}  // namespace adc::monitor
