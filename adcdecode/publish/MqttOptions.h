// The command-line options of --publish and the publisher's settings made from them.
//
// Each option is a row of the table of PublishOptions, from which adcdecode's parser and help
// take them.
//
//   ("--qos", "2")             -> Qos 2
//   ("--qos", "3")             -> error "invalid QoS '3' (0, 1, 2)"
//   ("--queue", "0")           -> error: at least 1
//   ("--drain-timeout", "2.5") -> DrainTimeout 2500 ms
//   ("--mqtt-version", "3.1.1") -> ProtocolVersion 4 (the protocol level of MQTT 3.1.1)
//   ("--keepalive", "60")      -> KeepAliveSeconds 60; "4" -> error "invalid keep-alive '4'"
//   ("--ha-discovery", "")     -> discovery below "homeassistant"; "=ha" -> below "ha"
//   --publish A --publish B    -> Brokers {A, B}, tried in turn; B must have A's user and prefix
//   --qos without --publish    -> MakePublishSetup: error "the MQTT options need --publish URL"
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adcdecode/publish/PublishSettings.h"
#include "capture/CommandLine.h"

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
  std::optional<int> KeepAlive;            // seconds
  std::optional<std::string> HaDiscovery;  // the discovery prefix
  std::optional<std::string> HaNode;
  bool AnyGiven = false;  // an option other than --publish was given
};

// The rows of --publish and its options, for adcdecode's command line (capture/CommandLine.h).
std::span<const capture::TOption<TPublishOptions>> PublishOptions();

// "adcdecode-HOST-PID": unique on the network for each running program; the client id where
// --client-id gives none.
std::string DefaultClientId();

// "adcdecode-HOST-INPUT", INPUT the last part of the input's path ("-": "stdin"): the same
// for every run of one host on one input, so that Home Assistant keeps its device across
// restarts; the discovery node where neither --ha-node nor --client-id gives one.
//   ("bench", "/dev/serial/by-id/usb-FTDI-if00") -> "adcdecode-bench-usb-FTDI-if00"
std::string DefaultDiscoveryNode(std::string_view host, std::string_view input);

struct TPublishSetup {
  std::optional<TPublishSettings> Settings;  // none: nothing is published
  std::string Error;                         // a usage error, empty when sound
};

// The settings of the publisher: the URL parsed, the password read (from the file, else
// `environmentPassword` when it is not nullptr), and the combinations checked (an option of
// the table without --publish, TLS files with mqtt://, a password without a user). `input`:
// the run's first FILE ("-" for standard input), for the default discovery node.
TPublishSetup MakePublishSetup(const TPublishOptions& options, const char* environmentPassword,
                               std::string_view input = "-");

}  // namespace adc::cli
