/*
 * Turns decoded readings into output text in the five formats. DecodeRecord or RecordFieldsOf
 * fills a TRecordFields, WritesRecord decides whether the format can carry it, and AppendRecord
 * puts the body from the header's templates inside the frame from MakeRecordFrame. Format names
 * and header columns come from kOutputFormats, but the templates fix the order of the body's
 * fields, so the two have to be changed together.
 */
#include "capture/Records.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>

#include "capture/ModeNames.h"
#include "decoder/IntegerText.h"
#include "decoder/Utf8.h"

namespace adc::capture {

namespace {

void AppendJoined(std::string& out, std::span<const std::string_view> columns, char separator) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += separator;
    out += columns[i];
  }
}

// A time that is not ISO goes out bare, so its text must already be a JSON number; MakeRecordFrame
// drops tkNone before calling this.
void AppendTimeJson(std::string& out, const TRecordTime& time) {
  if (time.Kind == tkIso) {
    AppendJsonString(out, time.Text);
  } else {
    out += time.Text;
  }
}

}  // namespace

std::optional<TOutputFormat> OutputFormatFromName(std::string_view name) {
  for (const TOutputFormatInfo& info : kOutputFormats) {
    if (info.Name == name) return info.Format;
  }
  return std::nullopt;
}

const TOutputFormatInfo& OutputFormatInfo(TOutputFormat format) {
  for (const TOutputFormatInfo& info : kOutputFormats) {
    if (info.Format == format) return info;
  }
  // With NDEBUG the assert is gone, and an unknown value falls back to the first entry, the answer
  // format.
  assert(false && "a format outside kOutputFormats");
  return kOutputFormats.front();
}

bool RecordHoldsError(TOutputFormat format) {
  const std::span<const std::string_view> columns = OutputFormatInfo(format).Columns;
  return std::find(columns.begin(), columns.end(), "error") != columns.end();
}

std::string_view UnitOfMode(TConversionMode mode) {
  switch (mode) {
    case cmVolts1024:
    case cmVolts1023:
      return "V";
    case cmResistance:
      return "Ohm";
    case cmTemperature:
      return "Cel";
    case cmRaw:
      break;
  }
  return {};
}

