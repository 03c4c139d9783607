// The texts adcdecode writes for one decoded line.
//
//   answer format: the AnswerText and a line feed; an error's text goes to standard error
//   csv format:    line,type,channel,answer,error   (RFC 4180, each record ended by CR LF)
#pragma once

#include <string>
#include <string_view>

#include "decoder/Reading.h"

namespace adc::cli {

// Appends one CSV field, quoted when it holds a comma, a double quote, a CR or an LF, or begins
// or ends with a blank (space or tab); a double quote inside is doubled.
//   "0271" -> 0271    "1,5" -> "1,5"    " Not #" -> " Not #" (quoted)    "a\"b" -> "a""b"
void AppendCsvField(std::string& out, std::string_view field);

// The csv header: "line,type,channel,answer,error", with a leading "file," when the input has
// several files, ended by CR LF.
std::string CsvHeader(bool withFileColumn);

// What follows the line number in a csv record: ",type,channel,answer,error" and CR LF.
std::string CsvRecordTail(const TReadingResult& result);

}  // namespace adc::cli
