/*
 * Builds the topic and the JSON payload that announce one channel to Home Assistant as a sensor.
 * DescribeReadings has to fill in the template, unit and device class before HaConfig copies them
 * into the payload. Channel names pass through HaObjectId for the topic and the unique id, while
 * the discovery's Node goes in as it stands, so the caller escapes it beforehand.
 */
#include "adcdecode/publish/HaDiscovery.h"

#include <cstdio>

#include "adcdecode/publish/MqttTopics.h"
#include "adcdecode/publish/MqttUrl.h"
#include "capture/Records.h"

namespace adc::cli {

std::string HaObjectId(std::string_view text) {
  if (text.empty()) return "_";
  std::string id;
  for (const char c : text) {
    // Unsigned, because a negative char would be widened and print as FFFFFFC3 rather than C3; a
    // two-byte UTF-8 é becomes _C3_A9.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '-') {
      id += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "_%02X", byte);
      id += escaped;
    }
  }
  return id;
}

void DescribeReadings(THaDiscovery& discovery, TConversionMode mode) {
  // All three fields are set anew, so that a second call with another mode keeps no unit of the
  // first.
  discovery.ValueTemplate = "{{ value_json.value }}";
  discovery.Unit.clear();
  discovery.DeviceClass.clear();
  switch (mode) {
    case cmRaw:
      // The record's answer is the value field as it stands; its value member is null.
      discovery.ValueTemplate = "{{ value_json.answer | int }}";
      break;
    case cmVolts1024:
    case cmVolts1023:
      discovery.Unit = "V";
      discovery.DeviceClass = "voltage";
      break;
    case cmResistance:
      discovery.Unit = "\u03A9";  // Ω, as Home Assistant writes ohms
      break;
    case cmTemperature:
      discovery.Unit = "\u00B0C";  // °C
      discovery.DeviceClass = "temperature";
      break;
  }
}

std::string HaConfigTopic(const THaDiscovery& discovery, std::string_view channel) {
  return discovery.Prefix + "/sensor/" + discovery.Node + "/" + HaObjectId(channel) + "/config";
}

std::string HaConfig(const THaDiscovery& discovery, const std::string& readingsPrefix,
                     std::string_view channel) {
  std::string json = "{";
  const auto member = [&json](std::string_view name, std::string_view value) {
    // Before the first member the text is the opening brace alone, so no comma is written.
    if (json.size() > 1) json += ',';
    capture::AppendJsonString(json, name);
    json += ':';
    capture::AppendJsonString(json, value);
  };
  member("name", "channel " + ChannelTopicLevel(channel));
  member("unique_id", discovery.Node + "_" + HaObjectId(channel));
  member("state_topic", ChannelTopic(readingsPrefix, channel));
  member("value_template", discovery.ValueTemplate);
  if (!discovery.Unit.empty()) member("unit_of_measurement", discovery.Unit);
  if (!discovery.DeviceClass.empty()) member("device_class", discovery.DeviceClass);
  member("state_class", "measurement");
  member("availability_topic", StatusTopic(readingsPrefix));
  // Written by hand because member takes only string values. The channels of one node share this
  // identifier, by which Home Assistant groups them under one device.
  json += ",\"device\":{\"identifiers\":[";
  capture::AppendJsonString(json, discovery.Node);
  json += "],\"name\":";
  capture::AppendJsonString(json, discovery.Node);
  json += ",\"model\":\"adcdecode\",\"sw_version\":";
  capture::AppendJsonString(json, discovery.Version);
  json += "}}";
  return json;
}

}  // namespace adc::cli
