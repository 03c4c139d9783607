// TPublisher: loads adcdecode's MQTT module and hands each call on to the connection it makes.
// In a build without libmosquitto (-DADC_WITH_MQTT=OFF), such as the static cross builds for
// 32-bit boards, for which Debian has no static libmosquitto, there is no module: every run
// with --publish is refused before any line is read, and says why.
#include "adcdecode/publish/Publisher.h"

#include <unistd.h>

#include <string>
#include <utility>

#if ADC_WITH_MQTT
#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#endif

#include "adcdecode/publish/HaDiscovery.h"
#include "adcdecode/publish/MqttUrl.h"
#include "adcdecode/publish/PublisherModule.h"

namespace adc::cli {

namespace {

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

#if ADC_WITH_MQTT
// The module is ADC_MQTT_MODULE_FROM_BIN away from the directory of the running program, in
// the build tree as in an installed one, so that each program finds its own.
std::string ModulePath() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return (program.parent_path() / ADC_MQTT_MODULE_FROM_BIN).lexically_normal().string();
}

// The module's connection for `settings`; nullptr with the reason in `why` when the module
// cannot be loaded or is of another version.
std::unique_ptr<TPublisherConnection> LoadConnection(TPublishSettings& settings, int errFd,
                                                     std::string& why) {
  const std::string path = ModulePath();
  // Never closed: libmosquitto and OpenSSL keep handlers of their own until the process ends.
  void* module = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* error = dlerror();
    why = "--publish is not available: " +
          (error != nullptr ? std::string(error) : "cannot find the MQTT module");
    return nullptr;
  }
  const auto make = reinterpret_cast<TMakePublisherConnection>(dlsym(module, kPublisherEntryName));
  TPublisherConnection* made =
      make != nullptr ? make(ADCDECODE_VERSION, &settings, errFd) : nullptr;
  if (made == nullptr) {
    why = "--publish is not available: " + path + " is not the MQTT module of adcdecode " +
          ADCDECODE_VERSION;
  }
  return std::unique_ptr<TPublisherConnection>(made);
}
#endif

}  // namespace

std::string DefaultClientId() {
  return "adcdecode-" + HostName() + "-" + std::to_string(getpid());
}

TPublisher::TPublisher(TPublishSettings settings, int errFd)
    : discovery_(settings.Discovery), prefix_(settings.Brokers.at(0).Prefix) {
#if ADC_WITH_MQTT
  connection_ = LoadConnection(settings, errFd, unavailable_);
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
