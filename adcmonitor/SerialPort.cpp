#include "adcmonitor/SerialPort.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "capture/SerialLine.h"

namespace adc::monitor {

std::string CheckLineSettingsText(std::string_view text) {
  return capture::ParseLineSettings(text).Error;
}

std::vector<std::string> StandardSpeeds() {
  return {"300",   "1200",  "2400",   "4800",   "9600",   "19200",
          "38400", "57600", "115200", "230400", "460800", "921600"};
}

std::vector<std::string> StandardFramings() {
  return {"8N1", "8E1", "8O1", "8N2", "7E1", "7O1", "7E2", "7O2"};
}

namespace {

// Why what is open as `fd` cannot be a converter's line, or empty when it can: a terminal (a
// serial device, a pseudo-terminal) or a pipe. Anything else either ends and would be read
// again at every reconnect, or never sends a line.
std::string NotALine(int fd) {
  if (capture::IsTerminal(fd)) return {};
  struct stat status {};
  if (fstat(fd, &status) != 0) return std::strerror(errno);
  if (S_ISREG(status.st_mode)) {
    return "a regular file, not a device (open it as a capture to replay it)";
  }
  if (S_ISDIR(status.st_mode)) return "a directory, not a device";
  if (S_ISCHR(status.st_mode)) return "a character device that is not a terminal";
  if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) return {};
  return "not a device";
}

}  // namespace

struct TSerialDevice::TState {
  int Fd = -1;
  bool Terminal = false;
  std::unique_ptr<capture::TRawModeGuard> Raw;  // for a terminal; restores it when reset
};

TSerialDevice::TSerialDevice() : state_(std::make_unique<TState>()) {}

TSerialDevice::~TSerialDevice() {
  Close();
}

std::string TSerialDevice::Open(const std::string& path, std::string_view lineSettings) {
  Close();
  const capture::TParsedLineSettings parsed = capture::ParseLineSettings(lineSettings);
  if (!parsed.Error.empty()) return parsed.Error;
  const capture::TOpenedDevice device = capture::OpenSerialDevice(path);
  if (device.Fd < 0) return capture::OpenErrorText(path, device.Error);
  state_->Fd = device.Fd;
  if (std::string refused = NotALine(device.Fd); !refused.empty()) {
    Close();
    return refused;
  }
  state_->Terminal = capture::IsTerminal(device.Fd);
  if (state_->Terminal) {
    state_->Raw = std::make_unique<capture::TRawModeGuard>(device.Fd, parsed.Settings);
    if (const int error = state_->Raw->Error(); error != 0) {
      state_->Raw.reset();
      Close();
      return std::string("the line settings were refused: ") + std::strerror(error);
    }
  }
  return {};
}

void TSerialDevice::Close() {
  if (state_->Fd < 0) return;
  state_->Raw.reset();
  ::close(state_->Fd);
  state_->Fd = -1;
  state_->Terminal = false;
}

bool TSerialDevice::IsTerminal() const {
  return state_->Terminal;
}

bool TSerialDevice::IsOpen() const {
  return state_->Fd >= 0;
}

int TSerialDevice::Fd() const {
  return state_->Fd;
}

bool TSerialDevice::StillAt(const std::string& path) const {
  return state_->Fd >= 0 && capture::PathStillNames(path, state_->Fd);
}

TReadResult TSerialDevice::Read(char* buffer, std::size_t size) {
  TReadResult result;
  const ssize_t got = ::read(state_->Fd, buffer, size);
  if (got > 0) {
    result.Bytes = static_cast<std::size_t>(got);
  } else if (got == 0) {
    // A terminal in raw mode reads nothing only when it was hung up; a pipe has ended.
    result.Error = state_->Terminal ? "hung up" : "end of input";
    result.Ended = !state_->Terminal;
  } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    result.WouldBlock = true;
  } else {
    result.Error = std::strerror(errno);
  }
  return result;
}

}  // namespace adc::monitor
