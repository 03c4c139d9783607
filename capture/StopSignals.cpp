#include "capture/StopSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "capture/SerialLine.h"

namespace adc::capture {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Besides the real-time signals, those whose default action ends the process (signal(7)).
// SIGKILL and SIGSTOP cannot be caught; SIGXFSZ is ignored instead.
constexpr int kEndingSignals[] = {SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,
                                  SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM, SIGSTKFLT,
                                  SIGXCPU, SIGPROF, SIGIO,   SIGVTALRM, SIGPWR,  SIGSYS};

volatile std::sig_atomic_t stopped = 0;
int stopPipe[2] = {-1, -1};
// The action each signal had before, by signal number, and whether it was replaced.
struct sigaction oldActions[NSIG];
bool replaced[NSIG];

// The signals of a faulting instruction, which the kernel raises again when the handler returns
// to it.
bool IsFault(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE ||
         signal == SIGTRAP || signal == SIGSYS;
}

// Ends the process as the signal would have without us, with the serial lines put back: the
// action there before is put back, and the signal comes again. A fault (si_code above 0: the
// kernel's report of the instruction) comes again by itself when the handler returns to the
// faulting instruction, with its address for a sanitizer's report; every other signal, sent
// by a process (kill, raise, abort) or by the kernel (a timer, a CPU limit), is raised again
// and delivered when the handler returns.
void EndBySignal(int signal, const siginfo_t* info) {
  RestoreSerialLinesFromSignal();
  sigaction(signal, &oldActions[signal], nullptr);
  if (!IsFault(signal) || info == nullptr || info->si_code <= 0) raise(signal);
}

// Marks the run as stopped and makes the stop pipe readable; async-signal-safe.
void MarkStopped() {
  stopped = 1;
  const char byte = 1;
  if (stopPipe[1] >= 0) {
    [[maybe_unused]] const ssize_t written = write(stopPipe[1], &byte, 1);
  }
}

extern "C" void OnStopSignal(int signal, siginfo_t* info, void*) {
  if (stopped != 0) return EndBySignal(signal, info);
  const int saved = errno;
  MarkStopped();
  errno = saved;
}

extern "C" void OnEndingSignal(int signal, siginfo_t* info, void*) {
  EndBySignal(signal, info);
}

void Replace(int signal, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction old {};
  if (sigaction(signal, nullptr, &old) != 0) return;
  // An ignored signal stays ignored: a closed output is then a write error, reported, and a
  // run started under nohup (SIGHUP ignored) or in the background of a script (SIGINT
  // ignored) goes on when the terminal closes or Ctrl-C is pressed.
  if (old.sa_handler == SIG_IGN) return;
  oldActions[signal] = old;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  if (handler == nullptr) {
    action.sa_handler = SIG_IGN;
  } else {
    action.sa_sigaction = handler;
    // Not SA_RESTART: a wait in poll() returns at once with EINTR as well.
    action.sa_flags = SA_SIGINFO;
    for (const int stop : kStopSignals) sigaddset(&action.sa_mask, stop);
  }
  replaced[signal] = sigaction(signal, &action, nullptr) == 0;
}

}  // namespace

TStopSignals::TStopSignals() {
  stopped = 0;
  if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) stopPipe[0] = stopPipe[1] = -1;
  for (const int signal : kStopSignals) Replace(signal, OnStopSignal);
  for (const int signal : kEndingSignals) Replace(signal, OnEndingSignal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) Replace(signal, OnEndingSignal);
  Replace(SIGXFSZ, nullptr);
}

TStopSignals::~TStopSignals() {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (replaced[signal]) sigaction(signal, &oldActions[signal], nullptr);
    replaced[signal] = false;
  }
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

void TStopSignals::Stop() {
  if (stopped == 0) MarkStopped();
}

}  // namespace adc::capture
