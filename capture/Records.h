// The records a reader of converter lines writes for decoded lines, in five formats, described
// once in kOutputFormats (name, help line, columns), from which option parsers and help texts
// are built.
//
// For the line "#ADC,1,0271" in mode temp, as line 1 (decimal separator "."):
//
//   answer   14.426 C
//   csv      line,type,channel,answer,error                        (header, CR LF)
//            1,ADC,1,14.426 C,                                     (CR LF)
//   tsv      line<TAB>type<TAB>channel<TAB>answer<TAB>error<TAB>value<TAB>unit   (header)
//            1<TAB>ADC<TAB>1<TAB>14.426 C<TAB><TAB>14.425...<TAB>Cel
//   jsonl    {"line":1,"type":"ADC","channel":"1","answer":"14.426 C","error":null,
//             "value":14.425...,"unit":"Cel"}                      (one line)
//   influx   adc,channel=1,mode=temp value=14.425...,answer="14.426 C" 1798013643512345000
//
// With a time (Timestamp.h) it comes first: "TIME 14.426 C" (answer), a first column "time"
// (csv, tsv), a last member "time" (jsonl: a string for iso, a number otherwise), and for
// influx the wall time in nanoseconds at the end (TRecordFrame::PointTime; TPointTimes makes
// the times of a run unique). With several input files, csv and tsv get a
// column "file" after the time, and jsonl a member "file" after "line".
//
// `value` is the converted number as the conversion's last stage gives it, as a double, written
// in the shortest form that reads back to exactly that double ("." as separator, "1e+21" style
// where shorter); there is none in mode raw, for refused lines and for failed value fields:
// null in jsonl, an empty field in tsv, and no record at all in influx. `unit` is the
// SenML/UCUM code of RFC 8428: "V" (v1024, v1023), "Ohm" (rt), "Cel" (temp), none in mode raw.
//
// Escapes: csv fields are quoted as RFC 4180 (AppendCsvField); tsv fields write TAB, LF, CR
// and "\" as \t, \n, \r, \\; jsonl strings escape '"', "\", and control characters, and bytes
// that are not valid UTF-8 become U+FFFD (JSON text is UTF-8); influx escapes the tag's comma,
// equals sign and blank and the string field's '"' and "\". A record whose channel line
// protocol cannot carry is not written in influx (InfluxTagProblem says why): a control
// character, a byte that is not UTF-8, and "\", since InfluxDB 1.x refuses every tag value
// that ends in a backslash, escaped or not. The tag "mode" names the conversion mode, so that
// runs in different modes (volts, ohms, degrees) are series of their own.
//
// The monitor window's recording file is RecordHeader(ofCsv, true, false) followed by
// AppendRecord(out, ofCsv, fields, {line, {}, &time}) for each line: exactly what
// "adcdecode --format csv --timestamp iso" writes for the same lines.
#pragma once

#include <array>
#include <cassert>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "capture/ModeNames.h"
#include "capture/Timestamp.h"
#include "decoder/Conversion.h"
#include "decoder/Reading.h"
#include "decoder/Utf8.h"

