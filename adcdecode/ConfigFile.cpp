#include "adcdecode/ConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "adcdecode/Options.h"
#include "decoder/Utf8.h"

namespace adc::cli {

namespace {

constexpr std::string_view kBlanks = " \t\r";
constexpr std::size_t kShownCharacters = 80;  // of a line's text in a message
constexpr std::size_t kShownPathCharacters = 4096;
constexpr int kMostLinks = 40;  // on the way to the file, as the kernel's ELOOP

// A control byte (C0, DEL), a C1 control's UTF-8 sequence and a byte that starts no UTF-8
// sequence are written \xHH; the rest stays as it is.
std::string Escaped(std::string_view text) {
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string shown;
  const auto escape = [&shown](unsigned char byte) {
    shown += "\\x";
    shown += kHex[byte >> 4U];
    shown += kHex[byte & 0xfU];
  };
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8CharLength(text, i);
    const auto lead = static_cast<unsigned char>(text[i]);
    const bool invalid = length == 1 && lead >= 0x80U;
    const bool c1 = length == 2 && lead == 0xc2U && static_cast<unsigned char>(text[i + 1]) < 0xa0U;
    if (lead < 0x20U || lead == 0x7fU || invalid || c1) {
      for (std::size_t k = 0; k < length; ++k) escape(static_cast<unsigned char>(text[i + k]));
    } else {
      shown.append(text.substr(i, length));
    }
    i += length;
  }
  return shown;
}

// A text as a message shows it: escaped, and cut after `characters` characters, its length
// in bytes told: "mode xxx…(20000005 bytes)".
std::string Shown(std::string_view text, std::size_t characters = kShownCharacters) {
  std::size_t end = 0;
  for (std::size_t count = 0; end < text.size() && count < characters; ++count) {
    end += Utf8CharLength(text, end);
  }
  if (end == text.size()) return Escaped(text);
  return Escaped(text.substr(0, end)) + "…(" + std::to_string(text.size()) + " bytes)";
}

std::string ShownPath(std::string_view path) {
  return Shown(path, kShownPathCharacters);
}

// The parser's message about a line's arguments with each of them shown short and escaped.
std::string ShownMessage(std::string message, const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    const std::string shown = Shown(argument);
    if (argument.empty() || shown == argument) continue;
    for (std::size_t at = message.find(argument); at != std::string::npos;
         at = message.find(argument, at + shown.size())) {
      message.replace(at, argument.size(), shown);
    }
  }
  return Escaped(message);  // what else the message quotes of them
}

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
  if (name.starts_with("--")) name.remove_prefix(2);
  if (name == "input") {
    if (value.empty()) parsed.Error = "input needs a FILE";
    inputs.emplace_back(value);
    return parsed;
  }
  if (name.empty() || name.starts_with('-')) {
    parsed.Error = "not an option: '" + Shown(line) + "'";
    return parsed;
  }
  parsed.Arguments.push_back("--" + std::string(name));
  if (!value.empty()) parsed.Arguments.emplace_back(value);
  // Each line on its own, so that a fault names its line.
  const std::vector<std::string_view> views(parsed.Arguments.begin(), parsed.Arguments.end());
  const TParsedArguments options = ParseArguments(views);
  parsed.Error = ShownMessage(options.Error, parsed.Arguments);
  if (parsed.Error.empty() && !options.Options.Files.empty()) {
    parsed.Error = "'" + Shown(line) + "' is not one option and its value";
  }
  // An option that ends the run at once would end an unattended logger with status 0, its
  // text dropped; --config itself is refused by the parser (Options.cpp).
  const char* ending = options.Options.ShowHelp      ? "--help"
                       : options.Options.ShowVersion ? "--version"
                       : options.Options.ListPorts   ? "--list-ports"
                                                     : nullptr;
  if (parsed.Error.empty() && ending != nullptr) {
    parsed.Error = std::string(ending) + " cannot stand in a configuration file";
  }
  return parsed;
}

// Whom a configuration and the links to it may belong to: whoever else owns one could change
// the options, and so where the passwords are sent.
bool IsTrustedOwner(uid_t owner) {
  return owner == geteuid() || owner == 0;
}

std::string NotTrustedOwner(uid_t owner) {
  return "belongs to uid " + std::to_string(owner) + ", neither the running user nor root";
}

std::string OctalMode(mode_t mode) {
  std::string text = "0000";
  for (std::size_t i = 4; i-- > 0; mode >>= 3U) text[i] = static_cast<char>('0' + (mode & 7U));
  return text;
}

// A file descriptor closed at the end of its scope.
class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

struct TConfigurationText {
  std::string Text;
  std::string Error;  // a usage error, empty when read
};

