#include "capture/HelpLayout.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace adc::capture {
namespace {

// One option's entry, as every program's help prints it: the author's lines where they fit, a
// paragraph filled anew where one of its lines does not, indentation kept.
TEST(OptionHelpEntry, KeepsItsLinesWhereTheyFitAndIsFilledWhereNot) {
  const std::string pad(kHelpColumn, ' ');
  struct TRow {
    const char* Why;
    std::string_view Head;
    std::string_view Help;
    std::string Entry;
  };
  const TRow rows[] = {
      {"lines that fit are kept as written", "  -x, --ex N", "one\ntwo",
       "  -x, --ex N" + std::string(kHelpColumn - 12, ' ') + "one\n" + pad + "two\n"},
      {"a line too wide: its paragraph is filled", "      --long",
       "the first line of a text that a table gained later and that is much too\nwide for "
       "the room",
       "      --long" + std::string(kHelpColumn - 12, ' ') +
           "the first line of a text that a table gained later\n" + pad +
           "and that is much too wide for the room\n"},
      {"an indented line stays a line of its own, at its indentation", "      --format F",
       "csv: records\n  line type channel answer error value unit time file line type channel",
       "      --format F" + std::string(kHelpColumn - 16, ' ') + "csv: records\n" + pad +
           "  line type channel answer error value unit time\n" + pad +
           "  file line type channel\n"},
      {"a head without room stands alone", "      --serial SPEED[/FRAMING]", "speed",
       "      --serial SPEED[/FRAMING]\n" + pad + "speed\n"},
  };
  for (const TRow& row : rows) EXPECT_EQ(OptionHelpEntry(row.Head, row.Help), row.Entry) << row.Why;
  // A word wider than the room is cut, so that no line passes the edge.
  const std::string word(70, 'w');
  EXPECT_EQ(OptionHelpEntry("  -w", word), "  -w" + std::string(kHelpColumn - 4, ' ') +
                                               word.substr(0, kHelpWidth - kHelpColumn) + "\n" +
                                               pad + word.substr(kHelpWidth - kHelpColumn) + "\n");
}

}  // namespace
}  // namespace adc::capture
