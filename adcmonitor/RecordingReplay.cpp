/*
 * Turns the text of a recording back into rows and numbers. A caller checks the first line with
 * IsRecordingHeader, passes each later line to ParseRecordedRow, and gives a row's answer to
 * NumberOfAnswer when it needs the value. Nothing is kept between calls. A row or an answer that
 * does not fit comes back as an empty optional, so the caller decides what becomes of it.
 */
#include "adcmonitor/RecordingReplay.h"

#include <QDateTime>
#include <QString>
#include <charconv>
#include <cmath>
#include <vector>

#include "capture/Records.h"
#include "decoder/IntegerText.h"

namespace adc::monitor {

namespace {

// The fields of one CSV record: quoted fields may hold commas and doubled quotes.
std::vector<std::string> CsvFields(std::string_view line) {
  // Starting with one empty field keeps back() valid from the first character. Each comma outside
  // quotes opens another field, so a row that ends in a comma still has its empty last field.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c != '"') {
        fields.back() += c;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

}  // namespace

bool IsRecordingHeader(std::string_view line) {
  std::string header = capture::RecordHeader(capture::ofCsv, true, false);
  while (!header.empty() && (header.back() == '\n' || header.back() == '\r')) header.pop_back();
  return line == header;
}

std::optional<TRecordedRow> ParseRecordedRow(std::string_view line) {
  const std::vector<std::string> fields = CsvFields(line);
  if (fields.size() != 6) return std::nullopt;
  const QDateTime time =
      QDateTime::fromString(QString::fromStdString(fields[0]), Qt::ISODateWithMs);
  if (!time.isValid()) return std::nullopt;
  TRecordedRow row;
  row.Time = TTime{std::chrono::milliseconds(time.toMSecsSinceEpoch())};
  row.Gap = fields[1].empty();
  row.Type = fields[2];
  row.Channel = fields[3];
  row.Answer = fields[4];
  row.Error = fields[5];
  return row;
}

std::optional<double> NumberOfAnswer(std::string_view answer, std::string_view decimalChar) {
  if (const std::optional<std::int32_t> n = ReadInt32(answer)) return *n;
  // A unit after the number ("14.426 C").
  const std::size_t blank = answer.find(' ');
  std::string number(answer.substr(0, blank));
  if (number.empty()) return std::nullopt;
  if (decimalChar != ".") {
    // With "," as the separator a dot is refused here, since from_chars would read "1.5" as a
    // number. Only the first separator is replaced: "1,5,2" becomes "1.5,2", which the end check
    // below refuses.
    if (number.find('.') != std::string::npos) return std::nullopt;
    const std::size_t at = number.find(decimalChar);
    if (at != std::string::npos) number.replace(at, decimalChar.size(), ".");
  }
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  // "nan C", "inf C": from_chars reads them, but no converter's answer is one, and the plot,
  // the statistics and the unit cannot take them.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace adc::monitor
