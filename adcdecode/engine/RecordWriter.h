// TRecordWriter: the records of the lines of one input file as adcdecode writes them, and the
// messages of failed values. In mode raw with the answer format, each answer is the value field
// or the refusal that LocateReadingFields finds, copied straight from the line; every other
// record is the one TLineDecoder makes from DecodeReading. Each line is decoded once: the same
// decoding gives the record and the reading that every sink of the run takes (Sink.h).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "adcdecode/engine/LineDecoder.h"
#include "adcdecode/engine/LineFeeds.h"
#include "adcdecode/engine/LineReader.h"
#include "adcdecode/engine/OutputFormat.h"
#include "adcdecode/engine/Reading.h"
#include "adcdecode/engine/Sink.h"
#include "capture/LongLines.h"
#include "capture/Records.h"
#include "decoder/ErrorText.h"
#include "decoder/Reading.h"

namespace adc::cli {

// The InfluxDB points of a run (its output's, its sinks'), so that no two of them have one time.
struct TInfluxPoints {
  // The points of timed reads (a frame with a PointTime), written by one writer at a time.
  capture::TPointTimes Times;
  // A point of a file read without times (its pieces perhaps by several writers at once) has
  // FileStart plus its line number minus 1, in ns since 1970.
  std::int64_t FileStart = 0;
  // The readings left out for their channel, by TInfluxTagProblem, counted by every writer.
  std::atomic<unsigned long long> LeftOut[capture::itNotUtf8 + 1] = {};
};

// How the records of one input file are written.
struct TFileRecords {
  TConversionMode Mode = cmRaw;
  TOutputFormat Format = ofAnswer;
  std::string Name;  // the file's name in messages, "-" for standard input
  // What stands around each record's line number and body: the time and file columns
  // (capture::MakeRecordFrame). A writer may be given another frame as time goes on.
  capture::TRecordFrame Frame;
  std::string DecimalChar = ".";  // the separator of the numbers in the answers
  // --channel: only the lines of these channels (exact texts) give records; nullptr: all.
  const std::vector<std::string>* Channels = nullptr;
  // --count: no more records than this (0: no limit).
  unsigned long long RecordLimit = 0;
  // --timestamp: the frames carry times, given to the writer as the reads come (SetFrame).
  bool Timed = false;
  // The outputs beside the records, which take the reading of every line the records keep,
  // in line order, on the writer's thread.
  std::span<TSink* const> Sinks = {};
  // The times of the points, where the run writes points (influx records, or a sink that
  // takes them); nullptr: each frame's time as it stands (none where the frame has none).
  TInfluxPoints* Points = nullptr;
};

// Whether the records are raw answers, copied straight from the lines (no line numbers, no
// messages).
constexpr bool WritesRawAnswers(TConversionMode mode, TOutputFormat format) {
  return mode == cmRaw && format == ofAnswer;
}

class TRecordWriter {
 public:
  explicit TRecordWriter(const TFileRecords& file)
      : file_(file),
        recordHoldsError_(capture::RecordHoldsError(file.Format)),
        writesPoints_(file.Format == ofInflux || file.Points != nullptr),
        // Readings carry their line numbers.
        rawAnswers_(WritesRawAnswers(file.Mode, file.Format) && file.Sinks.empty() &&
                    file.Channels == nullptr && file.RecordLimit == 0 && !file.Timed &&
                    file.Frame.BeforeLine.empty()) {
    if (!rawAnswers_) {
      const TMoreBodies more = MoreBodies(file);
      decoder_.emplace(file.Mode, file.Format, file.DecimalChar,
                       std::span<const TOutputFormat>(more.Formats.data(), more.Count));
    }
  }

  // Appends the records of `lines`, a run of lines as TLineReader::NextLines gives them, to
  // `out`, and the message of each failed value (answer format) to `err`, and hands the
  // reading of each line to the sinks, which are flushed at the end. Stops after a line whose
  // record `out` failed to write, unless there are sinks (`out` then counts the records it
  // lost); returns whether every line was handled.
  template <class Out, class Err>
  bool Write(std::string_view lines, Out& out, Err& err) {
    if (rawAnswers_) {
      // No line number shows: none is counted.
      return ForEachLine(lines, [&out](std::string_view line) {
        WriteRawAnswer(line, out);
        return out.Error() == 0;
      });
    }
    // Inlined into the loop, which GCC no longer did of itself: a call for each line cost 7 %.
    const bool written = ForEachLine(
        lines, [&](std::string_view line) __attribute__((always_inline)) {
          ++lineNumber_;
          if (!KeepsChannel(line)) return true;
          WriteDecoded(line, out, err);
          // A failed output stops alone: the sinks go on taking the readings.
          return (out.Error() == 0 || !file_.Sinks.empty()) && !LimitReached();
        });
    for (TSink* sink : file_.Sinks) sink->Flush();
    return written;
  }

  // The number of the last line seen, where lines are numbered.
  unsigned long long LastLine() const { return lineNumber_; }

