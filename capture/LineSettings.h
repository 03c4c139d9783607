// The settings of a serial line as plain values: what --serial SPEED[/FRAMING] asks for and what a
// terminal reports. A leaf of its own, so that the terminal calls (LinuxTermios) and the serial
// line built on them (SerialLine) share the types without including each other.
#pragma once

#include <optional>

namespace adc::capture {

enum TParity : char {
  paNone = 'n',
  paEven = 'e',
  paOdd = 'o',
};

// Data bits 5 to 8, parity, stop bits 1 or 2.
struct TFraming {
  int DataBits = 8;
  TParity Parity = paNone;
  int StopBits = 1;
  friend bool operator==(const TFraming&, const TFraming&) = default;
};

// What --serial SPEED[/FRAMING] asks for. What is not given stays as the line has it.
struct TLineSettings {
  std::optional<unsigned> Speed;  // bits per second, 1 or more
  std::optional<TFraming> Framing;
  friend bool operator==(const TLineSettings&, const TLineSettings&) = default;
};

// The speed and framing a terminal has now.
struct TLineState {
  unsigned Speed = 0;  // output speed, bits per second
  TFraming Framing;
};

}  // namespace adc::capture
