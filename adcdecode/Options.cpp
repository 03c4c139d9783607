/*
 * Parses command-line arguments into a TOptions and builds the help from the same tables, so that
 * an option and its description stay together. Each table entry names a function that checks one
 * value and stores it, returning an empty string for success or the message for the user.
 * CommandLine() joins the tables of this program, its modules and the information options into one
 * parser bound to a given TOptions. ParseArguments() runs that parser and then checks what no
 * single option can check; Options() and HelpText() bind it to a throwaway TOptions and only ask
 * it for texts.
 */
#include "adcdecode/Options.h"

#include <charconv>
#include <utility>

#include "capture/ModeNames.h"
#include "capture/Quoted.h"
#include "decoder/Utf8.h"

namespace adc::cli {

namespace {

using capture::InvalidValue;
using capture::Quoted;
using capture::SwitchOn;

// One valid UTF-8 character that does not end a line: a separator that is a line end would
// split answers over two output lines.
bool IsUsableSeparator(std::string_view text) {
  return text != "\n" && text != "\r" && IsOneUtf8Character(text);
}

// A channel is the one character at position 6 of a line, or one byte that starts no valid
// UTF-8 sequence; "," there means no channel, so it is never one.
bool IsPossibleChannel(std::string_view text) {
  // The emptiness test comes first because position 0 of an empty text has no byte to look at.
  // Comparing the length of the first character with the whole size refuses longer texts: "12" has
  // a first character of 1 byte but a size of 2.
  return !text.empty() && text != "," && Utf8CharLength(text, 0) == text.size();
}

std::string ApplyMode(TOptions& options, std::string_view value) {
  return capture::Choose(options.Mode, capture::ModeFromName(value), "mode", value,
                         capture::kModeNames);
}

std::string ApplyOutput(TOptions& options, std::string_view value) {
  return capture::KeepNonEmpty(options.Output, value, "output file");
}

std::string ApplyFormat(TOptions& options, std::string_view value) {
  return capture::Choose(options.Format, capture::OutputFormatFromName(value), "format", value,
                         capture::kOutputFormats);
}

std::string ApplyTimestamp(TOptions& options, std::string_view value) {
  return capture::Choose(options.Timestamp, capture::TimestampKindFromName(value), "timestamp",
                         value, capture::kTimestampKinds);
}

std::string ApplyDecimal(TOptions& options, std::string_view value) {
  // Checked before the store, so a refused value leaves Decimal as it was; unset, it stands for
  // the locale's symbol.
  if (!IsUsableSeparator(value)) {
    return InvalidValue("decimal separator", value, "one character, not a line end");
  }
  options.Decimal = std::string(value);
  return {};
}

std::string ApplySerial(TOptions& options, std::string_view value) {
  capture::TParsedLineSettings parsed = capture::ParseLineSettings(value);
  if (!parsed.Error.empty()) return parsed.Error;
  options.Serial = parsed.Settings;
  return {};
}

std::string ApplyChannel(TOptions& options, std::string_view value) {
  // Gathered apart from the options, so a list with a bad entry changes nothing, and a second
  // --channel replaces the first list instead of extending it.
  std::vector<std::string> channels;
  for (std::size_t begin = 0;;) {
    const std::size_t comma = value.find(',', begin);
    // Without a further comma, `comma` is npos and the huge count is cut at the end of the value.
    // For "1,3" the rounds give [0, 1) = "1" and then "3" from 2 on. After a trailing comma
    // `begin` equals the size, which substr still accepts, and the empty piece is refused below;
    // an empty value fails the same way.
    const std::string_view channel = value.substr(begin, comma - begin);
    if (!IsPossibleChannel(channel)) {
      return "invalid channel " + Quoted(channel) + " in " + Quoted(value) +
             " (channels are single characters, separated by commas)";
    }
    channels.emplace_back(channel);
    if (comma == std::string_view::npos) break;
    begin = comma + 1;
  }
  options.Channels = std::move(channels);
  return {};
}

std::string ApplyCount(TOptions& options, std::string_view value) {
  unsigned long long count = 0;
  const char* end = value.data() + value.size();
  // from_chars skips no spaces and takes no sign here, and it reports a number too large for the
  // type as an error. It stops without error at the first non-digit, so "12x" is caught only by
  // comparing `after` with `end`.
  const auto [after, error] = std::from_chars(value.data(), end, count);
  if (value.empty() || error != std::errc() || after != end || count == 0) {
    return InvalidValue("count", value, "a number of records, 1 or more");
  }
  options.Count = count;
  return {};
}

std::string ApplyMaxLine(TOptions& options, std::string_view value) {
  return capture::ParseMaxLine(value, options.MaxLine);
}

// --config is read before the other arguments (ConfigFile.h): one left among them stood in a
// configuration file.
std::string ApplyConfig(TOptions&, std::string_view) {
  return "--config cannot stand in a configuration file";
}

// The lines of --format: each format with its columns.
const std::string& FormatHelp() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::string help = [] {
    std::string text;
    for (const capture::TOutputFormatInfo& info : capture::kOutputFormats) {
      if (!text.empty()) text += '\n';
      text += std::string(info.Name) + ": " + std::string(info.Help);
      if (!info.Columns.empty()) {
        // The columns get a line of their own, indented by two spaces and joined by commas; a
        // format without columns has only its first line.
        text += "\n  ";
        for (std::size_t i = 0; i < info.Columns.size(); ++i) {
          if (i > 0) text += ',';
          text += info.Columns[i];
        }
      }
    }
    return text;
  }();
  return help;
}

// adcdecode's own options, in the order of the help; the modules' follow them, and then
// --help and --version.
std::span<const capture::TOption<TOptions>> OwnOptions() {
  // Static because the returned span only points at the array. The modes are spelled out by hand
  // in the --mode text, unlike the formats, so a new mode has to be added there too.
  static const capture::TOption<TOptions> options[] = {
      {"--mode", 'm', "MODE",
       "raw (the value field, the default), v1024 (volts,\n"
       "1024 steps to 5), v1023 (volts, 1023 steps to\n"
       "5.09), rt (resistance), temp (temperature)",
       ApplyMode},
      {"--format", 'f', "FORMAT", FormatHelp(), ApplyFormat},
      {"--output", 'o', "FILE",
       "append the records to FILE instead of standard\n"
       "output (made anew when log rotation moves it)",
       ApplyOutput},
      {"--timestamp", 't', "KIND",
       "stamp each record with the time its line's last\n"
       "byte was read: iso (local time with its offset,\n"
       "2026-12-22T09:14:03.512+01:00), epoch (seconds\n"
       "since 1970, 1798013643.512345) or elapsed\n"
       "(seconds since the first line)",
       ApplyTimestamp},
      {"--decimal", 0, "CHAR",
       "the decimal separator of the answers (default:\n"
       "the user's locale)",
       ApplyDecimal},
      {"--channel", 0, "LIST",
       "keep only the readings of these channels, e.g.\n"
       "1,3 (lines without a channel are dropped)",
       ApplyChannel},
      {"--count", 0, "N", "stop after N records", ApplyCount},
      {"--serial", 0, "SPEED[/FRAMING]",
       "the speed and framing of a FILE that is a\n"
       "terminal, e.g. 9600 or 115200/8n1 (data bits 5-8,\n"
       "parity n/e/o, stop bits 1-2); default: kept",
       ApplySerial},
      {"--reconnect", 0, "",
       "when a device goes away, wait for it to come\n"
       "back and go on reading",
       SwitchOn<&TOptions::Reconnect>},
      {"--follow", 0, "",
       "keep reading the last FILE as it grows, as\n"
       "tail -F (also across truncation and replacement)",
       SwitchOn<&TOptions::Follow>},
      {"--max-line", 0, "BYTES",
       "the longest line a device may send (default\n"
       "4096 bytes): a longer one is dropped up to its\n"
       "line feed and counted; files have no limit",
       ApplyMaxLine},
      {"--config", 0, "FILE",
       "read options from FILE first, one a line (\"mode\n"
       "temp\", \"input /dev/ttyUSB0\"; # comments); the\n"
       "command line wins",
       ApplyConfig},
      {"--list-ports", 0, "", "list the serial ports present and exit",
       SwitchOn<&TOptions::ListPorts>},
  };
  return options;
}

// The parser of the options, storing into `options`.
capture::TCommandLine CommandLine(TOptions& options) {
  // The parser refers to `options` and its members without owning them, so the object must stay
  // alive and in place as long as the parser is used.
  capture::TCommandLine line;
  line.Add(OwnOptions(), options);
  line.Add(PublishOptions(), options.Publish);
  line.Add(InfluxOptions(), options.Influx);
  // This shared table works on TInformationRequest, a base of TOptions; the cast hands over that
  // base part, so ShowHelp and ShowVersion are set in the same object.
  line.Add(capture::kInformationOptions, static_cast<capture::TInformationRequest&>(options));
  return line;
}

}  // namespace

