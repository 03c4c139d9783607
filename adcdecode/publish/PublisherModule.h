// What adcdecode and its MQTT module (adcdecode/modules/mqtt/MosquittoConnection.cpp,
// installed as LIBDIR/adcdecode/mqtt.so) say to each other.
//
// libmosquitto and OpenSSL take about as long to load and relocate as adcdecode takes to decode a
// capture of 100,000 lines, so adcdecode links neither: TPublishSink (PublishSink.h) loads the
// module when a run publishes, and every other run starts without them. The module's one exported
// function makes the connection; it is given adcdecode's version and refuses any other, so that
// a module built against other declarations is never used.
#pragma once

#include <string>
#include <string_view>

#include "adcdecode/publish/PublishSettings.h"

namespace adc::cli {

class TPublisherConnection {
 public:
  virtual ~TPublisherConnection() = default;
  // As TPublishSink's functions of the same names (PublishSink.h); Publish() queues one
  // reading's payload for PREFIX/CHANNEL-LEVEL, and WaitForRoom(true) makes it wait for room
  // in a full queue while the broker is connected instead of dropping the oldest reading.
  virtual std::string Start() = 0;
  virtual void Publish(std::string_view channel, std::string payload) = 0;
  virtual void WaitForRoom(bool wait) = 0;
  // The retained message that announces the readings of `readingTopic` (Home Assistant
  // discovery), sent before the first of them on each connection.
  virtual void Describe(std::string readingTopic, std::string topic, std::string payload) = 0;
  virtual TDeliveryCounts Finish() = 0;
};

// The module's entry point, exported as kPublisherEntryName: a connection that takes over
// `settings` (its password included), or nullptr when `version` is not the module's own, and
// then `settings` is left as it was.
using TMakePublisherConnection = TPublisherConnection* (*)(const char* version,
                                                           TPublishSettings* settings, int errFd);
inline constexpr const char* kPublisherEntryName = "adc_make_publisher_connection";

}  // namespace adc::cli
