/*
 * Builds csv text: the header, and each record's tail, whose fields all pass through one quoting
 * routine.
 */
#include "adcdecode/RecordFormat.h"

namespace adc::cli {

void AppendCsvField(std::string& out, std::string_view field) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  // The empty test must come first, since front() and back() are undefined on an empty view.
  const bool quote = field.find_first_of(",\"\r\n") != std::string_view::npos ||
                     (!field.empty() && (isBlank(field.front()) || isBlank(field.back())));
  if (!quote) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string CsvHeader(bool withFileColumn) {
  return withFileColumn ? "file,line,type,channel,answer,error\r\n"
                        : "line,type,channel,answer,error\r\n";
}

std::string CsvRecordTail(const TReadingResult& result) {
  std::string tail;
  for (const std::string* field :
       {&result.TypeText, &result.ChannelText, &result.AnswerText, &result.ErrorMessage}) {
    // Each field brings its own leading comma, so an empty text still keeps its column.
    tail += ',';
    AppendCsvField(tail, *field);
  }
  tail += "\r\n";
  return tail;
}

}  // namespace adc::cli
