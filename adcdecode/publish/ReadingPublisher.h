// TReadingPublisher: the lines of a run as readings for TPublisher. Each line that is a
// reading (type ADC, its value field read) is published to PREFIX/CHANNEL with the jsonl
// record that --format jsonl writes for it (capture/Records.h), without its line end; other
// lines and failed value fields are not published. The record comes from a TLineDecoder of
// its own for jsonl, so that a short line seen before is not decoded again.
//
//   line 3 "#ADC,1,0271", mode temp -> topic PREFIX/1,
//       {"line":3,"type":"ADC","channel":"1","answer":"14.426 C","error":null,"value":...}
//   " Not #", " Not ADC" answers, "'abc' is not a valid integer value." -> nothing
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "adcdecode/engine/LineDecoder.h"
#include "adcdecode/publish/Publisher.h"
#include "capture/Records.h"
#include "capture/Timestamp.h"
#include "decoder/Conversion.h"
#include "decoder/Reading.h"

namespace adc::cli {

class TReadingPublisher {
 public:
  // `withFile`: the records carry a "file" member (several input files).
  TReadingPublisher(TPublisher& publisher, TConversionMode mode, std::string decimalChar,
                    bool withFile)
      : publisher_(publisher),
        decoder_(mode, capture::ofJsonl, std::move(decimalChar)),
        withFile_(withFile) {}

  // The time of the lines that follow (--timestamp); nullptr: records without a time. It is
  // copied: the caller may change or drop it afterwards.
  void SetTime(const capture::TRecordTime* time) {
    time_.reset();
    if (time != nullptr) time_ = *time;
    frameBuilt_ = false;
  }

  // One line (without its line end), its number in its file and the file's name.
  void Line(std::string_view line, unsigned long long number, std::string_view file) {
    // A refused line (" Not #", " Not ADC") has no type: no reading, not worth decoding.
    const TReadingFields located = LocateReadingFields(line);
    if (!located.Refusal.empty()) return;
    // The jsonl body of each distinct short line is decoded once and kept (TLineDecoder).
    const TDecodedLine decoded = decoder_.Decode(line);
    if (decoded.Failed) return;  // the value field did not read
    const capture::TRecordFrame& frame = FrameFor(withFile_ ? file : std::string_view());
    std::string payload = frame.BeforeLine;
    if (frame.WithLineNumber) payload += std::to_string(number);
    payload += frame.AfterLine;
    payload += decoded.Record;
    payload += frame.Tail;
    if (!payload.empty() && payload.back() == '\n') payload.pop_back();
    publisher_.Publish(located.Channel, std::move(payload));
  }

 private:
  // The jsonl record around the body, made again only when the file or the time changed.
  const capture::TRecordFrame& FrameFor(std::string_view file) {
    if (!frameBuilt_ || file != frameFile_) {
      frame_ = capture::MakeRecordFrame(capture::ofJsonl, file, time_ ? &*time_ : nullptr);
      frameFile_ = std::string(file);
      frameBuilt_ = true;
    }
    return frame_;
  }

  TPublisher& publisher_;
  TLineDecoder decoder_;  // jsonl records, whatever the format of the output
  const bool withFile_;
  std::optional<capture::TRecordTime> time_;
  capture::TRecordFrame frame_;
  std::string frameFile_;  // the file of frame_
  bool frameBuilt_ = false;
};

}  // namespace adc::cli
