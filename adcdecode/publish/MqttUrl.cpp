/*
 * Cuts a broker URL from left to right into scheme, user, host, port and topic prefix, stopping at
 * the first fault with a message for the user. The helpers decode the user name, read the port and
 * judge the prefix; ParseMqttUrl turns their failures into its error text. The prefix is stored
 * early but judged last, so a bad host or port is reported before it. After an error the URL may
 * be half filled, so callers must look at Error first.
 */
#include "adcdecode/publish/MqttUrl.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "adcdecode/publish/MqttTopics.h"
#include "capture/Quoted.h"

namespace adc::cli {

namespace {

using capture::Quoted;

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX decoded; nullopt when a '%' is not followed by two hex digits.
std::optional<std::string> PercentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // Both digits must lie inside the text: "a%4" has i = 1 and size 3, so 3 >= 3 refuses it.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexDigitValue(text[i + 1]);
    const int low = HexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

// A port of 1 to 65535 in decimal digits.
std::optional<int> PortNumber(std::string_view text) {
  int port = 0;
  const char* end = text.data() + text.size();
  // from_chars stops at the first non-digit without an error, so "80x" is refused only by ptr !=
  // end; a number too large for int sets error instead.
  const auto [ptr, error] = std::from_chars(text.data(), end, port);
  if (text.empty() || text.front() == '+' || error != std::errc() || ptr != end || port < 1 ||
      port > 65535) {
    return std::nullopt;
  }
  return port;
}

// Empty when the prefix can stand before "/CHANNEL" as a topic to publish on.
std::string PrefixProblem(const std::string& prefix) {
  // Must come first: front() and back() below are undefined on an empty string.
  if (prefix.empty()) return "the URL names no topic prefix (mqtt://HOST/PREFIX)";
  if (prefix.find_first_of("+#") != std::string::npos) {
    return "the topic prefix " + Quoted(prefix) + " holds a wildcard ('+' or '#')";
  }
  if (prefix.find('\0') != std::string::npos) return "the topic prefix holds a NUL character";
  if (prefix.front() == '/' || prefix.back() == '/' || prefix.find("//") != std::string::npos) {
    return "the topic prefix " + Quoted(prefix) + " has an empty level";
  }
  if (prefix.front() == '$') {
    return "the topic prefix " + Quoted(prefix) + " starts with '$', kept for the broker";
  }
  if (!IsMqttText(prefix)) {
    return "the topic prefix is no valid UTF-8 text";
  }
  return {};
}

}  // namespace

TParsedMqttUrl ParseMqttUrl(std::string_view text) {
  TParsedMqttUrl parsed;
  TMqttUrl& url = parsed.Url;
  const auto fail = [&parsed](std::string message) {
    parsed.Error = std::move(message);
    return parsed;
  };

  std::string_view rest = text;
  if (rest.starts_with("mqtt://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("mqtts://")) {
    rest.remove_prefix(8);
    url.Tls = true;
    url.Port = kMqttTlsPort;
  } else {
    return fail("invalid broker URL " + Quoted(text) +
                " (mqtt://[USER@]HOST[:PORT]/PREFIX or mqtts://...)");
  }

  // The first '/' ends the host part and later ones belong to the prefix, so a '/' in a user name
  // has to be written %2F.
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) {
    return fail("the URL names no topic prefix (mqtt://HOST/PREFIX)");
  }
  std::string_view authority = rest.substr(0, slash);
  url.Prefix = std::string(rest.substr(slash + 1));

  // The last '@' separates, so "a@b@host" gives user "a@b" and host "host".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    // Tested before decoding, so "a%3Ab" still passes as user "a:b". The message leaves out the
    // URL, which would repeat the password.
    if (userInfo.find(':') != std::string_view::npos) {
      return fail(
          "the URL holds a password, which every user could read in the process list; give it "
          "with --password-file FILE or the environment variable " +
          std::string(kPasswordVariable));
    }
    std::optional<std::string> user = PercentDecoded(userInfo);
    if (!user || user->empty()) return fail("invalid user name in the URL " + Quoted(text));
    url.User = std::move(*user);
  }

  std::string_view portText;
  // Brackets keep the colons of an IPv6 address apart from the port's: unbracketed "fe80::1"
  // becomes host "fe80" with port ":1" and is refused.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("unclosed '[' in the URL " + Quoted(text));
    url.Host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("invalid host in the URL " + Quoted(text));
      portText = after.substr(1);
      if (portText.empty()) return fail("invalid port '' in the URL " + Quoted(text));
    }
  } else {
    const std::size_t colon = authority.find(':');
    url.Host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      if (portText.empty()) return fail("invalid port '' in the URL " + Quoted(text));
    }
  }
  if (url.Host.empty()) return fail("the URL names no host " + Quoted(text));
  // Empty here means that no colon was given, as "host:" was refused above; the scheme's default
  // port then stays.
  if (!portText.empty()) {
    const std::optional<int> port = PortNumber(portText);
    if (!port) return fail("invalid port " + Quoted(portText) + " (1 to 65535)");
    url.Port = *port;
  }
  if (std::string problem = PrefixProblem(url.Prefix); !problem.empty()) return fail(problem);
  return parsed;
}

}  // namespace adc::cli
