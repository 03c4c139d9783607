// SIGINT, SIGTERM and SIGHUP ending a live run as the end of its input would: while a
// TStopSignals lives, the first of them only marks the run as stopped and makes StopFd()
// readable, so that a reader waiting in poll() returns, the records are flushed and the
// serial lines restored on the way out. A second one ends the process at once, after putting
// the serial lines back (capture::RestoreSerialLinesFromSignal). SIGPIPE (standard output
// closed, as by "| head") also puts them back before it ends the process as it would.
#pragma once

#include <csignal>

namespace adc::cli {

class TStopSignals {
 public:
  TStopSignals();
  ~TStopSignals();
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

  // Readable once a stop signal came; -1 when the pipe could not be made.
  int StopFd() const;
  bool Stopped() const;

 private:
  struct sigaction old_[4];
};

}  // namespace adc::cli
