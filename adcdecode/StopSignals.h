// SIGINT, SIGTERM and SIGHUP ending a live run as the end of its input would: while a
// TStopSignals lives, the first of them only marks the run as stopped and makes StopFd()
// readable, so that a reader waiting in poll() returns, the records are flushed and the
// serial lines restored on the way out. A second one ends the process at once, after putting
// the serial lines back (capture::RestoreSerialLinesFromSignal). SIGPIPE (standard output
// closed, as by "| head") also puts them back before it ends the process as it would. A signal
// that was ignored when the TStopSignals was made stays ignored.
#pragma once

#include <csignal>
#include <cstddef>

namespace adc::cli {

class TStopSignals {
 public:
  // The signals handled: SIGINT, SIGTERM and SIGHUP, then SIGPIPE.
  static constexpr std::size_t kHandledCount = 4;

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

}  // namespace adc::cli
