#include "adcmonitor/MonitorOptions.h"

#include <algorithm>
#include <array>

#include "adcmonitor/Modes.h"
#include "adcmonitor/SerialPort.h"
#include "capture/ModeNames.h"
#include "capture/Quoted.h"

namespace adc::monitor {

namespace {

using capture::Quoted;

enum TValueOption { voPort, voSerial, voMode, voRecord };

constexpr std::array<std::pair<std::string_view, TValueOption>, 4> kValueOptions{{
    {"--port", voPort},
    {"--serial", voSerial},
    {"--mode", voMode},
    {"--record", voRecord},
}};

// Stores the value of one option; returns the usage error, or empty.
std::string TakeValue(TValueOption option, std::string_view name, std::string_view value,
                      TMonitorOptions& options) {
  switch (option) {
    case voPort:
      if (value.empty()) return "the port path must not be empty";
      options.Port = value;
      return {};
    case voSerial: {
      std::string error = CheckLineSettingsText(value);
      if (!error.empty()) return error;
      options.Serial = value;
      return {};
    }
    case voMode:
      options.Mode = capture::ModeFromName(value);
      if (!options.Mode) return "invalid mode " + Quoted(value) + " (" + ModeNameList(", ") + ")";
      return {};
    case voRecord:
      if (value.empty()) return "the recording's file name must not be empty";
      options.Record = value;
      return {};
  }
  return "unknown option " + Quoted(name);
}

}  // namespace

TParsedMonitorArguments ParseMonitorArguments(std::span<const std::string_view> arguments) {
  TParsedMonitorArguments parsed;
  TMonitorOptions& options = parsed.Options;
  bool optionsEnded = false;
  auto takeCapture = [&](std::string_view file) {
    if (options.Capture) {
      parsed.Error = "only one capture file may be given";
      return false;
    }
    options.Capture = file;
    return true;
  };

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (optionsEnded || argument == "-" || !argument.starts_with('-')) {
      if (!takeCapture(argument)) return parsed;
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (argument == "--help" || argument == "-h") {
      options.ShowHelp = true;
      continue;
    }
    if (argument == "--version") {
      options.ShowVersion = true;
      continue;
    }
    const std::size_t equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    const auto* known = std::find_if(kValueOptions.begin(), kValueOptions.end(),
                                     [name](const auto& entry) { return entry.first == name; });
    if (known == kValueOptions.end()) {
      parsed.Error = "unknown option " + Quoted(argument);
      return parsed;
    }
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    } else {
      parsed.Error = "option " + Quoted(name) + " needs a value";
      return parsed;
    }
    parsed.Error = TakeValue(known->second, name, value, options);
    if (!parsed.Error.empty()) return parsed;
  }
  return parsed;
}

std::string MonitorHelpText() {
  return "Usage: adcmonitor [OPTION]... [CAPTURE]\n"
         "A live window for an analog-to-digital converter on a serial port: the latest\n"
         "answer of each channel, a plot against time, recording to CSV, and reconnecting\n"
         "when the port comes back. CAPTURE, a capture file or a recording, is replayed.\n"
         "\n"
         "  --port PATH             connect to this serial device at start\n"
         "  --serial SPEED[/FRAMING]  line settings, e.g. 9600 or 115200/8N1 (default: the\n"
         "                          last ones used, at first 9600/8N1)\n"
         "  --mode " +
         ModeNameList() +
         "\n"
         "                          how readings are shown (default: the last one used)\n"
         "  --record FILE           record every line to FILE from the first one, as\n"
         "                          adcdecode --format csv --timestamp iso writes it\n"
         "  -h, --help              show this help and exit\n"
         "  --version               show the version and exit\n"
         "\n"
         "SIGINT, SIGTERM and SIGHUP close the window as its close button does.\n"
         "Exit status: 0 when the window is closed, 1 when the display cannot be opened,\n"
         "2 for a bad option.\n";
}

}  // namespace adc::monitor
