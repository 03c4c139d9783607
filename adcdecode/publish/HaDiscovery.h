// Home Assistant MQTT discovery: for each channel, a retained sensor configuration that lets
// Home Assistant show the channel's readings without any configuration by hand.
//
//   HaObjectId("adcdecode-lab.1") -> "adcdecode-lab_2E1"  (only [A-Za-z0-9-] stand as they are)
//   HaObjectId("1") -> "1"    HaObjectId("") -> "_"    HaObjectId("_") -> "_5F"
//   HaConfigTopic({Prefix "homeassistant", Node "bench"}, "1")
//       -> "homeassistant/sensor/bench/1/config"
//   HaConfig(..., mode temp, readings prefix "lab", channel "1") -> {"name":"channel 1",
//       "unique_id":"bench_1","state_topic":"lab/1","value_template":"{{ value_json.value }}",
//       "unit_of_measurement":"°C","device_class":"temperature","state_class":"measurement",
//       "availability_topic":"lab/status","device":{...}}
#pragma once

#include <string>
#include <string_view>

#include "adcdecode/publish/PublishSettings.h"
#include "decoder/Conversion.h"

namespace adc::cli {

// A text as an object id of Home Assistant ([A-Za-z0-9_-], not empty): every other byte, and
// '_' itself, becomes _XX (upper-case hex), so that distinct texts get distinct ids.
std::string HaObjectId(std::string_view text);

// The unit, device class and value template of the readings of `mode`: temp in °C, the volts
// in V, rt in Ω (no device class), raw the value field read as an integer (no unit).
void DescribeReadings(THaDiscovery& discovery, TConversionMode mode);

// "PREFIX/sensor/NODE/CHANNEL-ID/config".
std::string HaConfigTopic(const THaDiscovery& discovery, std::string_view channel);

// The configuration of a channel whose readings are published below `readingsPrefix`.
std::string HaConfig(const THaDiscovery& discovery, const std::string& readingsPrefix,
                     std::string_view channel);

}  // namespace adc::cli
