/*
 * Turns the command line's MQTT options into the settings for publishing, in two stages. The
 * functions in the option table each check one value and store it in TPublishOptions, returning an
 * error text or an empty string. MakePublishSetup runs once they are all read, because its rules
 * concern several options together, and it fills in defaults for the names not given. Options left
 * unset stay distinguishable from given ones up to that point.
 */
#include "adcdecode/publish/MqttOptions.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "adcdecode/delivery/DeliveryOptions.h"
#include "adcdecode/publish/HaDiscovery.h"
#include "adcdecode/publish/MqttTopics.h"
#include "adcdecode/publish/MqttUrl.h"

namespace adc::cli {

namespace {

// The buffer starts zeroed and its last byte is kept from gethostname, so a name cut short still
// ends in a NUL. A failed call or an empty name gives "localhost".
std::string HostName() {
  char name[256] = {};
  return gethostname(name, sizeof name - 1) == 0 && name[0] != '\0' ? name : "localhost";
}

}  // namespace

// The process id keeps two runs on one host apart: an MQTT broker drops the older connection when
// a second one arrives with the same client id.
std::string DefaultClientId() {
  return "adcdecode-" + HostName() + "-" + std::to_string(getpid());
}

// Takes the last part of the input's path and no process id, so the node stays the same from run
// to run. For host "lab.1", "/dev/ttyUSB0" gives "adcdecode-lab_2E1-ttyUSB0" and "/data/adc/" ends
// in "adc"; "-" and an empty input both count as "stdin".
std::string DefaultDiscoveryNode(std::string_view host, std::string_view input) {
  std::string_view name = input;
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  // A lone "/" has nothing after its slash, so it is kept whole and escaped to "_2F" below.
  if (const std::size_t slash = name.rfind('/');
      slash != std::string_view::npos && name.size() > 1) {
    name.remove_prefix(slash + 1);
  }
  if (input == "-" || name.empty()) name = "stdin";
  return HaObjectId("adcdecode-" + std::string(host) + "-" + std::string(name));
}

namespace {

using capture::InvalidValue;
using capture::WholeNumber;

using TPublishOption = capture::TOption<TPublishOptions>;

// An option but --publish: noted, so that MakePublishSetup refuses it without --publish.
template <std::string (*Apply)(TPublishOptions&, std::string_view)>
std::string Noted(TPublishOptions& options, std::string_view value) {
  options.AnyGiven = true;
  return Apply(options, value);
}

// The URLs are only collected here, in the order given; MakePublishSetup parses them, since each
// has to be compared with the first.
std::string ApplyUrl(TPublishOptions& options, std::string_view value) {
  options.Urls.emplace_back(value);
  return {};
}

std::string ApplyQos(TPublishOptions& options, std::string_view value) {
  const std::optional<int> qos = WholeNumber<int>(value);
  if (!qos || *qos < 0 || *qos > 2) return InvalidValue("QoS", value, "0, 1, 2");
  options.Qos = *qos;
  return {};
}

std::string ApplyClientId(TPublishOptions& options, std::string_view value) {
  return capture::KeepNonEmpty(options.ClientId, value, "client id");
}

// The text is compared exactly, so "5.0" or "3.1" is refused. Without the option no version is
// stored, which leaves the fall-back from 5 to 3.1.1 open.
std::string ApplyMqttVersion(TPublishOptions& options, std::string_view value) {
  if (value == "5") {
    options.ProtocolVersion = kMqttVersion5;
  } else if (value == "3.1.1") {
    options.ProtocolVersion = kMqttVersion311;
  } else {
    return InvalidValue("MQTT version", value, "5, 3.1.1");
  }
  return {};
}

std::string ApplyKeepAlive(TPublishOptions& options, std::string_view value) {
  const std::optional<int> seconds = WholeNumber<int>(value);
  // The upper bound is the largest value of the 16-bit keep-alive field in MQTT's CONNECT. The
  // message spells the bounds out, so it has to change along with the constants.
  if (!seconds || *seconds < kShortestKeepAlive || *seconds > kLongestKeepAlive) {
    return InvalidValue("keep-alive", value, "5 to 65535 s");
  }
  options.KeepAlive = *seconds;
  return {};
}

std::string ApplyQueue(TPublishOptions& options, std::string_view value) {
  return ReadQueueLimit(options.QueueLimit, value);
}

std::string ApplyDrainTimeout(TPublishOptions& options, std::string_view value) {
  return ReadDrainTimeout(options.DrainTimeout, value);
}

std::string ApplyHaDiscovery(TPublishOptions& options, std::string_view value) {
  const std::string_view prefix = value.empty() ? kHaDiscoveryPrefix : value;
  // A topic to publish to may hold no wildcards. An outer slash would add an empty level: "ha/"
  // would lead to "ha//sensor/...".
  if (!IsMqttText(prefix) || prefix.find_first_of("+#") != std::string_view::npos ||
      prefix.front() == '/' || prefix.back() == '/') {
    return InvalidValue("discovery prefix", prefix, "topic levels, no wildcards");
  }
  options.HaDiscovery = std::string(prefix);
  return {};
}

std::string ApplyHaNode(TPublishOptions& options, std::string_view value) {
  return capture::KeepNonEmpty(options.HaNode, value, "node name");
}

constexpr TPublishOption kPublishOptions[] = {
    {"--publish", 0, "URL",
     "also publish each reading to an MQTT broker, URL =\n"
     "mqtt://[USER@]HOST[:PORT]/PREFIX or mqtts://...\n"
     "(TLS); the topic is PREFIX/CHANNEL, the payload\n"
     "the reading's jsonl record; given again: the next\n"
     "broker (same user, prefix), tried in turn",
     ApplyUrl},
    {"--mqtt-version", 0, "V", "5 or 3.1.1 (default: 5, or 3.1.1 if the broker\nhas no 5)",
     Noted<ApplyMqttVersion>},
    {"--qos", 0, "N", "the MQTT quality of service: 0, 1 (the default) or 2", Noted<ApplyQos>},
    {"--keepalive", 0, "S",
     "the MQTT keep-alive: a ping after S seconds without\n"
     "a packet, 5 to 65535 (default 30)",
     Noted<ApplyKeepAlive>},
    {"--retain", 0, "", "the broker keeps each channel's latest reading",
     Noted<capture::SwitchOn<&TPublishOptions::Retain>>},
    {"--client-id", 0, "ID", "the MQTT client id (default: adcdecode-HOST-PID)",
     Noted<ApplyClientId>},
    {"--password-file", 0, "FILE",
     "the broker password: the first line of FILE, which only its owner\n"
     "may read; else the environment variable ADCDECODE_MQTT_PASSWORD",
     Noted<capture::Keep<&TPublishOptions::PasswordFile>>},
    {"--cafile", 0, "FILE", "mqtts: trust the CA certificates of FILE (default: the system's)",
     Noted<capture::Keep<&TPublishOptions::CaFile>>},
    {"--cert", 0, "FILE", "mqtts: a client certificate (PEM), with its key unless --key",
     Noted<capture::Keep<&TPublishOptions::CertFile>>},
    {"--key", 0, "FILE", "mqtts: the private key of --cert (PEM)",
     Noted<capture::Keep<&TPublishOptions::KeyFile>>},
    {"--insecure", 0, "",
     "mqtts: do not check the broker's certificate and host name (a\n"
     "warning on every connect)",
     Noted<capture::SwitchOn<&TPublishOptions::Insecure>>},
    {"--queue", 0, "N", "readings kept while the broker is away (default 100000)",
     Noted<ApplyQueue>},
    {"--drain-timeout", 0, "S",
     "at the end, give up after S seconds without an\nacknowledgement (10)",
     Noted<ApplyDrainTimeout>},
    {"--ha-discovery", 0, "[=PREFIX]",
     "announce each channel to Home Assistant: retained\n"
     "at PREFIX/sensor/NODE/CHANNEL/config (PREFIX:\n"
     "homeassistant)",
     Noted<ApplyHaDiscovery>, true},
    {"--ha-node", 0, "NAME",
     "the NODE of --ha-discovery (default: the\n"
     "--client-id, else adcdecode-HOST-INPUT)",
     Noted<ApplyHaNode>},
};

}  // namespace

// The table lives as long as the program, so the span may be kept.
std::span<const TPublishOption> PublishOptions() {
  return kPublishOptions;
}

// There are three outcomes: neither Error nor Settings when publishing was not asked for, Error
// alone when a rule is broken, or Settings alone. To keep it so, every check that can fail stands
// before Settings is created, and the first failure ends the work.
TPublishSetup MakePublishSetup(const TPublishOptions& options, const char* environmentPassword,
                               std::string_view input) {
  TPublishSetup setup;
  if (options.Urls.empty()) {
    if (options.AnyGiven) setup.Error = "the MQTT options need --publish URL";
    return setup;
  }
  std::vector<TMqttUrl> brokers;
  for (const std::string& text : options.Urls) {
    TParsedMqttUrl parsed = ParseMqttUrl(text);
    if (!parsed.Error.empty()) {
      setup.Error = parsed.Error;
      return setup;
    }
    // The readings' topics and the one password are the same on every broker.
    if (!brokers.empty() &&
        (parsed.Url.User != brokers[0].User || parsed.Url.Prefix != brokers[0].Prefix)) {
      setup.Error = "every --publish URL needs the user and topic prefix of the first";
      return setup;
    }
    brokers.push_back(std::move(parsed.Url));
  }
  // One mqtts URL is enough for the TLS options to make sense, so a list may mix mqtt and mqtts
  // brokers.
  const bool anyTls =
      std::any_of(brokers.begin(), brokers.end(), [](const TMqttUrl& url) { return url.Tls; });
  // The first URL can speak for all of them, as the loop above made sure that user and prefix
  // agree.
  const TMqttUrl& url = brokers[0];
  if (!anyTls && (options.CaFile || options.CertFile || options.KeyFile || options.Insecure)) {
    setup.Error = "--cafile, --cert, --key and --insecure need an mqtts:// URL";
    return setup;
  }
  // The reverse is allowed: --cert alone means that the certificate's file also holds the key.
  if (options.KeyFile && !options.CertFile) {
    setup.Error = "--key needs --cert FILE";
    return setup;
  }
  if (options.HaNode && !options.HaDiscovery) {
    setup.Error = "--ha-node needs --ha-discovery";
    return setup;
  }
  TPasswordResult password =
      FindPasswordForUser(options.PasswordFile, environmentPassword, url.User.has_value(),
                          "a password needs a user name in the URL (mqtt://USER@HOST/PREFIX)");
  if (!password.Error.empty()) {
    setup.Error = password.Error;
    return setup;
  }

  TPublishSettings& settings = setup.Settings.emplace();
  settings.Brokers = std::move(brokers);
  settings.Password = std::move(password.Password);
  // An option that was not given leaves the default that TPublishSettings itself brings.
  if (options.Qos) settings.Qos = *options.Qos;
  settings.Retain = options.Retain;
  settings.ClientId = options.ClientId ? *options.ClientId : DefaultClientId();
  settings.CaFile = options.CaFile;
  settings.CertFile = options.CertFile;
  settings.KeyFile = options.KeyFile;
  settings.Insecure = options.Insecure;
  if (options.QueueLimit) settings.QueueLimit = *options.QueueLimit;
  if (options.DrainTimeout) settings.DrainTimeout = *options.DrainTimeout;
  settings.ProtocolVersion = options.ProtocolVersion;
  if (options.KeepAlive) settings.KeepAliveSeconds = *options.KeepAlive;
  if (options.HaDiscovery) {
    // Only the prefix, node and version are known here; the unit, device class and template depend
    // on the conversion mode and come from DescribeReadings.
    THaDiscovery& discovery = settings.Discovery.emplace();
    discovery.Prefix = *options.HaDiscovery;
    // The node comes from --ha-node, else --client-id, else host and input. The default client id
    // is not used, as its process id would make Home Assistant see new sensors on every run. The
    // node is escaped here because it becomes a topic level: "lab/1" turns into "lab_2F1", while
    // the client id itself is stored unescaped.
    if (options.HaNode) {
      discovery.Node = HaObjectId(*options.HaNode);
    } else if (options.ClientId) {
      discovery.Node = HaObjectId(*options.ClientId);
    } else {
      discovery.Node = DefaultDiscoveryNode(HostName(), input);
    }
    discovery.Version = ADCDECODE_VERSION;
  }
  return setup;
}

}  // namespace adc::cli
