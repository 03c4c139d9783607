// TLiveInput: reading one input that goes on while the program runs, and stamping what it
// reads with the time it arrived. It serves every input that is a terminal, every input read
// with --timestamp, --follow or --reconnect:
//
//   - a terminal FILE is put in raw mode (capture::TRawModeGuard) with the --serial settings
//     while it is read, and put back at the end; standard input is never reconfigured;
//   - with --reconnect, a device that goes away (a read error such as EIO, a hang-up, or its
//     path removed, checked every kPathCheck while no byte comes) is closed, its path waited
//     for, then opened and configured again; the line being received when it went away is
//     dropped and counted, never joined to the next one;
//   - with --follow, a regular file is read on as it grows (checked every kFollowPause), from
//     its start again when it was truncated, and the new file when its path names another
//     one, as tail -F does; a line cut off by either is dropped and counted;
//   - a stop signal (TStopSignals) ends the reading at once, the unfinished line dropped.
//
// Lines come in runs, as TLineReader gives them (TLineRuns), each run with the time of the read
// that brought the last byte of its lines: every line of a run ended in that read.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "adcdecode/LineReader.h"
#include "capture/SerialLine.h"
#include "capture/Timestamp.h"

namespace adc::cli {

struct TLiveSource {
  std::string Path;  // the FILE operand; "-" for standard input
  int Fd = -1;       // open on Path (or standard input); -1: not there yet, wait for it
  bool Reconnect = false;
  bool Follow = false;
  capture::TLineSettings Settings;  // for a terminal FILE
};

class TLiveInput {
 public:
  enum TStatus { lsLines, lsEnd, lsError, lsStopped };

  static constexpr auto kPathCheck = std::chrono::milliseconds(250);
  static constexpr auto kFollowPause = std::chrono::milliseconds(200);

  // `beforeWait` is called before every wait (to write out what was decoded), `notice` with
  // each message about the input ("device gone ...", "reconnected"), without the file name.
  TLiveInput(TLiveSource source, int stopFd, capture::TClock& clock,
             std::function<void()> beforeWait, std::function<void(const std::string&)> notice);
  ~TLiveInput();
  TLiveInput(const TLiveInput&) = delete;
  TLiveInput& operator=(const TLiveInput&) = delete;

  // Sets a terminal up; returns 0 or the errno of the refused setting (Error() then tells it).
  int Start();

  // lsLines with the next run of lines and its time; the lines stay valid until the next call
  // and TReadBuffer::kPadding bytes past their end may be read. lsEnd at the end of the input
  // (never for a followed file), lsError after a failed read or reconnect (Error(), ErrorText()),
  // lsStopped after a stop signal.
  TStatus NextLines(std::string_view& lines, capture::TInstant& time);

  int Error() const { return error_; }
  const std::string& ErrorText() const { return errorText_; }

 private:
  enum TWait { wReady, wTimeout, wStopped };

  bool IsStandardInput() const { return source_.Path == "-"; }
  TWait WaitReadable(int timeoutMs);
  bool Pause(std::chrono::milliseconds pause);  // false when stopped
  void ReadMore();
  void DropPartialLine();
  bool Configure();  // raw mode on a terminal; false with error_ set
  void Close();
  // A device went away: drops the unfinished line, says so, and WaitAndReopen.
  bool Reconnect(const std::string& reason);
  // Waits for the path, opens and sets up the device; false when stopped or failed.
  bool WaitAndReopen();
  // At the end of a followed file: false when stopped.
  bool FollowOn();

  TLiveSource source_;
  int stopFd_;
  capture::TClock& clock_;
  std::function<void()> beforeWait_;
  std::function<void(const std::string&)> notice_;
  std::optional<capture::TRawModeGuard> raw_;
  bool terminal_ = false;
  TLineRuns runs_;
  capture::TInstant lastRead_{};
  std::optional<TStatus> ended_;
  bool stopped_ = false;
  int error_ = 0;
  std::string errorText_;
  unsigned long long dropped_ = 0;  // lines cut off by a device gone or a file truncated
};

}  // namespace adc::cli
