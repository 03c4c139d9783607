// A serial line for a reader of converter lines: the line's settings from the command line,
// opening the device, raw mode with speed and framing, restoring what the line had before, the
// serial ports present, and waiting for a device that went away to come back.
//
// Typical use (error handling shortened):
//
//   const TParsedLineSettings parsed = ParseLineSettings("115200/8n1");  // before opening
//   const TOpenedDevice device = OpenSerialDevice("/dev/ttyUSB0");
//   if (device.Fd < 0) Report(OpenErrorText("/dev/ttyUSB0", device.Error));
//   TRawModeGuard raw(device.Fd, parsed.Settings);   // raw mode until raw goes out of scope
//   if (raw.Error() != 0) Report(...);
//   ... read device.Fd ...
//   // a signal handler may call RestoreSerialLinesFromSignal() before it ends the process
//
// Linux only: a standard speed (9600, 115200, ...) is set by its own code, so that every tool
// (stty) reads it back; any other speed the driver takes, such as 250000, through termios2
// (BOTHER). A pseudo-terminal takes and reports every speed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/LineSettings.h"

namespace adc::capture {

struct TParsedLineSettings {
  TLineSettings Settings;
  std::string Error;  // empty when the text was sound
};

// SPEED or SPEED/FRAMING; FRAMING is data bits, parity letter, stop bits (letter in either case).
//   "9600"        -> speed 9600, framing kept
//   "115200/8n1"  -> 115200, 8 data bits, no parity, 1 stop bit
//   "9600/7E2"    -> 9600, 7 data bits, even parity, 2 stop bits
//   "250000"      -> 250000 (a non-standard speed; whether the driver takes it shows at open)
//   "", "0", "fast", "9600/", "9600/9n1", "9600/8x1", "9600/8n3", "9600/8n1x", "-9600"
//                 -> Error, e.g. "invalid speed 'fast' (a number of bits per second)"
TParsedLineSettings ParseLineSettings(std::string_view text);

// "115200/8n1", "9600" (the form ParseLineSettings reads).
std::string LineSettingsText(const TLineSettings& settings);

struct TOpenedDevice {
  int Fd = -1;    // -1 when the device could not be opened
  int Error = 0;  // errno of the failure
};

// Opens a device (or any file) for reading, without it becoming the process's controlling
// terminal and without waiting for a modem's carrier. The descriptor is non-blocking and
// closed on exec; the caller closes it. A terminal is taken for this process alone, as serial
// terminal programs take it: an advisory lock (flock LOCK_EX) on it, which a second reader of
// this code is refused with EBUSY, and TIOCEXCL, which refuses other programs' opens (except
// root's); TRawModeGuard gives the line free again.
TOpenedDevice OpenSerialDevice(const std::string& path);

// The message for a failed open: the system's text, for a permission error on a device the
// usual remedy, naming the group that owns it, and for a port another program holds that it
// is in use:
//   (EACCES, device of group dialout) -> "Permission denied (the device belongs to group
//     'dialout': add yourself with 'sudo usermod -aG dialout $USER', then log in again)"
//   (EACCES, a regular file) -> "Permission denied"
//   (EBUSY) -> "the port is in use by another program (only one may read it at a time)"
//   (ENOENT) -> "No such file or directory"
std::string OpenErrorText(const std::string& path, int error);

// Whether the descriptor is a terminal device (a serial port, a pseudo-terminal).
bool IsTerminal(int fd);

// What is at the path now, following links, for a message: "a terminal", "a regular file",
// "a FIFO", "a directory", "a socket", "a block device", "a character device that is no
// terminal" (/dev/null); empty when nothing is there.
std::string FileKindText(const std::string& path);

// Raw mode for as long as the guard lives: no CR/NL translation, no echo, no signal characters,
// no software flow control, reads return as soon as one byte is there (VMIN 1, VTIME 0), the
// receiver on and modem lines ignored (CREAD, CLOCAL). Speed and framing change only where
// `settings` gives them. The destructor puts back every setting the line had, speed included,
// and clears TIOCEXCL (OpenSerialDevice), so that the line is free for the next program.
// Up to kMaxGuardedLines guards may live at once (the signal path restores them all).
class TRawModeGuard {
 public:
  static constexpr int kMaxGuardedLines = 8;

  TRawModeGuard(int fd, const TLineSettings& settings);
  ~TRawModeGuard();
  TRawModeGuard(const TRawModeGuard&) = delete;
  TRawModeGuard& operator=(const TRawModeGuard&) = delete;

  // 0 when the line is in raw mode with the settings asked for, else the errno of the failed
  // call (EINVAL: the driver refused the speed or framing; ENOTTY: no terminal; EMFILE:
  // kMaxGuardedLines guards live already); nothing is to be restored then, and TIOCEXCL is
  // cleared all the same.
  int Error() const { return error_; }

 private:
  int slot_ = -1;  // the line's place in the table the signal path restores from
  int error_ = 0;
};

// Async-signal-safe: puts back the saved settings of every line a TRawModeGuard holds in raw
// mode and frees it as the destructor would, for a signal handler that ends the process
// without unwinding.
void RestoreSerialLinesFromSignal();

// The speed and framing a terminal has now (for tests and messages); nothing when fd is none.
std::optional<TLineState> ReadLineState(int fd);

// Whether a read error means the device went away (unplugged, hung up): EIO, ENODEV, ENXIO.
bool IsDeviceGone(int error);

// Whether `path` still names the device that `fd` has open (same device number and inode,
// following links); false once the path is removed or names another device.
bool PathStillNames(const std::string& path, int fd);

enum TWaitResult { wrBack, wrCancelled };

// Waits until `path` exists again, checking every `interval` (more than 0; at most 500 ms is
// sensible), or until `cancelFd` (e.g. the read end of a signal handler's pipe; -1 for none)
// becomes readable or hangs up; a `cancelFd` that is no open descriptor cancels at once too.
// The caller then opens it with OpenSerialDevice, which may still fail for a moment while the
// system sets the device up.
TWaitResult WaitForPath(const std::string& path, int cancelFd,
                        std::chrono::milliseconds interval = std::chrono::milliseconds(200));

// One serial port present on the system.
struct TSerialPort {
  std::string Name;    // the stable name (/dev/serial/by-id/...) or the device itself
  std::string Device;  // the device it names (/dev/ttyUSB0); equal to Name without a stable one
};

// Where ListSerialPorts looks; tests give a tree of their own.
struct TPortRoots {
  std::string Dev = "/dev";
  std::string SysClassTty = "/sys/class/tty";
};

// The serial ports present: first the USB adapters by their /dev/serial/by-id/ names, sorted,
// then the other tty devices that have a driver behind them and, for the preallocated 8250/16550
// ports, a UART that answers. Virtual consoles and pseudo-terminals are no serial ports.
std::vector<TSerialPort> ListSerialPorts(const TPortRoots& roots = {});

}  // namespace adc::capture
