// The command line of adcmonitor, read by the parser that adcdecode's is read by
// (capture/CommandLine.h), with the same rules and usage errors:
//
//   adcmonitor [--port PATH] [--serial SPEED[/FRAMING]] [--mode raw|v1024|v1023|rt|temp]
//              [--record FILE] [--max-line BYTES] [-h|--help] [--version] [CAPTURE]
//
// A value is given as the next argument or after "=" ("--mode temp", "--mode=temp"); when an
// option is given twice, the last one counts; "--" ends the options. At most one capture file.
//   {"--port", "/dev/ttyUSB0", "--mode=temp"} -> Port "/dev/ttyUSB0", Mode cmTemperature
//   {"run.log"}                               -> Capture "run.log"
//   {"--mode", "volts"}   -> error "invalid mode 'volts' (raw, v1024, v1023, rt, temp)"
//   {"--serial", "9600/8X1"} -> error (the framing is not one adcdecode --serial takes)
//   {"--port"}            -> error "option '--port' requires an argument"
//   {"a.log", "b.log"}    -> error "only one capture file may be given"
//   {"--max-line", "0"}   -> error "invalid line limit '0' (a number of bytes, ...)"
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/CommandLine.h"
#include "decoder/Conversion.h"

namespace adc::monitor {

// ShowHelp and ShowVersion from TInformationRequest.
struct TMonitorOptions : capture::TInformationRequest {
  std::optional<std::string> Port;    // connect to it at start
  std::optional<std::string> Serial;  // SPEED[/FRAMING] as given, checked
  std::optional<TConversionMode> Mode;
  std::optional<std::string> Record;   // record from the first line into this file
  std::optional<std::string> Capture;  // replay this file at start
  std::optional<std::size_t> MaxLine;  // of the port's lines; else capture::kDefaultMaxLine
};

struct TParsedMonitorArguments {
  TMonitorOptions Options;
  std::string Error;  // a usage error, empty when the arguments are sound
};

// The arguments after the program name.
TParsedMonitorArguments ParseMonitorArguments(std::span<const std::string_view> arguments);

// Every option, in the order of the help.
std::vector<capture::TOptionText> MonitorOptions();

// The text of --help, with the options' lines made from their table.
std::string MonitorHelpText();

}  // namespace adc::monitor
