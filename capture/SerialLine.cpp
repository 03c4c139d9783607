#include "capture/SerialLine.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <set>

#include <linux/serial.h>

#include "capture/LinuxTermios.h"
#include "capture/Quoted.h"

namespace adc::capture {

namespace {

// The lines in raw mode and what they had before, for RestoreSerialLinesFromSignal. A slot is
// filled while its State is kFilling, and only a slot in kHeld is read by the signal path.
struct TGuardedLine {
  static constexpr int kFree = 0;
  static constexpr int kFilling = 1;
  static constexpr int kHeld = 2;
  std::atomic<int> State{kFree};
  int Fd = -1;
  linux_tty::TSavedSettings Saved{};
};
std::array<TGuardedLine, TRawModeGuard::kMaxGuardedLines> guardedLines;

// Async-signal-safe: the settings put back, and the line open to others again (the flag of
// TIOCEXCL stays with the line, not with the descriptor: a pseudo-terminal would keep it after
// the end of the run).
void ReleaseLine(const TGuardedLine& line) {
  linux_tty::RestoreSettings(line.Fd, line.Saved);
  ioctl(line.Fd, TIOCNXCL);
}

int ClaimSlot() {
  for (std::size_t i = 0; i < guardedLines.size(); ++i) {
    int expected = TGuardedLine::kFree;
    if (guardedLines[i].State.compare_exchange_strong(expected, TGuardedLine::kFilling)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::string ReadLinkText(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t length = readlink(path.c_str(), target, sizeof target);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

std::vector<std::string> DirectoryEntries(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool Exists(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

// A preallocated 8250/16550 port (ttyS0 to ttyS31) exists whether or not a UART is behind it;
// the driver reports a port type of PORT_UNKNOWN where none answered.
bool UartAnswers(const std::string& device) {
  const int fd = open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == EACCES;  // there, but not ours to look at
  serial_struct serial{};
  const bool answers = ioctl(fd, TIOCGSERIAL, &serial) != 0 || serial.type != PORT_UNKNOWN;
  close(fd);
  return answers;
}

}  // namespace

TParsedLineSettings ParseLineSettings(std::string_view text) {
  TParsedLineSettings parsed;
  const std::size_t slash = text.find('/');
  const std::string_view speedText = text.substr(0, slash);
  unsigned speed = 0;
  const char* speedEnd = speedText.data() + speedText.size();
  const auto [after, error] = std::from_chars(speedText.data(), speedEnd, speed);
  if (speedText.empty() || error != std::errc() || after != speedEnd || speed == 0) {
    parsed.Error = "invalid speed " + Quoted(speedText) + " (a number of bits per second)";
    return parsed;
  }
  parsed.Settings.Speed = speed;
  if (slash == std::string_view::npos) return parsed;

  const std::string_view framingText = text.substr(slash + 1);
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  if (framingText.size() != 3 || framingText[0] < '5' || framingText[0] > '8' ||
      (lower(framingText[1]) != 'n' && lower(framingText[1]) != 'e' &&
       lower(framingText[1]) != 'o') ||
      (framingText[2] != '1' && framingText[2] != '2')) {
    parsed.Error = "invalid framing " + Quoted(framingText) +
                   " (data bits 5-8, parity n, e or o, stop bits 1 or 2, e.g. 8n1)";
    return parsed;
  }
  parsed.Settings.Framing = TFraming{
      framingText[0] - '0', static_cast<TParity>(lower(framingText[1])), framingText[2] - '0'};
  return parsed;
}

std::string LineSettingsText(const TLineSettings& settings) {
  std::string text = settings.Speed ? std::to_string(*settings.Speed) : std::string();
  if (settings.Framing) {
    text += '/';
    text += std::to_string(settings.Framing->DataBits);
    text += static_cast<char>(settings.Framing->Parity);
    text += std::to_string(settings.Framing->StopBits);
  }
  return text;
}

TOpenedDevice OpenSerialDevice(const std::string& path) {
  int fd;
  while ((fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    if (errno != EINTR) return {-1, errno};
  }
  if (!IsTerminal(fd)) return {fd, 0};
  // The advisory lock keeps out every reader that asks for it, root's too; TIOCEXCL keeps out
  // the other programs that open the line without asking (root excepted).
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno == EWOULDBLOCK ? EBUSY : errno;
    close(fd);
    return {-1, error};
  }
  ioctl(fd, TIOCEXCL);
  return {fd, 0};
}

std::string OpenErrorText(const std::string& path, int error) {
  if (error == EBUSY) {
    return "the port is in use by another program (only one may read it at a time)";
  }
  std::string text = std::strerror(error);
  if (error != EACCES && error != EPERM) return text;
  struct stat status {};
  std::string owner;
  if (stat(path.c_str(), &status) == 0) {
    // Only a device is reached through a group's membership; for a file the text says enough.
    if (!S_ISCHR(status.st_mode)) return text;
    if (const struct group* entry = getgrgid(status.st_gid)) owner = entry->gr_name;
  }
  if (owner.empty() || owner == "root") {
    text +=
        " (a serial device is usually reached through membership of the group that owns it,"
        " such as 'dialout')";
  } else {
    text += " (the device belongs to group " + Quoted(owner) +
            ": add yourself with 'sudo usermod -aG " + owner + " $USER', then log in again)";
  }
  return text;
}

bool IsTerminal(int fd) {
  return isatty(fd) == 1;
}

std::string FileKindText(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return {};
  switch (status.st_mode & S_IFMT) {
    case S_IFREG:
      return "a regular file";
    case S_IFDIR:
      return "a directory";
    case S_IFIFO:
      return "a FIFO";
    case S_IFSOCK:
      return "a socket";
    case S_IFBLK:
      return "a block device";
    case S_IFCHR:
      break;
    default:
      return "a file of another kind";
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // A terminal that cannot be opened now (busy, no permission) is still one: the open tells.
  if (fd < 0) return "a character device";
  const bool terminal = IsTerminal(fd);
  close(fd);
  return terminal ? "a terminal" : "a character device that is no terminal";
}

TRawModeGuard::TRawModeGuard(int fd, const TLineSettings& settings) {
  slot_ = ClaimSlot();
  if (slot_ < 0) {
    error_ = EMFILE;
    ioctl(fd, TIOCNXCL);  // refused: free for others, as the destructor would leave it
    return;
  }
  TGuardedLine& line = guardedLines[static_cast<std::size_t>(slot_)];
  error_ = linux_tty::SaveSettings(fd, line.Saved);
  if (error_ == 0) {
    line.Fd = fd;
    line.State.store(TGuardedLine::kHeld);
    error_ = linux_tty::ApplyRawMode(fd, line.Saved, settings);
    if (error_ == 0) return;
    ReleaseLine(line);
  }
  line.State.store(TGuardedLine::kFree);
  slot_ = -1;
}

TRawModeGuard::~TRawModeGuard() {
  if (slot_ < 0) return;
  TGuardedLine& line = guardedLines[static_cast<std::size_t>(slot_)];
  ReleaseLine(line);
  line.State.store(TGuardedLine::kFree);
}

void RestoreSerialLinesFromSignal() {
  for (TGuardedLine& line : guardedLines) {
    if (line.State.load() == TGuardedLine::kHeld) ReleaseLine(line);
  }
}

std::optional<TLineState> ReadLineState(int fd) {
  TLineState state;
  if (linux_tty::ReadState(fd, state) != 0) return std::nullopt;
  return state;
}

bool IsDeviceGone(int error) {
  return error == EIO || error == ENODEV || error == ENXIO;
}

bool PathStillNames(const std::string& path, int fd) {
  struct stat byPath {};
  struct stat open {};
  if (stat(path.c_str(), &byPath) != 0 || fstat(fd, &open) != 0) return false;
  return byPath.st_dev == open.st_dev && byPath.st_ino == open.st_ino &&
         byPath.st_rdev == open.st_rdev;
}

TWaitResult WaitForPath(const std::string& path, int cancelFd, std::chrono::milliseconds interval) {
  // poll's timeout: 0 would check the path without pause, a negative one never again.
  assert(interval.count() > 0 && interval.count() <= INT_MAX);
  for (;;) {
    if (Exists(path)) return wrBack;
    pollfd cancel{cancelFd, POLLIN, 0};
    const int ready = poll(&cancel, cancelFd >= 0 ? 1 : 0, static_cast<int>(interval.count()));
    // POLLERR and POLLNVAL come back at once on every poll: waiting on would spin.
    if (ready > 0 && (cancel.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
      return wrCancelled;
    }
  }
}

std::vector<TSerialPort> ListSerialPorts(const TPortRoots& roots) {
  std::vector<TSerialPort> ports;
  std::set<std::string> listed;
  const std::string byId = roots.Dev + "/serial/by-id";
  for (const std::string& name : DirectoryEntries(byId)) {
    std::string path = byId;
    path.append("/").append(name);
    std::string device = RealPath(path);
    if (device.empty()) continue;  // a link left behind by a device that is gone
    listed.insert(device);
    ports.push_back({path, device});
  }
  for (const std::string& name : DirectoryEntries(roots.SysClassTty)) {
    const std::string entry = roots.SysClassTty + "/" + name;
    // Virtual consoles, pseudo-terminals and the console have no device behind them.
    if (!Exists(entry + "/device")) continue;
    const std::string device = roots.Dev + "/" + name;
    if (!Exists(device) || listed.contains(RealPath(device))) continue;
    const std::string driver = ReadLinkText(entry + "/device/driver");
    if (driver.ends_with("/serial8250") && !UartAnswers(device)) continue;
    ports.push_back({device, device});
  }
  return ports;
}

}  // namespace adc::capture
