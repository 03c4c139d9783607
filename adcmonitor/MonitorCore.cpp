#include "adcmonitor/MonitorCore.h"

#include <utility>

#include "capture/Records.h"
#include "decoder/Decoder.h"

namespace adc::monitor {

double PlotX(TTime time) {
  return std::chrono::duration<double, std::milli>(time.time_since_epoch()).count();
}

TPlottedValue PlottedValue(std::string_view valueField, TConversionMode mode) {
  TPlottedValue plotted;
  try {
    const std::int32_t n = TextToInt32(valueField);
    // In a converting mode the record writer's number, the one its tsv and jsonl records hold.
    plotted.Value =
        mode == cmRaw ? std::optional<double>(n) : capture::ValueOfField(valueField, mode);
  } catch (const EConvertError& error) {
    plotted.ErrorMessage = error.Message();
  }
  return plotted;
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
  lines_ = notReadings_ = failedValues_ = 0;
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
  const TReadingResult result = DecodeReading(line, mode_, decimalChar_);
  if (sink_ != nullptr) sink_->Record(time, line, result);

  if (result.TypeText.empty()) {
    ++notReadings_;
    AddEvent(time, ekNotReading, result.AnswerText, line);
    return;
  }
  const TReadingFields fields = LocateReadingFields(line);
  const std::size_t index = ChannelIndex(result.ChannelText);
  TChannelReadout& readout = readouts_[index];
  readout.Answer = result.AnswerText;
  readout.ValueField = fields.ValueField;
  readout.Latest = time;
  if (!result.ErrorMessage.empty()) {
    ++failedValues_;
    AddEvent(time, ekFailedValue, ErrorBoxText(result.ErrorMessage), line);
    return;
  }
  const TPlottedValue plotted = PlottedValue(fields.ValueField, mode_);
  if (!plotted.Value) {
    // Mode raw answers any value field, but only an integer can be plotted.
    ++failedValues_;
    AddEvent(time, ekFailedValue, ErrorBoxText(plotted.ErrorMessage), line);
    return;
  }
  const double* value = &*plotted.Value;
  if (readout.Count == 0 || *value < readout.Lowest) {
    readout.Lowest = *value;
    readout.LowestAnswer = result.AnswerText;
  }
  if (readout.Count == 0 || *value > readout.Highest) {
    readout.Highest = *value;
    readout.HighestAnswer = result.AnswerText;
  }
  ++readout.Count;
  traces_[index].Append(PlotX(time), *value);
}

void TMonitorCore::PortLost(TTime time, std::string_view why) {
  for (TTrace& trace : traces_) trace.Break();
  std::string text = "port lost";
  if (!why.empty()) text += ": " + std::string(why);
  if (sink_ != nullptr) sink_->Gap(time, text);
  AddEvent(time, ekPortLost, std::move(text), {});
}

void TMonitorCore::PortBack(TTime time, std::string_view path) {
  AddEvent(time, ekPortBack, "port back: " + std::string(path), {});
}

void TMonitorCore::Note(TTime time, std::string text) {
  AddEvent(time, ekNote, std::move(text), {});
}

void TMonitorCore::AddEvent(TTime time, TEventKind kind, std::string text, std::string_view line) {
  if (events_.size() == kMaxEvents) events_.pop_front();
  events_.push_back({time, kind, std::move(text), std::string(line)});
  ++eventSerial_;
}

}  // namespace adc::monitor
