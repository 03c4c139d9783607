// A program's command line, described by tables of options from which both its parser and the
// option lines of its --help are made. Each option is one row of one table: its names, the
// name of its value, its help text and the function that checks and stores the value. A
// program adds its own table and those of its modules, each storing into its own settings.
//
// The same rules in every program:
//   - options may stand before, between and after the operands; "--" ends the options, and
//     "-" is an operand
//   - a long option's value is the next argument or follows "=" ("--mode temp",
//     "--mode=temp"), a short option's is the next argument or follows it ("-m temp",
//     "-mtemp"); an option whose value is optional takes one only after "=" ("--ha-discovery",
//     "--ha-discovery=ha")
//   - given twice, the last counts (each row stores over what was there), unless its row
//     collects the values (adcdecode's --publish: one broker each)
//
// And the same usage errors:
//   {"--frobnicate"}    -> "unrecognized option '--frobnicate'"
//   {"-x"}              -> "unrecognized option '-x'"
//   {"--mode"}          -> "option '--mode' requires an argument"
//   {"--follow=yes"}    -> "option '--follow' takes no argument"
//   {"--mode", "volts"} -> the row's own, in the form of InvalidValue:
//                          "invalid mode 'volts' (raw, v1024, v1023, rt, temp)"
#pragma once

#include <charconv>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "capture/Quoted.h"

namespace adc::capture {

// One row of a table of options that store into a `Settings`.
template <class Settings>
struct TOption {
  std::string_view Long;   // "--mode"
  char Short;              // 'm', or 0 for none
  std::string_view Value;  // the value's name in the help ("MODE"); empty for a flag
  std::string_view Help;   // its lines in the help text, "\n" between them
  // Checks the value and stores it; returns the usage error, or "" when the value is sound.
  // A flag's value is "".
  std::string (*Apply)(Settings& settings, std::string_view value);
  bool OptionalValue = false;  // the value only after "=", else ""
};

// An option as the help shows it, whatever it stores into.
struct TOptionText {
  std::string_view Long;
  char Short = 0;
  std::string_view Value;
  std::string_view Help;
  bool OptionalValue = false;
};

// "  -m, --mode MODE", "      --ha-discovery[=PREFIX]": the head of the option's help entry.
std::string OptionHead(const TOptionText& option);

class TCommandLine {
 public:
  // Called for each operand; returns a usage error, or "".
  using TOperand = std::function<std::string(std::string_view operand)>;

  // The rows of `table`, which store into `settings` (it must outlive the parser); their lines
  // in the help follow those of the rows added before.
  template <class Settings>
  void Add(std::span<const TOption<std::type_identity_t<Settings>>> table, Settings& settings) {
    for (const TOption<Settings>& option : table) {
      rows_.push_back({{option.Long, option.Short, option.Value, option.Help, option.OptionalValue},
                       [apply = option.Apply, &settings](std::string_view value) {
                         return apply(settings, value);
                       }});
    }
  }

  // Reads the arguments after the program's name, each option through its row and each
  // operand through `operand`; returns the first usage error, or "" when all are sound.
  std::string Parse(std::span<const std::string_view> arguments, const TOperand& operand) const;

  // The options in the order added.
  std::vector<TOptionText> Options() const;

  // The help's entry of every option, in the order added, each line within kHelpWidth
  // columns (HelpLayout.h).
  std::string OptionsHelp() const;

 private:
  struct TRow {
    TOptionText Text;
    std::function<std::string(std::string_view)> Apply;
  };
  const TRow* Find(std::string_view name) const;

  std::vector<TRow> rows_;
};

// The usage error of an option given last, without its value; also for the programs that read
// an option before the parser does (adcdecode's --config).
std::string RequiresArgument(std::string_view option);

// The form of a value that a row refuses:
//   ("count", "0", "a number of records, 1 or more")
//   -> "invalid count '0' (a number of records, 1 or more)"
std::string InvalidValue(std::string_view what, std::string_view value, std::string_view expected);

// "raw, v1024, v1023, rt, temp": the names of a table whose entries have a Name.
template <class Table>
std::string NameList(const Table& table) {
  std::string names;
  for (const auto& entry : table) {
    if (!names.empty()) names += ", ";
    names += entry.Name;
  }
  return names;
}

// A setting chosen by its name from `table` (`chosen`: what the name chose, if anything); a
// name that is none of them is refused with every choice: "invalid mode 'x' (raw, ...)".
template <class Setting, class T, class Table>
std::string Choose(Setting& setting, const std::optional<T>& chosen, std::string_view what,
                   std::string_view value, const Table& table) {
  if (!chosen) return InvalidValue(what, value, NameList(table));
  setting = *chosen;
  return {};
}

// The Apply of a flag that switches `Field` on: SwitchOn<&TOptions::Follow>.
template <auto Field, class Settings>
std::string SwitchOn(Settings& settings, std::string_view) {
  settings.*Field = true;
  return {};
}

// The Apply of an option whose value is kept as given (a path): Keep<&TOptions::CaFile>.
template <auto Field, class Settings>
std::string Keep(Settings& settings, std::string_view value) {
  settings.*Field = std::string(value);
  return {};
}

// Keeps a value that must not be empty (a name, a path):
//   (port, "", "port path") -> "the port path must not be empty"
// A whole number as the value of an option, all of the text: "100" -> 100; "", "1x", "-1"
// (for an unsigned type) or one out of the type's range -> nothing.
template <class Number>
std::optional<Number> WholeNumber(std::string_view text) {
  Number number{};
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, number);
  if (text.empty() || error != std::errc() || ptr != end) return std::nullopt;
  return number;
}

template <class Field>
std::string KeepNonEmpty(Field& field, std::string_view value, std::string_view what) {
  if (value.empty()) return "the " + std::string(what) + " must not be empty";
  field = std::string(value);
  return {};
}

// --help and --version, which every program takes: its options derive from this.
struct TInformationRequest {
  bool ShowHelp = false;
  bool ShowVersion = false;
};

inline constexpr TOption<TInformationRequest> kInformationOptions[] = {
    {"--help", 'h', "", "show this help and exit", SwitchOn<&TInformationRequest::ShowHelp>},
    {"--version", 0, "", "show the version and exit", SwitchOn<&TInformationRequest::ShowVersion>},
};

}  // namespace adc::capture