std::vector<capture::TOptionText> Options() {
  TOptions options;
  return CommandLine(options).Options();
}

TParsedArguments ParseArguments(std::span<const std::string_view> arguments) {
  TParsedArguments parsed;
  TOptions& options = parsed.Options;
  // Called for each operand; the empty string it returns means the operand is accepted.
  parsed.Error = CommandLine(options).Parse(arguments, [&options](std::string_view file) {
    options.Files.emplace_back(file);
    return std::string();
  });
  // Tested only after parsing, because files may stand before or after the option. An earlier
  // error keeps precedence, and just the first file is named. The options are not cleared on an
  // error, so a caller has to look at Error first.
  if (parsed.Error.empty() && options.ListPorts && !options.Files.empty()) {
    parsed.Error = "--list-ports takes no FILE (" + Quoted(options.Files.front()) + ")";
  }
  return parsed;
}

std::string HelpText() {
  TOptions options;
  // Only the option list comes from the tables; the usage line, the line format and the exit
  // statuses are fixed text, to be kept in step with the program by hand.
  return "Usage: adcdecode [OPTION]... [FILE]...\n"
         "Decode analog-to-digital converter reading lines such as \"#ADC,1,0271\", one\n"
         "answer per line, exactly as the adcreader window shows them. Reads each FILE in\n"
         "turn, or standard input when there is none or FILE is \"-\"; a FILE may be a pipe\n"
         "or a serial device, whose answers are written as its lines arrive. A FILE that\n"
         "is a terminal is read in raw mode and put back as it was at the end.\n"
         "\n" +
         CommandLine(options).OptionsHelp() +
         "\n"
         "LF and CR LF end a line. With --format answer, a line whose value field is not\n"
         "an integer gives an empty answer line and a message FILE:LINE: TEXT on standard\n"
         "error.\n"
         "SIGINT, SIGTERM and SIGHUP end a live run as the end of its input would.\n"
         "\n"
         "Exit status: 0 when every line decoded, 1 when a value field failed to read,\n"
         "2 for a usage error, a file that could not be read, or a failed write, or a\n"
         "broker or InfluxDB that refused the connection, 3 when a reading was not\n"
         "delivered to the broker or InfluxDB (dropped from a full queue, refused by it,\n"
         "unacknowledged at the end).\n";
}

}  // namespace adc::cli
