// The terminal calls of the serial line, on Linux's termios2 (TCGETS2/TCSETS2), which carries
// any speed as a number (BOTHER) where the classic termios knows only the B-constants; a speed
// that has a B-constant is set by it, so that the classic calls read it back too. Kept in
// one source file because <asm/termbits.h> cannot stand beside glibc's <termios.h>.
#pragma once

#include <cstddef>

#include "capture/LineSettings.h"

namespace adc::capture::linux_tty {

// A line's complete settings as the kernel holds them, opaque outside LinuxTermios.cpp.
struct TSavedSettings {
  static constexpr std::size_t kSize = 64;
  alignas(8) unsigned char Bytes[kSize];
};

// Each returns 0 or the errno of the failed call.
int SaveSettings(int fd, TSavedSettings& saved);
// Async-signal-safe (one ioctl).
int RestoreSettings(int fd, const TSavedSettings& saved);
// Raw mode as TRawModeGuard describes it, starting from `saved`, with the speed and framing of
// `settings` where given; then reads the settings back and fails with EINVAL when the driver
// did not take the speed or framing asked for.
int ApplyRawMode(int fd, const TSavedSettings& saved, const TLineSettings& settings);
int ReadState(int fd, TLineState& state);

}  // namespace adc::capture::linux_tty
