// TInfluxSink: the points of a run (InfluxDB line protocol, as --format influx writes them)
// written to InfluxDB over HTTP by adcdecode's InfluxDB module, which links libcurl and which
// the sink loads (InfluxModule.h).
//
// The sink takes the point of each reading that has one (a value, a channel that can be a
// tag), with the time the record writer gave it (TInfluxPoints), and hands the points of each
// read to the connection at once. The connection only appends them to a bounded queue
// (DeliveryQueue.h) and never waits on the network, unless the input can wait (a regular
// file, a pipe) and the server takes points. A thread of the module's own sends them in
// batches of up to 5,000 points, or what came within 1 s; a batch that finds the server away
// or is answered 5xx or 429 is sent again, after 1 s doubling to 30 s or after the answer's
// Retry-After (at most 30 s); a batch answered 413 goes again in halves, down to single
// points; a batch answered with another 4xx or a redirect is refused (the server's own error
// text or the redirect's Location on standard error, once for each kind), as are the points
// that a partial write names as dropped and a point too large alone.
//
// Start() writes an empty batch and waits for the answer, so that a wrong database or
// retention policy, bad credentials, a redirect and an untrusted certificate are refused before
// any line is read; a server that does not answer yet, or is busy, is waited for. Finish()
// waits for the queue to be delivered while the server makes progress (no batch taken for the
// drain timeout ends it; a retry's wait ends in time for an attempt before that), and reports
// what was not delivered.
//
// In a build without libcurl (-DADC_WITH_INFLUX=OFF, the static cross builds) there is no
// module: every run with --influx is refused before any line is read, and says why.
#pragma once

#include <string>

#include "adcdecode/ModuleLoader.h"
#include "adcdecode/engine/Sink.h"
#include "adcdecode/influx/InfluxModule.h"
#include "adcdecode/influx/InfluxSettings.h"

namespace adc::cli {

class TInfluxSink final : public TSink {
 public:
  // Messages ("adcdecode: ...") go to `errFd`, each in one write.
  TInfluxSink(TInfluxSettings settings, int errFd);

  // An empty text when the run may go on, else why the server or the settings refused.
  std::optional<TOutputFormat> BodyFormat() const override { return capture::ofInflux; }
  std::string Start() override;
  void WaitForRoom(TInputKind input) override;
  void Take(const TReading& reading) override;
  void Flush() override;
  TDeliveryCounts Finish() override;

 private:
  TModuleConnection<TInfluxConnection> connection_;
  std::string points_;  // taken since the last Flush
  std::string body_;    // a reading's body where the line cache has none
};

}  // namespace adc::cli
