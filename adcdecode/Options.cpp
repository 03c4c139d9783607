#include "adcdecode/Options.h"

#include <array>
#include <utility>

#include "decoder/Utf8.h"

namespace adc::cli {

namespace {

constexpr std::array<std::pair<std::string_view, TConversionMode>, 5> kModeNames{{
    {"raw", cmRaw},
    {"v1024", cmVolts1024},
    {"v1023", cmVolts1023},
    {"rt", cmResistance},
    {"temp", cmTemperature},
}};

// One valid UTF-8 character that does not end a line: a separator that is a line end would
// split answers over two output lines.
bool IsUsableSeparator(std::string_view text) {
  return text != "\n" && text != "\r" && IsOneUtf8Character(text);
}

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

}  // namespace

std::optional<TConversionMode> ModeFromName(std::string_view name) {
  for (const auto& [modeName, mode] : kModeNames) {
    if (name == modeName) return mode;
  }
  return std::nullopt;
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
    if (argument == "--help") {
      options.ShowHelp = true;
      continue;
    }
    if (argument == "--version") {
      options.ShowVersion = true;
      continue;
    }

    // The options that take a value.
    std::string_view name = argument;
    std::optional<std::string_view> value;
    if (const std::size_t equals = argument.find('='); equals != std::string_view::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    if (name != "--mode" && name != "--format" && name != "--decimal") {
      parsed.Error = "unrecognized option " + Quoted(argument);
      return parsed;
    }
    if (!value) {
      if (i + 1 == arguments.size()) {
        parsed.Error = "option " + Quoted(name) + " requires an argument";
        return parsed;
      }
      value = arguments[++i];
    }

    if (name == "--mode") {
      const std::optional<TConversionMode> mode = ModeFromName(*value);
      if (!mode) {
        parsed.Error = "invalid mode " + Quoted(*value) + " (raw, v1024, v1023, rt, temp)";
        return parsed;
      }
      options.Mode = *mode;
    } else if (name == "--format") {
      if (*value == "answer") {
        options.Format = ofAnswer;
      } else if (*value == "csv") {
        options.Format = ofCsv;
      } else {
        parsed.Error = "invalid format " + Quoted(*value) + " (answer, csv)";
        return parsed;
      }
    } else {
      if (!IsUsableSeparator(*value)) {
        parsed.Error =
            "invalid decimal separator " + Quoted(*value) + " (one character, not a line end)";
        return parsed;
      }
      options.Decimal = std::string(*value);
    }
  }
  return parsed;
}

}  // namespace adc::cli
