#include "adcdecode/publish/MqttOptions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "adcdecode/HelpLayout.h"
#include "adcdecode/publish/HaDiscovery.h"
#include "adcdecode/publish/MqttUrl.h"
#include "adcdecode/publish/Publisher.h"
#include "capture/Quoted.h"

namespace adc::cli {

namespace {

// The longest --drain-timeout: a day.
constexpr double kLongestDrainSeconds = 86400.0;

using capture::Quoted;

template <class Number>
std::optional<Number> WholeNumber(std::string_view text) {
  Number number{};
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, number);
  if (text.empty() || error != std::errc() || ptr != end) return std::nullopt;
  return number;
}

// Seconds as a decimal number with an optional fraction: "10", "2.5", "0".
std::optional<std::chrono::milliseconds> Seconds(std::string_view text) {
  double seconds = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, seconds, std::chars_format::fixed);
  if (text.empty() || error != std::errc() || ptr != end || !(seconds >= 0) ||
      seconds > kLongestDrainSeconds) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000.0)));
}

}  // namespace

const TPublishOptionInfo* FindPublishOption(std::string_view name) {
  for (const TPublishOptionInfo& info : kPublishOptions) {
    if (info.Name == name) return &info;
  }
  return nullptr;
}

std::string SetPublishOption(TPublishOptions& options, std::string_view name,
                             std::string_view value) {
  if (name != "--publish") options.AnyGiven = true;
  if (name == "--publish") {
    options.Urls.emplace_back(value);
  } else if (name == "--qos") {
    const std::optional<int> qos = WholeNumber<int>(value);
    if (!qos || *qos < 0 || *qos > 2) return "invalid QoS " + Quoted(value) + " (0, 1, 2)";
    options.Qos = *qos;
  } else if (name == "--retain") {
    options.Retain = true;
  } else if (name == "--client-id") {
    if (value.empty()) return "the client id must not be empty";
    options.ClientId = std::string(value);
  } else if (name == "--password-file") {
    options.PasswordFile = std::string(value);
  } else if (name == "--cafile") {
    options.CaFile = std::string(value);
  } else if (name == "--cert") {
    options.CertFile = std::string(value);
  } else if (name == "--key") {
    options.KeyFile = std::string(value);
  } else if (name == "--insecure") {
    options.Insecure = true;
  } else if (name == "--queue") {
    const std::optional<std::size_t> limit = WholeNumber<std::size_t>(value);
    if (!limit || *limit == 0) {
      return "invalid queue size " + Quoted(value) + " (a whole number, at least 1)";
    }
    options.QueueLimit = *limit;
  } else if (name == "--mqtt-version") {
    if (value == "5") {
      options.ProtocolVersion = kMqttVersion5;
    } else if (value == "3.1.1") {
      options.ProtocolVersion = kMqttVersion311;
    } else {
      return "invalid MQTT version " + Quoted(value) + " (5, 3.1.1)";
    }
  } else if (name == "--ha-discovery") {
    const std::string_view prefix = value.empty() ? kHaDiscoveryPrefix : value;
    if (!IsMqttText(prefix) || prefix.find_first_of("+#") != std::string_view::npos ||
        prefix.front() == '/' || prefix.back() == '/') {
      return "invalid discovery prefix " + Quoted(prefix) + " (topic levels, no wildcards)";
    }
    options.HaDiscovery = std::string(prefix);
  } else if (name == "--ha-node") {
    if (value.empty()) return "the node name must not be empty";
    options.HaNode = std::string(value);
  } else if (name == "--drain-timeout") {
    const std::optional<std::chrono::milliseconds> timeout = Seconds(value);
    if (!timeout) return "invalid drain timeout " + Quoted(value) + " (seconds, 0 to 86400)";
    options.DrainTimeout = *timeout;
  } else {
    return "unrecognized option " + Quoted(name);
  }
  return {};
}

std::string PublishOptionsHelp(std::size_t helpColumn) {
  std::string help;
  for (const TPublishOptionInfo& info : kPublishOptions) {
    std::string head = "      " + std::string(info.Name);
    if (!info.Value.empty()) head += (info.OptionalValue ? "" : " ") + std::string(info.Value);
    help += OptionHelpEntry(head, info.Help, helpColumn);
  }
  return help;
}

TPublishSetup MakePublishSetup(const TPublishOptions& options, const char* environmentPassword) {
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
  const bool anyTls =
      std::any_of(brokers.begin(), brokers.end(), [](const TMqttUrl& url) { return url.Tls; });
  const TMqttUrl& url = brokers[0];
  if (!anyTls && (options.CaFile || options.CertFile || options.KeyFile || options.Insecure)) {
    setup.Error = "--cafile, --cert, --key and --insecure need an mqtts:// URL";
    return setup;
  }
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
  if (options.HaDiscovery) {
    THaDiscovery& discovery = settings.Discovery.emplace();
    discovery.Prefix = *options.HaDiscovery;
    discovery.Node = HaObjectId(options.HaNode ? *options.HaNode : settings.ClientId);
    discovery.Version = ADCDECODE_VERSION;
  }
  return setup;
}

}  // namespace adc::cli
