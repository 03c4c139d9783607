// SIGINT, SIGTERM and SIGHUP ending a program that reads serial lines as the end of its input
// would (adcdecode) or as its close button would (adcmonitor): while a TStopSignals lives, the
// first of them only marks the run as stopped and makes StopFd() readable, so that a reader waiting
// in poll() (or an event loop watching it) returns, the records are flushed and the serial lines
// restored on the way out. A second one ends the process at once, after putting the serial lines
// back (capture::RestoreSerialLinesFromSignal). SIGPIPE (standard output closed, as by "| head")
// and SIGQUIT (Ctrl-\) also put them back before they end the process as they would. A signal
// that was ignored when the TStopSignals was made stays ignored.
#pragma once

#include <csignal>
#include <cstddef>

namespace adc::capture {

class TStopSignals {
 public:
  // The signals handled: SIGINT, SIGTERM and SIGHUP, then SIGPIPE and SIGQUIT.
  static constexpr std::size_t kHandledCount = 5;

  TStopSignals();
  ~TStopSignals();
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

  // Readable once a stop signal came; -1 when the pipe could not be made.
  int StopFd() const;
  bool Stopped() const;

 private:
  struct sigaction old_[kHandledCount];  // the actions to put back
};

}  // namespace adc::capture
