#include "adcdecode/influx/InfluxSink.h"

#include <charconv>
#include <utility>

#include "adcdecode/delivery/SecretFile.h"
#include "capture/Records.h"

namespace adc::cli {

namespace {

TModuleConnection<TInfluxConnection> LoadInfluxWriter(TInfluxSettings& settings, int errFd) {
#if ADC_WITH_INFLUX
  return {{ADC_INFLUX_MODULE_FROM_BIN, kInfluxEntryName, "--influx", "InfluxDB module"},
          ADCDECODE_VERSION,
          settings,
          errFd};
#else
  static_cast<void>(settings);
  static_cast<void>(errFd);
  return TModuleConnection<TInfluxConnection>(
      "--influx is not available: this adcdecode was built without libcurl");
#endif
}

}  // namespace

TInfluxSink::TInfluxSink(TInfluxSettings settings, int errFd)
    : connection_(LoadInfluxWriter(settings, errFd)) {
  // What the connection did not take.
  if (settings.Password) WipeText(*settings.Password);
  if (settings.Token) WipeText(*settings.Token);
}

std::string TInfluxSink::Start() {
  return connection_.Start();
}

void TInfluxSink::WaitForRoom(TInputKind input) {
  connection_.WaitForRoom(input != TInputKind::Device);
}

void TInfluxSink::Take(const TReading& reading) {
  if (!reading.PointTime || connection_.Get() == nullptr) return;
  points_ += reading.Body(capture::ofInflux, body_);
  char time[24];
  const auto written = std::to_chars(time, time + sizeof time, *reading.PointTime);
  points_ += ' ';
  points_.append(time, written.ptr);
  points_ += '\n';
}

void TInfluxSink::Flush() {
  if (points_.empty()) return;
  connection_.Get()->Write(points_);
  points_.clear();
}

TDeliveryCounts TInfluxSink::Finish() {
  Flush();
  return connection_.Finish();
}

}  // namespace adc::cli
