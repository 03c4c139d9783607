// The broker address of --publish, the topic of each channel, and the password's variable
// (the password file: delivery/SecretFile.h).
//
//   ParseMqttUrl("mqtt://broker/lab/bench1")        -> Tls false, Host "broker", Port 1883,
//                                                      Prefix "lab/bench1", no user
//   ParseMqttUrl("mqtts://ann@10.0.0.5:9000/adc")   -> Tls true, User "ann", Port 9000
//   ParseMqttUrl("mqtt://[::1]/adc")                -> Host "::1" (brackets around IPv6)
//   ParseMqttUrl("mqtt://a%40b@host/adc")           -> User "a@b" (%XX decoded in the user)
//   ParseMqttUrl("mqtt://ann:pw@host/adc")          -> error: no password in the URL
//   ParseMqttUrl("mqtt://host/lab/+")               -> error: '+' and '#' are wildcards
//   ParseMqttUrl("http://host/adc")                 -> error: mqtt:// or mqtts://
//
//   ChannelTopicLevel("1") -> "1"    ChannelTopicLevel("/") -> "%2F"
//   ChannelTopicLevel("")  -> "%"    ChannelTopicLevel("%") -> "%25"
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "adcdecode/delivery/SecretFile.h"

namespace adc::cli {

inline constexpr int kMqttPort = 1883;
inline constexpr int kMqttTlsPort = 8883;

struct TMqttUrl {
  bool Tls = false;  // mqtts://
  std::optional<std::string> User;
  std::string Host;  // without the brackets of an IPv6 address
  int Port = kMqttPort;
  std::string Prefix;  // the topic levels every reading is published below
};

struct TParsedMqttUrl {
  TMqttUrl Url;
  std::string Error;  // empty when the URL is sound
};

// mqtt://[USER@]HOST[:PORT]/TOPIC-PREFIX or mqtts://...; a password in the URL is refused
// (every user of the machine would see it in the process list).
TParsedMqttUrl ParseMqttUrl(std::string_view text);

// The topic level of a channel text. A level must be valid UTF-8 without '/', '+', '#' or NUL
// and should be non-empty, so every byte outside printable ASCII and each of "/+#%" becomes
// %XX (upper-case hex); the empty channel (a line with no channel character) becomes a lone
// "%", which no encoded text can be. Distinct channels get distinct levels.
std::string ChannelTopicLevel(std::string_view channel);

// Whether a topic may hold the text, as MQTT brokers and libmosquitto take it: UTF-8 in its
// shortest form, with no surrogate, no control character (U+0000 to U+001F, U+007F to U+009F)
// and no noncharacter (U+FDD0 to U+FDEF, and the last two code points of every plane).
//   "lab/é" -> true    "a\xff" -> false    "a\tb" -> false    "\xc0\xaf" (overlong) -> false
bool IsMqttText(std::string_view text);

// "PREFIX/LEVEL" for a channel, "PREFIX/status" for the announcement.
std::string ChannelTopic(const std::string& prefix, std::string_view channel);
std::string StatusTopic(const std::string& prefix);

// The environment variable that may hold the broker password.
inline constexpr const char* kPasswordVariable = "ADCDECODE_MQTT_PASSWORD";

}  // namespace adc::cli
