// The command-line options of --publish and the publisher's settings made from them.
//
// The options are described once in kPublishOptions, from which the parser and the help take
// them.
//
//   ("--qos", "2")             -> Qos 2
//   ("--qos", "3")             -> error "invalid QoS '3' (0, 1, 2)"
//   ("--queue", "0")           -> error: at least 1
//   ("--drain-timeout", "2.5") -> DrainTimeout 2500 ms
//   ("--mqtt-version", "3.1.1") -> ProtocolVersion 4 (the protocol level of MQTT 3.1.1)
//   ("--ha-discovery", "")     -> discovery below "homeassistant"; "=ha" -> below "ha"
//   --publish A --publish B    -> Brokers {A, B}, tried in turn; B must have A's user and prefix
//   --qos without --publish    -> MakePublishSetup: error "the MQTT options need --publish URL"
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adcdecode/publish/PublishSettings.h"

namespace adc::cli {

struct TPublishOptions {
  std::vector<std::string> Urls;  // --publish, once for each broker; none: nothing is published
  std::optional<int> Qos;
  bool Retain = false;
  std::optional<std::string> ClientId;
  std::optional<std::string> PasswordFile;
  std::optional<std::string> CaFile;
  std::optional<std::string> CertFile;
  std::optional<std::string> KeyFile;
  bool Insecure = false;
  std::optional<std::size_t> QueueLimit;
  std::optional<std::chrono::milliseconds> DrainTimeout;
  std::optional<int> ProtocolVersion;
  std::optional<std::string> HaDiscovery;  // the discovery prefix
  std::optional<std::string> HaNode;
  bool AnyGiven = false;  // an option other than --publish was given
};

struct TPublishOptionInfo {
  std::string_view Name;
  std::string_view Value;      // the value's name in the help, empty for a flag
  std::string_view Help;       // its lines in the help text, "\n" between them
  bool OptionalValue = false;  // the value only as --name=VALUE
};

inline constexpr std::array<TPublishOptionInfo, 14> kPublishOptions{{
    {"--publish", "URL",
     "also publish each reading to an MQTT broker, URL =\n"
     "mqtt://[USER@]HOST[:PORT]/PREFIX or mqtts://...\n"
     "(TLS); the topic is PREFIX/CHANNEL, the payload\n"
     "the reading's jsonl record; given again: the next\n"
     "broker (same user, prefix), tried in turn"},
    {"--mqtt-version", "V", "5 or 3.1.1 (default: 5, or 3.1.1 if the broker\nhas no 5)"},
    {"--qos", "N", "the MQTT quality of service: 0, 1 (the default) or 2"},
    {"--retain", "", "the broker keeps each channel's latest reading"},
    {"--client-id", "ID", "the MQTT client id (default: adcdecode-HOST-PID)"},
    {"--password-file", "FILE",
     "the broker password: the first line of FILE, which only its owner\n"
     "may read; else the environment variable ADCDECODE_MQTT_PASSWORD"},
    {"--cafile", "FILE", "mqtts: trust the CA certificates of FILE (default: the system's)"},
    {"--cert", "FILE", "mqtts: a client certificate (PEM), with its key unless --key"},
    {"--key", "FILE", "mqtts: the private key of --cert (PEM)"},
    {"--insecure", "",
     "mqtts: do not check the broker's certificate and host name (a\n"
     "warning on every connect)"},
    {"--queue", "N", "readings kept while the broker is away (default 100000)"},
    {"--drain-timeout", "S",
     "at the end, give up after S seconds without an\nacknowledgement (10)"},
    {"--ha-discovery", "[=PREFIX]",
     "announce each channel to Home Assistant: retained\n"
     "at PREFIX/sensor/NODE/CHANNEL/config (PREFIX:\n"
     "homeassistant)",
     true},
    {"--ha-node", "NAME", "the NODE of --ha-discovery (default: client id)"},
}};

// The table's entry for an option name ("--qos"), or nullptr.
const TPublishOptionInfo* FindPublishOption(std::string_view name);

// Stores one option of the table; returns a usage error, or an empty text. `value` is
// ignored for the flags.
std::string SetPublishOption(TPublishOptions& options, std::string_view name,
                             std::string_view value);

// The lines of the table in the help text: "      --qos N" and the help from column
// `helpColumn` on, continuation lines indented to it.
std::string PublishOptionsHelp(std::size_t helpColumn = 28);

struct TPublishSetup {
  std::optional<TPublishSettings> Settings;  // none: nothing is published
  std::string Error;                         // a usage error, empty when sound
};

// The settings of the publisher: the URL parsed, the password read (from the file, else
// `environmentPassword` when it is not nullptr), and the combinations checked (an option of
// the table without --publish, TLS files with mqtt://, a password without a user).
TPublishSetup MakePublishSetup(const TPublishOptions& options, const char* environmentPassword);

}  // namespace adc::cli
