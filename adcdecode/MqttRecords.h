// TReadingPublisher: the lines of a run as readings for TPublisher. Each line that is a
// reading (type ADC, its value field read) is published to PREFIX/CHANNEL with the jsonl
// record that --format jsonl writes for it (capture/Records.h), without its line end; other
// lines and failed value fields are not published.
//
//   line 3 "#ADC,1,0271", mode temp -> topic PREFIX/1,
//       {"line":3,"type":"ADC","channel":"1","answer":"14.426 C","error":null,"value":...}
//   " Not #", " Not ADC" answers, "'abc' is not a valid integer value." -> nothing
#pragma once

#include <string>
#include <string_view>

#include "adcdecode/Publisher.h"
#include "capture/Records.h"
#include "capture/Timestamp.h"
#include "decoder/Conversion.h"

namespace adc::cli {

// Whether the decoded fields are a reading that is published.
inline bool IsPublishedReading(const capture::TRecordFields& fields) {
  return !fields.Type.empty() && fields.Error.empty();
}

class TReadingPublisher {
 public:
  // `withFile`: the records carry a "file" member (several input files).
  TReadingPublisher(TPublisher& publisher, TConversionMode mode, std::string decimalChar,
                    bool withFile)
      : publisher_(publisher),
        mode_(mode),
        decimalChar_(std::move(decimalChar)),
        withFile_(withFile) {}

  // The time of the lines that follow (--timestamp), which must outlive its use; nullptr:
  // records without a time.
  void SetTime(const capture::TRecordTime* time) { time_ = time; }

  // One line (without its line end), its number in its file and the file's name.
  void Line(std::string_view line, unsigned long long number, std::string_view file) {
    const capture::TDecodedRecord decoded = capture::DecodeRecord(line, mode_, decimalChar_);
    const capture::TRecordFields fields = decoded.Fields();
    if (!IsPublishedReading(fields)) return;
    std::string payload;
    capture::AppendRecord(payload, capture::ofJsonl, fields,
                          {number, withFile_ ? file : std::string_view(), time_});
    if (!payload.empty() && payload.back() == '\n') payload.pop_back();
    publisher_.Publish(fields.Channel, std::move(payload));
  }

 private:
  TPublisher& publisher_;
  const TConversionMode mode_;
  const std::string decimalChar_;
  const bool withFile_;
  const capture::TRecordTime* time_ = nullptr;
};

}  // namespace adc::cli
