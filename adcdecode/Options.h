// The command line of adcdecode:
//
//   adcdecode [--mode raw|v1024|v1023|rt|temp] [--format answer|csv] [--decimal CHAR] [FILE...]
//
// Options may stand before, between or after the files; "--" ends the options, and "-" is
// standard input. A value is given as the next argument or after "=" ("--mode temp",
// "--mode=temp"). When an option is given twice, the last one counts.
//
//   {"--mode", "rt", "a.log"}      -> Mode cmResistance, Files {"a.log"}
//   {"--format=csv", "-"}          -> Format ofCsv, Files {"-"}
//   {"--", "--mode"}               -> Files {"--mode"}
//   {"--mode", "volts"}            -> error "invalid mode 'volts' (raw, v1024, v1023, rt, temp)"
//   {"--decimal", ".."}            -> error: the separator must be exactly one character
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/Conversion.h"

namespace adc::cli {

enum TOutputFormat : int {
  ofAnswer,  // one answer line per input line
  ofCsv,     // a header, then one record per input line
};

struct TOptions {
  TConversionMode Mode = cmRaw;
  TOutputFormat Format = ofAnswer;
  std::optional<std::string> Decimal;  // empty: the user's decimal symbol (DecimalSymbolOfLocale)
  std::vector<std::string> Files;      // empty: standard input
  bool ShowHelp = false;
  bool ShowVersion = false;
};

struct TParsedArguments {
  TOptions Options;
  std::string Error;  // a usage error, empty when the arguments are sound
};

// The arguments after the program name.
TParsedArguments ParseArguments(std::span<const std::string_view> arguments);

// "raw", "v1024", "v1023", "rt", "temp": the names of the modes on the command line.
std::optional<TConversionMode> ModeFromName(std::string_view name);

}  // namespace adc::cli
