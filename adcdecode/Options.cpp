#include "adcdecode/Options.h"

#include <array>
#include <cassert>
#include <charconv>
#include <utility>

#include "adcdecode/HelpLayout.h"
#include "capture/ModeNames.h"
#include "capture/Quoted.h"
#include "decoder/Utf8.h"

namespace adc::cli {

namespace {

using capture::Quoted;

// "a, b, c" of the names of a table whose entries have a Name.
template <class Table>
std::string NameList(const Table& table) {
  std::string names;
  for (const auto& entry : table) {
    if (!names.empty()) names += ", ";
    names += entry.Name;
  }
  return names;
}

// A setting chosen by its name in `table`: a name that is none of them is a usage error that
// lists every choice.
template <class T, class Table>
std::string ApplyChoice(T& setting, const std::optional<T>& chosen, std::string_view what,
                        std::string_view value, const Table& table) {
  if (!chosen)
    return "invalid " + std::string(what) + " " + Quoted(value) + " (" + NameList(table) + ")";
  setting = *chosen;
  return {};
}

// One valid UTF-8 character that does not end a line: a separator that is a line end would
// split answers over two output lines.
bool IsUsableSeparator(std::string_view text) {
  return text != "\n" && text != "\r" && IsOneUtf8Character(text);
}

// A channel is the one character at position 6 of a line, or one byte that starts no valid
// UTF-8 sequence; "," there means no channel, so it is never one.
bool IsPossibleChannel(std::string_view text) {
  return !text.empty() && text != "," && Utf8CharLength(text, 0) == text.size();
}

std::string ApplyMode(TOptions& options, std::string_view value) {
  return ApplyChoice(options.Mode, capture::ModeFromName(value), "mode", value,
                     capture::kModeNames);
}

std::string ApplyFormat(TOptions& options, std::string_view value) {
  return ApplyChoice(options.Format, capture::OutputFormatFromName(value), "format", value,
                     capture::kOutputFormats);
}

std::string ApplyTimestamp(TOptions& options, std::string_view value) {
  return ApplyChoice(options.Timestamp, capture::TimestampKindFromName(value), "timestamp", value,
                     capture::kTimestampKinds);
}

std::string ApplyDecimal(TOptions& options, std::string_view value) {
  if (!IsUsableSeparator(value)) {
    return "invalid decimal separator " + Quoted(value) + " (one character, not a line end)";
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
  std::vector<std::string> channels;
  for (std::size_t begin = 0;;) {
    const std::size_t comma = value.find(',', begin);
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
  const auto [after, error] = std::from_chars(value.data(), end, count);
  if (value.empty() || error != std::errc() || after != end || count == 0) {
    return "invalid count " + Quoted(value) + " (a number of records, 1 or more)";
  }
  options.Count = count;
  return {};
}

// An option without a value that switches one setting on.
template <bool TOptions::*Setting>
std::string SwitchOn(TOptions& options, std::string_view) {
  options.*Setting = true;
  return {};
}

template <TInfluxOption Which>
std::string ApplyInflux(TOptions& options, std::string_view value) {
  return SetInfluxOption(options.Influx, Which, value);
}

// --config is read before the other arguments (ConfigFile.h): one left among them stood in a
// configuration file.
std::string ApplyConfig(TOptions&, std::string_view) {
  return "--config cannot stand in a configuration file";
}

// The order of the help text. New options go where they belong in it.
constexpr TOptionInfo kOptions[] = {
    {"--mode", 'm', "MODE",
     "raw (the value field, the default), v1024 (volts,\n"
     "1024 steps to 5), v1023 (volts, 1023 steps to\n"
     "5.09), rt (resistance), temp (temperature)",
     ApplyMode},
    {"--format", 'f', "FORMAT", "", ApplyFormat},  // the lines come from the format table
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
    {"--influx", 0, "URL",
     "also write each reading to InfluxDB: URL =\n"
     "http[s]://[USER@]HOST:PORT/write?db=NAME (1.x) or\n"
     "http[s]://HOST:PORT/api/v2/write?org=ORG&bucket=NAME\n"
     "(2.x); the points of --format influx",
     ApplyInflux<ioUrl>},
    {"--influx-password-file", 0, "FILE",
     "the 1.x user's password: the first line of FILE,\n"
     "only its owner may read it; else the environment\n"
     "variable ADCDECODE_INFLUX_PASSWORD",
     ApplyInflux<ioPasswordFile>},
    {"--influx-token-file", 0, "FILE",
     "the API token (2.x): the first line of FILE, which\n"
     "only its owner may read",
     ApplyInflux<ioTokenFile>},
    {"--influx-cafile", 0, "FILE",
     "https: trust the CA certificates of FILE (default:\n"
     "the system's)",
     ApplyInflux<ioCaFile>},
    {"--influx-queue", 0, "N", "readings kept while InfluxDB is away (100000)",
     ApplyInflux<ioQueue>},
    {"--influx-drain-timeout", 0, "S",
     "at the end, wait while InfluxDB takes readings, up\n"
     "to S seconds without progress (10)",
     ApplyInflux<ioDrainTimeout>},
    {"--config", 0, "FILE",
     "read options from FILE first, one a line (\"mode\n"
     "temp\", \"input /dev/ttyUSB0\"; # comments); the\n"
     "command line wins",
     ApplyConfig},
    {"--list-ports", 0, "", "list the serial ports present and exit",
     SwitchOn<&TOptions::ListPorts>},
    {"--help", 'h', "", "show this help and exit", SwitchOn<&TOptions::ShowHelp>},
    {"--version", 0, "", "show the version and exit", SwitchOn<&TOptions::ShowVersion>},
};

const TOptionInfo* FindLong(std::string_view name) {
  for (const TOptionInfo& option : kOptions) {
    if (option.Long == name) return &option;
  }
  return nullptr;
}

const TOptionInfo* FindShort(char name) {
  for (const TOptionInfo& option : kOptions) {
    if (option.Short != 0 && option.Short == name) return &option;
  }
  return nullptr;
}

std::string FormatHelp() {
  std::string help;
  for (const capture::TOutputFormatInfo& info : capture::kOutputFormats) {
    if (!help.empty()) help += '\n';
    help += std::string(info.Name) + ": " + std::string(info.Help);
    if (!info.Columns.empty()) {
      help += "\n  ";
      for (std::size_t i = 0; i < info.Columns.size(); ++i) {
        if (i > 0) help += ',';
        help += info.Columns[i];
      }
    }
  }
  return help;
}

}  // namespace

std::span<const TOptionInfo> Options() {
  return kOptions;
}

TParsedArguments ParseArguments(std::span<const std::string_view> arguments) {
  TParsedArguments parsed;
  TOptions& options = parsed.Options;
  bool optionsEnded = false;

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (optionsEnded || argument == "-" || !argument.starts_with('-')) {
      options.Files.emplace_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }

    const TOptionInfo* option = nullptr;
    std::string_view name = argument;
    std::optional<std::string_view> value;
    if (argument.starts_with("--")) {
      if (const std::size_t equals = argument.find('='); equals != std::string_view::npos) {
        name = argument.substr(0, equals);
        value = argument.substr(equals + 1);
      }
      option = FindLong(name);
    } else {
      assert(argument.size() >= 2);  // "-" is a file, taken above
      name = argument.substr(0, 2);
      if (argument.size() > 2) value = argument.substr(2);
      option = FindShort(argument[1]);
    }
    if (option == nullptr && name.starts_with("--")) {
      // The options of --publish, from their own table.
      if (const TPublishOptionInfo* publish = FindPublishOption(name)) {
        if (!publish->Value.empty() && !publish->OptionalValue && !value) {
          if (i + 1 == arguments.size()) {
            parsed.Error = "option " + Quoted(name) + " requires an argument";
            return parsed;
          }
          value = arguments[++i];
        }
        parsed.Error = SetPublishOption(options.Publish, name, value.value_or(std::string_view()));
        if (!parsed.Error.empty()) return parsed;
        continue;
      }
    }
    if (option == nullptr || (option->Value.empty() && value)) {
      parsed.Error = option == nullptr ? "unrecognized option " + Quoted(argument)
                                       : "option " + Quoted(name) + " takes no argument";
      return parsed;
    }
    if (!option->Value.empty() && !value) {
      if (i + 1 == arguments.size()) {
        parsed.Error = "option " + Quoted(name) + " requires an argument";
        return parsed;
      }
      value = arguments[++i];
    }
    parsed.Error = option->Apply(options, value.value_or(std::string_view()));
    if (!parsed.Error.empty()) return parsed;
  }
  if (options.ListPorts && !options.Files.empty()) {
    parsed.Error = "--list-ports takes no FILE (" + Quoted(options.Files.front()) + ")";
  }
  return parsed;
}

std::string HelpText(std::string_view moreOptions) {
  std::string text =
      "Usage: adcdecode [OPTION]... [FILE]...\n"
      "Decode analog-to-digital converter reading lines such as \"#ADC,1,0271\", one\n"
      "answer per line, exactly as the adcreader window shows them. Reads each FILE in\n"
      "turn, or standard input when there is none or FILE is \"-\"; a FILE may be a pipe\n"
      "or a serial device, whose answers are written as its lines arrive. A FILE that\n"
      "is a terminal is read in raw mode and put back as it was at the end.\n"
      "\n";
  for (const TOptionInfo& option : kOptions) {
    if (option.Long == "--help") text += moreOptions;
    std::string head = option.Short != 0 ? std::string("  -") + option.Short + ", " : "      ";
    head += option.Long;
    if (!option.Value.empty()) head += " " + std::string(option.Value);
    text += OptionHelpEntry(head, option.Help.empty() ? FormatHelp() : option.Help);
  }
  text +=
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
  return text;
}

}  // namespace adc::cli