namespace adc::capture {

enum TOutputFormat : int {
  ofAnswer,  // one answer line per input line
  ofCsv,     // a header, then one RFC 4180 record per input line
  ofTsv,     // a header, then one tab-separated record per input line
  ofJsonl,   // one JSON object per input line
  ofInflux,  // InfluxDB line protocol, one point per line with a value
};

struct TOutputFormatInfo {
  TOutputFormat Format;
  std::string_view Name;  // on the command line
  std::string_view Help;  // what it writes, for a help text
  // The columns (csv, tsv) or members (jsonl) after the time and file ones, in order.
  std::span<const std::string_view> Columns;
};

inline constexpr std::array<std::string_view, 5> kCsvColumns{"line", "type", "channel", "answer",
                                                             "error"};
inline constexpr std::array<std::string_view, 7> kValueColumns{
    "line", "type", "channel", "answer", "error", "value", "unit"};

inline constexpr std::array<TOutputFormatInfo, 5> kOutputFormats{{
    {ofAnswer, "answer", "one answer per input line (the default)", {}},
    {ofCsv, "csv", "a header, then RFC 4180 records", kCsvColumns},
    {ofTsv, "tsv", "a header, then tab-separated records", kValueColumns},
    {ofJsonl, "jsonl", "one JSON object per line (JSON Lines)", kValueColumns},
    {ofInflux, "influx", "InfluxDB line protocol, lines with a value", {}},
}};

// "csv" -> ofCsv; an unknown name -> nothing.
std::optional<TOutputFormat> OutputFormatFromName(std::string_view name);
// The table's entry; `format` must be one of TOutputFormat's values.
const TOutputFormatInfo& OutputFormatInfo(TOutputFormat format);

// Whether the format's records carry the error message in a column or member of their own
// (csv, tsv, jsonl), so that a reader of the records has it without standard error.
bool RecordHoldsError(TOutputFormat format);

// The decoded texts of one line (views; see DecodeRecord for an owner) and its number.
struct TRecordFields {
  std::string_view Type;     // "ADC" or empty
  std::string_view Channel;  // the channel character or empty
  std::string_view Answer;   // the answer text, exactly as the window shows it
  std::string_view Error;    // the failed integer reading's message, or empty
  std::optional<double> Value;
  std::string_view Unit;         // UnitOfMode, or empty where there is no value
  TConversionMode Mode = cmRaw;  // the mode the value was converted in
};

// "V", "V", "Ohm", "Cel" for the converting modes; "" for cmRaw.
std::string_view UnitOfMode(TConversionMode mode);

// A decoded line's record fields, as views into `view`'s texts: the value where the decoder
// gave a finite one, its unit beside it.
TRecordFields RecordFieldsOf(const TReadingView& view, TConversionMode mode);

// The last stage's double of a converting mode for a value field; nothing for cmRaw and for a
// field that is no integer.
//   ("0271", cmVolts1024) -> 1.3232421875     ("abc", cmTemperature) -> nothing
std::optional<double> ValueOfField(std::string_view valueField, TConversionMode mode);

// One line decoded for a record, owning its texts: DecodeReadingInto's texts and its value.
struct TDecodedRecord {
  TReadingResult Result;  // DecodeReading's texts
  std::optional<double> Value;
  TConversionMode Mode = cmRaw;
  TRecordFields Fields() const;  // views into Result
};
TDecodedRecord DecodeRecord(std::string_view line, TConversionMode mode,
                            std::string_view decimalChar = ".");

// Where a record stands.
struct TRecordPlace {
  unsigned long long Line = 0;        // its line number in its file, from 1
  std::string_view File;              // the file column or member; empty for none
  const TRecordTime* Time = nullptr;  // nullptr: no time column or member
};

// The header line with its end: csv (CR LF) and tsv (LF); empty for the other formats.
//   (ofCsv, false, false) -> "line,type,channel,answer,error\r\n"
//   (ofCsv, true, true)   -> "time,file,line,type,channel,answer,error\r\n"
//   (ofTsv, true, false)  -> "time\tline\ttype\tchannel\tanswer\terror\tvalue\tunit\n"
std::string RecordHeader(TOutputFormat format, bool withTime, bool withFile);

// Whether the format writes a record for these fields (all but influx: always).
bool WritesRecord(TOutputFormat format, const TRecordFields& fields);

// Why a channel cannot be an InfluxDB tag value:
//   "1", "\xc3\xa9" -> itFits    "\\" -> itBackslash    "\x01" -> itControl    "\xe9" -> itNotUtf8
enum TInfluxTagProblem : int { itFits, itBackslash, itControl, itNotUtf8 };
TInfluxTagProblem InfluxTagProblem(std::string_view channel);
// itBackslash -> "a backslash", itNotUtf8 -> "not UTF-8"; itFits -> "".
std::string_view InfluxTagProblemText(TInfluxTagProblem problem);

// The times of a run's influx points. InfluxDB keeps one point per series and time: a second
// point with the same time replaces the first. A point read at `readTime` (ns since 1970) gets
// that time, or 1 ns after the point before where that is later, so that the points that share
// a read's time get it plus 1 ns, 2 ns, ... in line order, and times never go back.
class TPointTimes {
 public:
  std::int64_t Next(std::int64_t readTime) {
    const std::int64_t time = readTime > next_ ? readTime : next_;
    next_ = time + 1;
    return time;
  }
  // The earliest time the next point may have; Reserve(t) makes it at least t.
  std::int64_t Following() const { return next_; }
  void Reserve(std::int64_t time) {
    if (time > next_) next_ = time;
  }

