// TInfluxWriter: loads adcdecode's InfluxDB module and hands each call on to the connection it
// makes. In a build without libcurl (-DADC_WITH_INFLUX=OFF, the static cross builds) there is
// no module: every run with --influx is refused before any line is read, and says why.
#include "adcdecode/influx/InfluxWriter.h"

#include <string>
#include <utility>

#include "adcdecode/ModuleLoader.h"
#include "adcdecode/delivery/SecretFile.h"
#include "adcdecode/influx/InfluxModule.h"

namespace adc::cli {

TInfluxWriter::TInfluxWriter(TInfluxSettings settings, int errFd) {
#if ADC_WITH_INFLUX
  connection_ = LoadModuleConnection<TInfluxConnection>(
      {ADC_INFLUX_MODULE_FROM_BIN, kInfluxEntryName, "--influx", "InfluxDB module"},
      ADCDECODE_VERSION, settings, errFd, unavailable_);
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
