// TMonitorCore: what adcmonitor does with each line, without any widget. A line is decoded
// exactly as DecodeReading answers it (DecodeReadingInto, without an allocation per line); a
// reading updates its channel's readout and its channel's trace, whose number is the final
// stage's double of a converting mode, or in mode raw the value field read as an integer;
// every other line, and every value that fails, becomes an event (a long value shown by its
// first characters and its length, capture::ShownValueMessage). Every line goes to the record
// sink (the recording), if there is one.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adcmonitor/MonitorTime.h"
#include "adcmonitor/Trace.h"
#include "decoder/Reading.h"

namespace adc::monitor {

// Milliseconds since the epoch, the plot's x-coordinate.
double PlotX(TTime time);

// `text` as the window shows it: whole when it has at most `maxBytes` bytes, else shortened to
// at most `maxBytes` bytes: about two thirds from its start and the rest from its end, joined by
// "\u2026" (3 bytes) and cut only between UTF-8 characters. A line without a line feed can be
// megabytes long; shown whole it would stall the window's layout. Requires maxBytes > 3.
//   "#ADC,1,0271", 240                 -> "#ADC,1,0271"
//   "abcdefghijklmnopqrstuvwxyz", 12   -> "abcdef\u2026xyz"
std::string ShortenedText(std::string_view text, std::size_t maxBytes);

// One row of the readout.
struct TChannelReadout {
  std::string Channel;     // the channel text; empty for a line without channel
  std::string Answer;      // the latest answer, DecodeReading's text
  std::string ValueField;  // the latest value field as it stands
  std::string LowestAnswer;
  std::string HighestAnswer;
  double Lowest = 0;  // of the plotted values; valid when Count > 0
  double Highest = 0;
  std::uint64_t Count = 0;  // readings with a plotted value
  TTime Latest{};
};

enum TEventKind : int {
  ekNotReading,   // the line was refused: " Not #" or " Not ADC"
  ekFailedValue,  // the value field did not read as an integer
  ekPortLost,
  ekPortBack,
  ekNote,  // anything else the window reports (a recording that stopped, a mode change)
};

struct TMonitorEvent {
  TTime Time{};
  TEventKind Kind = ekNote;
  std::string Text;  // what happened, as the user reads it
  std::string Line;  // the line it happened to, if any
};

// Where the lines go besides the window: the recording.
struct TRecordedRow;  // RecordingReplay.h

class TRecordSink {
 public:
  virtual ~TRecordSink() = default;
  virtual void Record(TTime time, std::string_view line, const TReadingView& reading) = 0;
  // The port went away at `time`; `message` says so in the recording.
  virtual void Gap(TTime time, std::string_view message) = 0;
};

class TMonitorCore {
 public:
  // At most this many events are kept for the log; the counts go on.
  static constexpr std::size_t kMaxEvents = 1000;
  // An event keeps at most this many bytes of its text and of its line (ShortenedText), so that
  // the log of kMaxEvents huge lines stays small.
  static constexpr std::size_t kMaxEventTextBytes = 240;

  TMonitorCore(TConversionMode mode, std::string decimalChar);

  // Changing the mode starts the readout and the plot afresh: their numbers would not be
  // comparable.
  void SetMode(TConversionMode mode);
  TConversionMode Mode() const { return mode_; }
  const std::string& DecimalChar() const { return decimalChar_; }

  void SetRecordSink(TRecordSink* sink) { sink_ = sink; }

  void TakeLine(std::string_view line, TTime time);
  // A row of a recording read back: shown as it was recorded, the number taken from the answer.
  void TakeRecordedRow(const TRecordedRow& row);
  // The port is gone (from `time` on): every trace breaks, the log and the recording say so in
  // adcdecode's words: "device gone (hung up)". PortBack: "reconnected to /dev/ttyUSB0".
  void PortLost(TTime time, std::string_view why);
  void PortBack(TTime time, std::string_view path);
  // The user disconnected: a gap as for a lost port, "disconnected".
  void PortClosed(TTime time);
  void Note(TTime time, std::string text);

  // Readout, traces and events emptied; the counts set to 0.
  void Clear();
  // Readout, traces and counts become those of `replayed` (a replay decoded apart); its events
  // follow those here. Every trace breaks after the replay's last point.
  void TakeReplayed(TMonitorCore&& replayed);

  const std::vector<TChannelReadout>& Readouts() const { return readouts_; }
  // The trace of Readouts()[i].
  const TTrace& TraceOf(std::size_t channel) const { return traces_[channel]; }
  const std::deque<TMonitorEvent>& Events() const { return events_; }

  std::uint64_t LineCount() const { return lines_; }
  std::uint64_t NotReadingCount() const { return notReadings_; }
  std::uint64_t FailedValueCount() const { return failedValues_; }
  // Rises by one for each event ever added, so a viewer knows how many are new.
  std::uint64_t EventSerial() const { return eventSerial_; }

 private:
  std::size_t ChannelIndex(std::string_view channel);
  void TakeReading(TTime time, std::string_view line, const TReadingView& reading,
                   std::string_view valueField, std::optional<double> value);
  void Gap(TTime time, std::string text);
  void AddEvent(TTime time, TEventKind kind, std::string text, std::string_view line);

  TConversionMode mode_;
  std::string decimalChar_;
  TRecordSink* sink_ = nullptr;
  std::vector<TChannelReadout> readouts_;
  std::vector<TTrace> traces_;
  std::deque<TMonitorEvent> events_;
  std::uint64_t lines_ = 0;
  std::uint64_t notReadings_ = 0;
  std::uint64_t failedValues_ = 0;
  std::uint64_t eventSerial_ = 0;
  TReadingBuffer buffer_;  // the texts of the line being taken
};

}  // namespace adc::monitor
