// Secrets (passwords, tokens) read from a private file or the environment, and wiped from
// memory once used: for the MQTT broker and for InfluxDB alike.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace adc::cli {

struct TPasswordResult {
  std::optional<std::string> Password;
  std::string Error;  // empty when the password (or its absence) is sound
};

// The longest password MQTT carries (a two-byte length), and so the longest first line of a
// secret file.
inline constexpr std::size_t kLongestPassword = 65535;

// Overwrites memory that held a password, in a way the compiler does not leave out.
void WipeBytes(char* bytes, std::size_t count);
// Overwrites a text's whole buffer and empties it.
void WipeText(std::string& text);

// The password of the first line of `path` (without its line end). Refused when the file can
// be read by its group or by others, with the mode in the message, when its first line is
// longer than kLongestPassword, or when it cannot be read.
TPasswordResult ReadPasswordFile(const std::string& path);

// The password: from the file when one is named, else from the environment variable (nullptr
// when it is not set), else none.
TPasswordResult FindPassword(const std::optional<std::string>& passwordFile,
                             const char* environmentValue);

// The password for a URL that has a user or not: as FindPassword, but without a user a
// password from the environment is left out (the variable may be set for other runs), and one
// from a file, which is meant for this run, is the error `noUserError`.
TPasswordResult FindPasswordForUser(const std::optional<std::string>& passwordFile,
                                    const char* environmentValue, bool hasUser,
                                    std::string_view noUserError);

}  // namespace adc::cli