// The bytes of the configuration `path` (ConfigFile.h, "What a configuration must be").
TConfigurationText ReadConfiguration(const std::string& path) {
  TConfigurationText read;
  const std::string given = "configuration file " + ShownPath(path);
  // The symbolic links on the way, each checked as it is reached.
  std::string reached = path;
  struct stat status = {};
  for (int links = 0;; ++links) {
    if (lstat(reached.c_str(), &status) != 0) {
      read.Error = given + ": " + std::strerror(errno);
      return read;
    }
    if (!S_ISLNK(status.st_mode)) break;
    if (links == kMostLinks) {
      read.Error = given + ": " + std::strerror(ELOOP);
      return read;
    }
    if (!IsTrustedOwner(status.st_uid)) {
      read.Error = given + ": the symbolic link " + ShownPath(reached) + " " +
                   NotTrustedOwner(status.st_uid) + "; mend it with: chown -h root " +
                   ShownPath(reached);
      return read;
    }
    std::array<char, 4096> target{};
    const ssize_t length = readlink(reached.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) == target.size()) {
      read.Error = given + ": " + std::strerror(length < 0 ? errno : ENAMETOOLONG);
      return read;
    }
    std::string next(target.data(), static_cast<std::size_t>(length));
    const std::size_t slash = reached.rfind('/');
    if (!next.starts_with('/') && slash != std::string::npos) {
      next.insert(0, reached, 0, slash + 1);
    }
    reached = std::move(next);
  }
  const std::string shown = reached == path
                                ? ShownPath(path)
                                : ShownPath(path) + " (reached as " + ShownPath(reached) + ")";
  const std::string name = "configuration file " + shown;
  // A device is not opened at all: opening some (a serial line) has effects of its own.
  if (!S_ISREG(status.st_mode)) {
    read.Error = name + " is not a regular file";
    return read;
  }
  // What is read is what is checked: the descriptor's file, not the name's, which may have
  // been replaced since (a link put in its place is not followed).
  const TFd fd(open(reached.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.Get() < 0 || fstat(fd.Get(), &status) != 0) {
    read.Error = name + ": " + std::strerror(errno);
    return read;
  }
  if (!S_ISREG(status.st_mode)) {
    read.Error = name + " is not a regular file";
    return read;
  }
  if (!IsTrustedOwner(status.st_uid)) {
    read.Error = name + " " + NotTrustedOwner(status.st_uid) + "; mend it with: chown root " +
                 ShownPath(reached);
    return read;
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    read.Error = name + " may be written by its group or others (mode " +
                 OctalMode(status.st_mode & 07777U) + "); mend it with: chmod go-w " +
                 ShownPath(reached);
    return read;
  }
  const std::string tooLarge =
      name + " is larger than " + std::to_string(kMostConfigurationBytes) + " bytes";
  if (static_cast<unsigned long long>(status.st_size) > kMostConfigurationBytes) {
    read.Error = tooLarge;
    return read;
  }
  // Read to the end, which may have moved since fstat: never past the limit.
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t count = ::read(fd.Get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      read.Error = name + ": " + std::strerror(errno);
      return read;
    }
    if (count == 0) break;
    read.Text.append(buffer.data(), static_cast<std::size_t>(count));
    if (read.Text.size() > kMostConfigurationBytes) {
      read.Error = tooLarge;
      return read;
    }
  }
  return read;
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
    const TConfigurationText file = ReadConfiguration(path);
    if (!file.Error.empty()) {
      expanded.Error = file.Error;
      return expanded;
    }
    const std::string_view text = file.Text;
    unsigned long long number = 1;
    for (std::size_t begin = 0; begin < text.size(); ++number) {
      const std::size_t end = std::min(text.find('\n', begin), text.size());
      const std::string_view line = text.substr(begin, end - begin);
      begin = end + 1;
      TExpandedArguments parsed;
      if (line.size() > kMostLineBytes) {
        parsed.Error = "a line longer than " + std::to_string(kMostLineBytes) + " bytes";
      } else {
        parsed = LineArguments(line, inputs);
      }
      if (!parsed.Error.empty()) {
        expanded.Error = ShownPath(path) + ":" + std::to_string(number) + ": " + parsed.Error;
        return expanded;
      }
      for (std::string& part : parsed.Arguments) fromFiles.push_back(std::move(part));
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
    ended |= argument == "--";
    expanded.Arguments.push_back(std::move(argument));
  }
  if (!commandLineFiles && !inputs.empty()) {
    // Last, after "--", so that no input is read as an option.
    if (!ended) expanded.Arguments.emplace_back("--");
    expanded.Arguments.insert(expanded.Arguments.end(), inputs.begin(), inputs.end());
  }
  return expanded;
}

}  // namespace adc::cli