  // Another frame for the records that follow (a new time); it must outlive its use.
  void SetFrame(const capture::TRecordFrame& frame) { frame_ = &frame; }

  // The time of the read the lines that follow came with, for their points, and for the
  // readings the sinks take where `shown` (--timestamp); it must outlive its use.
  void SetReadTime(const capture::TRecordTime& time, bool shown) {
    readTime_ = time.UnixNanoseconds;
    shownTime_ = shown ? &time : nullptr;
  }

  unsigned long long RecordCount() const { return records_; }  // the records written
  bool LimitReached() const { return file_.RecordLimit != 0 && records_ >= file_.RecordLimit; }

  bool AnyFailed() const { return anyFailed_; }  // whether a value field failed

  // Whether a record or message shows its line's number. When it does, a writer that starts
  // in the middle of a file (one piece of it, ParallelRecords.h) is told how many lines stand
  // before its first one.
  bool NumbersLines() const { return !rawAnswers_; }
  void SetLinesBefore(unsigned long long count) { lineNumber_ = count; }

 private:
  template <class Out>
  static void WriteRawAnswer(std::string_view line, Out& out) {
    const TReadingFields fields = LocateReadingFields(line);
    if (fields.Refusal.empty()) {
      // A view into the line, so the reader's padding may be read past it.
      out.template AppendPaddedLine<TReadBuffer::kPadding>(fields.ValueField);
    } else {
      out.Append(fields.Refusal);
      out.Append('\n');
    }
  }

  bool KeepsChannel(std::string_view line) const {
    if (file_.Channels == nullptr) return true;
    const TReadingFields fields = LocateReadingFields(line);
    if (!fields.Refusal.empty() || fields.Channel.empty()) return false;
    return std::ranges::any_of(*file_.Channels, [&fields](const std::string& channel) {
      return fields.Channel == channel;
    });
  }

  // The time and file columns and the line number, before a record's body.
  template <class Out>
  void WriteRecordStart(Out& out) {
    ++records_;
    out.CountRecord();
    if (!frame_->BeforeLine.empty()) out.Append(frame_->BeforeLine);
    if (frame_->WithLineNumber) out.AppendNumber(lineNumber_);
    if (!frame_->AfterLine.empty()) out.Append(frame_->AfterLine);
  }

  template <class Out, class Err>
  void WriteDecoded(std::string_view line, Out& out, Err& err) {
    if (line.size() > kLongLine) return WriteLongDecoded(line, out, err);
    const TDecodedLine decoded = decoder_->Decode(line);
    if (!writesPoints_ && file_.Sinks.empty()) {
      WriteCachedRecord(decoded, out, std::nullopt);  // the records alone need no fields
    } else {
      const capture::TRecordFields fields = decoded.Fields();
      std::optional<std::int64_t> pointTime;
      // An empty record: the format writes none for this line (influx, without a point).
      if (writesPoints_) {
        pointTime = PointOf(
            fields, file_.Format == ofInflux ? !decoded.Record().empty() : HasPoint(fields));
      }
      WriteCachedRecord(decoded, out, pointTime);
      if (!file_.Sinks.empty()) HandOn(fields, pointTime, &decoded);
    }
    if (!decoded.Failed()) return;
    anyFailed_ = true;
    if (recordHoldsError_) return;  // the record holds the message
    WriteMessageStart(err);
    capture::AppendShownValueMessage(err, decoded.ErrorText());  // a long value cut
    err.Append('\n');
  }

  // The formats of the sinks' bodies that the line cache writes besides the records'.
  struct TMoreBodies {
    std::array<TOutputFormat, TBodyFormats::kMaxMore> Formats{};
    std::size_t Count = 0;
  };
  static TMoreBodies MoreBodies(const TFileRecords& file) {
    TMoreBodies more;
    for (const TSink* sink : file.Sinks) {
      const std::optional<TOutputFormat> format = sink->BodyFormat();
      if (!format || *format == file.Format || more.Count == more.Formats.size() ||
          std::find(more.Formats.begin(), more.Formats.begin() + more.Count, *format) !=
              more.Formats.begin() + more.Count) {
        continue;
      }
      more.Formats[more.Count++] = *format;
    }
    return more;
  }

  template <class Out>
  void WriteCachedRecord(const TDecodedLine& decoded, Out& out,
                         std::optional<std::int64_t> pointTime) {
    if (decoded.Record().empty()) return;
    WriteRecordStart(out);
    out.template AppendPadded<TDecodedLine::kPadding>(decoded.Record());
    WriteRecordEnd(out, pointTime);
  }

