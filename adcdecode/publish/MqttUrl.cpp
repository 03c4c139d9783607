/*
 * Splits a broker URL into scheme, user, host, port and topic prefix, and builds the topics that
 * stand below such a prefix. The parser cuts the text from left to right, and the first problem
 * found ends it with a message in place of a result. The prefix is checked last, as a topic that
 * can be published on, while the topic builders take it unchecked and so rely on that parse.
 * Channel text needs no check, because it is escaped byte by byte into plain ASCII. The functions
 * share no state.
 */
#include "adcdecode/publish/MqttUrl.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "capture/Quoted.h"

namespace adc::cli {

namespace {

using capture::Quoted;

// The -1 for a character that is no hex digit lets the caller test both digits by sign before it
// combines them.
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
    // Both digits must lie inside the text: in "a%40" the '%' is at 1 and 1 + 2 < 4, while "a%4"
    // ends too early and is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexDigitValue(text[i + 1]);
    const int low = HexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%40" gives 4 * 16 + 0 = 64, the character '@'.
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

// A port of 1 to 65535 in decimal digits.
std::optional<int> PortNumber(std::string_view text) {
  int port = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, port);
  // from_chars stops at the first character it can't use, so "80x" is caught by ptr != end. A
  // number too large for int sets the error, and "-1" parses but falls below 1.
  if (text.empty() || text.front() == '+' || error != std::errc() || ptr != end || port < 1 ||
      port > 65535) {
    return std::nullopt;
  }
  return port;
}

// Empty when the prefix can stand before "/CHANNEL" as a topic to publish on.
std::string PrefixProblem(const std::string& prefix) {
  // This test must stay first, since front() and back() below need at least one character.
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

bool IsMqttText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // As a signed char, a byte from 0x80 up would be negative and match none of the ranges below.
    const auto lead = static_cast<unsigned char>(text[i]);
    // The sequence's length and the least code point it may encode, so that no character has
    // two encodings.
    std::size_t length = 1;
    char32_t least = 0;
    if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      least = 0x10000;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      least = 0x800;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      least = 0x80;
    } else if (lead >= 0x80) {
      return false;  // a continuation byte, or one that starts no sequence
    }
    // The lead byte's bits of the code point: 7 - length of them after a sequence's lead.
    char32_t code = length == 1 ? lead : lead & ((1u << (7 - length)) - 1u);
    // A sequence cut off by the end of the text is refused here, before the loop reads past it.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return false;
      // Each continuation byte adds six bits: for C3 A9 the lead leaves 3, and (3 << 6) | 0x29 is
      // 0xE9, "é".
      code = (code << 6) | (next & 0x3Fu);
    }
    // The lead byte alone can't rule these out: E0 80 AF decodes to 0x2F, below 0x800, and F4 90
    // 80 80 to 0x110000.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    // Control characters, and the code points Unicode keeps as noncharacters.
    if (code <= 0x1F || (code >= 0x7F && code <= 0x9F)) return false;
    // The mask drops the plane and the lowest bit, so 0xFFFE, 0xFFFF and 0x1FFFF all match.
    if ((code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFEu) == 0xFFFEu) return false;
    i += length;
  }
  return true;
}

TParsedMqttUrl ParseMqttUrl(std::string_view text) {
  TParsedMqttUrl parsed;
  TMqttUrl& url = parsed.Url;
  // Returns a copy of the result as filled so far, so Url may be half set and counts only when
  // Error is empty.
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

  // The first slash ends the authority, so later slashes and any '@' after it belong to the
  // prefix.
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) {
    return fail("the URL names no topic prefix (mqtt://HOST/PREFIX)");
  }
  std::string_view authority = rest.substr(0, slash);
  url.Prefix = std::string(rest.substr(slash + 1));

  // The last '@' splits, so a user name may itself hold a plain '@'.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    // Tested before decoding, so a colon written as %3A passes as part of the user name. The
    // message leaves out the URL, which would repeat the password.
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
  // An IPv6 address holds colons itself, so the port is sought only after the bracket:
  // "[::1]:1884" gives host "::1" and port text "1884".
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
    // Without a colon, npos makes substr take the whole authority.
    url.Host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      if (portText.empty()) return fail("invalid port '' in the URL " + Quoted(text));
    }
  }
  if (url.Host.empty()) return fail("the URL names no host " + Quoted(text));
  // Empty text here means that no port was given, since "host:" was refused above; the scheme's
  // default then stays.
  if (!portText.empty()) {
    const std::optional<int> port = PortNumber(portText);
    if (!port) return fail("invalid port " + Quoted(portText) + " (1 to 65535)");
    url.Port = *port;
  }
  if (std::string problem = PrefixProblem(url.Prefix); !problem.empty()) return fail(problem);
  return parsed;
}

std::string ChannelTopicLevel(std::string_view channel) {
  if (channel.empty()) return "%";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string level;
  for (const char c : channel) {
    const auto byte = static_cast<unsigned char>(c);
    // A space counts as not plain and becomes "%20". Escaping '%' itself keeps the channel "%2F"
    // ("%252F") apart from "/" ("%2F").
    const bool plain = byte > 0x20 && byte < 0x7F && std::strchr("/+#%", c) == nullptr;
    if (plain) {
      level += c;
    } else {
      level += '%';
      level += kHex[byte >> 4];
      level += kHex[byte & 0xF];
    }
  }
  return level;
}

std::string ChannelTopic(const std::string& prefix, std::string_view channel) {
  return prefix + "/" + ChannelTopicLevel(channel);
}

std::string StatusTopic(const std::string& prefix) {
  return prefix + "/status";
}

}  // namespace adc::cli
