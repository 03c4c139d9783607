// The signals of a program that reads serial lines. While a TStopSignals lives:
//
//   - SIGINT, SIGTERM and SIGHUP end the run as the end of its input would (adcdecode) or as
//     its close button would (adcmonitor): the first of them only marks the run as stopped and
//     makes StopFd() readable, so that a reader waiting in poll() (or an event loop watching
//     it) returns, the records are flushed and the serial lines restored on the way out. A
//     second one ends the process at once, after putting the serial lines back.
//   - Every other signal whose default action ends the process (SIGQUIT, SIGPIPE, SIGALRM,
//     SIGUSR1, SIGUSR2, SIGXCPU, SIGABRT from a failed assertion, SIGSEGV, SIGBUS, the
//     real-time signals, ...) ends it as it would, after putting the serial lines back
//     (capture::RestoreSerialLinesFromSignal): by the default action re-raised, or by the
//     handler that was there before (a sanitizer's report of a crash).
//   - SIGXFSZ is ignored: a write beyond the file-size limit (ulimit -f) then fails with
//     EFBIG, which the program reports as a write error, instead of ending it without a word.
//
// A signal that was ignored when the TStopSignals was made stays ignored. The destructor puts
// every action back. One TStopSignals at a time.
#pragma once

#include <csignal>

namespace adc::capture {

class TStopSignals {
 public:
  TStopSignals();
  ~TStopSignals();
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

  // Readable once a stop signal came; -1 when the pipe could not be made.
  int StopFd() const;
  bool Stopped() const;
  // Ends the run as a first stop signal would, for a reason of the program's own.
  void Stop();
};

}  // namespace adc::capture
