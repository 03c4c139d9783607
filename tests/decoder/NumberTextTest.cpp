// The general number text and the pattern text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "decoder/Conversion.h"
#include "decoder/NumberText.h"

namespace adc {
namespace {

// Checks number texts by comparing whole strings, for the general form and for patterns such as
// TemperaturePattern. Decimal literals pass through strtod, so a row starts from the double
// nearest to the written digits, which may lie just above or below a tie. The table tests run
// value by value through GeneralNumberText or PatternNumberText. The later tests vary the
// separator, and also parse a pattern with ParseNumberPattern and reuse one TNumberTextBuffer, so
// a long text can be followed by a short one.
double D(const char* shortest) {
  return std::strtod(shortest, nullptr);
}

class NumberTextTest : public ::testing::Test {};

// The reason is streamed into the assertion, so a failing row names the rule it stands for and not
// just two differing strings.
struct TextRow {
  const char* why;
  double value;
  const char* expected;
};

// The rows fix three rules: at most 15 significant digits, halves away from zero, and fixed
// notation from 0.0001 up to but not including 1E15. Rounding comes before the choice of notation:
// 999999999999999.4 stays fixed, while 999999999999999.5 rounds up to sixteen digits and becomes
// 1E15. The tie 7041504.619140625 ends in 63, where ties to even would give 62.
TEST_F(NumberTextTest, GeneralText) {
  const std::vector<TextRow> rows = {
      {"exact binary fraction", D("1.3232421875"), "1.3232421875"},
      {"15 significant digits", D("1.348377321603128"), "1.34837732160313"},
      {"below 1", D("0.0048828125"), "0.0048828125"},
      {"negative", D("-4000.0018717945777"), "-4000.00187179458"},
      {"round up to 15 digits", D("814400.0000000007"), "814400.000000001"},
      // 18 digits 495068426197458500, then half away from zero at the 16th digit.
      {"double rounding, first step", D("-4.950684261974585"), "-4.95068426197459"},
      // Scales to …499.4964, held as …499.5 in 64 bits, which rounds to …500.
      {"double rounding, 80-bit scaling", D("-4238.936292063765"), "-4238.93629206377"},
      {"exact tie at the 16th digit", D("7041504.619140625"), "7041504.61914063"},
      {"zero", 0.0, "0"},
      {"negative zero", -0.0, "0"},
      {"integer", 1000, "1000"},
      {"repeating fraction", 2.0 / 3, "0.666666666666667"},
      {"smallest fixed magnitude", D("0.0001"), "0.0001"},
      {"just below it", D("0.0000999"), "9.99E-5"},
      {"scientific, one digit", D("0.00001"), "1E-5"},
      {"scientific, negative exponent", D("0.000012345"), "1.2345E-5"},
      {"scientific, 1E-6", D("0.000001"), "1E-6"},
      {"largest fixed integer", D("999999999999999"), "999999999999999"},
      {"integer part rounded", D("123456789012345.6"), "123456789012346"},
      {"scientific from 1E15", D("1000000000000000"), "1E15"},
      {"scientific with digits", D("1234567890123456"), "1.23456789012346E15"},
      {"1E16", D("10000000000000000"), "1E16"},
      {"beyond 18 digits", D("150000000000000000000"), "1.5E20"},
      {"rounds below 1E15", D("999999999999999.4"), "999999999999999"},
      {"rounds up to 1E15", D("999999999999999.5"), "1E15"},
      {"integer padded with zeros", D("123400"), "123400"},
      {"tiny denormal", std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
      {"largest double", std::numeric_limits<double>::max(), "1.79769313486232E308"},
      {"plus infinity", std::numeric_limits<double>::infinity(), "INF"},
      {"minus infinity", -std::numeric_limits<double>::infinity(), "-INF"},
      {"NaN", std::numeric_limits<double>::quiet_NaN(), "NAN"},
  };
  for (const TextRow& row : rows) EXPECT_EQ(GeneralNumberText(row.value), row.expected) << row.why;
}

// The sign is settled after rounding to three places: -0.0004 becomes 0.000 without a minus, but
// -0.0005 becomes -0.001. From 1E18 on, and for INF and NAN, the general text replaces the whole
// pattern, so the " C" tail disappears too. Below that limit the integer part keeps up to 18
// digits, not the 15 of the general text.
TEST_F(NumberTextTest, TemperaturePattern) {
  const std::vector<TextRow> rows = {
      {"integer value", 25, "25.000 C"},
      {"sample line", D("14.425714907920208"), "14.426 C"},
      {"single integer zero", D("0.025851461938183384"), "0.026 C"},
      {"negative below 1", D("-0.06553614706769478"), "-0.066 C"},
      {"large negative", D("-327520.18840582453"), "-327520.188 C"},
      {"carry into the integer part", D("-258.99961045366445"), "-259.000 C"},
      {"exact tie, away from zero", 0.0625, "0.063 C"},
      {"negative tie", -0.0625, "-0.063 C"},
      {"just above a tie", D("2.0005"), "2.001 C"},
      {"just below a tie", D("1.0005"), "1.000 C"},
      {"carry adds a digit", D("99999.9995"), "100000.000 C"},
      {"rounds to zero, no minus", D("-0.0004"), "0.000 C"},
      {"rounds away from zero", D("-0.0005"), "-0.001 C"},
      {"tiny positive", D("0.00004"), "0.000 C"},
      {"negative zero", -0.0, "0.000 C"},
      {"too large for the pattern", D("1000000000000000000"), "1E18"},
      {"largest that fits", D("999999999999999872"), "999999999999999872.000 C"},
      {"infinity", std::numeric_limits<double>::infinity(), "INF"},
      {"NaN", std::numeric_limits<double>::quiet_NaN(), "NAN"},
  };
  for (const TextRow& row : rows) {
    EXPECT_EQ(PatternNumberText(TemperaturePattern, row.value), row.expected) << row.why;
  }
}

// Zeros before the point set a minimum width, not a limit: 1.5 under 000.00 is padded to 001.50,
// while 123.45 under 00.0 keeps its three integer digits. Quote marks are dropped and their
// contents copied; a doubled quote closes one piece and opens the next, so 'it''s' gives its. A
// percent sign is plain tail text and does not scale the value.
TEST_F(NumberTextTest, OtherPatternsOfTheSameShape) {
  struct Row {
    const char* pattern;
    double value;
    const char* expected;
  };
  const std::vector<Row> rows = {
      {"000.00", 1.5, "001.50"},
      {"0.0", -0.04, "0.0"},
      {"0.0", -0.05, "-0.1"},
      {"0.00000", D("0.000012345"), "0.00001"},
      {"0.000 'units'", 2.5, "2.500 units"},
      {"0.0\"closed\" after", 1, "1.0closed after"},
      {"0.0 'it''s'", 1, "1.0 its"},
      {"00.0 %", 123.45, "123.5 %"},
      // Tails longer than any short buffer keep every character in order.
      {"0.0 'a quoted tail of some length, longer than the usual answer' end", 1,
       "1.0 a quoted tail of some length, longer than the usual answer end"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(PatternNumberText(row.pattern, row.value), row.expected) << row.pattern;
  }
}

TEST_F(NumberTextTest, TheSeparatorPassedIsWrittenAndNeverGroups) {
  EXPECT_EQ(GeneralNumberText(D("1.3232421875"), ","), "1,3232421875");
  EXPECT_EQ(GeneralNumberText(D("0.000012345"), ","), "1,2345E-5");
  // Seven integer digits stay unbroken, and the sixteenth significant digit, a 2, is rounded off.
  EXPECT_EQ(GeneralNumberText(D("4405482.758620382"), ","), "4405482,75862038");
  EXPECT_EQ(PatternNumberText(TemperaturePattern, D("14.425714907920208"), ","), "14,426 C");
  EXPECT_EQ(PatternNumberText(TemperaturePattern, D("-327520.18840582453"), ","), "-327520,188 C");
}

// Whatever separator is passed is written whole, in its place.
TEST_F(NumberTextTest, LongSeparatorIsWrittenWhole) {
  // The bar occurs in no number text, so a lost or repeated separator byte shows up in the
  // comparison.
  const std::string separator(60, '|');
  EXPECT_EQ(GeneralNumberText(1.25, separator), "1" + separator + "25");
  EXPECT_EQ(PatternNumberText(TemperaturePattern, -2.5, separator), "-2" + separator + "500 C");

  // Written into one buffer: the long text, then short ones, each whole and alone.
  TNumberTextBuffer buffer;
  const TNumberPattern shape = ParseNumberPattern(TemperaturePattern);
  // The 63-byte text goes first so that anything it left behind would show in the 4-byte text
  // after it. Each result is compared before the buffer is written again.
  EXPECT_EQ(WriteGeneralNumberText(buffer, 1.25, separator), "1" + separator + "25");
  EXPECT_EQ(WriteGeneralNumberText(buffer, 1.25), "1.25");
  EXPECT_EQ(WritePatternNumberText(buffer, shape, -2.5, separator), "-2" + separator + "500 C");
  EXPECT_EQ(WritePatternNumberText(buffer, shape, -2.5, ","), "-2,500 C");
}

// Every length of separator from none to past the short array, on the longest texts of each
// kind, through one buffer: the texts written straight into the array and those that take the
// checked path must both be the "." text with the separator in its place.
TEST_F(NumberTextTest, EveryLengthOfSeparatorAroundTheShortArray) {
  struct Row {
    const char* why;
    const char* pattern;  // nullptr: the general text
    double value;
  };
  // Each value must give a text with a decimal point, since the loop replaces it. That is why the
  // general row stops at 14 integer digits: -12345678901234.56 rounds to -12345678901234.6,
  // whereas 15 integer digits would leave no fraction.
  const std::vector<Row> rows = {
      {"longest scientific", nullptr, -std::numeric_limits<double>::denorm_min()},
      {"longest below 1", nullptr, D("-0.000123456789012345")},
      {"14 integer digits", nullptr, D("-12345678901234.56")},
      {"18 integer digits under the pattern", "0.000 C\"", D("-987654321987654321")},
      {"general text under the pattern", "0.000 C\"", -1.25e300},
      {"many places and a tail", "00000000.00000000 'a tail of twenty-four'", D("-1.5")},
  };
  TNumberTextBuffer buffer;
  // At the upper bound the separator alone is 8 bytes longer than kShortCapacity, whatever the
  // digits add. At length zero the digits simply join, so -1.25E300 is expected as -125E300.
  for (std::size_t length = 0; length <= TNumberTextBuffer::kShortCapacity + 8; ++length) {
    const std::string separator(length, '|');
    for (const Row& row : rows) {
      // General rows parse an empty pattern in place of the null pointer, and their shape is then
      // not used.
      const TNumberPattern shape = ParseNumberPattern(row.pattern == nullptr ? "" : row.pattern);
      std::string expected = row.pattern == nullptr ? GeneralNumberText(row.value)
                                                    : PatternNumberText(shape, row.value);
      // Only the first full stop is replaced. Without one, find would return npos and replace
      // would throw std::out_of_range.
      expected.replace(expected.find('.'), 1, separator);
      const std::string_view written =
          row.pattern == nullptr ? WriteGeneralNumberText(buffer, row.value, separator)
                                 : WritePatternNumberText(buffer, shape, row.value, separator);
      EXPECT_EQ(written, expected) << row.why << ", separator of " << length << " bytes";
    }
  }
}

}  // namespace
}  // namespace adc
