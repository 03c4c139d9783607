// The decimal digits beneath the number texts: the cut, the rounding and the exponent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "decoder/DecimalDigits.h"

namespace adc {
namespace {

// The text is rounded to the nearest double, so a row gets the binary value, not the exact
// decimal.
double D(const char* shortest) {
  return std::strtod(shortest, nullptr);
}

TEST(DecimalDigits, Table) {
  struct Row {
    const char* why;
    double value;
    // Most significant digits kept; trailing zeros are then dropped, so 2/3 at 18 rounds to
    // 666666666666666630 and leaves 17 digits.
    int precision;
    // Places kept after the decimal point: 0.0625 with 3 becomes 0.063, digits "63".
    int decimals;
    const char* digits;
    // The value is 0.DIGITS times ten to this power: 1000 is 0.1E4, and 0.0625 is 0.625E-1. With
    // no digits it is 0.
    int exponent;
    // Follows the rounded result: -0.0004 cut to nothing loses its sign, while -0.0005 becomes
    // -0.001 and keeps it.
    bool negative;
  };
  const std::vector<Row> rows = {
      {"zero", 0.0, 15, NoDecimalLimit, "", 0, false},
      {"negative zero", -0.0, 18, 3, "", 0, false},
      {"exponent counts integer digits", 1000, 15, NoDecimalLimit, "1", 4, false},
      {"below 1", 0.0625, 18, NoDecimalLimit, "625", -1, false},
      {"cut at decimals, rounded up", 0.0625, 18, 3, "63", -1, false},
      {"all digits cut away", -0.0004, 18, 3, "", 0, false},
      {"nothing kept, rounds to 1", -0.0005, 18, 3, "1", -2, true},
      {"carry past the first digit", 9.9996, 18, 3, "1", 2, false},
      {"18 digits of the double nearest to 0.1", D("0.1"), 18, NoDecimalLimit, "100000000000000006",
       0, false},
      {"precision 15", 2.0 / 3, 15, NoDecimalLimit, "666666666666667", 0, false},
      {"precision 18", 2.0 / 3, 18, NoDecimalLimit, "66666666666666663", 0, false},
  };
  for (const Row& row : rows) {
    const TDecimalDigits d = MakeDecimalDigits(row.value, row.precision, row.decimals);
    EXPECT_EQ(d.Digits(), row.digits) << row.why;
    EXPECT_EQ(d.Exponent, row.exponent) << row.why;
    EXPECT_EQ(d.Negative, row.negative) << row.why;
  }
}

// Powers of ten far outside the exact range still give every digit of the value right.
TEST(DecimalDigits, ExtremeMagnitudesKeepTheirDigits) {
  for (int e = -300; e <= 300; e += 7) {
    const std::string text = "1.25E" + std::to_string(e);
    const double value = D(text.c_str());
    const TDecimalDigits d = MakeDecimalDigits(value, 15, NoDecimalLimit);
    // A double holds any 15 significant digits, so rounding there restores 125 and twelve zeros,
    // which are dropped.
    EXPECT_EQ(d.Digits(), "125") << text;
    EXPECT_EQ(d.Exponent, e + 1) << text;
  }
}

}  // namespace
}  // namespace adc
