// The text an error message is shown with.
#include <gtest/gtest.h>

#include <string>

#include "decoder/ErrorText.h"

namespace adc {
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
      {"full-width full stop \xEF\xBC\x8E", "full-width full stop \xEF\xBC\x8E."},
  };
  for (const TRow& row : rows) {
    EXPECT_EQ(ErrorBoxText(row.Message), row.Text);
  }
}

}  // namespace
}  // namespace adc
