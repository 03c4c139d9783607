// The broker address of --publish and the password's variable (the password file:
// delivery/SecretFile.h; the topics: MqttTopics.h).
//
//   ParseMqttUrl("mqtt://broker/lab/bench1")        -> Tls false, Host "broker", Port 1883,
//                                                      Prefix "lab/bench1", no user
//   ParseMqttUrl("mqtts://ann@10.0.0.5:9000/adc")   -> Tls true, User "ann", Port 9000
//   ParseMqttUrl("mqtt://[::1]/adc")                -> Host "::1" (brackets around IPv6)
//   ParseMqttUrl("mqtt://a%40b@host/adc")           -> User "a@b" (%XX decoded in the user)
//   ParseMqttUrl("mqtt://ann:pw@host/adc")          -> error: no password in the URL
//   ParseMqttUrl("mqtt://host/lab/+")               -> error: '+' and '#' are wildcards
//   ParseMqttUrl("http://host/adc")                 -> error: mqtt:// or mqtts://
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

// The environment variable that may hold the broker password.
inline constexpr const char* kPasswordVariable = "ADCDECODE_MQTT_PASSWORD";

}  // namespace adc::cli
