// Reading a recording back: the CSV file that adcmonitor records (and adcdecode --format csv
// --timestamp iso writes), row by row, for a replay that shows what was recorded.
//
//   header  "time,line,type,channel,answer,error"
//   row     2026-12-22T09:14:03.512+01:00,1,ADC,1,14.426 C,       -> a reading, plotted at 14.426
//   row     2026-12-22T09:14:04.000+01:00,2,,," Not #",           -> a refused line
//   row     2026-12-22T09:14:05.000+01:00,,,,,port lost: ...      -> a gap (no line number)
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "adcmonitor/MonitorTime.h"

namespace adc::monitor {

// Whether the line (without its line end) is the header of a recording.
bool IsRecordingHeader(std::string_view line);

struct TRecordedRow {
  TTime Time{};
  bool Gap = false;  // a row without line number: the port went away
  std::string Type;
  std::string Channel;
  std::string Answer;
  std::string Error;
};

// One row (without its line end), fields quoted as RFC 4180; nothing when it has not six
// fields or its time is no ISO 8601 time with milliseconds and offset.
std::optional<TRecordedRow> ParseRecordedRow(std::string_view line);

// The number an answer was written from, as far as its text shows it: a count read as an
// integer (TextToInt32's forms, the answers of mode raw), else a decimal number in the given
// separator, with or without exponent, and an optional unit after a blank ("14.426 C").
//   "0271" -> 271   "$1F" -> 31   "1,5" with "," -> 1.5   "14.426 C" -> 14.426   "1E-5" -> 1e-5
//   "abc", "", "1.5" with ",", "nan C", "inf C" -> nothing
std::optional<double> NumberOfAnswer(std::string_view answer, std::string_view decimalChar);

}  // namespace adc::monitor