  // The record of a long line, the same bytes as TLineDecoder's, written field by field from
  // views: the texts as long as the line (its value field, the message that quotes it) are
  // made once, the message, and copied no more, so that a line costs about twice its size.
  template <class Out, class Err>
  void WriteLongDecoded(std::string_view line, Out& out, Err& err) {
    TReadingBuffer texts;  // for this line only: its memory is given back at once
    const TReadingView decoded = DecodeReadingInto(line, file_.Mode, texts, file_.DecimalChar);
    const capture::TRecordFields fields = capture::RecordFieldsOf(decoded, file_.Mode);
    std::optional<std::int64_t> pointTime;
    if (writesPoints_) pointTime = PointOf(fields, HasPoint(fields));
    if (capture::WritesRecord(file_.Format, fields)) {
      WriteRecordStart(out);
      capture::AppendRecordBody(out, file_.Format, fields);
      WriteRecordEnd(out, pointTime);
    }
    if (!file_.Sinks.empty()) HandOn(fields, pointTime, nullptr);
    if (decoded.ErrorMessage.empty()) return;
    anyFailed_ = true;
    if (recordHoldsError_) return;
    WriteMessageStart(err);
    // ErrorBoxText looks only at the message's last character, which a cut value keeps.
    const std::string_view message = decoded.ErrorMessage;
    capture::AppendShownValueMessage(err, message.substr(0, message.size() - 1));
    err.Append(adc::ErrorBoxText(message.substr(message.size() - 1)));
    err.Append('\n');
  }

  // Whether a line with these fields gives an InfluxDB point: a value, and a channel that can
  // be a tag.
  static bool HasPoint(const capture::TRecordFields& fields) {
    return fields.Value && capture::WritesRecord(ofInflux, fields);
  }

  // The time of the line's point where it has one (`hasPoint`); a reading left out for its
  // channel is counted.
  std::optional<std::int64_t> PointOf(const capture::TRecordFields& fields, bool hasPoint) {
    if (hasPoint) return PointTime();
    // A reading without a point: no value (mode raw, a conversion without a finite one), or a
    // channel that line protocol cannot carry.
    if (file_.Mode != cmRaw && !fields.Type.empty() && fields.Error.empty()) {
      CountTagProblem(fields.Channel);
    }
    return std::nullopt;
  }

  // Hands the reading of the line to every sink.
  void HandOn(const capture::TRecordFields& fields, std::optional<std::int64_t> pointTime,
              const TDecodedLine* decoded) {
    const TReading reading{lineNumber_, file_.Name, fields, shownTime_, pointTime, decoded};
    for (TSink* sink : file_.Sinks) sink->Take(reading);
  }

  // After a record's body: its point's time (influx) and the frame's tail.
  template <class Out>
  void WriteRecordEnd(Out& out, std::optional<std::int64_t> pointTime) {
    if (pointTime && file_.Format == ofInflux) {
      out.Append(' ');
      out.AppendNumber(static_cast<unsigned long long>(*pointTime));
    }
    if (!frame_->Tail.empty()) out.Append(frame_->Tail);
  }

  // The time of the next point: that of its read, made unique in the run where the run keeps
  // its points' times; a point of a file read without times gets one from its line number.
  std::optional<std::int64_t> PointTime() {
    const std::optional<std::int64_t> read = readTime_ ? readTime_ : frame_->PointTime;
    if (file_.Points == nullptr) return read;
    if (read) return file_.Points->Times.Next(*read);
    return file_.Points->FileStart + static_cast<std::int64_t>(lineNumber_) - 1;
  }

  // A reading whose channel cannot be a tag is left out and counted; the run says so
  // (TInfluxPoints::LeftOut) and ends with status 1 as for a failed value.
  void CountTagProblem(std::string_view channel) {
    const capture::TInfluxTagProblem problem = capture::InfluxTagProblem(channel);
    if (problem == capture::itFits) return;
    anyFailed_ = true;
    if (file_.Points != nullptr)
      file_.Points->LeftOut[problem].fetch_add(1, std::memory_order_relaxed);
  }

  // "FILE:LINE: ", which the text of a message follows.
  template <class Err>
  void WriteMessageStart(Err& err) const {
    err.Append(file_.Name);
    err.Append(':');
    err.AppendNumber(lineNumber_);
    err.Append(": ");
  }

  // Lines longer than this are written from views (WriteLongDecoded), shorter ones through the
  // cache of TLineDecoder. Any length above TLineDecoder::kMaxCachedLine gives the same bytes.
  static constexpr std::size_t kLongLine = 1u << 16;
  static_assert(kLongLine > TLineDecoder::kMaxCachedLine);

  const TFileRecords& file_;
  const capture::TRecordFrame* frame_ = &file_.Frame;
  std::optional<std::int64_t> readTime_;             // of the lines' read (SetReadTime)
  const capture::TRecordTime* shownTime_ = nullptr;  // what the readings show (SetReadTime)
  std::optional<TLineDecoder> decoder_;              // for every record but the raw answers
  const bool recordHoldsError_;  // failed values give no message on standard error
  const bool writesPoints_;      // influx records, or points for the sinks
  const bool rawAnswers_;
  unsigned long long lineNumber_ = 0;
  unsigned long long records_ = 0;  // written; counted where a limit or the frames need it
  bool anyFailed_ = false;
};

}  // namespace adc::cli
