// TInfluxWriter: loads adcdecode's InfluxDB module and hands each call on to the connection it
// makes. In a build without libcurl (-DADC_WITH_INFLUX=OFF, the static cross builds) there is
// no module: every run with --influx is refused before any line is read, and says why.
#include "adcdecode/influx/InfluxWriter.h"

#include <string>
#include <utility>

#if ADC_WITH_INFLUX
#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#endif

#include "adcdecode/publish/MqttUrl.h"
#include "adcdecode/influx/InfluxModule.h"

namespace adc::cli {

namespace {

#if ADC_WITH_INFLUX
// The module is ADC_INFLUX_MODULE_FROM_BIN away from the directory of the running program, in
// the build tree as in an installed one.
std::string ModulePath() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return (program.parent_path() / ADC_INFLUX_MODULE_FROM_BIN).lexically_normal().string();
}

std::unique_ptr<TInfluxConnection> LoadConnection(TInfluxSettings& settings, int errFd,
                                                  std::string& why) {
  const std::string path = ModulePath();
  // Never closed: libcurl and OpenSSL keep handlers of their own until the process ends.
  void* module = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* error = dlerror();
    why = "--influx is not available: " +
          (error != nullptr ? std::string(error) : "cannot find the InfluxDB module");
    return nullptr;
  }
  const auto make = reinterpret_cast<TMakeInfluxConnection>(dlsym(module, kInfluxEntryName));
  TInfluxConnection* made = make != nullptr ? make(ADCDECODE_VERSION, &settings, errFd) : nullptr;
  if (made == nullptr) {
    why = "--influx is not available: " + path + " is not the InfluxDB module of adcdecode " +
          ADCDECODE_VERSION;
  }
  return std::unique_ptr<TInfluxConnection>(made);
}
#endif

}  // namespace

TInfluxWriter::TInfluxWriter(TInfluxSettings settings, int errFd) {
#if ADC_WITH_INFLUX
  connection_ = LoadConnection(settings, errFd, unavailable_);
#else
  static_cast<void>(errFd);
  unavailable_ = "--influx is not available: this adcdecode was built without libcurl";
#endif
  // What the connection did not take.
  if (settings.Password) WipeText(*settings.Password);
  if (settings.Token) WipeText(*settings.Token);
}

TInfluxWriter::~TInfluxWriter() = default;

std::string TInfluxWriter::Start() {
  return connection_ ? connection_->Start() : unavailable_;
}

void TInfluxWriter::Write(std::string_view points) {
  if (connection_) connection_->Write(points);
}

void TInfluxWriter::WaitForRoom(bool wait) {
  if (connection_) connection_->WaitForRoom(wait);
}

TDeliveryCounts TInfluxWriter::Finish() {
  return connection_ ? connection_->Finish() : TDeliveryCounts{};
}

}  // namespace adc::cli
