// TSink: an output of a run beside its records on standard output, such as an MQTT broker or
// an InfluxDB server. The record writer (RecordWriter.h) decodes each line once and hands the
// reading to every sink of the run in line order; what a sink does with it (a queue, a retry,
// a counter) is its own business, and a sink that falls behind never makes the run decode a
// line again.
//
// The run calls, on one thread:
//   Start()            before any line is read: an empty text, or why the sink refuses to run
//                      (bad credentials, a missing database), which ends the run with status 2;
//   WaitForRoom(kind)  before each input: how the input can wait when the sink's queue is full;
//   Take(reading)      for every line the run's records keep (its channels, its --count);
//   Flush()            after the lines of each read, before the run may wait for the next one;
//   Finish()           at the end, also after an error: delivers what it can (the drain),
//                      reports what it could not, and gives its counts for the exit status.
#pragma once

#include <optional>
#include <string>

#include "adcdecode/delivery/DeliveryCounts.h"
#include "adcdecode/engine/OutputFormat.h"
#include "adcdecode/engine/Reading.h"

namespace adc::cli {

// What the input being read can do while an output cannot take its readings.
enum class TInputKind {
  RegularFile,  // waits: its lines stay where they are
  Pipe,         // a pipe or a socket: waits, its writer waits with it
  Device,       // a terminal or serial device, whose lines come whether read or not
};

class TSink {
 public:
  virtual ~TSink() = default;
  // The record format whose body the sink writes for a reading, if any: the line cache then
  // keeps that body too (TReading::Body), so that a line seen before costs no more writing.
  virtual std::optional<TOutputFormat> BodyFormat() const { return std::nullopt; }
  virtual std::string Start() = 0;
  virtual void WaitForRoom(TInputKind input) = 0;
  virtual void Take(const TReading& reading) = 0;
  virtual void Flush() {}
  virtual TDeliveryCounts Finish() = 0;
};

}  // namespace adc::cli
