#include "adcmonitor/MonitorCore.h"

#include <cassert>
#include <utility>

#include "adcmonitor/RecordingReplay.h"
#include "capture/LongLines.h"
#include "decoder/Decoder.h"
#include "decoder/IntegerText.h"

namespace adc::monitor {

double PlotX(TTime time) {
  return std::chrono::duration<double, std::milli>(time.time_since_epoch()).count();
}

namespace {

bool ContinuesACharacter(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;  // 10xxxxxx
}

}  // namespace

std::string ShortenedText(std::string_view text, std::size_t maxBytes) {
  constexpr std::string_view kEllipsis = "\u2026";
  assert(maxBytes > kEllipsis.size());
  if (text.size() <= maxBytes) return std::string(text);
  // Two thirds from the start, the rest from the end, where a message says what was wrong.
  const std::size_t kept = maxBytes - kEllipsis.size();
  // For 26 letters and maxBytes 12, kept is 9 and headEnd 6; the tail then starts at 26 - 3 = 23,
  // which gives "abcdef", the ellipsis and "xyz".
  std::size_t headEnd = kept * 2 / 3;
  while (headEnd > 0 && ContinuesACharacter(text[headEnd])) --headEnd;
  // Bytes the head gave up to end between two characters go to the tail. The tail's start then
  // only moves forward, so the result never exceeds maxBytes.
  std::size_t tailStart = text.size() - (kept - headEnd);
  while (tailStart < text.size() && ContinuesACharacter(text[tailStart])) ++tailStart;
  std::string shortened(text.substr(0, headEnd));
  shortened += kEllipsis;
  shortened += text.substr(tailStart);
  return shortened;
}

TMonitorCore::TMonitorCore(TConversionMode mode, std::string decimalChar)
    : mode_(mode), decimalChar_(std::move(decimalChar)) {}

void TMonitorCore::SetMode(TConversionMode mode) {
  if (mode == mode_) return;
  mode_ = mode;
  readouts_.clear();
  traces_.clear();
}

void TMonitorCore::Clear() {
  readouts_.clear();
  traces_.clear();
  events_.clear();
  // eventSerial_ keeps its value here, so a viewer that compares it with an earlier one still sees
  // it only rise.
  lines_ = notReadings_ = failedValues_ = 0;
}

void TMonitorCore::TakeReplayed(TMonitorCore&& replayed) {
  readouts_ = std::move(replayed.readouts_);
  traces_ = std::move(replayed.traces_);
  lines_ = replayed.lines_;
  notReadings_ = replayed.notReadings_;
  failedValues_ = replayed.failedValues_;
  for (TMonitorEvent& event : replayed.events_) {
    AddEvent(event.Time, event.Kind, std::move(event.Text), event.Line);
  }
  // The file ends here: the port's readings that follow are no continuation of it, and no line
  // joins its last point to theirs across the time in between.
  for (TTrace& trace : traces_) trace.Break();
}

std::size_t TMonitorCore::ChannelIndex(std::string_view channel) {
  // A converter has a handful of channels: a linear search beats a map here.
  for (std::size_t i = 0; i < readouts_.size(); ++i) {
    if (readouts_[i].Channel == channel) return i;
  }
  readouts_.push_back({});
  readouts_.back().Channel = channel;
  traces_.emplace_back();
  return readouts_.size() - 1;
}

void TMonitorCore::TakeLine(std::string_view line, TTime time) {
  ++lines_;
  const TReadingView reading = DecodeReadingInto(line, mode_, buffer_, decimalChar_);
  if (sink_ != nullptr) sink_->Record(time, line, reading);
  if (reading.TypeText.empty() || !reading.ErrorMessage.empty() || mode_ != cmRaw) {
    TakeReading(time, line, reading, LocateReadingFields(line).ValueField, reading.Value);
    return;
  }
  // Mode raw answers any value field as it stands, with no error, as adcdecode --mode raw and
  // the recording do ("abc" is an answer there); only an integer can be plotted, and only what
  // is plotted counts in the statistics.
  const std::string_view valueField = reading.AnswerText;
  const std::optional<std::int32_t> n = ReadInt32(valueField);
  TakeReading(time, line, reading, valueField,
              n ? std::optional<double>(*n) : std::optional<double>());
}

void TMonitorCore::TakeRecordedRow(const TRecordedRow& row) {
  if (row.Gap) {
    Gap(row.Time, row.Error);
    return;
  }
  ++lines_;
  const TReadingView reading{row.Type, row.Channel, row.Answer, row.Error,
                             NumberOfAnswer(row.Answer, decimalChar_)};
  if (sink_ != nullptr) sink_->Record(row.Time, {}, reading);
  // The recording holds the answer, not the value field.
  TakeReading(row.Time, {}, reading, {}, reading.Value);
}

void TMonitorCore::TakeReading(TTime time, std::string_view line, const TReadingView& reading,
                               std::string_view valueField, std::optional<double> value) {
  if (reading.TypeText.empty()) {
    ++notReadings_;
    AddEvent(time, ekNotReading, std::string(reading.AnswerText), line);
    return;
  }
  const std::size_t index = ChannelIndex(reading.ChannelText);
  TChannelReadout& readout = readouts_[index];
  readout.Answer = reading.AnswerText;
  readout.ValueField = valueField;
  readout.Latest = time;
  if (!reading.ErrorMessage.empty()) {
    ++failedValues_;
    // A long value shows its first characters and its length.
    AddEvent(time, ekFailedValue, ErrorBoxText(capture::ShownValueMessage(reading.ErrorMessage)),
             line);
    return;
  }
  if (!value) return;  // a recorded answer that shows no number
  if (readout.Count == 0 || *value < readout.Lowest) {
    readout.Lowest = *value;
    readout.LowestAnswer = reading.AnswerText;
  }
  if (readout.Count == 0 || *value > readout.Highest) {
    readout.Highest = *value;
    readout.HighestAnswer = reading.AnswerText;
  }
  ++readout.Count;
  traces_[index].Append(PlotX(time), *value, reading.AnswerText);
}

void TMonitorCore::PortLost(TTime time, std::string_view why) {
  Gap(time, "device gone (" + std::string(why) + ")");
}

void TMonitorCore::PortClosed(TTime time) {
  Gap(time, "disconnected");
}

void TMonitorCore::Gap(TTime time, std::string text) {
  for (TTrace& trace : traces_) trace.Break();
  // The sink must get the text before the next line moves it into the event.
  if (sink_ != nullptr) sink_->Gap(time, text);
  AddEvent(time, ekPortLost, std::move(text), {});
}

void TMonitorCore::PortBack(TTime time, std::string_view path) {
  AddEvent(time, ekPortBack, "reconnected to " + std::string(path), {});
}

void TMonitorCore::Note(TTime time, std::string text) {
  AddEvent(time, ekNote, std::move(text), {});
}

void TMonitorCore::AddEvent(TTime time, TEventKind kind, std::string text, std::string_view line) {
  // Dropping the oldest event before adding one keeps the log at no more than kMaxEvents entries.
  if (events_.size() == kMaxEvents) events_.pop_front();
  if (text.size() > kMaxEventTextBytes) text = ShortenedText(text, kMaxEventTextBytes);
  events_.push_back({time, kind, std::move(text), ShortenedText(line, kMaxEventTextBytes)});
  ++eventSerial_;
}

}  // namespace adc::monitor
