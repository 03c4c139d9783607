// The command line of adcdecode: its own table of options and those of its modules
// (publish/MqttOptions.h, influx/InfluxOptions.h), read by the shared parser
// (capture/CommandLine.h), which also makes the help's list of options from them:
//
//   adcdecode [-m MODE] [-f FORMAT] [-t KIND] [--decimal CHAR] [--serial SPEED[/FRAMING]]
//             [--reconnect] [--follow] [--max-line BYTES] [--channel LIST] [--count N]
//             [FILE...]
//   adcdecode --list-ports | --help | --version
//
// Options may stand before, between or after the files; "--" ends the options, and "-" is
// standard input. A long option's value is the next argument or follows "=" ("--mode temp",
// "--mode=temp"); a short option's value is the next argument or follows it directly ("-m temp",
// "-mtemp"). When an option is given twice, the last one counts.
//
//   {"--mode", "rt", "a.log"}      -> Mode cmResistance, Files {"a.log"}
//   {"-f", "jsonl", "-tepoch"}     -> Format ofJsonl, Timestamp tkEpoch
//   {"--channel", "1,3"}           -> Channels {"1", "3"}
//   {"--", "--mode"}               -> Files {"--mode"}
//   {"--mode", "volts"}            -> error "invalid mode 'volts' (raw, v1024, v1023, rt, temp)"
//   {"--serial", "9600/9n1"}       -> error "invalid framing '9n1' (data bits 5-8, ...)"
//   {"--max-line", "0"}            -> error "invalid line limit '0' (a number of bytes, ...)"
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adcdecode/engine/OutputFormat.h"
#include "adcdecode/influx/InfluxOptions.h"
#include "adcdecode/publish/MqttOptions.h"
#include "capture/CommandLine.h"
#include "capture/LongLines.h"
#include "capture/Records.h"
#include "capture/SerialLine.h"
#include "capture/Timestamp.h"
#include "decoder/Conversion.h"

namespace adc::cli {

// ShowHelp and ShowVersion from TInformationRequest.
struct TOptions : capture::TInformationRequest {
  TConversionMode Mode = cmRaw;
  TOutputFormat Format = ofAnswer;
  std::optional<std::string> Decimal;  // empty: the user's decimal symbol (DecimalSymbolOfLocale)
  std::optional<std::string> Output;   // --output: the records' file; empty: standard output
  capture::TTimestampKind Timestamp = capture::tkNone;
  capture::TLineSettings Serial;      // for FILE operands that are terminals; empty: kept
  std::vector<std::string> Channels;  // empty: every line
  std::optional<unsigned long long> Count;
  bool Reconnect = false;
  bool Follow = false;
  std::size_t MaxLine = capture::kDefaultMaxLine;  // the bytes of a device's line, at most
  TPublishOptions Publish;                         // --publish and its options (MqttOptions.h)
  TInfluxOptions Influx;           // --influx and its options (influx/InfluxOptions.h)
  std::vector<std::string> Files;  // empty: standard input
  bool ListPorts = false;
};

struct TParsedArguments {
  TOptions Options;
  std::string Error;  // a usage error, empty when the arguments are sound
};

// Every option of the command line, also of the modules, in the order of the help.
std::vector<capture::TOptionText> Options();

// The arguments after the program name.
TParsedArguments ParseArguments(std::span<const std::string_view> arguments);

// The text of --help, with the options' lines made from their tables.
std::string HelpText();

}  // namespace adc::cli
