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

std::vector<std::string> ListSerialPorts() {
  std::vector<std::string> names;
  for (const capture::TSerialPort& port : capture::ListSerialPorts()) names.push_back(port.Name);
  return names;
}

namespace {

bool IsRegularFile(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

struct TSerialDevice::TState {
  int Fd = -1;
  std::unique_ptr<capture::TRawModeGuard> Raw;  // for a terminal; restores it when reset
};

TSerialDevice::TSerialDevice() : state_(new TState) {}

TSerialDevice::~TSerialDevice() {
  Close();
  delete state_;
}

std::string TSerialDevice::Open(const std::string& path, std::string_view lineSettings) {
  Close();
  const capture::TParsedLineSettings parsed = capture::ParseLineSettings(lineSettings);
  if (!parsed.Error.empty()) return parsed.Error;
  const capture::TOpenedDevice device = capture::OpenSerialDevice(path);
  if (device.Fd < 0) return capture::OpenErrorText(path, device.Error);
  state_->Fd = device.Fd;
  // A file ends and would be read again at every reconnect: it is a capture to replay.
  if (IsRegularFile(device.Fd)) {
    Close();
    return "a regular file, not a device (open it as a capture to replay it)";
  }
  if (capture::IsTerminal(device.Fd)) {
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
    result.Error = "end of input";
  } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    result.WouldBlock = true;
  } else {
    result.Error = std::strerror(errno);
  }
  return result;
}

}  // namespace adc::monitor
