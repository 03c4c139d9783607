/*
 * Turns --config files into ordinary arguments in two stages: each file line is parsed on its own
 * by LineArguments, then the rest of the command line is parsed by itself to find its faults and
 * whether it names FILEs. The result holds the files' options, then the command line, then the
 * files' inputs if the command line names none. The first fault ends the work and leaves Arguments
 * empty.
 */
#include "adcdecode/ConfigFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "adcdecode/Options.h"

namespace adc::cli {

namespace {

// The carriage return counts as a blank, so a line ending in CR LF leaves no CR on its value.
constexpr std::string_view kBlanks = " \t\r";

std::string_view Trimmed(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kBlanks) - begin + 1);
}

// The arguments of one line; an empty Error and no Arguments for a comment or a blank line.
TExpandedArguments LineArguments(std::string_view line, std::vector<std::string>& inputs) {
  TExpandedArguments parsed;
  line = Trimmed(line);
  if (line.empty() || line.front() == '#') return parsed;
  const std::size_t blank = line.find_first_of(kBlanks);
  std::string_view name = line.substr(0, blank);
  const std::string_view value =
      blank == std::string_view::npos ? std::string_view() : Trimmed(line.substr(blank));
  // Dropped here and put back below, so "mode" and "--mode" both give "--mode".
  if (name.starts_with("--")) name.remove_prefix(2);
  if (name == "input") {
    if (value.empty()) parsed.Error = "input needs a FILE";
    inputs.emplace_back(value);
    return parsed;
  }
  // A line of just "--" has an empty name by now, and "-m" keeps its dash; both are refused.
  if (name.empty() || name.starts_with('-')) {
    parsed.Error = "not an option: '" + std::string(line) + "'";
    return parsed;
  }
  parsed.Arguments.push_back("--" + std::string(name));
  if (!value.empty()) parsed.Arguments.emplace_back(value);
  // Each line on its own, so that a fault names its line.
  const std::vector<std::string_view> views(parsed.Arguments.begin(), parsed.Arguments.end());
  const TParsedArguments options = ParseArguments(views);
  parsed.Error = options.Error;
  // A value the option does not take is parsed as a FILE: "reconnect yes" would leave "yes" in
  // Files.
  if (parsed.Error.empty() && !options.Options.Files.empty()) {
    parsed.Error = "'" + std::string(line) + "' is not one option and its value";
  }
  return parsed;
}

}  // namespace

TExpandedArguments ExpandConfigFiles(std::span<const std::string_view> arguments) {
  TExpandedArguments expanded;
  std::vector<std::string> fromFiles;
  std::vector<std::string> inputs;  // of the files
  std::vector<std::string> rest;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    std::string path;
    // After "--" the word is an operand and stays in rest.
    if (!optionsEnded && argument == "--config") {
      if (i + 1 == arguments.size()) {
        expanded.Error = capture::RequiresArgument(argument);
        return expanded;
      }
      path = std::string(arguments[++i]);
    } else if (!optionsEnded && argument.starts_with("--config=")) {
      path = std::string(argument.substr(9));
    } else {
      if (argument == "--") optionsEnded = true;
      rest.emplace_back(argument);
      continue;
    }
    std::ifstream file(path);
    if (!file) {
      expanded.Error = "configuration file " + path + ": " + std::strerror(errno);
      return expanded;
    }
    std::string line;
    for (unsigned long long number = 1; std::getline(file, line); ++number) {
      TExpandedArguments parsed = LineArguments(line, inputs);
      if (!parsed.Error.empty()) {
        expanded.Error = path + ":" + std::to_string(number) + ": " + parsed.Error;
        return expanded;
      }
      for (std::string& part : parsed.Arguments) fromFiles.push_back(std::move(part));
    }
    // getline stops alike at the end of the file and on a failed read; bad() tells them apart.
    if (file.bad()) {
      expanded.Error = "configuration file " + path + ": " + std::strerror(errno);
      return expanded;
    }
  }
  const std::vector<std::string_view> restViews(rest.begin(), rest.end());
  const TParsedArguments commandLine = ParseArguments(restViews);
  // Its own fault first: an option left without its value would take the "--" put before the
  // inputs below ("--client-id" would become "--").
  if (!commandLine.Error.empty()) {
    expanded.Error = commandLine.Error;
    return expanded;
  }
  const bool commandLineFiles = !commandLine.Options.Files.empty();
  expanded.Arguments = std::move(fromFiles);
  bool ended = false;
  for (std::string& argument : rest) {
    // A "--" the user gave already ends the options; a second one would be read as a FILE.
    ended |= argument == "--";
    expanded.Arguments.push_back(std::move(argument));
  }
  // With "input b.log" in the file, an operand a.log on the command line means b.log is not read.
  if (!commandLineFiles && !inputs.empty()) {
    // Last, after "--", so that no input is read as an option.
    if (!ended) expanded.Arguments.emplace_back("--");
    expanded.Arguments.insert(expanded.Arguments.end(), inputs.begin(), inputs.end());
  }
  return expanded;
}

}  // namespace adc::cli
