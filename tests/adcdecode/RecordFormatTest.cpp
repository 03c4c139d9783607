#include "adcdecode/RecordFormat.h"

#include <string>

#include <gtest/gtest.h>

namespace adc::cli {
namespace {

using namespace std::string_literals;

// The full stop goes by the code of the last byte: above "." (0x2E) it is added.
TEST(ErrorBoxText, AddsAFullStopAfterCodesAboveThatOfTheFullStop) {
  struct TRow {
    std::string Message;
    std::string Text;
  };
  const TRow rows[] = {
      {"", ""},
      {"Done.", "Done."},
      {"Stop!", "Stop!"},
      {"Why?", "Why?."},
      {"a", "a."},
      {"'abc' is not a valid integer value", "'abc' is not a valid integer value."},
      {"ends in a digit 7", "ends in a digit 7."},
      {"colon:", "colon:."},
      {"semicolon;", "semicolon;."},
      {"slash/", "slash/."},   // 0x2F, the first code above the full stop
      {"hyphen-", "hyphen-"},  // 0x2D, just below it
      {"comma,", "comma,"},
      {"paren)", "paren)"},
      {"apostrophe'", "apostrophe'"},
      {"quote\"", "quote\""},
      {"blank ", "blank "},
      {"ends in CR\r", "ends in CR\r"},
      {"NUL\0"s, "NUL\0"s},
      {"e acute \xc3\xa9", "e acute \xc3\xa9."},  // any non-ASCII character
      {"euro \xe2\x82\xac", "euro \xe2\x82\xac."},
      {"stray byte \x80", "stray byte \x80."},
  };
  for (const TRow& row : rows) {
    EXPECT_EQ(ErrorBoxText(row.Message), row.Text);
  }
}

TEST(CsvField, QuotesOnlyWhatNeedsIt) {
  struct TRow {
    std::string Field;
    std::string Written;
  };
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
    std::string written = "x";
    AppendCsvField(written, row.Field);
    EXPECT_EQ(written, "x" + row.Written);
  }
}

TEST(CsvRecord, HeaderAndTail) {
  EXPECT_EQ(CsvHeader(false), "line,type,channel,answer,error\r\n");
  EXPECT_EQ(CsvHeader(true), "file,line,type,channel,answer,error\r\n");
  EXPECT_EQ(CsvRecordTail({"ADC", "1", "", "'1,5' is not a valid integer value"}),
            ",ADC,1,,\"'1,5' is not a valid integer value\"\r\n");
  EXPECT_EQ(CsvRecordTail({"", "", " Not #", ""}), ",,,\" Not #\",\r\n");
}

}  // namespace
}  // namespace adc::cli
