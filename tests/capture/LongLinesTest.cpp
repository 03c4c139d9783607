// The limit of a device's lines (--max-line) and the messages that show a long value cut.
#include "capture/LongLines.h"

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

namespace adc::capture {
namespace {

// The text that follows the quoted value in these messages. The rows below use it with and without
// a closing full stop, and the one message that lacks it has to come back unchanged, however long.
const std::string kTail = "' is not a valid integer value";

TEST(LongLines, TheLineLimitIsANumberOfBytesFromOneToAGibibyte) {
  const struct {
    const char* Value;
    std::size_t Limit;  // 0: refused
  } rows[] = {
      {"1", 1},
      {"4096", 4096},
      {"1073741824", 1073741824},
      {"0", 0},
      {"1073741825", 0},
      {"", 0},
      {"-1", 0},
      {"12k", 0},
      {" 12", 0},
      {"99999999999999999999999", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Value);
    // No row expects 7, so a refused value that still wrote to the limit, or an accepted one that
    // did not, fails the checks below.
    std::size_t limit = 7;
    const std::string error = ParseMaxLine(row.Value, limit);
    // 0 can mark a refusal in the table because 0 is itself outside the accepted range.
    if (row.Limit == 0) {
      EXPECT_EQ(error, "invalid line limit '" + std::string(row.Value) +
                           "' (a number of bytes, 1 to 1073741824)");
      EXPECT_EQ(limit, 7u) << "kept as it was";
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(limit, row.Limit);
    }
  }
  EXPECT_EQ(LineTooLongText(4096, 3), "a line of more than 4096 bytes dropped (3 dropped in all)");
}

// The cut counts characters but the note gives bytes: 81 euro signs are shown as 80 and "(243
// bytes)". A stray continuation byte counts as one character, and quotes inside the value do not
// end it.
TEST(LongLines, AValueOfMoreThanEightyCharactersIsShownByItsFirstOnesAndItsLength) {
  const std::string euro = "\xE2\x82\xAC";  // 3 bytes, one character
  std::string euros;
  // One character over the limit. Since each takes 3 bytes, substr(3) in the rows drops exactly
  // one and leaves 80 characters in 240 bytes.
  for (int i = 0; i < 81; ++i) euros += euro;
  const struct {
    const char* Why;
    std::string Message;
    std::string Shown;
  } rows[] = {
      {"a short value stands whole", "'abc" + kTail + ".", "'abc" + kTail + "."},
      {"80 characters stand whole", "'" + std::string(80, '5') + kTail + ".",
       "'" + std::string(80, '5') + kTail + "."},
      {"81 characters are cut", "'" + std::string(81, '5') + kTail + ".",
       "'" + std::string(80, '5') + "... (81 bytes)" + kTail + "."},
      {"without its full stop", "'" + std::string(1000, 'x') + kTail,
       "'" + std::string(80, 'x') + "... (1000 bytes)" + kTail},
      {"80 characters of 3 bytes stand whole", "'" + euros.substr(3) + kTail,
       "'" + euros.substr(3) + kTail},
      {"characters are cut whole", "'" + euros + kTail,
       "'" + euros.substr(3) + "... (243 bytes)" + kTail},
      {"a byte of no character is one", "'" + std::string(100, '\x80') + kTail,
       "'" + std::string(80, '\x80') + "... (100 bytes)" + kTail},
      {"a quote inside the value", "'" + std::string(90, '\'') + kTail,
       "'" + std::string(80, '\'') + "... (90 bytes)" + kTail},
      {"an empty value", "'" + kTail, "'" + kTail},
      {"another message stands", std::string(200, 'y'), std::string(200, 'y')},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ShownValueMessage(row.Message), row.Shown) << row.Why;
  }
}

}  // namespace
}  // namespace adc::capture
