// What adcdecode and its InfluxDB module (adcdecode/modules/influx/CurlConnection.cpp,
// installed as LIBDIR/adcdecode/influx.so) say to each other.
//
// libcurl and the libraries it brings make a program start about 4 to 6 ms later (measured:
// 0.9 ms for a bare program, 5 to 7.5 ms for the same linked with libcurl), more than
// adcdecode takes for a capture of 100,000 lines; so adcdecode links none of them, and
// TInfluxSink (InfluxSink.h) loads the module only for a run with --influx. The module's
// one exported function makes the connection; it is given adcdecode's version and refuses any
// other, so that a module built against other declarations is never used.
#pragma once

#include <string>
#include <string_view>

#include "adcdecode/influx/InfluxSettings.h"

namespace adc::cli {

class TInfluxConnection {
 public:
  virtual ~TInfluxConnection() = default;
  // As TInfluxSink's functions of the same names (InfluxSink.h); Write() queues whole lines
  // of line protocol, each ending with "\n".
  virtual std::string Start() = 0;
  virtual void Write(std::string_view points) = 0;
  virtual void WaitForRoom(bool wait) = 0;
  virtual TDeliveryCounts Finish() = 0;
};

// The module's entry point, exported as kInfluxEntryName: a connection that takes over
// `settings` (its secrets included), or nullptr when `version` is not the module's own.
using TMakeInfluxConnection = TInfluxConnection* (*)(const char* version, TInfluxSettings* settings,
                                                     int errFd);
inline constexpr const char* kInfluxEntryName = "adc_make_influx_connection";

}  // namespace adc::cli