std::optional<double> ValueOfField(std::string_view valueField, TConversionMode mode) {
  if (mode == cmRaw) return std::nullopt;
  const std::optional<std::int32_t> n = ReadInt32(valueField);
  if (!n) return std::nullopt;
  const double value = FinalStageValue(*n, mode);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

TRecordFields TDecodedRecord::Fields() const {
  // Filled by position: the first four members are all string_views, so reordering them in
  // TRecordFields would still compile and swap the texts. The views last only as long as this
  // record's strings.
  return {Result.TypeText,
          Result.ChannelText,
          Result.AnswerText,
          Result.ErrorMessage,
          Value,
          Value ? UnitOfMode(Mode) : std::string_view(),
          Mode};
}

TDecodedRecord DecodeRecord(std::string_view line, TConversionMode mode,
                            std::string_view decimalChar) {
  // The decoder's own texts and the double its answer was written from.
  TReadingBuffer buffer;
  const TReadingView view = DecodeReadingInto(line, mode, buffer, decimalChar);
  TDecodedRecord record;
  // The texts are copied because the view may point into the local buffer, which ends with this
  // call.
  record.Result = {std::string(view.TypeText), std::string(view.ChannelText),
                   std::string(view.AnswerText), std::string(view.ErrorMessage)};
  record.Mode = mode;
  record.Value = RecordFieldsOf(view, mode).Value;
  return record;
}

TRecordFields RecordFieldsOf(const TReadingView& view, TConversionMode mode) {
  TRecordFields fields{view.TypeText, view.ChannelText, view.AnswerText, view.ErrorMessage, {}, {},
                       mode};
  // Value and unit are set together or not at all. Infinity and NaN have no JSON number form, so
  // they are dropped here and come out as null in jsonl.
  if (view.Value && std::isfinite(*view.Value)) {
    fields.Value = view.Value;
    fields.Unit = UnitOfMode(mode);
  }
  return fields;
}

// Both flags must match what MakeRecordFrame gets later, a time other than tkNone and a non-empty
// file name; otherwise the header and the rows differ in their number of columns.
std::string RecordHeader(TOutputFormat format, bool withTime, bool withFile) {
  if (format != ofCsv && format != ofTsv) return {};
  const char separator = format == ofCsv ? ',' : '\t';
  std::string header;
  if (withTime) header += std::string("time") + separator;
  if (withFile) header += std::string("file") + separator;
  AppendJoined(header, OutputFormatInfo(format).Columns, separator);
  header += format == ofCsv ? "\r\n" : "\n";
  return header;
}

bool WritesRecord(TOutputFormat format, const TRecordFields& fields) {
  // AppendRecordBody relies on the value test here when it dereferences fields.Value for influx.
  return format != ofInflux || (fields.Value && InfluxTagProblem(fields.Channel) == itFits);
}

TInfluxTagProblem InfluxTagProblem(std::string_view channel) {
  // 1.x reads a backslash as the escape of the byte after it, and refuses a tag value whose
  // last byte is one; 2.x reads "\\" as one. No text means "\" to both.
  if (!channel.empty() && channel.back() == '\\') return itBackslash;
  // An empty channel skips the loop and fits; the body then leaves the channel tag out.
  for (std::size_t at = 0; at < channel.size();) {
    const auto byte = static_cast<unsigned char>(channel[at]);
    if (byte < 0x20 || byte == 0x7F) return itControl;
    const std::size_t length = Utf8CharLength(channel, at);
    if (byte >= 0x80 && !IsOneUtf8Character(channel.substr(at, length))) return itNotUtf8;
    at += length;
  }
  return itFits;
}

std::string_view InfluxTagProblemText(TInfluxTagProblem problem) {
  switch (problem) {
    case itBackslash:
      return "a backslash";  // 1.x refuses a tag value ending in one
    case itControl:
      return "a control character";
    case itNotUtf8:
      return "not UTF-8";
    case itFits:
      break;
  }
  return {};
}

TRecordFrame MakeRecordFrame(TOutputFormat format, std::string_view file, const TRecordTime* time) {
  if (time && time->Kind == tkNone) time = nullptr;
  TRecordFrame frame;
  switch (format) {
    case ofAnswer:
      if (time) frame.BeforeLine = time->Text + ' ';
      break;
    case ofCsv:
    case ofTsv: {
      const char separator = format == ofCsv ? ',' : '\t';
      const auto append =
          format == ofCsv ? AppendCsvField<std::string> : AppendTsvField<std::string>;
      // Time before file is the order RecordHeader names them in; each brings its own separator,
      // so the line number can follow directly.
      if (time) {
        append(frame.BeforeLine, time->Text);
        frame.BeforeLine += separator;
      }
      if (!file.empty()) {
        append(frame.BeforeLine, file);
        frame.BeforeLine += separator;
      }
      frame.WithLineNumber = true;
      break;
    }
    case ofJsonl:
      frame.BeforeLine = "{\"line\":";
      frame.WithLineNumber = true;
      if (!file.empty()) {
        frame.AfterLine = ",\"file\":";
        AppendJsonString(frame.AfterLine, file);
      }
      if (time) {
        frame.Tail = ",\"time\":";
        AppendTimeJson(frame.Tail, *time);
      }
      frame.Tail += "}\n";
      break;
    case ofInflux:
      if (time) frame.PointTime = time->UnixNanoseconds;
      frame.Tail = "\n";
      break;
  }
  return frame;
}

void AppendRecord(std::string& out, TOutputFormat format, const TRecordFields& fields,
                  const TRecordPlace& place) {
  // This test must come before the frame is written: the body would skip a refused influx point by
  // itself, but its time and line end would still go out.
  if (!WritesRecord(format, fields)) return;
  const TRecordFrame frame = MakeRecordFrame(format, place.File, place.Time);
  out += frame.BeforeLine;
  if (frame.WithLineNumber) out += std::to_string(place.Line);
  out += frame.AfterLine;
  AppendRecordBody(out, format, fields);
  if (frame.PointTime) out += ' ' + std::to_string(*frame.PointTime);
  out += frame.Tail;
}

}  // namespace adc::capture
