// TLiveInput: reading one input that goes on while the program runs, and stamping what it
// reads with the time it arrived. It serves every input that is a terminal, every input read
// with --timestamp, --follow or --reconnect:
//
//   - a terminal FILE is put in raw mode (capture::TRawModeGuard) with the --serial settings
//     while it is read, and put back at the end; standard input is never reconfigured;
//   - a terminal FILE is opened for this process alone (capture::OpenSerialDevice); the bytes
//     before the first line feed after it was opened (also after a reconnect) are the end of a
//     line sent before: unless they begin with "#", they are dropped and counted;
//   - a device that goes away (a read error such as EIO, a hang-up) cuts off the line it was
//     sending: that line is dropped and counted, never decoded, with or without --reconnect;
//   - with --reconnect, a device that goes away (a read error, a hang-up, or its path removed,
//     checked every kPathCheck while no byte comes) is closed, its path waited for, then
//     opened and configured again, never joined to the line before; only a file of the kind
//     the run started with counts as the device back (a terminal for a serial device), for
//     anything else at the path it says once what is there and waits on;
//   - with --follow, a regular file is read on as it grows, from its start again when it was
//     truncated (smaller than what was read, or as large but written since), and the new file
//     when its path names another one, as tail -F does; a line cut off by either is dropped
//     and counted. inotify wakes the reader at each change of the file or its folder, with a
//     look every kWatchedFollowPause all the same; without inotify it looks every kFollowPause;
//   - a line of a device (a terminal, a character device) has at most TLiveSource::MaxLine
//     bytes, its LF or CR LF not counted: a longer one is dropped up to its line feed as its
//     bytes come, never held whole, said and counted (capture::LineTooLongText), so that a
//     device that sends no line feed holds no more memory than the limit. The lines of a file
//     or a pipe may be of any length;
//   - a stop signal (TStopSignals) ends the reading at once, the unfinished line dropped.
//
// Lines come in runs, as TLineReader gives them (TLineRuns), each run with the time of the read
// that brought the last byte of its lines: every line of a run ended in that read.
#pragma once

#include <time.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "adcdecode/engine/LineReader.h"
#include "capture/LongLines.h"
#include "capture/SerialLine.h"
#include "capture/Timestamp.h"

namespace adc::cli {

struct TLiveSource {
  std::string Path;  // the FILE operand; "-" for standard input
  int Fd = -1;       // open on Path (or standard input); -1: not there yet, wait for it
  bool Reconnect = false;
  bool Follow = false;
  capture::TLineSettings Settings;                 // for a terminal FILE
  std::size_t MaxLine = capture::kDefaultMaxLine;  // of a device's lines (--max-line)
};

class TLiveInput {
 public:
  enum TStatus { lsLines, lsEnd, lsError, lsStopped };

  static constexpr auto kPathCheck = std::chrono::milliseconds(250);
  static constexpr auto kFollowPause = std::chrono::milliseconds(200);
  static constexpr auto kWatchedFollowPause = std::chrono::milliseconds(1000);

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
  // The first bytes read since the device was opened, up to their line feed, unless they
  // begin with "#".
  void DropTailOfEarlierLine();
  bool IsKindStartedWith(int fd) const;
  void WatchFollowedFile();
  // Waits for a change of the followed file or a look's time; false when stopped.
  bool AwaitFileChange();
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
  bool device_ = false;       // a character device: its lines have a limit (TLiveSource::MaxLine)
  bool wantTerminal_ = true;  // the kind of file a reconnect takes (Start)
  // The first line since the device was opened: to be looked at, being dropped, or past.
  enum TFirstLine { flCheck, flSkip, flDone } firstLine_ = flDone;
  // Where a followed file ended when it was last read to its end, and its time then.
  struct TFileEnd {
    long long Offset;
    timespec Modified;
  };
  std::optional<TFileEnd> atEnd_;
  int watch_ = -1;  // inotify, for --follow
  TLineRuns runs_;
  capture::TInstant lastRead_{};
  std::optional<TStatus> ended_;
  bool stopped_ = false;
  int error_ = 0;
  std::string errorText_;
  // Lines cut off by a device gone or a file truncated, or too long.
  unsigned long long dropped_ = 0;
};

}  // namespace adc::cli
