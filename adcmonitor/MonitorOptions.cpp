/*
 * Reads the command line into TMonitorOptions and builds the option list and the help from the
 * same table. Each table entry pairs an option's help text with a handler that checks the value,
 * stores it and returns an error text, empty when the value is accepted. CommandLine binds that
 * table and the shared information options to one options object, which has to outlive the
 * parser's use.
 */
#include "adcmonitor/MonitorOptions.h"

#include "capture/LongLines.h"
#include "capture/ModeNames.h"
#include "capture/SerialLine.h"

namespace adc::monitor {

namespace {

std::string ApplyPort(TMonitorOptions& options, std::string_view value) {
  return capture::KeepNonEmpty(options.Port, value, "port path");
}

std::string ApplyRecord(TMonitorOptions& options, std::string_view value) {
  return capture::KeepNonEmpty(options.Record, value, "recording's file name");
}

// Checked as adcdecode --serial checks it; the window takes the text.
std::string ApplySerial(TMonitorOptions& options, std::string_view value) {
  std::string error = capture::ParseLineSettings(value).Error;
  // The text is kept as typed, and a rejected value leaves Serial as it was.
  if (error.empty()) options.Serial = std::string(value);
  return error;
}

std::string ApplyMode(TMonitorOptions& options, std::string_view value) {
  return capture::Choose(options.Mode, capture::ModeFromName(value), "mode", value,
                         capture::kModeNames);
}

std::string ApplyMaxLine(TMonitorOptions& options, std::string_view value) {
  // Parsed into a local, so that a rejected number leaves MaxLine unset, which stands for the
  // default limit, or at its earlier value.
  std::size_t maxLine = 0;
  std::string error = capture::ParseMaxLine(value, maxLine);
  if (error.empty()) options.MaxLine = maxLine;
  return error;
}

constexpr capture::TOption<TMonitorOptions> kMonitorOptions[] = {
    {"--port", 0, "PATH", "connect to this serial device at start", ApplyPort},
    {"--serial", 0, "SPEED[/FRAMING]",
     "line settings, e.g. 9600 or 115200/8N1 (default:\n"
     "the last ones used, at first 9600/8N1)",
     ApplySerial},
    {"--mode", 0, "MODE",
     "how readings are shown: raw, v1024, v1023, rt or\n"
     "temp (default: the last one used)",
     ApplyMode},
    {"--record", 0, "FILE",
     "record every line to FILE from the first one, as\n"
     "adcdecode --format csv --timestamp iso writes it",
     ApplyRecord},
    {"--max-line", 0, "BYTES",
     "the longest line the port may send (default\n"
     "4096 bytes): a longer one is dropped up to its\n"
     "line feed and counted",
     ApplyMaxLine},
};

// The parser of the options, storing into `options`.
capture::TCommandLine CommandLine(TMonitorOptions& options) {
  capture::TCommandLine line;
  line.Add(kMonitorOptions, options);
  // The shared table works on the base type, so the cast hands it the base part of the same
  // object, and its results land in `options` too.
  line.Add(capture::kInformationOptions, static_cast<capture::TInformationRequest&>(options));
  return line;
}

}  // namespace

TParsedMonitorArguments ParseMonitorArguments(std::span<const std::string_view> arguments) {
  TParsedMonitorArguments parsed;
  TMonitorOptions& options = parsed.Options;
  // Called for an argument that is a file; the text it returns is the error. With "a.log" "b.log",
  // the first fills Capture and the second finds it filled and is refused.
  parsed.Error = CommandLine(options).Parse(arguments, [&options](std::string_view file) {
    if (options.Capture) return std::string("only one capture file may be given");
    options.Capture = std::string(file);
    return std::string();
  });
  // On an error, Options may still hold what was stored before it, so callers look at Error first.
  return parsed;
}

std::vector<capture::TOptionText> MonitorOptions() {
  // Only a target for the parser to bind to: nothing is parsed into it.
  TMonitorOptions options;
  return CommandLine(options).Options();
}

std::string MonitorHelpText() {
  TMonitorOptions options;
  // The usage line and exit statuses are written by hand, and only the options' lines follow the
  // table.
  return "Usage: adcmonitor [OPTION]... [CAPTURE]\n"
         "A live window for an analog-to-digital converter on a serial port: the latest\n"
         "answer of each channel, a plot against time, recording to CSV, and reconnecting\n"
         "when the port comes back. CAPTURE, a capture file or a recording, is replayed.\n"
         "\n" +
         CommandLine(options).OptionsHelp() +
         "\n"
         "SIGINT, SIGTERM and SIGHUP close the window as its close button does.\n"
         "Exit status: 0 when the window is closed, 1 when the display cannot be opened,\n"
         "2 for a bad option.\n";
}

}  // namespace adc::monitor