 private:
  std::int64_t next_ = 0;
};

// Appends the whole record with its line end, or nothing where WritesRecord is false.
//   (ofCsv, {"ADC","1","14.426 C",""}, {3}) -> "3,ADC,1,14.426 C,\r\n"
void AppendRecord(std::string& out, TOutputFormat format, const TRecordFields& fields,
                  const TRecordPlace& place);

// A record in parts, for writers that keep the body of a line they saw before:
//   BeforeLine + [line number if WithLineNumber] + AfterLine + body + Tail
// where the body (AppendRecordBody) depends only on the fields, and the frame only on the
// file and the time.
struct TRecordFrame {
  std::string BeforeLine;  // the time and file columns (csv, tsv), "{\"line\":" (jsonl), ...
  bool WithLineNumber = false;
  std::string AfterLine;  // the file member (jsonl)
  std::string Tail;       // the time member and "}\n" (jsonl), "\n" (influx)
  // influx: the time of the read, which goes before Tail (AppendRecord writes it as it is; a
  // writer of many records makes each one unique with TPointTimes).
  std::optional<std::int64_t> PointTime;
};
TRecordFrame MakeRecordFrame(TOutputFormat format, std::string_view file, const TRecordTime* time);
// Appends nothing where WritesRecord is false: an empty body means no record for the line.
template <class Out>
void AppendRecordBody(Out& out, TOutputFormat format, const TRecordFields& fields);

// The escapes of the formats, each appending one field.
// Quoted when it holds a comma, a double quote, a CR or an LF, or begins or ends with a blank
// (space or tab); a double quote inside is doubled.
//   "0271" -> 0271    "1,5" -> "1,5"    " Not #" -> " Not #" (quoted)    "a\"b" -> "a""b"
template <class Out>
void AppendCsvField(Out& out, std::string_view field);
//   "a\tb" -> a\tb (backslash, t)    "C:\\" -> C:\\\\    "x\r\n" -> x\r\n (escaped)
template <class Out>
void AppendTsvField(Out& out, std::string_view field);
// With its quotes:  " Not #" -> "\" Not #\""    "\x01" -> "\"\\u0001\""    "\xff" ->
// "\"\xef\xbf\xbd\""
template <class Out>
void AppendJsonString(Out& out, std::string_view text);
// The shortest text that reads back to exactly `value` (std::to_chars): 1.3232421875, 1477,
// 1e+21, -0.5.
template <class Out>
void AppendShortestDouble(Out& out, double value);

// The writers above append to an `Out` that is a std::string or has Append(std::string_view)
// and Append(char), as adcdecode's output buffers do. They append the bytes that need no
// escape in runs, views into the field, so that a field as long as a line of megabytes goes out
// without a copy of its own.
namespace detail {

inline void Put(std::string& out, std::string_view bytes) {
  out.append(bytes);
}
inline void Put(std::string& out, char c) {
  out += c;
}
template <class Out>
void Put(Out& out, std::string_view bytes) {
  out.Append(bytes);
}
template <class Out>
void Put(Out& out, char c) {
  out.Append(c);
}

// The escape that tsv and JSON share for `c`: TAB, LF, CR and "\" as \t, \n, \r and \\;
// empty for every other byte.
constexpr std::string_view BackslashEscape(char c) {
  switch (c) {
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\\':
      return "\\\\";
    default:
      return {};
  }
}

// Appends `text` with a backslash before each of the bytes in `escaped`.
template <class Out>
void AppendBackslashed(Out& out, std::string_view text, std::string_view escaped) {
  for (std::size_t at; (at = text.find_first_of(escaped)) != std::string_view::npos;) {
    Put(out, text.substr(0, at));
    Put(out, '\\');
    Put(out, text[at]);
    text.remove_prefix(at + 1);
  }
  Put(out, text);
}

// A tag value that InfluxDB 1.x and 2.x read back as written (InfluxTagProblem is itFits).
template <class Out>
void AppendInfluxTagValue(Out& out, std::string_view text) {
  AppendBackslashed(out, text, ",= ");
}

template <class Out>
void AppendInfluxString(Out& out, std::string_view text) {
  Put(out, '"');
  AppendBackslashed(out, text, "\"\\");
  Put(out, '"');
}

// The text columns of csv and tsv after the line number, each after its separator.
template <class Out>
void AppendTextColumns(Out& out, const TRecordFields& fields, char separator, bool csv) {
  for (const std::string_view field : {fields.Type, fields.Channel, fields.Answer, fields.Error}) {
    Put(out, separator);
    if (csv) {
      AppendCsvField(out, field);
    } else {
      AppendTsvField(out, field);
    }
  }
}

template <class Out>
void AppendJsonStringOrNull(Out& out, std::string_view text, bool present) {
  if (present) {
    AppendJsonString(out, text);
  } else {
    Put(out, "null");
  }
}

template <class Out>
void AppendNumberOrNull(Out& out, const std::optional<double>& value) {
  if (value) {
    AppendShortestDouble(out, *value);
  } else {
    Put(out, "null");
  }
}

}  // namespace detail

template <class Out>
void AppendRecordBody(Out& out, TOutputFormat format, const TRecordFields& fields) {
  using detail::Put;
  switch (format) {
    case ofAnswer:
      Put(out, fields.Answer);
      Put(out, '\n');
      break;
    case ofCsv:
      detail::AppendTextColumns(out, fields, ',', true);
      Put(out, "\r\n");
      break;
    case ofTsv:
      detail::AppendTextColumns(out, fields, '\t', false);
      Put(out, '\t');
      if (fields.Value) AppendShortestDouble(out, *fields.Value);
      Put(out, '\t');
      if (fields.Value) AppendTsvField(out, fields.Unit);
      Put(out, '\n');
      break;
    case ofJsonl:
      Put(out, ",\"type\":");
      AppendJsonString(out, fields.Type);
      Put(out, ",\"channel\":");
      AppendJsonString(out, fields.Channel);
      Put(out, ",\"answer\":");
      AppendJsonString(out, fields.Answer);
      Put(out, ",\"error\":");
      detail::AppendJsonStringOrNull(out, fields.Error, !fields.Error.empty());
      Put(out, ",\"value\":");
      detail::AppendNumberOrNull(out, fields.Value);
      Put(out, ",\"unit\":");
      detail::AppendJsonStringOrNull(out, fields.Unit, fields.Value && !fields.Unit.empty());
      break;
    case ofInflux:
      if (!WritesRecord(format, fields)) break;
      Put(out, "adc");
      if (!fields.Channel.empty()) {
        Put(out, ",channel=");
        detail::AppendInfluxTagValue(out, fields.Channel);
      }
      Put(out, ",mode=");
      Put(out, NameOfMode(fields.Mode));
      Put(out, " value=");
      AppendShortestDouble(out, *fields.Value);
      Put(out, ",answer=");
      detail::AppendInfluxString(out, fields.Answer);
      break;
  }
}

template <class Out>
void AppendCsvField(Out& out, std::string_view field) {
  using detail::Put;
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  const bool quote = field.find_first_of(",\"\r\n") != std::string_view::npos ||
                     (!field.empty() && (isBlank(field.front()) || isBlank(field.back())));
  if (!quote) return Put(out, field);
  Put(out, '"');
  for (std::size_t at; (at = field.find('"')) != std::string_view::npos;) {
    Put(out, field.substr(0, at + 1));
    Put(out, '"');
    field.remove_prefix(at + 1);
  }
  Put(out, field);
  Put(out, '"');
}

template <class Out>
void AppendTsvField(Out& out, std::string_view field) {
  using detail::Put;
  for (std::size_t at; (at = field.find_first_of("\t\n\r\\")) != std::string_view::npos;) {
    Put(out, field.substr(0, at));
    Put(out, detail::BackslashEscape(field[at]));
    field.remove_prefix(at + 1);
  }
  Put(out, field);
}

template <class Out>
void AppendJsonString(Out& out, std::string_view text) {
  using detail::Put;
  constexpr char kHexDigits[] = "0123456789abcdef";
  Put(out, '"');
  std::size_t run = 0;  // where the bytes start that are written as they are
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\') {
      ++at;
      continue;
    }
    const std::size_t length = Utf8CharLength(text, at);
    if (byte >= 0x80 && IsOneUtf8Character(text.substr(at, length))) {
      at += length;
      continue;
    }
    Put(out, text.substr(run, at - run));
    if (byte >= 0x80) {
      Put(out, "\xEF\xBF\xBD");  // U+FFFD for a byte that starts no character
    } else if (c == '"') {
      Put(out, "\\\"");
    } else if (const std::string_view escape = detail::BackslashEscape(c); !escape.empty()) {
      Put(out, escape);
    } else {
      const char hex[] = {'\\', 'u', '0', '0', kHexDigits[byte >> 4], kHexDigits[byte & 15]};
      Put(out, std::string_view(hex, sizeof hex));
    }
    at += length;
    run = at;
  }
  Put(out, text.substr(run));
  Put(out, '"');
}

template <class Out>
void AppendShortestDouble(Out& out, double value) {
  // The longest shortest form, "-2.2250738585072014e-308", has 24 characters.
  char digits[32];
  const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
  assert(written.ec == std::errc());
  detail::Put(out, std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
}

}  // namespace adc::capture
