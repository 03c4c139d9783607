/*
 * Turns readings into InfluxDB line protocol and passes them to the loaded module's connection.
 * Take appends one line to points_ for each reading that has a point time, Flush hands over what
 * has gathered and empties the buffer, and Finish flushes first so that the last lines are counted
 * in the delivery result.
 */
#include "adcdecode/influx/InfluxSink.h"

#include <charconv>
#include <utility>

#include "adcdecode/delivery/SecretFile.h"
#include "capture/Records.h"

namespace adc::cli {

namespace {

constexpr TModuleInfo kInfluxModule {
#if ADC_WITH_INFLUX
  ADC_INFLUX_MODULE_FROM_BIN,
#else
  nullptr,
#endif
      kInfluxEntryName, "--influx", "InfluxDB module", "libcurl"
};

}  // namespace

TInfluxSink::TInfluxSink(TInfluxSettings settings, int errFd)
    : connection_(kInfluxModule, ADCDECODE_VERSION, settings, errFd) {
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
  // Get() goes unchecked because Take adds to points_ only while there is a connection.
  connection_.Get()->Write(points_);
  points_.clear();
}

TDeliveryCounts TInfluxSink::Finish() {
  Flush();
  return connection_.Finish();
}

}  // namespace adc::cli
