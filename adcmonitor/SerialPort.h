// The serial line as adcmonitor uses it: capture/'s termios code (the same as adcdecode
// --serial), behind the few calls the window needs, with a non-blocking descriptor for a
// QSocketNotifier.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace adc::monitor {

// Empty when `text` is line settings that adcdecode --serial takes (SPEED[/FRAMING]), else the
// reason it is not.
std::string CheckLineSettingsText(std::string_view text);

// The standard speeds and the framings offered in the window, in the order they are listed.
std::vector<std::string> StandardSpeeds();
std::vector<std::string> StandardFramings();

struct TReadResult {
  std::size_t Bytes = 0;    // read into the buffer
  bool WouldBlock = false;  // nothing to read now; try again when the notifier fires
  std::string Error;        // when neither: why the device is gone ("hung up" for a terminal)
  bool Ended = false;       // a pipe that reached its end ("end of input"), not a device gone
};

class TSerialDevice {
 public:
  TSerialDevice();
  TSerialDevice(const TSerialDevice&) = delete;
  TSerialDevice& operator=(const TSerialDevice&) = delete;
  ~TSerialDevice();

  // Opens the device at `path` without making it the controlling terminal, in raw mode with the
  // line settings; returns the reason when that fails (then nothing stays open). A terminal or
  // a pipe is taken; a regular file, a directory, or a character device that is no terminal
  // (/dev/null) is refused: "a directory, not a device".
  std::string Open(const std::string& path, std::string_view lineSettings);
  // Restores the device's settings as they were before Open and closes it.
  void Close();
  bool IsOpen() const;
  bool IsTerminal() const;
  int Fd() const;
  // Whether `path` still names the open device (it may have been replaced by another).
  bool StillAt(const std::string& path) const;
  TReadResult Read(char* buffer, std::size_t size);

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

}  // namespace adc::monitor
