/*
 * Walks a program's arguments once, from left to right, and sends each option to its table row and
 * each operand to the caller's callback. Parse cuts an argument into name and value, Find picks
 * the row, and the row's Apply stores the value. The first error text ends the walk, and what
 * earlier arguments stored stays stored. The help is built from the same rows.
 */
#include "capture/CommandLine.h"

#include <cassert>

#include "capture/HelpLayout.h"

namespace adc::capture {

std::string OptionHead(const TOptionText& option) {
  // Both forms are six columns wide, so long names line up with or without a short one.
  std::string head = option.Short != 0 ? std::string("  -") + option.Short + ", " : "      ";
  head += option.Long;
  if (!option.Value.empty()) {
    if (!option.OptionalValue) head += ' ';
    head += option.Value;
  }
  return head;
}

// Needs a name of two characters or more, since it reads name[1]. Of rows with the same name, the
// one added first wins.
const TCommandLine::TRow* TCommandLine::Find(std::string_view name) const {
  const bool isShort = !name.starts_with("--");
  for (const TRow& row : rows_) {
    if (isShort ? row.Text.Short != 0 && row.Text.Short == name[1] : row.Text.Long == name) {
      return &row;
    }
  }
  return nullptr;
}

std::string TCommandLine::Parse(std::span<const std::string_view> arguments,
                                const TOperand& operand) const {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (optionsEnded || argument == "-" || !argument.starts_with('-')) {
      if (std::string error = operand(argument); !error.empty()) return error;
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }

    // "--name=value", "--name"; "-xvalue", "-x".
    std::string_view name = argument;
    // Unset differs from empty: "--mode=" passes "" to the row, while a bare "--mode" takes the
    // next argument.
    std::optional<std::string_view> value;
    if (argument.starts_with("--")) {
      if (const std::size_t equals = argument.find('='); equals != std::string_view::npos) {
        name = argument.substr(0, equals);
        value = argument.substr(equals + 1);
      }
    } else {
      assert(argument.size() >= 2);  // "-" is an operand, taken above
      name = argument.substr(0, 2);
      // Short flags cannot be bundled: "-hx" is -h with the value "x", which a flag refuses.
      if (argument.size() > 2) value = argument.substr(2);
    }
    const TRow* row = Find(name);
    if (row == nullptr) return "unrecognized option " + Quoted(argument);
    const TOptionText& option = row->Text;
    if (option.Value.empty() && value) return "option " + Quoted(name) + " takes no argument";
    if (!option.Value.empty() && !option.OptionalValue && !value) {
      if (i + 1 == arguments.size()) return RequiresArgument(name);
      // The next argument is taken whatever it looks like, even "--", and the loop then skips it.
      value = arguments[++i];
    }
    if (std::string error = row->Apply(value.value_or(std::string_view())); !error.empty()) {
      return error;
    }
  }
  return {};
}

std::vector<TOptionText> TCommandLine::Options() const {
  std::vector<TOptionText> options;
  for (const TRow& row : rows_) options.push_back(row.Text);
  return options;
}

std::string TCommandLine::OptionsHelp() const {
  std::string help;
  for (const TRow& row : rows_) help += OptionHelpEntry(OptionHead(row.Text), row.Text.Help);
  return help;
}

std::string RequiresArgument(std::string_view option) {
  return "option " + Quoted(option) + " requires an argument";
}

std::string InvalidValue(std::string_view what, std::string_view value, std::string_view expected) {
  return "invalid " + std::string(what) + " " + Quoted(value) + " (" + std::string(expected) + ")";
}

}  // namespace adc::capture
