// TPublisher in a build without libmosquitto (-DADC_WITH_MQTT=OFF), such as the static cross
// builds for 32-bit boards, for which Debian has no static libmosquitto: every run with
// --publish is refused before any line is read, and says why.
#include <unistd.h>

#include <string>
#include <utility>

#include "adcdecode/MqttUrl.h"
#include "adcdecode/Publisher.h"

namespace adc::cli {

class TPublisher::TConnection {};

std::string DefaultClientId() {
  return "adcdecode-" + std::to_string(getpid());
}

TPublisher::TPublisher(TPublishSettings settings, int /*errFd*/) {
  if (settings.Password) WipeText(*settings.Password);  // never used here
}

TPublisher::~TPublisher() = default;

std::string TPublisher::Start() {
  return "--publish is not available: this adcdecode was built without libmosquitto";
}

void TPublisher::Publish(std::string_view /*channel*/, std::string /*payload*/) {}

void TPublisher::WaitForRoom(bool /*wait*/) {}

TDeliveryCounts TPublisher::Finish() {
  return {};
}

}  // namespace adc::cli
