// TInfluxLines: the influx points of one input's lines for TInfluxWriter (--influx), made by a
// TRecordWriter of their own beside the one of the output, whatever format that writes: the
// points are those --format influx writes, of the records the output keeps (the same channels
// and record limit), with times of their own (TInfluxPoints).
#pragma once

#include <string_view>

#include "adcdecode/engine/OutputBuffer.h"
#include "adcdecode/engine/RecordWriter.h"
#include "adcdecode/influx/InfluxWriter.h"
#include "capture/Records.h"
#include "capture/Timestamp.h"

namespace adc::cli {

class TInfluxLines {
 public:
  // `output` is how the output's records of the input are written.
  TInfluxLines(const TFileRecords& output, TInfluxPoints& points, TInfluxWriter& influx)
      : file_(PointsOf(output, points)), records_(file_), influx_(influx) {}

  void SetLinesBefore(unsigned long long count) { records_.SetLinesBefore(count); }
  unsigned long long LastLine() const { return records_.LastLine(); }
  bool AnyFailed() const { return records_.AnyFailed(); }  // a channel left out

  // The time of the reads that follow; nullptr: the points of a file read without times.
  void SetTime(const capture::TRecordTime* time) {
    frame_ = capture::MakeRecordFrame(ofInflux, {}, time);
    records_.SetFrame(frame_);
  }

  // `lines` as TLineReader::NextLines gives them; `err` takes no message of a failed value
  // (the output's writer gives those).
  template <class Err>
  void Write(std::string_view lines, Err& err) {
    records_.Write(lines, points_, err);
    influx_.Write(points_.View());
    points_.Clear();
  }

 private:
  static TFileRecords PointsOf(const TFileRecords& output, TInfluxPoints& points) {
    TFileRecords file = output;
    file.Format = ofInflux;
    file.Frame = capture::MakeRecordFrame(ofInflux, {}, nullptr);
    file.Publisher = nullptr;
    file.Points = &points;
    file.QuietFailures = true;
    return file;
  }

  const TFileRecords file_;
  TRecordWriter records_;
  TInfluxWriter& influx_;
  capture::TRecordFrame frame_;
  TMemoryBuffer points_;
};

}  // namespace adc::cli
