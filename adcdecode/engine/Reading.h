// TReading: one line of an input, decoded once, as the record writer hands it to every sink of
// the run (Sink.h): an MQTT publisher, an InfluxDB writer. Its texts are views, valid only
// during the call that hands it on.
//
//   line 3 of "capture.log", "#ADC,1,0271", mode temp, read at 09:14:03.512 with --timestamp iso
//     -> {Line 3, Source "capture.log", Fields {"ADC", "1", "14.426 C", "", 14.4257..., "Cel"},
//         Time {tkIso, "2026-12-22T09:14:03.512+01:00", ...}, PointTime 1798013643512000000}
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "adcdecode/engine/LineDecoder.h"
#include "capture/Records.h"
#include "capture/Timestamp.h"

namespace adc::cli {

struct TReading {
  unsigned long long Line = 0;  // its number in its input, from 1
  std::string_view Source;      // the input's name, "-" for standard input
  // Type, channel, answer, error message, value and unit, as capture::DecodeRecord gives them.
  capture::TRecordFields Fields;
  // The time its records show (--timestamp); nullptr where they show none.
  const capture::TRecordTime* Time = nullptr;
  // The time of its InfluxDB point (ns since 1970, unique in the run: TPointTimes), where the
  // run writes points and the reading has one (a value, a channel that can be a tag).
  std::optional<std::int64_t> PointTime;

  // The line as the line cache has it; nullptr for a line too long for it.
  const TDecodedLine* Decoded = nullptr;

  // A refused line (" Not #", " Not ADC") has no type; a failed one an error message.
  bool IsReading() const { return !Fields.Type.empty() && Fields.Error.empty(); }

  // The body of the reading's record in `format` (capture::AppendRecordBody), from the line
  // cache where it keeps that format, else written afresh into `scratch`.
  std::string_view Body(capture::TOutputFormat format, std::string& scratch) const {
    if (Decoded != nullptr) {
      if (const std::optional<std::string_view> body = Decoded->Body(format)) return *body;
    }
    scratch.clear();
    capture::AppendRecordBody(scratch, format, Fields);
    return scratch;
  }
};

}  // namespace adc::cli
