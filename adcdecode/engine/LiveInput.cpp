#include "adcdecode/engine/LiveInput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

#include "adcdecode/engine/PosixIo.h"

namespace adc::cli {

namespace {

constexpr std::size_t kFirstCapacity = 1u << 16;

std::string DroppedText(unsigned long long now, unsigned long long total) {
  if (now == 0) return {};
  return "; the unfinished line dropped (" + std::to_string(total) + " dropped in all)";
}

bool SameFileAs(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The folder of a path, for the watch that sees a new file put at the path.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

TLiveInput::TLiveInput(TLiveSource source, int stopFd, capture::TClock& clock,
                       std::function<void()> beforeWait,
                       std::function<void(const std::string&)> notice)
    : source_(std::move(source)),
      stopFd_(stopFd),
      clock_(clock),
      beforeWait_(std::move(beforeWait)),
      notice_(std::move(notice)),
      runs_(kFirstCapacity) {}

TLiveInput::~TLiveInput() {
  Close();
  if (watch_ >= 0) CloseFile(watch_);
}

void TLiveInput::Close() {
  raw_.reset();  // puts the line back while it is still open
  if (source_.Fd >= 0 && !IsStandardInput()) CloseFile(source_.Fd);
  source_.Fd = -1;
}

bool TLiveInput::Configure() {
  struct stat status {};
  device_ = fstat(source_.Fd, &status) == 0 && S_ISCHR(status.st_mode);
  terminal_ = capture::IsTerminal(source_.Fd);
  if (!terminal_ || IsStandardInput()) return true;
  firstLine_ = flCheck;
  raw_.emplace(source_.Fd, source_.Settings);
  if (raw_->Error() == 0) return true;
  error_ = raw_->Error();
  errorText_ = error_ == EINVAL ? "the device refused the line settings " +
                                      capture::LineSettingsText(source_.Settings)
                                : std::strerror(error_);
  raw_.reset();
  return false;
}

int TLiveInput::Start() {
  // What the device is, so that a reconnect takes only the same kind of file: a run that
  // waits for its device from the start waits for a terminal.
  struct stat status {};
  wantTerminal_ = source_.Fd < 0 || capture::IsTerminal(source_.Fd) ||
                  fstat(source_.Fd, &status) != 0 || !S_ISCHR(status.st_mode);
  if (source_.Fd < 0) {
    notice_("not there; waiting for it");
    // Stopped while waiting: NextLines tells; a device that refused its settings: Error().
    return WaitAndReopen() ? 0 : error_;
  }
  return Configure() ? 0 : error_;
}

TLiveInput::TWait TLiveInput::WaitReadable(int timeoutMs) {
  pollfd fds[2] = {{source_.Fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  const int count = poll(fds, stopFd_ >= 0 ? 2 : 1, timeoutMs);
  if (stopFd_ >= 0 && (fds[1].revents & POLLIN) != 0) return wStopped;
  // Interrupted (by a stop signal, whose byte the next wait sees): nothing may be there to
  // read, and a read of a blocking descriptor would wait past the signal.
  if (count == 0 || (count < 0 && errno == EINTR)) return wTimeout;
  // Ready, or poll itself failed: the read then tells what is wrong, instead of a loop that
  // polls again at once without end.
  return wReady;
}

bool TLiveInput::Pause(std::chrono::milliseconds pause) {
  pollfd stop{stopFd_, POLLIN, 0};
  poll(&stop, stopFd_ >= 0 ? 1 : 0, static_cast<int>(pause.count()));
  return (stop.revents & POLLIN) == 0;
}

void TLiveInput::DropPartialLine() {
  if (runs_.DropRest()) ++dropped_;
}

void TLiveInput::DropTailOfEarlierLine() {
  const std::string_view pending = runs_.Pending();
  if (firstLine_ == flCheck && !pending.empty()) {
    firstLine_ = pending.front() == '#' ? flDone : flSkip;
  }
  if (firstLine_ != flSkip) return;
  const std::size_t lineFeed = pending.find('\n');
  // The bytes go as they come: a long tail holds no memory.
  runs_.DropFront(lineFeed == std::string_view::npos ? pending.size() : lineFeed + 1);
  if (lineFeed == std::string_view::npos) return;
  firstLine_ = flDone;
  ++dropped_;
  notice_("the end of a line sent before it was opened dropped (" + std::to_string(dropped_) +
          " dropped in all)");
}

bool TLiveInput::IsKindStartedWith(int fd) const {
  struct stat status {};
  return wantTerminal_ ? capture::IsTerminal(fd)
                       : fstat(fd, &status) == 0 && S_ISCHR(status.st_mode);
}

bool TLiveInput::Reconnect(const std::string& reason) {
  const unsigned long long before = dropped_;
  DropPartialLine();
  Close();
  notice_("device gone (" + reason + ")" + DroppedText(dropped_ - before, dropped_) +
          "; waiting for it to come back");
  return WaitAndReopen();
}

bool TLiveInput::WaitAndReopen() {
  beforeWait_();
  int lastError = 0;
  std::string lastKind;
  for (;;) {
    // Every attempt a pause after the last one, so that a device that hangs up at once is
    // not reopened in a tight loop.
    if (!Pause(kPathCheck) ||
        capture::WaitForPath(source_.Path, stopFd_, kPathCheck) == capture::wrCancelled) {
      stopped_ = true;
      return false;
    }
    const capture::TOpenedDevice device = capture::OpenSerialDevice(source_.Path);
    if (device.Fd >= 0 && !IsKindStartedWith(device.Fd)) {
      // Not the device coming back (a file, a FIFO, a link to /dev/null): said once.
      CloseFile(device.Fd);
      const std::string kind = capture::FileKindText(source_.Path);
      if (kind != lastKind) {
        notice_(kind + " is at its path, no " + (wantTerminal_ ? "terminal" : "character device") +
                "; waiting for the device");
        beforeWait_();
      }
      lastKind = kind;
      lastError = 0;
      continue;
    }
    if (device.Fd >= 0) {
      source_.Fd = device.Fd;
      if (!Configure()) {
        Close();
        return false;
      }
      notice_("reconnected");
      beforeWait_();
      return true;
    }
    // The path may stand before the device is ready, or before its permissions are set.
    if (device.Error != lastError && device.Error != ENOENT) {
      notice_(capture::OpenErrorText(source_.Path, device.Error) + "; trying again");
      beforeWait_();
    }
    lastError = device.Error;
  }
}

void TLiveInput::WatchFollowedFile() {
  if (watch_ < 0) {
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ < 0) return;
    // A file renamed onto the path or made anew at it.
    inotify_add_watch(watch_, FolderOf(source_.Path).c_str(), IN_CREATE | IN_MOVED_TO);
  }
  // The file now at the path (again after a replacement: the watch then is the new file's).
  inotify_add_watch(watch_, source_.Path.c_str(),
                    IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF);
}

bool TLiveInput::AwaitFileChange() {
  const bool watched = watch_ >= 0;
  pollfd fds[2] = {{stopFd_, POLLIN, 0}, {watch_, POLLIN, 0}};
  const auto pause = watched ? kWatchedFollowPause : kFollowPause;
  poll(fds, watched ? 2 : 1, static_cast<int>(pause.count()));
  if (watched) {
    alignas(inotify_event) char events[4096];
    while (read(watch_, events, sizeof events) > 0) {
    }
  }
  return stopFd_ < 0 || (fds[0].revents & POLLIN) == 0;
}

bool TLiveInput::FollowOn() {
  struct stat open {};
  struct stat byPath {};
  const long long offset = CurrentOffset(source_.Fd);
  const bool known = fstat(source_.Fd, &open) == 0 && offset >= 0;
  // Smaller than what was read: truncated. As large, but written since the end was reached:
  // truncated and refilled to the same size between two looks.
  const bool rewritten = known && atEnd_ && atEnd_->Offset == offset && open.st_size == offset &&
                         !SameTime(atEnd_->Modified, open.st_mtim);
  if (known && (open.st_size < offset || rewritten)) {
    const unsigned long long before = dropped_;
    DropPartialLine();
    notice_("file truncated, reading it from its start" + DroppedText(dropped_ - before, dropped_));
    SetOffset(source_.Fd, 0);
    atEnd_.reset();
    return true;
  }
  if (known && open.st_size > offset) return true;  // grown since the read
  if (known) atEnd_ = TFileEnd{offset, open.st_mtim};
  if (stat(source_.Path.c_str(), &byPath) == 0 && !SameFileAs(open, byPath)) {
    const TOpenResult opened = OpenForReading(source_.Path);
    if (opened.Fd >= 0) {
      const unsigned long long before = dropped_;
      DropPartialLine();
      Close();
      source_.Fd = opened.Fd;
      atEnd_.reset();
      WatchFollowedFile();
      notice_("replaced, following the new file" + DroppedText(dropped_ - before, dropped_));
      return true;
    }
  }
  if (watch_ < 0) WatchFollowedFile();
  beforeWait_();
  if (AwaitFileChange()) return true;
  stopped_ = true;
  return false;
}

void TLiveInput::ReadMore() {
  const bool watchPath = source_.Reconnect && !IsStandardInput();
  for (;;) {
    beforeWait_();
    const TWait wait = WaitReadable(watchPath ? static_cast<int>(kPathCheck.count()) : -1);
    if (wait == wStopped) {
      stopped_ = true;
      return;
    }
    if (wait == wTimeout) {
      if (watchPath && !capture::PathStillNames(source_.Path, source_.Fd)) {
        if (!Reconnect("its path was removed")) break;
      }
      continue;
    }
    // Taken here, after any reconnect above has dropped the unfinished line.
    const std::span<char> space = runs_.Space();
    const ssize_t count = read(source_.Fd, space.data(), space.size());
    if (count > 0) {
      lastRead_ = clock_.Now();
      runs_.Added(static_cast<std::size_t>(count));
      if (firstLine_ != flDone) DropTailOfEarlierLine();
      return;
    }
    const int error = count < 0 ? errno : 0;
    if (count < 0 && (error == EINTR || error == EAGAIN || error == EWOULDBLOCK)) continue;
    // A terminal in raw mode reads nothing only when it was hung up.
    const bool gone = count < 0 ? capture::IsDeviceGone(error) : terminal_;
    if (source_.Reconnect && gone && !IsStandardInput()) {
      if (!Reconnect(count < 0 ? std::strerror(error) : "hung up")) break;
      continue;
    }
    if (count == 0 && source_.Follow) {
      if (!FollowOn()) return;
      continue;
    }
    if (gone && terminal_ && !IsStandardInput()) {
      // An unplugged adapter or a closed pseudo-terminal, whether the read saw the end or
      // EIO (which of the two comes first is a race): the device went away, which is trouble
      // unless --reconnect waits for it. The line it was sending is cut off.
      const unsigned long long before = dropped_;
      DropPartialLine();
      error_ = EIO;
      errorText_ = "the device hung up" + DroppedText(dropped_ - before, dropped_);
      ended_ = lsError;
    } else if (count < 0) {
      // A device that failed was cut off in its line as one that hung up.
      const unsigned long long before = dropped_;
      if (terminal_ && !IsStandardInput()) DropPartialLine();
      error_ = error;
      errorText_ = std::strerror(error) + DroppedText(dropped_ - before, dropped_);
      ended_ = lsError;
    } else {
      ended_ = lsEnd;
    }
    return;
  }
  // A reconnect that was stopped or failed.
  if (!stopped_) ended_ = lsError;
}

TLiveInput::TStatus TLiveInput::NextLines(std::string_view& lines, capture::TInstant& time) {
  for (;;) {
    const TLineRuns::TBoundedRun run = device_ ? runs_.NextBoundedRun(lines, source_.MaxLine)
                                       : runs_.NextRun(lines) ? TLineRuns::brLines
                                                              : TLineRuns::brNone;
    if (run == TLineRuns::brLines) {
      time = lastRead_;
      return lsLines;
    }
    if (run == TLineRuns::brTooLong) {
      ++dropped_;
      notice_(capture::LineTooLongText(source_.MaxLine, dropped_));
      continue;
    }
    if (stopped_) {
      DropPartialLine();
      return lsStopped;
    }
    if (ended_) {
      // As at the end of any input, a last line without its end still counts.
      if (runs_.TakeRest(lines)) {
        time = lastRead_;
        return lsLines;
      }
      return *ended_;
    }
    ReadMore();
  }
}

}  // namespace adc::cli
