/*
 * Pins the exact bytes of csv output: when a field is quoted, and how header and record tail are
 * laid out.
 */
#include "adcdecode/RecordFormat.h"

#include <string>

#include <gtest/gtest.h>

namespace adc::cli {
namespace {

using namespace std::string_literals;

TEST(CsvField, QuotesOnlyWhatNeedsIt) {
  struct TRow {
    std::string Field;
    std::string Written;
  };
  // A comma, quote, CR, LF or blank at an edge brings quotes, and inner quotes are doubled; NUL
  // and non-UTF-8 bytes pass unchanged.
  const TRow rows[] = {
      {"", ""},
      {"0271", "0271"},
      {"ADC", "ADC"},
      {"1,3232421875", "\"1,3232421875\""},
      {" Not #", "\" Not #\""},
      {"0271 ", "\"0271 \""},
      {"\t5", "\"\t5\""},
      {"a b", "a b"},  // a blank inside needs nothing
      {"\"", "\"\"\"\""},
      {"'x\"y' is not", "\"'x\"\"y' is not\""},
      {"a\rb", "\"a\rb\""},
      {"a\nb", "\"a\nb\""},
      {"NUL\0"s
       "x",
       "NUL\0"s
       "x"},
      {"\xff\xfe", "\xff\xfe"},
  };
  for (const TRow& row : rows) {
    // Starting from "x" shows that the call appends and keeps earlier text.
    std::string written = "x";
    AppendCsvField(written, row.Field);
    EXPECT_EQ(written, "x" + row.Written);
  }
}

TEST(CsvRecord, HeaderAndTail) {
  EXPECT_EQ(CsvHeader(false), "line,type,channel,answer,error\r\n");
  EXPECT_EQ(CsvHeader(true), "file,line,type,channel,answer,error\r\n");
  // The tail opens with a comma because the line number precedes it.
  EXPECT_EQ(CsvRecordTail({"ADC", "1", "", "'1,5' is not a valid integer value"}),
            ",ADC,1,,\"'1,5' is not a valid integer value\"\r\n");
  // Empty fields keep their commas, so columns stay aligned.
  EXPECT_EQ(CsvRecordTail({"", "", " Not #", ""}), ",,,\" Not #\",\r\n");
}

}  // namespace
}  // namespace adc::cli
