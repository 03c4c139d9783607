// TInfluxWriter: the points of a run (InfluxDB line protocol, as --format influx writes them)
// written to InfluxDB over HTTP by adcdecode's InfluxDB module, which links libcurl and which
// TInfluxWriter loads (InfluxModule.h).
//
// Write() only appends the points to a bounded queue (DeliveryQueue.h) and never waits on the
// network, unless told to wait for room. A thread of the module's own sends them in batches
// of up to 5,000 points, or what came within 1 s; a batch that finds the server away or is
// answered 5xx is sent again, after 1 s doubling to 30 s; a batch answered 4xx is refused
// (InfluxDB's own error text on standard error, once for each kind), as are the points that a
// partial write names as dropped.
//
// Start() writes an empty batch and waits for the answer, so that a wrong database, bad
// credentials and an untrusted certificate are refused before any line is read; a server that
// does not answer yet is waited for. Finish() waits for the queue to be delivered while the
// server makes progress (no batch taken for the drain timeout ends it), and reports what was
// not delivered.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "adcdecode/influx/InfluxSettings.h"

namespace adc::cli {

class TInfluxConnection;  // InfluxModule.h

class TInfluxWriter {
 public:
  // Messages ("adcdecode: ...") go to `errFd`, each in one write.
  TInfluxWriter(TInfluxSettings settings, int errFd);
  ~TInfluxWriter();
  TInfluxWriter(const TInfluxWriter&) = delete;
  TInfluxWriter& operator=(const TInfluxWriter&) = delete;

  // An empty text when the run may go on, else why the server or the settings refused.
  std::string Start();
  // Queues whole lines of line protocol, each ending with "\n".
  void Write(std::string_view points);
  // As TPublisher::WaitForRoom: true for a regular file, false for a live input.
  void WaitForRoom(bool wait);
  TDeliveryCounts Finish();

 private:
  std::unique_ptr<TInfluxConnection> connection_;
  std::string unavailable_;  // why there is no connection: the module could not be loaded
};

}  // namespace adc::cli
