// TPublisher: loads adcdecode's MQTT module and hands each call on to the connection it makes.
// In a build without libmosquitto (-DADC_WITH_MQTT=OFF), such as the static cross builds for
// 32-bit boards, for which Debian has no static libmosquitto, there is no module: every run
// with --publish is refused before any line is read, and says why.
#include "adcdecode/publish/Publisher.h"

#include <unistd.h>

#include <string>
#include <utility>

#include "adcdecode/ModuleLoader.h"
#include "adcdecode/publish/HaDiscovery.h"
#include "adcdecode/publish/MqttTopics.h"
#include "adcdecode/publish/MqttUrl.h"
#include "adcdecode/publish/PublisherModule.h"

namespace adc::cli {

namespace {

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

}  // namespace

std::string DefaultClientId() {
  return "adcdecode-" + HostName() + "-" + std::to_string(getpid());
}

TPublisher::TPublisher(TPublishSettings settings, int errFd)
    : discovery_(settings.Discovery), prefix_(settings.Brokers.at(0).Prefix) {
#if ADC_WITH_MQTT
  connection_ = LoadModuleConnection<TPublisherConnection>(
      {ADC_MQTT_MODULE_FROM_BIN, kPublisherEntryName, "--publish", "MQTT module"},
      ADCDECODE_VERSION, settings, errFd, unavailable_);
#else
  static_cast<void>(errFd);
  unavailable_ = "--publish is not available: this adcdecode was built without libmosquitto";
#endif
  if (settings.Password) WipeText(*settings.Password);  // what the connection did not take
}

TPublisher::~TPublisher() = default;

std::string TPublisher::Start() {
  return connection_ ? connection_->Start() : unavailable_;
}

void TPublisher::Publish(std::string_view channel, std::string payload) {
  if (!connection_) return;
  if (discovery_ && described_.emplace(channel).second) {
    connection_->Describe(ChannelTopic(prefix_, channel), HaConfigTopic(*discovery_, channel),
                          HaConfig(*discovery_, prefix_, channel));
  }
  connection_->Publish(channel, std::move(payload));
}

void TPublisher::WaitForRoom(bool wait) {
  if (connection_) connection_->WaitForRoom(wait);
}

TDeliveryCounts TPublisher::Finish() {
  return connection_ ? connection_->Finish() : TDeliveryCounts{};
}

}  // namespace adc::cli
