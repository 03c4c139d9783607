// What a run that publishes is told (TPublishSettings) and what it reports at its end
// (TDeliveryCounts): shared by adcdecode and its MQTT module (PublisherModule.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adcdecode/delivery/DeliveryCounts.h"
#include "adcdecode/publish/MqttUrl.h"

namespace adc::cli {

// The protocol levels of the two MQTT versions.
inline constexpr int kMqttVersion311 = 4;
inline constexpr int kMqttVersion5 = 5;

// The MQTT keep-alive in seconds: the default and the range of --keepalive (the library takes
// no less than 5 s, MQTT carries no more than two bytes).
inline constexpr int kDefaultKeepAlive = 30;
inline constexpr int kShortestKeepAlive = 5;
inline constexpr int kLongestKeepAlive = 65535;

// Home Assistant discovery (HaDiscovery.h), by default below Home Assistant's own prefix.
inline constexpr std::string_view kHaDiscoveryPrefix = "homeassistant";
struct THaDiscovery {
  std::string Prefix{kHaDiscoveryPrefix};
  std::string Node;     // an object id: from --ha-node, else the client id
  std::string Version;  // adcdecode's, the device's software version
  // Of the mode's readings (DescribeReadings).
  std::string Unit;  // none: no unit
  std::string DeviceClass;
  std::string ValueTemplate;
};

struct TPublishSettings {
  // Tried in this order, and round again; all have the first one's user and prefix.
  std::vector<TMqttUrl> Brokers;
  std::optional<std::string> Password;  // only with a user
  int Qos = 1;
  bool Retain = false;  // the broker keeps each channel's latest reading
  std::string ClientId;
  std::optional<std::string> CaFile;  // none: the system's certificate store
  std::optional<std::string> CertFile;
  std::optional<std::string> KeyFile;
  std::optional<THaDiscovery> Discovery;  // --ha-discovery
  bool Insecure = false;                  // no certificate check, with a warning on every connect
  std::size_t QueueLimit = 100000;
  // How long the end of the run waits without any acknowledgement before it gives up.
  std::chrono::milliseconds DrainTimeout{10000};
  // none: MQTT 5, and 3.1.1 for the rest of the run where a broker does not speak 5.
  std::optional<int> ProtocolVersion;
  // The MQTT keep-alive (--keepalive): the broker drops a client silent for 1.5 times as long.
  int KeepAliveSeconds = kDefaultKeepAlive;
  // The first delay before a reconnect and the largest one; each failed attempt doubles it.
  std::chrono::milliseconds FirstRetryDelay{1000};
  std::chrono::milliseconds LastRetryDelay{30000};
};

}  // namespace adc::cli
